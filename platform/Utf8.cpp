/*
 * Converts between wide text and UTF-8. toUtf8 walks the text twice with forEachCodePoint, which
 * joins surrogate pairs: first it sums utf8Length, then it calls appendUtf8. Both helpers pass
 * each point through encodable and use the same thresholds, so the single reservation is exact.
 * fromUtf8 decodes one sequence at a time; when it rejects a sequence it emits that sequence's
 * lead byte as a character and moves on by one byte.
 */
#include "platform/Utf8.h"

#include <cstdint>
#include <type_traits>

namespace velko::platform {
namespace {

// What a code point becomes: one that is not (a lone surrogate, a value past
// U+10FFFF) is U+FFFD.
std::uint32_t encodable(std::uint32_t cp) { return cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp; }

// The byte count of the encoded form: U+00E9 gives 2, U+20AC gives 3, and a lone surrogate, which
// becomes U+FFFD, gives 3.
std::size_t utf8Length(std::uint32_t cp) {
    cp = encodable(cp);
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    cp = encodable(cp);
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Goes through the unsigned form of wchar_t so that a negative wchar_t is never sign-extended into
// a huge value.
std::uint32_t codeUnit(wchar_t c) { return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c)); }

// Each code point of the wide text, UTF-16 surrogate pairs joined.
template <typename Visit>
void forEachCodePoint(std::wstring_view text, Visit visit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = codeUnit(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const std::uint32_t low = codeUnit(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
                // high surrogate with no low one after it is visited alone and later becomes
                // U+FFFD.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        visit(cp);
    }
}

}  // namespace

// Sized before anything is written: pass phrases come through here, and a
// buffer outgrown on the way would go back to the heap with their bytes in it.
std::string toUtf8(std::wstring_view text) {
    std::size_t length = 0;
    forEachCodePoint(text, [&length](std::uint32_t cp) { length += utf8Length(cp); });
    std::string out;
    out.reserve(length);
    forEachCodePoint(text, [&out](std::uint32_t cp) { appendUtf8(out, cp); });
    return out;
}

std::wstring fromUtf8(std::string_view bytes, std::size_t* invalid) {
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            length = 1;
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
        }
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (valid && length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid && length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) valid = false;
        if (valid) {
            out.push_back(static_cast<wchar_t>(cp));
            i += length;
        } else {
            // Only the lead byte is consumed, so the bytes after it are examined again: C3
            // followed by '(' gives U+00C3 and then '('.
            out.push_back(static_cast<wchar_t>(b));
            if (invalid) ++*invalid;
            ++i;
        }
    }
    return out;
}

}  // namespace velko::platform
