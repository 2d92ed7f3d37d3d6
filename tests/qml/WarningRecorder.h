#pragma once

// The warnings that the screens write while a Qt Quick test runs: recorded for
// the tests' own checks, counted for the run's verdict, and passed on to the
// test log's handler. Shared by the runners of this folder.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace velko::test::qml {

class WarningRecorder {
public:
    // Puts the recorder in front of the test log's handler, which is only
    // installed when the first test case starts. Once per process.
    static void start() {
        QMutexLocker lock(&mutex());
        if (forwardTo() != nullptr) return;
        forwardTo() = qInstallMessageHandler(record);
    }

    // The warnings written since the last call.
    static QStringList take() {
        QMutexLocker lock(&mutex());
        QStringList taken;
        taken.swap(pending());
        return taken;
    }

    // Every warning written since the start.
    static int total() {
        QMutexLocker lock(&mutex());
        return count();
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const bool warning = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
        QtMessageHandler next = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (warning && !isPlatformNoise(message)) {
                pending().append(message);
                ++count();
            }
            next = forwardTo();
        }
        if (next != nullptr) next(type, context, message);
    }

    // Lines that the platform, not our documents, writes when it runs as root
    // on a virtual display.
    static bool isPlatformNoise(const QString& message) {
        return message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR")) ||
               message.startsWith(QStringLiteral("QStandardPaths: runtime directory"));
    }

    static QMutex& mutex() {
        static QMutex instance;
        return instance;
    }
    static QStringList& pending() {
        static QStringList instance;
        return instance;
    }
    static int& count() {
        static int instance = 0;
        return instance;
    }
    static QtMessageHandler& forwardTo() {
        static QtMessageHandler instance = nullptr;
        return instance;
    }
};

}  // namespace velko::test::qml
