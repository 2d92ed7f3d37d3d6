// The desktop program: the application, the web engine, the QML engine, the
// models behind the screens, and the window of "qrc:///main.qml".

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QList>
#include <QModelIndex>
#include <QPair>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QtWebEngine/qtwebengineglobal.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>

#include "gui/AnalysisAction.h"
#include "gui/BacklogListModel.h"
#include "gui/BackupRestoring.h"
#include "gui/CertificateBackup.h"
#include "gui/CertificateDetailModel.h"
#include "gui/CertificateTableModel.h"
#include "gui/ChainTableModel.h"
#include "gui/IssuingOrderModel.h"
#include "gui/ProgramVersion.h"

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

// The headless tour of VELKO_SCREENSHOT_DIR: an analysis, then a picture of
// the report, of each tab and of a certificate's details. Answers the
// program's exit code.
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

}  // namespace

int main(int argc, char* argv[]) {
    // The web engine shares its OpenGL context with the scene graph; both must
    // be arranged before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    qRegisterMetaType<QList<QPair<bool, QString>>>();

    // The models are declared before the engine so that they outlive it: at
    // the end the window and the engine go first, then the models in reverse
    // order, each waiting for its running task.
    BacklogListModel backlogListModel;
    AnalysisAction analysisAction;
    analysisAction.setBacklogListModel(&backlogListModel);
    CertificateDetailModel certificateDetailModel;
    ChainTableModel chainTableModel;
    QObject::connect(&chainTableModel, SIGNAL(detailUpdated(QString)), &certificateDetailModel,
                     SLOT(updateDetail(QString)));
    CertificateTableModel certificateTableModel;
    QObject::connect(&certificateTableModel, SIGNAL(detailUpdated(QString)), &chainTableModel,
                     SLOT(loadChain(QString)));
    QObject::connect(&certificateTableModel, SIGNAL(detailUpdated(QString)), &certificateDetailModel,
                     SLOT(updateDetail(QString)));
    // Takes the devices the analysis finds.
    IssuingOrderModel issuingOrderModel(&analysisAction);
    BackupRestoring backupRestoring;
    backupRestoring.certificateTableModel = &certificateTableModel;
    // A child of the analysis model, declared after it so that it leaves
    // its parent before the parent goes.
    CertificateBackup certificateBackup(&analysisAction);

    auto engine = std::make_unique<QQmlApplicationEngine>();
    QQmlContext* context = engine->rootContext();
    context->setContextProperty(QStringLiteral("backlogListModel"), &backlogListModel);
    context->setContextProperty(QStringLiteral("analysisAction"), &analysisAction);
    context->setContextProperty(QStringLiteral("certificateDetailModel"), &certificateDetailModel);
    context->setContextProperty(QStringLiteral("chainTableModel"), &chainTableModel);
    context->setContextProperty(QStringLiteral("certificateTableModel"), &certificateTableModel);
    context->setContextProperty(QStringLiteral("issuingOrderModel"), &issuingOrderModel);
    context->setContextProperty(QStringLiteral("backupRestoring"), &backupRestoring);
    context->setContextProperty(QStringLiteral("certificateBackup"), &certificateBackup);
    context->setContextProperty(QStringLiteral("version"), QString::fromStdWString(velko::gui::programVersionText()));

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

    // Start-up measurement: report the first frame and end.
    if (qEnvironmentVariableIsSet("VELKO_FIRST_FRAME_EXIT")) {
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
            std::printf("first frame\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    }
    const QString screenshotDirectory = qEnvironmentVariable("VELKO_SCREENSHOT_DIR");
    if (!screenshotDirectory.isEmpty()) {
        QTimer::singleShot(0, &app, [&] {
            const int code = screenshotTour(window, context, screenshotDirectory);
            QCoreApplication::exit(code);
        });
    }

    const int code = app.exec();
    root.reset();
    engine.reset();
    return code;
}
