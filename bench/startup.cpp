// Start-up of the program's window against a minimal web engine window of the
// same size: from starting the process to its window's first frame, both on
// one virtual display in the same run, alternating. Prints the median times
// and their ratio; the aim is 1.5 or less.
//
//   bench_startup [PROGRAM] [--rounds N]
//
// PROGRAM defaults to the VelkoInstaller of the same build. The bench starts
// its own Xvfb; the program reports its first frame when VELKO_FIRST_FRAME_EXIT
// is set. "bench_startup --reference" is the reference window itself.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <QtWebEngine/qtwebengineglobal.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kReferenceWindow = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import QtWebEngine 1.10

Window {
    width: 850
    height: 620
    visible: true
    WebEngineView {
        anchors.fill: parent
        Component.onCompleted: loadHtml("<html><body></body></html>", "qrc:/")
    }
}
)";

int runReference(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(kReferenceWindow);
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr) {
        return 1;
    }
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
        std::printf("first frame\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return app.exec();
}

// Milliseconds from starting the program to its "first frame" line.
std::optional<double> timeToFirstFrame(const QString& program, const QStringList& arguments,
                                       const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        return std::nullopt;
    }
    QByteArray output;
    while (!output.contains("first frame")) {
        if (!process.waitForReadyRead(30000)) {
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        output += process.readAllStandardOutput();
    }
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Xvfb writes its display number to descriptor 3, which is the write end of
// a pipe in the child.
class DisplayServer : public QProcess {
public:
    int writeEnd = -1;

protected:
    void setupChildProcess() override {
        if (writeEnd >= 0) {
            ::dup2(writeEnd, 3);
        }
    }
};

// A private virtual display; answers its number, or -1.
int startDisplay(DisplayServer& xvfb) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return -1;
    }
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    xvfb.writeEnd = pipeEnds[1];
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    ::close(pipeEnds[1]);
    if (!xvfb.waitForStarted(10000)) {
        ::close(pipeEnds[0]);
        return -1;
    }
    std::string number;
    char c = 0;
    while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(pipeEnds[0]);
    return number.empty() ? -1 : std::atoi(number.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--reference") == 0) {
        return runReference(argc, argv);
    }

    QCoreApplication app(argc, argv);
    QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../gui/VelkoInstaller"));
    int rounds = 7;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rounds") && i + 1 < arguments.size()) {
            rounds = std::max(1, arguments[++i].toInt());
        } else {
            program = arguments[i];
        }
    }
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "%s is not a program (build VelkoInstaller, or name it)\n", qPrintable(program));
        return 2;
    }

    DisplayServer xvfb;
    const int display = startDisplay(xvfb);
    if (display < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }

    // Both programs get the same fresh folders and settings.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("VELKO_FIRST_FRAME_EXIT"), QStringLiteral("1"));
    QStringList extra;
    if (::geteuid() == 0) {
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        extra << QStringLiteral("--no-sandbox");
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList referenceArguments = QStringList{QStringLiteral("--reference")} + extra;

    std::vector<double> ours;
    std::vector<double> reference;
    // The first round warms the file cache for both and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        const auto a = timeToFirstFrame(program, extra, environment);
        const auto b = timeToFirstFrame(self, referenceArguments, environment);
        if (!a || !b) {
            std::fprintf(stderr, "%s never showed its first frame\n", !a ? qPrintable(program) : "the reference");
            xvfb.terminate();
            xvfb.waitForFinished();
            return 1;
        }
        if (round > 0) {
            ours.push_back(*a);
            reference.push_back(*b);
        }
    }
    xvfb.terminate();
    xvfb.waitForFinished();

    const double oursMedian = median(ours);
    const double referenceMedian = median(reference);
    const double ratio = oursMedian / referenceMedian;
    std::printf("start to first frame, median of %d rounds\n", rounds);
    std::printf("  VelkoInstaller          %8.1f ms\n", oursMedian);
    std::printf("  web engine window       %8.1f ms\n", referenceMedian);
    std::printf("  ratio                   %8.2f   (aim: 1.50 or less)\n", ratio);
    return 0;
}
