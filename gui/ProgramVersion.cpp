/*
 * Formats a packed four-part version as dotted decimal text and builds the program's own version
 * from the four VELKO_VERSION_* macros.
 */
#include "gui/ProgramVersion.h"

namespace velko::gui {

std::wstring formatFileVersion(const std::optional<FileVersion>& version) {
    if (!version) {
        return {};
    }
    return std::to_wstring(version->mostSignificant >> 16) + L'.' +
           std::to_wstring(version->mostSignificant & 0xFFFFu) + L'.' +
           std::to_wstring(version->leastSignificant >> 16) + L'.' +
           std::to_wstring(version->leastSignificant & 0xFFFFu);
}

std::wstring programVersionText() {
#if defined(VELKO_VERSION_MAJOR) && defined(VELKO_VERSION_MINOR) && defined(VELKO_VERSION_PATCH) && \
    defined(VELKO_VERSION_TWEAK)
    // Each macro must fit in 16 bits to come out as its own part.
    return formatFileVersion(FileVersion{(std::uint32_t{VELKO_VERSION_MAJOR} << 16) | std::uint32_t{VELKO_VERSION_MINOR},
                                         (std::uint32_t{VELKO_VERSION_PATCH} << 16) | std::uint32_t{VELKO_VERSION_TWEAK}});
#else
    // If any one of the four macros is undefined, the text is empty.
    return formatFileVersion(std::nullopt);
#endif
}

}  // namespace velko::gui
