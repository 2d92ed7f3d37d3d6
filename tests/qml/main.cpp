// Runs the tst_*.qml files of this folder over the window of the resources,
// with fake models published under the names the screens use. A QML warning
// anywhere fails the run: the screens must load and run without one.

#include <QApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QWebEngineUrlRequestJob>
#include <QtQuickTest>
#include <QtWebEngine/qtwebengineglobal.h>

#include <cstdio>
#include <utility>

#include "gui/ReportScheme.h"

namespace {

QMutex warningsMutex;
QStringList pendingWarnings;
int warningTotal = 0;
QtMessageHandler forwardTo = nullptr;

bool isWarning(QtMsgType type) {
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

// Lines that the platform, not our documents, writes when it runs as root on
// a virtual display.
bool isPlatformNoise(const QString& message) {
    return message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR")) ||
           message.startsWith(QStringLiteral("QStandardPaths: runtime directory"));
}

void recordingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isWarning(type) && !isPlatformNoise(message)) {
        QMutexLocker lock(&warningsMutex);
        pendingWarnings.append(message);
        ++warningTotal;
    }
    if (forwardTo != nullptr) {
        forwardTo(type, context, message);
    }
}

}  // namespace

// The warnings written since the last call, for the tests' own check.
class WarningLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Put in front of the test log's handler, which is only installed when
    // the first test case starts.
    Q_INVOKABLE void start() {
        if (started_) {
            return;
        }
        started_ = true;
        forwardTo = qInstallMessageHandler(recordingHandler);
    }

    Q_INVOKABLE QStringList takeWarnings() {
        QMutexLocker lock(&warningsMutex);
        QStringList taken;
        taken.swap(pendingWarnings);
        return taken;
    }

private:
    static inline bool started_ = false;
};

// The program's report scheme, counting the reports it serves, for the tests
// of the view's reloads.
class CountingReportScheme : public ReportScheme {
    Q_OBJECT
public:
    using ReportScheme::ReportScheme;

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestUrl() == reportUrl()) {
            ++served_;
        }
        ReportScheme::requestStarted(job);
    }

    // The reports served since the last call.
    Q_INVOKABLE int takeServed() { return std::exchange(served_, 0); }

private:
    int served_ = 0;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        QQmlContext* context = engine->rootContext();
        const QDir fakes(QStringLiteral(VELKO_QML_TEST_DIR "/fakes"));
        const struct {
            const char* name;
            const char* file;
        } published[] = {
            {"backlogListModel", "FakeBacklogListModel.qml"},
            {"analysisAction", "FakeAnalysisAction.qml"},
            {"certificateDetailModel", "FakeCertificateDetailModel.qml"},
            {"chainTableModel", "FakeChainTableModel.qml"},
            {"certificateTableModel", "FakeCertificateTableModel.qml"},
            {"issuingOrderModel", "FakeIssuingOrderModel.qml"},
            {"backupRestoring", "FakeBackupRestoring.qml"},
            {"certificateBackup", "FakeCertificateBackup.qml"},
        };
        for (const auto& entry : published) {
            QQmlComponent component(engine, QUrl::fromLocalFile(fakes.filePath(QString::fromLatin1(entry.file))));
            QObject* fake = component.create();
            if (fake == nullptr) {
                qFatal("%s: %s", entry.file, qPrintable(component.errorString()));
            }
            fake->setParent(engine);
            context->setContextProperty(QString::fromLatin1(entry.name), fake);
        }
        context->setContextProperty(QStringLiteral("version"), QStringLiteral("1.2.3.4"));
        context->setContextProperty(QStringLiteral("warningLog"), new WarningLog(engine));
        context->setContextProperty(QStringLiteral("reportScheme"), &reportScheme);
    }

public:
    CountingReportScheme reportScheme;
};

int main(int argc, char** argv) {
    ReportScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    Setup setup;
    const int code = quick_test_main_with_setup(argc, argv, "velko_qml", VELKO_QML_TEST_DIR, &setup);
    if (warningTotal > 0) {
        std::fprintf(stderr, "FAIL: %d QML warning(s) were written during the run\n", warningTotal);
        return code != 0 ? code : 1;
    }
    return code;
}

#include "main.moc"
