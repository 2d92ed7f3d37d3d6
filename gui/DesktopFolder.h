#pragma once

#include <filesystem>

namespace velko::gui {

// The user's desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs in
// $XDG_CONFIG_HOME (~/.config when unset), else ~/Desktop. Read at every call;
// the folder may not exist yet.
std::filesystem::path desktopFolder();

}  // namespace velko::gui
