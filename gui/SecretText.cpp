#include "gui/SecretText.h"

namespace velko::gui {

platform::WipedString<wchar_t> takeSecret(QString& text) {
    platform::WipedString<wchar_t> secret(text.toStdWString());
    forgetSecret(text);
    return secret;
}

void forgetSecret(QString& text) {
    // Writing through a shared QString would detach it: a new copy wiped and
    // the shared one left as it was. Only a sole holder can wipe.
    if (text.isDetached()) {
        QChar* const characters = text.data();
        platform::wipeMemory(characters, static_cast<std::size_t>(text.capacity()) * sizeof(QChar));
    }
    text = QString();
}

}  // namespace velko::gui
