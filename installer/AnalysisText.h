#pragma once

#include <string>

namespace velko::installer::application {

// The text with the five characters that mean something in HTML written as
// character references, so that a value from a certificate, the registry or
// the network shows as text in the report and never as markup.
std::wstring htmlEscape(const std::wstring& text);

// A narrow text from a probe as the user should read it: UTF-8 (what
// certificates, JSON documents and the program's own messages hold) decoded,
// and every byte that is not part of a UTF-8 sequence taken as the character
// of the same value, as the byte-per-character widening (toWide) would, so
// Latin-1 texts still read right.
std::wstring displayText(const std::string& narrow);

}  // namespace velko::installer::application
