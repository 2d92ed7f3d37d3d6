#include "installer/InstallerDownload.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"
#include "platform/DownloadFolder.h"
#include "platform/Process.h"

namespace velko::installer::application {

namespace {

constexpr std::size_t kChunkSize = 2048;
constexpr unsigned int kTimeoutMs = 60000;
const char* const kFolderName = "VelkoInstaller";

// The messages below are Windows-1252 text: the fix runner widens them byte
// by byte.

bool isPlainFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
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
    try {
        platform::ReplacingFile file(toNarrow(target));
        copyWithProgress(notifier, client.getStream(), file.stream());
        file.commit();
    } catch (const std::system_error& e) {
        throw std::runtime_error("Falha ao gravar o instalador no disco (" + std::string(e.what()) + ")");
    }
    launchInstaller(notifier, target, parameters);
}

}  // namespace velko::installer::application
