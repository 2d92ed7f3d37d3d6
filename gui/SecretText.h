#pragma once

#include <QString>

#include "platform/WipedString.h"

namespace velko::gui {

// A pass phrase or PIN that came from a screen, as the wide text that is wiped
// when it goes. The QString is emptied, and wiped first when it was the only
// holder of its characters; characters it shares (a screen's own field) are
// left to their other holders.
platform::WipedString<wchar_t> takeSecret(QString& text);
// Empties the QString, wiping its characters when nothing else holds them.
void forgetSecret(QString& text);

}  // namespace velko::gui
