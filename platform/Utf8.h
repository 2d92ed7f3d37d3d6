#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velko::platform {

// The UTF-8 form of a wide text (code points, with UTF-16 surrogate pairs
// joined where they occur); anything that is not a code point becomes U+FFFD.
// The result is allocated once, at its length, so that no outgrown copy of a
// secret is left behind.
std::string toUtf8(std::wstring_view text);

// Decodes UTF-8 into code points. A byte that does not start a valid sequence
// (overlong forms, surrogates and values past U+10FFFF included) stands for the
// Latin-1 character of the same value, so no input is lost or refused; such
// bytes are counted in *invalid when it is given.
std::wstring fromUtf8(std::string_view bytes, std::size_t* invalid = nullptr);

}  // namespace velko::platform
