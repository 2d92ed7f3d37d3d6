/*
 * Drives the running window through its screens and saves a PNG of each into a folder. The order
 * is analysis, the next two tabs, a certificate's detail, its signature test and backup, the
 * restore wizard, and the issuing wizard. Every step runs on the GUI thread and waits by spinning
 * the event loop until a model property changes. A failed save returns 1 with a message on stderr.
 * A part whose objects are missing, or a table with no rows, is skipped.
 */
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
    // The condition is checked before any waiting, so one that already holds returns at once.
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // Time is checked only after a false check, so the wait can run up to one poll past the
        // timeout.
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        // A local loop running for 50 ms lets queued results and repaints be handled between
        // checks: a 10000 ms wait polls about 200 times.
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void settle(int ms) {
    // The condition never holds, so this only processes events for about ms milliseconds, in 50 ms
    // steps.
    waitUntil([] { return false; }, ms);
}

QObject* published(QQmlContext* context, const char* name) {
    // An unpublished name, or a property that holds no QObject, gives null.
    return context->contextProperty(QString::fromLatin1(name)).value<QObject*>();
}

}  // namespace

int screenshotTour(QQuickWindow* window, QQmlContext* context, const QString& directory) {
    // Every failure names its step on stderr and makes the tour return 1.
    auto fail = [](const char* what) {
        std::cerr << "screenshots: " << what << std::endl;
        return 1;
    };
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(directory)) {
        return fail("cannot create the screenshot folder");
    }
    auto save = [&](const char* name) {
        // A null grab means there is no rendered frame to save.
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
    // The window gets a second to show its first frame before the analysis starts.
    settle(1000);
    QMetaObject::invokeMethod(analysisAction, "analyze");
    if (!waitUntil([&] { return analysisAction->property("analysisDone").toBool(); }, 120000)) {
        return fail("the analysis did not end within two minutes");
    }
    QObject* report = window->findChild<QObject*>(QStringLiteral("reportView"));
    // The result is ignored: the picture is taken even if the report view is missing or still
    // loading.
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
    QObject* backup = published(context, "certificateBackup");
    if (table != nullptr && detail != nullptr && backup != nullptr) {
        int rows = 0;
        // A call through the meta-object with an invalid parent index counts the top-level rows.
        // Zero rows skips all the certificate pictures.
        QMetaObject::invokeMethod(table, "rowCount", Q_RETURN_ARG(int, rows), Q_ARG(QModelIndex, QModelIndex()));
        if (rows > 0) {
            // The first row's detail is opened at its first stage.
            QMetaObject::invokeMethod(table, "loadCurrentDetail", Q_ARG(int, 0));
            detail->setProperty("stage", 1);
            // This waits up to ten seconds for the private key text to lose its <em> markup.
            waitUntil([&] { return !detail->property("privateKey").toString().contains(QStringLiteral("<em>")); },
                      10000);
            settle(1000);
            if (!save("4-certificate-detail.png")) {
                return fail("cannot save the certificate detail picture");
            }

            // A signature test that went through, with the text typed.
            detail->setProperty("stage", 2);
            const QString typed = QStringLiteral("Teste de assinatura");
            if (QObject* area = window->findChild<QObject*>(QStringLiteral("signText"))) {
                // The text is set on the field as well, so the picture shows what was signed.
                area->setProperty("text", typed);
            }
            QMetaObject::invokeMethod(detail, "signAndVerify", Q_ARG(QString, typed));
            // Either outcome ends the wait, so a failed test is pictured too.
            waitUntil(
                [&] { return detail->property("signSuccess").toBool() || detail->property("signError").toBool(); },
                30000);
            settle(800);
            // The numbers in the file names set the order in the folder, not the order of capture:
            // picture 5 is taken last.
            if (!save("6-signature-test.png")) {
                return fail("cannot save the signature test picture");
            }

            // The backup panel of the same certificate.
            detail->setProperty("stage", 1);
            // The backup is made for the certificate whose detail is open, found by its
            // fingerprint.
            QMetaObject::invokeMethod(backup, "createMemoryBackup",
                                      Q_ARG(QString, detail->property("fingerprint").toString()));
            waitUntil([&] { return backup->property("stage").toInt() == 1; }, 10000);
            // The password fields are filled only for the picture and cleared right after it.
            for (const char* name : {"backupPassword1", "backupPassword2"}) {
                if (QObject* field = window->findChild<QObject*>(QString::fromLatin1(name))) {
                    field->setProperty("text", QStringLiteral("senha-demo"));
                }
            }
            settle(800);
            if (!save("7-backup.png")) {
                return fail("cannot save the backup picture");
            }
            for (const char* name : {"backupPassword1", "backupPassword2"}) {
                if (QObject* field = window->findChild<QObject*>(QString::fromLatin1(name))) {
                    field->setProperty("text", QString());
                }
            }
            // All stages go back to 0, so the later screens start from their first state.
            backup->setProperty("stage", 0);
            detail->setProperty("stage", 0);
        }
    }

    // The import wizard at its pass phrase, for a file the user chose.
    QObject* restoring = window->findChild<QObject*>(QStringLiteral("certificateRestoring"));
    QObject* backupRestoring = published(context, "backupRestoring");
    if (restoring != nullptr && backupRestoring != nullptr) {
        restoring->setProperty("state", QStringLiteral("ACTIVE"));
        // The path is set as if the user had picked that file.
        backupRestoring->setProperty("backupFilePath", QStringLiteral("file:///home/joao/backup-joao.pfx"));
        if (QObject* slides = restoring->findChild<QObject*>(QStringLiteral("restoreSlides"))) {
            // Moves to the next slide and waits until its animation reaches position 1.
            QMetaObject::invokeMethod(slides, "advance");
            waitUntil([&] { return slides->property("shownPosition").toDouble() >= 1.0; }, 5000);
        }
        settle(500);
        if (!save("8-restore.png")) {
            return fail("cannot save the restore picture");
        }
        QMetaObject::invokeMethod(restoring, "resetRestoring");
    }

    // The issuing wizard with the demo's file order found on the issuance
    // server (its emission codes are the fake server's).
    QObject* issuing = window->findChild<QObject*>(QStringLiteral("certificateIssuing"));
    QObject* issuingOrderModel = published(context, "issuingOrderModel");
    if (issuing != nullptr && issuingOrderModel != nullptr) {
        issuing->setProperty("state", QStringLiteral("ACTIVE"));
        QMetaObject::invokeMethod(issuingOrderModel, "getOrderDetail", Q_ARG(QString, QStringLiteral("1001")),
                                  Q_ARG(QString, QStringLiteral("1111")), Q_ARG(QString, QStringLiteral("2222")));
        // The lookup runs in the background, so this waits up to 30 s for it to end.
        waitUntil([&] { return !issuingOrderModel->property("processingInBackground").toBool(); }, 30000);
        QObject* slides = issuing->findChild<QObject*>(QStringLiteral("issuingAllScreens"));
        if (slides != nullptr) {
            const bool found = !issuingOrderModel->property("hasError").toBool();
            // A found order shows slide 2. An error shows slide 1, with its message.
            slides->setProperty("currentPosition", found ? 2 : 1);
            waitUntil([&] { return slides->property("shownPosition").toDouble() >= (found ? 2.0 : 1.0); }, 5000);
        }
        settle(500);
        if (!save("5-issuing.png")) {
            return fail("cannot save the issuing picture");
        }
        // Both the model and the screen are reset, so no order is left in the window afterwards.
        QMetaObject::invokeMethod(issuingOrderModel, "resetAll");
        QMetaObject::invokeMethod(issuing, "resetCertificateIssuing");
    }

    // The tour ends with an analysis under way, so that every headless run
    // also goes through the shutdown of a model whose task still runs.
    QMetaObject::invokeMethod(analysisAction, "analyze");
    // Returns 0 while the analysis just started is still running.
    return 0;
}

}  // namespace velko::gui
