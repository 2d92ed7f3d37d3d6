#pragma once

#include <filesystem>
#include <string>

#include "platform/Folders.h"
#include "tests/support/TempDir.h"

namespace velko::test {

// What the process's log file gained since the watch was made. The log is
// opened once per process, so tests compare against a mark instead of a
// fresh file.
class LogWatch {
public:
    LogWatch() : start_(size()) {}

    std::string appended() const {
        std::error_code ec;
        if (!std::filesystem::exists(file_, ec)) return {};
        const std::string text = readFile(file_);
        return start_ < text.size() ? text.substr(start_) : std::string();
    }

private:
    std::size_t size() const {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file_, ec);
        return ec ? 0 : static_cast<std::size_t>(bytes);
    }

    std::filesystem::path file_ = *platform::roamingAppDataFolder() / "VelkoInstaller" / "VelkoInstaller.txt";
    std::size_t start_;
};

// How often needle occurs in text.
inline std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

}  // namespace velko::test
