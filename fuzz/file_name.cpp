// File names taken from installer URLs: whatever the URL, the name is either
// refused or a plain name that stays inside the download folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/TextConversion.h"
#include "installer/InstallerDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1000000) return 0;
    const std::wstring url = velko::toWide(std::string(reinterpret_cast<const char*>(data), size));
    std::wstring name;
    try {
        name = velko::installer::application::fileNameFromUrl(url);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const bool plain = !name.empty() && name != L"." && name != L".." &&
                       name.find_first_of(std::wstring(L"/\\?\0", 4)) == std::wstring::npos;
    if (!plain) std::abort();
    return 0;
}
