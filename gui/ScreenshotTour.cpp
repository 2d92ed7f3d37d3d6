#include "gui/ScreenshotTour.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QModelIndex>
#include <QQmlContext>
#include <QQuickWindow>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <iostream>

namespace velko::gui {

namespace {

// Runs the event loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void settle(int ms) {
    waitUntil([] { return false; }, ms);
}

QObject* published(QQmlContext* context, const char* name) {
    return context->contextProperty(QString::fromLatin1(name)).value<QObject*>();
}

}  // namespace

int screenshotTour(QQuickWindow* window, QQmlContext* context, const QString& directory) {
    auto fail = [](const char* what) {
        std::cerr << "screenshots: " << what << std::endl;
        return 1;
    };
    if (!QDir().mkpath(directory)) {
        return fail("cannot create the screenshot folder");
    }
    auto save = [&](const char* name) {
        const QImage picture = window->grabWindow();
        const QString path = QDir(directory).filePath(QString::fromLatin1(name));
        if (picture.isNull() || !picture.save(path)) {
            return false;
        }
        std::cout << "screenshot " << path.toStdString() << std::endl;
        return true;
    };

    QObject* analysisAction = published(context, "analysisAction");
    QObject* tabView = window->findChild<QObject*>(QStringLiteral("tabView"));
    if (analysisAction == nullptr || tabView == nullptr) {
        return fail("the window or the analysis model is missing");
    }
    settle(1000);
    QMetaObject::invokeMethod(analysisAction, "analyze");
    if (!waitUntil([&] { return analysisAction->property("analysisDone").toBool(); }, 120000)) {
        return fail("the analysis did not end within two minutes");
    }
    QObject* report = window->findChild<QObject*>(QStringLiteral("reportView"));
    waitUntil([&] { return report != nullptr && !report->property("loading").toBool(); }, 10000);
    settle(1500);
    if (!save("1-analysis.png")) {
        return fail("cannot save the analysis picture");
    }

    tabView->setProperty("currentIndex", 1);
    settle(1200);
    if (!save("2-adjust.png")) {
        return fail("cannot save the adjustment picture");
    }

    tabView->setProperty("currentIndex", 2);
    settle(1500);
    if (!save("3-certificates.png")) {
        return fail("cannot save the certificate list picture");
    }

    QObject* table = published(context, "certificateTableModel");
    QObject* detail = published(context, "certificateDetailModel");
    if (table != nullptr && detail != nullptr) {
        int rows = 0;
        QMetaObject::invokeMethod(table, "rowCount", Q_RETURN_ARG(int, rows), Q_ARG(QModelIndex, QModelIndex()));
        if (rows > 0) {
            QMetaObject::invokeMethod(table, "loadCurrentDetail", Q_ARG(int, 0));
            detail->setProperty("stage", 1);
            waitUntil([&] { return !detail->property("privateKey").toString().contains(QStringLiteral("<em>")); },
                      10000);
            settle(1000);
            if (!save("4-certificate-detail.png")) {
                return fail("cannot save the certificate detail picture");
            }
        }
    }

    // The tour ends with an analysis under way, so that every headless run
    // also goes through the shutdown of a model whose task still runs.
    QMetaObject::invokeMethod(analysisAction, "analyze");
    return 0;
}

}  // namespace velko::gui
