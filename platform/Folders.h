#pragma once

#include <filesystem>
#include <optional>

namespace velko::platform {

// The folder that stands for the Windows machine's own state (registry files,
// WMI tables, Windows version, certificate stores and key containers):
// VELKO_PLATFORM_ROOT, else $XDG_DATA_HOME/VelkoInstaller, else
// ~/.local/share/VelkoInstaller. Read at every call.
std::filesystem::path platformRoot();

// The roaming application-data folder: $XDG_CONFIG_HOME, else ~/.config.
// Empty when neither the variable nor a home folder is known.
std::optional<std::filesystem::path> roamingAppDataFolder();

}  // namespace velko::platform
