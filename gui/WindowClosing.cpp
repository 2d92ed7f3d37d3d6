#include "gui/WindowClosing.h"

#include <array>
#include <cerrno>
#include <csignal>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace velko::gui {
namespace {

// Watches the X events for the destruction of the window's X window. Qt
// selects the structure events of its own windows, so the notice arrives here
// first. The window is compared by its current handle: when Qt itself
// replaces its native window, the old one's notice names a handle the window
// no longer has.
class WindowGoneFilter final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit WindowGoneFilter(QWindow* window) : QObject(window), window_(window) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
        const xcb_window_t gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        if (window_->handle() != nullptr && static_cast<xcb_window_t>(window_->winId()) == gone)
            QCoreApplication::quit();
        return false;
    }

private:
    QWindow* window_;  // the parent: outlives this filter
};

// The signal handler may only write to a descriptor; the event loop reads
// the other end and quits.
std::array<int, 2> signalPipe{-1, -1};

extern "C" void onEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void quitOnEndSignals(QObject* parent) {
    if (signalPipe[0] < 0) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
        signalPipe = {fds[0], fds[1]};
        struct sigaction action {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char drained[16];
        while (::read(signalPipe[0], drained, sizeof drained) > 0) {
        }
        QCoreApplication::quit();
    });
}

}  // namespace

void quitWithWindow(QQuickWindow& window) {
    // A window that is only hidden (the last-window rule does not see it while
    // a dialog of ours is still open) ends the program too.
    QObject::connect(&window, &QWindow::visibleChanged, &window, [](bool visible) {
        if (!visible) QCoreApplication::quit();
    });
    new WindowGoneFilter(&window);
    quitOnEndSignals(&window);
}

}  // namespace velko::gui
