/*
 * Turns probe text into report text: wide text escaped for HTML, and narrow UTF-8 decoded to wide.
 */
#include "installer/AnalysisText.h"

#include "platform/Utf8.h"

namespace velko::installer::application {

std::wstring htmlEscape(const std::wstring& text) {
    std::wstring out;
    // Escaping only lengthens text, so the input size is a lower bound: "a<b" (3 characters)
    // becomes "a&lt;b" (6).
    out.reserve(text.size());
    for (const wchar_t c : text) {
        switch (c) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            case L'"': out += L"&quot;"; break;
            case L'\'': out += L"&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::wstring displayText(const std::string& narrow) {
    return platform::fromUtf8(narrow);
}

}  // namespace velko::installer::application
