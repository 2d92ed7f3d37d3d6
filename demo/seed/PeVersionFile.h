#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velko::demo {

// The smallest well-formed 64-bit PE image whose resource section holds a
// version resource with the given file and product version (four parts, most
// significant first). Windows and the program's file-version layer read the
// version from it; it has no code and cannot run.
std::string peImageWithVersion(const std::array<std::uint16_t, 4>& version);

// "1.2.3.4" -> {1, 2, 3, 4}; false unless the text is four numbers of 0 to
// 65535 joined by ".".
bool parseFourPartVersion(const std::string& text, std::array<std::uint16_t, 4>& version);

}  // namespace velko::demo
