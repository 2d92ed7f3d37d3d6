/*
 * Builds the messages of the platform-layer exceptions: each joins a failure text to the name of
 * the failed call, and ckrName turns PKCS#11 return values into their CKR_ names. throwOnCapiError
 * reads and clears the thread's last error, then turns it into a CapiException. It uses the
 * system's text for the code or, when there is none, the code in hexadecimal.
 */
#include "signer/Exceptions.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "foundation/TextConversion.h"
#include "platform/LastError.h"

namespace velko::signer {
namespace {

// Appends the call name in parentheses only when there is one: "CKR_PIN_INCORRECT" with "login"
// gives "CKR_PIN_INCORRECT (login)", and with an empty name gives just "CKR_PIN_INCORRECT".
std::string withCall(std::string message, const std::string& functionName) {
    if (!functionName.empty()) message += " (" + functionName + ")";
    return message;
}

// Strips spaces, tabs and line breaks at both ends, since system message texts can end in a line
// break. For two spaces, then abc, then CR LF: first is 2 and last is 4, so substr(2, 3) gives
// "abc". An all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

CapiException::CapiException(const std::wstring& systemText, const std::string& functionName)
    : message_(withCall(trimmed(toNarrow(systemText)), functionName)) {}

ArchiveException::ArchiveException(const std::string& message, const std::string& functionName)
    : message_(withCall(message, functionName)) {}

HardwareException::HardwareException(unsigned long rv, const std::string& functionName)
    : message_(withCall(ckrName(rv), functionName)), rv_(rv) {}

std::string ckrName(unsigned long rv) {
    static const std::pair<unsigned long, const char*> names[] = {
        {0x02, "CKR_HOST_MEMORY"},
        {0x05, "CKR_GENERAL_ERROR"},
        {0x06, "CKR_FUNCTION_FAILED"},
        {0x07, "CKR_ARGUMENTS_BAD"},
        {0x10, "CKR_ATTRIBUTE_READ_ONLY"},
        {0x11, "CKR_ATTRIBUTE_SENSITIVE"},
        {0x12, "CKR_ATTRIBUTE_TYPE_INVALID"},
        {0x13, "CKR_ATTRIBUTE_VALUE_INVALID"},
        {0x30, "CKR_DEVICE_ERROR"},
        {0x31, "CKR_DEVICE_MEMORY"},
        {0x32, "CKR_DEVICE_REMOVED"},
        {0x50, "CKR_FUNCTION_CANCELED"},  // the standard name of 0x50, not a second CKR_FUNCTION_FAILED
        {0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
        {0x60, "CKR_KEY_HANDLE_INVALID"},
        {0x62, "CKR_KEY_SIZE_RANGE"},
        {0x63, "CKR_KEY_TYPE_INCONSISTENT"},
        {0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
        {0x70, "CKR_MECHANISM_INVALID"},
        {0x71, "CKR_MECHANISM_PARAM_INVALID"},
        {0x82, "CKR_OBJECT_HANDLE_INVALID"},
        {0x90, "CKR_OPERATION_ACTIVE"},
        {0xA0, "CKR_PIN_INCORRECT"},
        {0xA3, "CKR_PIN_EXPIRED"},
        {0xA4, "CKR_PIN_LOCKED"},
        {0xB0, "CKR_SESSION_CLOSED"},
        {0xB3, "CKR_SESSION_HANDLE_INVALID"},
        {0xB5, "CKR_SESSION_READ_ONLY"},
        {0xB7, "CKR_SESSION_READ_ONLY_EXISTS"},
        {0xD0, "CKR_TEMPLATE_INCOMPLETE"},
        {0xD1, "CKR_TEMPLATE_INCONSISTENT"},
        {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"},
        {0xE2, "CKR_TOKEN_WRITE_PROTECTED"},
        {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
        {0x101, "CKR_USER_NOT_LOGGED_IN"},
        {0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
        {0x103, "CKR_USER_TYPE_INVALID"},
        {0x105, "CKR_USER_TOO_MANY_TYPES"},
        {0x150, "CKR_BUFFER_TOO_SMALL"},
        {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    };
    // Linear search over the table; a value missing from it, such as 999, becomes "(999)".
    for (const auto& [value, name] : names) {
        if (value == rv) return name;
    }
    return "(" + std::to_string(rv) + ")";
}

void throwOnCapiError(const std::vector<std::uint32_t>& ignored, const std::string& functionName) {
    const std::uint32_t code = platform::lastError();
    if (code == 0) return;
    // Cleared before the ignored check, so an ignored code is not seen again by the next caller on
    // this thread.
    platform::setLastError(0);
    if (std::find(ignored.begin(), ignored.end(), code) != ignored.end()) return;
    if (auto text = platform::systemMessage(code)) throw CapiException(*text, functionName);
    // No system text: the code itself is the only thing that tells the failures apart.
    char fallback[32];
    // Writes the code as eight upper-case hex digits, e.g. 5 gives "Error 0x00000005"; the result
    // is 16 characters, well inside the buffer.
    std::snprintf(fallback, sizeof fallback, "Error 0x%08X", static_cast<unsigned>(code));
    throw CapiException(toWide(fallback), functionName);
}

}  // namespace velko::signer
