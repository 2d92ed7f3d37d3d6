#include "gui/CertificateDetailModelSupport.h"

#include <exception>
#include <string>

#include <QTextCodec>

#include "foundation/Logger.h"
#include "foundation/TextConversion.h"

namespace velko::gui {

QString fromLibraryText(const std::string& text) {
    const int size = static_cast<int>(text.size());
    QTextCodec::ConverterState state;
    const QString decoded = QTextCodec::codecForMib(106 /* UTF-8 */)->toUnicode(text.data(), size, &state);
    if (state.invalidChars == 0 && state.remainingChars == 0) return decoded;
    return QString::fromLatin1(text.data(), size);
}

QString fromLibraryWideText(const std::wstring& text) { return fromLibraryText(toNarrow(text)); }

void logCurrentException(const char* context) noexcept {
    try {
        try {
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
