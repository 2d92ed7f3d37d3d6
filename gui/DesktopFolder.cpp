#include "gui/DesktopFolder.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace velko::gui {
namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

// The value of a user-dirs.dirs line for XDG_DESKTOP_DIR: a double-quoted text
// that starts with $HOME or is absolute, with the shell's backslash escapes.
// Anything else is not a location the file may give.
std::optional<std::filesystem::path> desktopEntry(std::string line, const std::filesystem::path& home) {
    const std::string key = "XDG_DESKTOP_DIR=";
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) return std::nullopt;
    line.erase(0, start + key.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        if (line[i] == '\\' && i + 2 < line.size()) ++i;
        value += line[i];
    }
    const std::string homeVariable = "$HOME";
    if (value.compare(0, homeVariable.size(), homeVariable) == 0 &&
        (value.size() == homeVariable.size() || value[homeVariable.size()] == '/')) {
        const std::string rest = value.substr(homeVariable.size());
        return rest.find_first_not_of('/') == std::string::npos ? home : home / rest.substr(1);
    }
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    return std::nullopt;
}

}  // namespace

std::filesystem::path desktopFolder() {
    const std::filesystem::path home = homeFolder();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path configFolder = config && *config == '/' ? std::filesystem::path(config) : home / ".config";

    std::optional<std::filesystem::path> desktop;
    std::ifstream file(configFolder / "user-dirs.dirs");
    std::string line;
    // The file is sourced by shells: a later assignment wins.
    while (std::getline(file, line)) {
        if (auto entry = desktopEntry(line, home)) desktop = std::move(entry);
    }
    return desktop.value_or(home / "Desktop");
}

}  // namespace velko::gui
