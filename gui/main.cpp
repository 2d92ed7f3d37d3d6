// The desktop program: the application, the web engine, the QML engine, the
// models behind the screens, and the window of "qrc:///main.qml".

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <cstdio>
#include <iostream>
#include <memory>

#include "foundation/Logger.h"
#include "foundation/StopRequest.h"
#include "gui/ProgramWindow.h"
#include "gui/ScreenshotTour.h"
#include "gui/WindowClosing.h"
#include "platform/OpenSsl.h"

int main(int argc, char* argv[]) {
    // Before anything reaches OpenSSL: pass phrases pass through it.
    if (!velko::ossl::wipeFreedMemory())
        velko::logMessage("main: OpenSSL refused the memory functions that wipe the blocks it frees (it had "
                          "allocated before main); copies of pass phrases it makes may stay in freed memory");
    // The report's address and the web engine's shared OpenGL context must be
    // arranged before the application object exists.
    velko::gui::prepareWebEngine();
    QApplication app(argc, argv);

    // Made before the engine so that it outlives it: at the end the window
    // and the engine go first, then the models, each waiting for its task.
    ProgramWindowContext windowContext;
    auto engine = std::make_unique<QQmlApplicationEngine>();
    QQmlContext* context = engine->rootContext();
    windowContext.publish(context);

    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:///main.qml")));
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
        std::cerr << component.errorString().toStdString() << std::endl;
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (window == nullptr) {
        std::cerr << "qrc:///main.qml does not make a window" << std::endl;
        return 1;
    }

    // The first tab's document (and the controls library it imports) comes
    // in after the first frame; a machine that cannot load it must still end
    // with the error rather than keep an empty window.
    QObject* tabView = window->findChild<QObject*>(QStringLiteral("tabView"));
    QVariant firstTab;
    if (tabView != nullptr) {
        QMetaObject::invokeMethod(tabView, "getTab", Q_RETURN_ARG(QVariant, firstTab), Q_ARG(QVariant, 0));
    }
    if (auto* loader = firstTab.value<QObject*>()) {
        const auto checkLoaded = [loader] {
            constexpr int loaderError = 3;
            if (loader->property("status").toInt() == loaderError) {
                std::cerr << "qrc:/main.qml: cannot load "
                          << loader->property("source").toUrl().toString().toStdString() << std::endl;
                QCoreApplication::exit(1);
            }
        };
        // The loader's class is private to Qt Quick, so its change signal is
        // joined by name, through a timer that runs the check once per change.
        auto* onStatus = new QTimer(&app);
        onStatus->setSingleShot(true);
        onStatus->setInterval(0);
        QObject::connect(onStatus, &QTimer::timeout, &app, checkLoaded);
        QObject::connect(loader, SIGNAL(statusChanged()), onStatus, SLOT(start()));
        // Also once the event loop runs: an exit asked for before it starts
        // is lost, and the load may have failed already.
        onStatus->start();
    }

    // Start-up measurement: report the first frame and end. The next frame
    // can swap before the event loop has ended, and is not reported.
    if (qEnvironmentVariableIsSet("VELKO_FIRST_FRAME_EXIT")) {
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [reported = false]() mutable {
            if (reported) return;
            reported = true;
            std::printf("first frame\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    }
    const QString screenshotDirectory = qEnvironmentVariable("VELKO_SCREENSHOT_DIR");
    if (!screenshotDirectory.isEmpty()) {
        QTimer::singleShot(0, &app, [&] {
            const int code = velko::gui::screenshotTour(window, context, screenshotDirectory);
            QCoreApplication::exit(code);
        });
    }

    // Closing the window, or losing it to the outside, ends the program. The
    // work then stops at once (transfers, pauses, fixes not yet begun), so
    // that the models, which wait for their tasks as they go, go quickly; an
    // issuing step whose request was sent still ends, to keep its certificate.
    velko::gui::quitWithWindow(*window);
    const int code = app.exec();
    velko::requestStop();

    root.reset();
    engine.reset();
    return code;
}
