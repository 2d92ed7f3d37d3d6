#pragma once

#include <string>

#include <QString>

namespace velko::gui {

// A narrow text of the certificate library (messages, holder data) for the
// screens: UTF-8 when it is valid UTF-8, else its bytes as Latin-1, so that
// neither form turns into replacement characters.
QString fromLibraryText(const std::string& text);

// A compiled-in wide text of the library that holds UTF-8 bytes one per code
// unit (policy descriptions, verification messages).
QString fromLibraryWideText(const std::wstring& text);

// Logs the exception being handled (call it from a catch block only): its
// text for a standard exception, `context` and "unknown failure" otherwise.
// Never throws.
void logCurrentException(const char* context) noexcept;

}  // namespace velko::gui
