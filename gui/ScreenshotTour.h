#pragma once

#include <QString>

class QQmlContext;
class QQuickWindow;

namespace velko::gui {

// The headless tour of VELKO_SCREENSHOT_DIR: an analysis, then a picture of
// the report, of each tab and of a certificate's details. Answers the
// program's exit code.
int screenshotTour(QQuickWindow* window, QQmlContext* context, const QString& directory);

}  // namespace velko::gui
