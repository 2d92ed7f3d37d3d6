/*
 * Works out the per-user folders from environment variables, then the password database, and
 * finally the temporary folder. Nothing is cached, so each call reads the environment again.
 */
#include "platform/Folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velko::platform {
namespace {

// A variable that is set but empty counts as unset, so HOME= falls through to the password entry.
std::optional<std::filesystem::path> envPath(const char* name) {
    const char* value = std::getenv(name);
    if (value && *value) return std::filesystem::path(value);
    return std::nullopt;
}

std::optional<std::filesystem::path> homeFolder() {
    if (auto home = envPath("HOME")) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

}  // namespace

// VELKO_PLATFORM_ROOT is used exactly as given. Every later source gets VelkoInstaller added to
// it, and the temporary folder is the last resort when no home folder is known.
std::filesystem::path platformRoot() {
    if (auto root = envPath("VELKO_PLATFORM_ROOT")) return *root;
    if (auto data = envPath("XDG_DATA_HOME")) return *data / "VelkoInstaller";
    if (auto home = homeFolder()) return *home / ".local" / "share" / "VelkoInstaller";
    return std::filesystem::temp_directory_path() / "VelkoInstaller";
}

std::optional<std::filesystem::path> roamingAppDataFolder() {
    if (auto config = envPath("XDG_CONFIG_HOME")) return config;
    if (auto home = homeFolder()) return *home / ".config";
    return std::nullopt;
}

}  // namespace velko::platform
