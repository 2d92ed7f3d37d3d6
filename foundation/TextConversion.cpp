/*
 * Converts between narrow and wide text by copying code values, and passes UTF-8 encoding on to
 * platform::toUtf8.
 */
#include "foundation/TextConversion.h"

#include "platform/Utf8.h"

namespace velko {

std::wstring toWide(const std::string& narrow) {
    std::wstring wide;
    wide.reserve(narrow.size());
    for (char c : narrow) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

std::wstring toWide(const char* narrow) {
    return narrow ? toWide(std::string(narrow)) : std::wstring();
}

std::string toNarrow(const std::wstring& wide) {
    std::string narrow;
    narrow.reserve(wide.size());
    // Only the low 8 bits are kept, so U+20AC becomes byte 0xAC.
    for (wchar_t c : wide) narrow.push_back(static_cast<char>(static_cast<unsigned long>(c) & 0xFFu));
    return narrow;
}

std::string toUtf8(const std::wstring& wide) { return platform::toUtf8(wide); }

}  // namespace velko
