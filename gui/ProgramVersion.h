#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velko::gui {

// The fixed part of a file-version record: four 16-bit numbers packed into
// two 32-bit words, the most significant word first.
struct FileVersion {
    std::uint32_t mostSignificant = 0;
    std::uint32_t leastSignificant = 0;
};

// "a.b.c.d" in decimal without leading zeros; empty when there is no version.
std::wstring formatFileVersion(const std::optional<FileVersion>& version);

// The program's own version, shown in the window's footer. On this platform
// the program file carries no version record, so the build supplies it.
std::wstring programVersionText();

}  // namespace velko::gui
