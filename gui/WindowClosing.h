#pragma once

class QQuickWindow;

namespace velko::gui {

// Ends the event loop when the program's window goes: closed or hidden, or
// destroyed from outside (another client taking its X window away, which Qt
// alone does not notice, so the program would run on with no window). Also
// when the process is asked to end (SIGTERM, SIGINT, SIGHUP), so that its
// work stops and cleans up as it does on a close.
void quitWithWindow(QQuickWindow& window);

}  // namespace velko::gui
