#pragma once

#include <string>

namespace velko {

// The program's wide/narrow conversion copies code values: a narrow byte b
// becomes the wide character b (the bytes read as ISO 8859-1), and a wide
// character becomes the byte of its low 8 bits. It is not a UTF-8 conversion
// and never fails. Both functions keep no state and are safe to call from
// several threads at once.
std::wstring toWide(const std::string& narrow);
std::wstring toWide(const char* narrow);
std::string toNarrow(const std::wstring& wide);

// The UTF-8 form of a wide text (code points, with UTF-16 surrogate pairs
// joined where they occur); anything that is not a code point becomes U+FFFD.
// Pass phrases, PINs and labels reach OpenSSL and tokens in this form, so that
// characters above U+00FF survive.
std::string toUtf8(const std::wstring& wide);

}  // namespace velko
