#include "installer/InstallerDownload.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"
#include "platform/DownloadFolder.h"
#include "platform/Process.h"

namespace velko::installer::application {

namespace {

constexpr std::size_t kChunkSize = 2048;
constexpr unsigned int kTimeoutMs = 60000;
const char* const kFolderName = "VelkoInstaller";

// The name is checked as it will stand in the path: narrowed, one byte per
// character. A character that narrowing would change (anything above one
// byte, which could turn into "/" or ".") is refused outright.
bool isPlainFileName(const std::wstring& name) {
    for (const wchar_t c : name) {
        if (static_cast<std::uint32_t>(c) > 0xFF) return false;
    }
    const std::string narrow = toNarrow(name);
    if (narrow.empty() || narrow == "." || narrow == "..") return false;
    return narrow.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The messages below are Windows-1252 text: the fix runner widens them byte
// by byte.

// Why a write failed, in the user's words.
std::string writeFailureReason(const std::error_code& code) {
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        switch (code.value()) {
            case ENOSPC: return "disco cheio";
            case EDQUOT: return "cota de disco esgotada";
            case EACCES:
            case EPERM: return "sem permiss\xE3o de grava\xE7\xE3o";
            case EROFS: return "disco somente para leitura";
            case EFBIG: return "arquivo grande demais";
            case ENOENT: return "pasta inexistente";
            case EIO: return "erro de entrada e sa\xED" "da no disco";
            default: break;
        }
    }
    return "erro " + std::to_string(code.value());
}

std::string writeFailureText(const std::string& path, const std::error_code& code) {
    return "Falha ao gravar o instalador em " + path + " (" + writeFailureReason(code) + ")";
}

}  // namespace

ExecutableNotAvailable::ExecutableNotAvailable(unsigned short status)
    : message_("Download do aplicativo n\xE3o dispon\xEDvel no momento (HTTP " + std::to_string(status) + ")") {}

std::wstring fileNameFromUrl(const std::wstring& url) {
    // The last segment of the path, which ends at the first "?": the text
    // after the last "/" that is followed by something.
    const std::wstring path = url.substr(0, url.find(L'?'));
    if (path.size() < 2) throw std::runtime_error("CANNOT MATCH");
    const std::size_t slash = path.rfind(L'/', path.size() - 2);
    if (slash == std::wstring::npos) throw std::runtime_error("CANNOT MATCH");
    std::wstring name = path.substr(slash + 1);
    // A URL that ends in "/" names no file; "." and ".." name folders.
    if (!isPlainFileName(name)) throw std::runtime_error("CANNOT MATCH");
    return name;
}

std::wstring downloadTargetPath(const std::wstring& fileName) {
    if (!isPlainFileName(fileName)) throw std::invalid_argument("not a plain file name: " + toNarrow(fileName));
    std::filesystem::path folder;
    try {
        folder = platform::privateTempFolder(kFolderName);
    } catch (const platform::UnsafeFolder& e) {
        throw std::runtime_error("A pasta de download " + e.folder().string() +
                                 " n\xE3o pode ser usada: \xE9 um link simb\xF3lico, n\xE3o \xE9 uma pasta ou"
                                 " pertence a outro usu\xE1rio");
    }
    return toWide((folder / toNarrow(fileName)).string());
}

void copyWithProgress(ProgressNotifier& notifier, std::istream& in, std::ostream& out) {
    char chunk[kChunkSize];
    std::uint64_t total = 0;
    for (;;) {
        in.read(chunk, static_cast<std::streamsize>(kChunkSize));
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        total += static_cast<std::uint64_t>(n);
        notifier.downloadProgress(total);
        if (!out.write(chunk, n)) throw std::runtime_error("Falha ao gravar o instalador no disco");
    }
    // The end of a body that broke off looks like any other end, except for
    // the stream's error state; such a file is never to be run.
    if (in.bad()) throw std::runtime_error("O download do instalador foi interrompido");
}

void launchInstaller(ProgressNotifier& notifier, const std::wstring& path, const std::wstring& parameters) {
    // The last moment to keep an installer from starting after the window
    // went: nobody would see what it does.
    throwIfStopRequested();
    notifier.installerRunning();
    const int code = platform::startDetached(toNarrow(path), platform::splitCommandLine(toNarrow(parameters)));
    notifier.installationFinished();
    if (code != platform::launch::Started)
        throw std::runtime_error("Erro na execu\xE7\xE3o do instalador (" + std::to_string(code) + ")");
}

void downloadAndRunInstaller(ProgressNotifier& notifier, const std::wstring& location,
                             const std::wstring& parameters) {
    net::HttpClientDownloader client(location);
    client.setTimeout(kTimeoutMs);
    client.setFollowRedirects(true);
    net::Metadata metadata;
    client.getMetadata(metadata);
    if (metadata.statusCode != 200) throw ExecutableNotAvailable(metadata.statusCode);
    notifier.downloadStarted(metadata.contentLength);

    const std::wstring target = downloadTargetPath(fileNameFromUrl(location));
    const std::string path = toNarrow(target);
    try {
        // Dropped without commit, the file leaves nothing behind: a transfer
        // that broke off or was stopped keeps no partial installer.
        platform::ReplacingFile file(path);
        try {
            copyWithProgress(notifier, client.getStream(), file.stream());
        } catch (const std::runtime_error&) {
            // A refused write: commit refuses too, and names the error the
            // file met.
            if (file.stream().bad()) file.commit();
            throw;
        }
        throwIfStopRequested();
        file.commit();
    } catch (const std::system_error& e) {
        throw std::runtime_error(writeFailureText(path, e.code()));
    }
    launchInstaller(notifier, target, parameters);
}

}  // namespace velko::installer::application
