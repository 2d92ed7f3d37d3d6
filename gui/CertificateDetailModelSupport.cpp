/*
 * Converts certificate-library text to QString, choosing UTF-8 or Latin-1 by whether decoding
 * finds invalid bytes. It also logs the exception being handled, without letting a failure while
 * logging escape.
 */
#include "gui/CertificateDetailModelSupport.h"

#include <exception>
#include <string>

#include "foundation/Logger.h"
#include "foundation/TextConversion.h"
#include "platform/Utf8.h"

namespace velko::gui {

QString fromLibraryText(const std::string& text) {
    std::size_t invalid = 0;
    const std::wstring decoded = platform::fromUtf8(text, &invalid);
    // Any invalid sequence makes the whole text Latin-1: a lone byte 0xE9 becomes é, not a
    // replacement character.
    if (invalid == 0) return QString::fromStdWString(decoded);
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

QString fromLibraryWideText(const std::wstring& text) { return fromLibraryText(toNarrow(text)); }

void logCurrentException(const char* context) noexcept {
    try {
        try {
            // Rethrowing the handled exception is how its type is learned; with no exception being
            // handled this would call std::terminate.
            throw;
        } catch (const std::exception& e) {
            VELKO_LOG_FAILURE(e);
        } catch (...) {
            logMessage(std::string(context) + ": unknown failure");
        }
    } catch (...) {  // not even the log line could be made
    }
}

}  // namespace velko::gui
