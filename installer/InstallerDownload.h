#pragma once

#include <exception>
#include <istream>
#include <ostream>
#include <string>

#include "installer/ProgressNotifier.h"

namespace velko::installer::application {

// The installer's URL answered with another status than 200. The message is
// Windows-1252 text; the fix runner, which reads UTF-8, takes each byte that
// is not part of a UTF-8 sequence as the character of the same value.
class ExecutableNotAvailable : public std::exception {
public:
    explicit ExecutableNotAvailable(unsigned short status);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Downloads the installer at location (redirects followed, never from https
// down to http) into the program's own download folder and starts it hidden
// with parameters (Windows command-line quoting), without waiting for it.
// Reports each stage through notifier. Throws ExecutableNotAvailable for a
// status other than 200, velko::net::HostNotFoundException when the server
// cannot be reached, and std::runtime_error when the file cannot be stored
// ("Falha ao gravar o instalador em <path> (<why>)"), the transfer breaks off
// or the program's stop is requested (nothing is launched then, and no file
// of this download is kept), or the launch fails.
void downloadAndRunInstaller(ProgressNotifier& notifier, const std::wstring& location,
                             const std::wstring& parameters);

// The last path segment of url, before any "?" query. Throws
// std::runtime_error "CANNOT MATCH" when there is none, or when it is not
// usable as a file name ("." or "..", a "\" in it).
std::wstring fileNameFromUrl(const std::wstring& url);

// Where the installer named fileName is stored: the program's own folder in
// the temporary directory, created (private to the user) when missing. Throws
// std::runtime_error when that folder is not safe to use (a symbolic link, a
// folder of another user or open to others) or cannot be made, and
// std::invalid_argument for a fileName that is not a plain file name.
std::wstring downloadTargetPath(const std::wstring& fileName);

// Copies in to out in blocks of 2048 bytes, calling downloadProgress with the
// running total before each block is written. Throws std::runtime_error when
// in ends in a read error or out refuses a write.
void copyWithProgress(ProgressNotifier& notifier, std::istream& in, std::ostream& out);

// installerRunning, the launch of path with parameters, installationFinished
// (also when the launch failed), and then std::runtime_error "Erro na
// execução do instalador (<code>)" when it failed. Once the program's stop is
// requested it launches nothing and throws velko::Stopped at once.
void launchInstaller(ProgressNotifier& notifier, const std::wstring& path, const std::wstring& parameters);

}  // namespace velko::installer::application
