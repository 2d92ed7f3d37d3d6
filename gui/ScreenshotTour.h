#pragma once

#include <QString>

class QQmlContext;
class QQuickWindow;

namespace velko::gui {

// The headless tour of VELKO_SCREENSHOT_DIR: an analysis, then a picture of
// the report, of each tab, of a certificate's details, its signature test and
// its backup, of the import wizard and of the issuing wizard (with the demo's
// file order looked up). Answers the program's exit code.
int screenshotTour(QQuickWindow* window, QQmlContext* context, const QString& directory);

}  // namespace velko::gui
