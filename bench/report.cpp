// The analysis report in the program's window: from the first printed line
// until the report view's page holds the last one, with a report of N chain
// files printed through the analysis model as fast as the model takes it, and
// as the reference the same final report loaded into the same view once.
// Prints both times and their ratio for 100 and 3,000 chain files (or the
// counts given), and the time per chain file; the aim is a time per chain
// file at the largest count of at most 1.5 times that at the smallest.
//
//   bench_report [chain files...] [--rounds N]      (default: 100 3000, 3 rounds)
//
// Without a display it runs itself again under xvfb-run.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJSEngine>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gui/AnalysisAction.h"
#include "gui/ProgramModels.h"
#include "gui/ProgramWindow.h"
#include "gui/ReportScheme.h"
#include "installer/Printer.h"

namespace {

using velko::installer::application::EnvironmentAnalysisResult;
using velko::installer::application::Printer;

std::wstring fileName(int index) {
    return L"cadeia-" + std::to_wstring(index) + L".p7b";
}

// The chain section of an analysis that finds every file missing from the
// stores, printed without the pause between files.
AnalysisAction::Driver chainReport(int files) {
    return [files](Printer& printer) {
        printer.title(L"Cadeias de Certificados");
        for (int i = 0; i < files; ++i) {
            printer.failure(L"[REQUER INSTALAÇÃO]");
            printer.keyValue(L"Emitido para:",
                             L"Autoridade Certificadora Intermediária de Teste " + std::to_wstring(i) +
                                 L" – Instituto Nacional de Tecnologia da Informação",
                             0);
            printer.keyValue(L"Número Serial:", L"3a 7f 12 9c 44 b0 e1 05 6d 2e 88 91 0c f3 5a 27", 0);
            printer.keyValue(L"Do arquivo:", fileName(i), 0);
            printer.endItem();
            printer.progress(0.0375f + 0.8875f * static_cast<float>(i + 1) / static_cast<float>(files));
        }
        printer.separator();
        return EnvironmentAnalysisResult{};
    };
}

// Runs the event loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Asks the report's page whether it holds a text.
class PageProbe : public QObject {
    Q_OBJECT
public:
    PageProbe(QJSEngine& engine, QObject* view) : view_(view) {
        QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
        callback_ = engine.evaluate(QStringLiteral("(function(probe) { return function(found) { probe.answer(found) } })"))
                        .call({engine.newQObject(this)});
    }

    bool holds(const QString& text) {
        answered_ = false;
        found_ = false;
        const QString script = QStringLiteral("document.body !== null && document.body.innerText.indexOf('%1') >= 0")
                                   .arg(text);
        QMetaObject::invokeMethod(view_, "runJavaScript", Q_ARG(QString, script), Q_ARG(QJSValue, callback_));
        waitUntil([this] { return answered_; }, 10000);
        return found_;
    }

    Q_INVOKABLE void answer(const QVariant& found) {
        answered_ = true;
        found_ = found.toBool();
    }

private:
    QObject* view_;
    QJSValue callback_;
    bool answered_ = false;
    bool found_ = false;
};

struct Screen {
    QObject* panel = nullptr;
    PageProbe* probe = nullptr;

    // Milliseconds until the view has loaded the report as it stands and
    // its page holds the text, or a negative number.
    double untilShown(const QElapsedTimer& clock, const std::function<bool()>& ready, const QString& text) {
        const bool shown = waitUntil(
            [&] { return ready() && panel->property("reportSettled").toBool() && probe->holds(text); }, 120000);
        return shown ? static_cast<double>(clock.nsecsElapsed()) / 1e6 : -1.0;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int underVirtualDisplay(int argc, char** argv) {
    std::vector<char*> arguments{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                 const_cast<char*>("-screen 0 1024x768x24")};
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execvp("xvfb-run", arguments.data());
    std::perror("xvfb-run");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return underVirtualDisplay(argc, argv);

    // The models read and write under the home and data folders: fresh ones.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8());
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    velko::gui::prepareWebEngine();
    QApplication app(argc, argv);

    std::vector<int> counts;
    int rounds = 3;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rounds") && i + 1 < arguments.size())
            rounds = std::max(1, arguments[++i].toInt());
        else if (arguments[i].toInt() > 0)
            counts.push_back(arguments[i].toInt());
    }
    if (counts.empty())
        counts = {100, 3000};

    ProgramModels models;
    ReportScheme scheme;
    QQmlApplicationEngine engine;
    models.publish(engine.rootContext());
    engine.rootContext()->setContextProperty(QStringLiteral("reportScheme"), &scheme);
    engine.load(QUrl(QStringLiteral("qrc:///main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr) {
        std::fprintf(stderr, "the window did not open\n");
        return 1;
    }
    Screen screen;
    QObject* view = nullptr;
    waitUntil(
        [&] {
            screen.panel = window->findChild<QObject*>(QStringLiteral("analysisPanel"));
            view = window->findChild<QObject*>(QStringLiteral("reportView"));
            return screen.panel != nullptr && view != nullptr;
        },
        30000);
    if (view == nullptr) {
        std::fprintf(stderr, "the analysis screen did not load\n");
        return 1;
    }
    PageProbe probe(engine, view);
    screen.probe = &probe;

    std::printf("report shown in the analysis screen, median of %d rounds\n", rounds);
    std::printf("  %12s %14s %14s %8s %16s\n", "chain files", "printed (ms)", "once (ms)", "ratio", "per file (ms)");
    std::vector<double> perFile;
    for (const int files : counts) {
        AnalysisAction printed(nullptr, chainReport(files));
        engine.rootContext()->setContextProperty(QStringLiteral("analysisAction"), &printed);
        const QString last = QString::fromStdWString(fileName(files - 1));
        std::vector<double> streamed;
        std::vector<double> once;
        for (int round = 0; round < rounds; ++round) {
            // From an empty report, shown.
            printed.setAnalysisContent(QString());
            QElapsedTimer clock;
            clock.start();
            if (screen.untilShown(clock, [] { return true; }, QString()) < 0) {
                std::fprintf(stderr, "the empty report was not shown\n");
                return 1;
            }

            clock.start();
            printed.analyze();
            const double a = screen.untilShown(clock, [&] { return printed.analysisDone(); }, last);

            const QString whole = printed.analysisContent();
            printed.setAnalysisContent(QString());
            screen.untilShown(clock, [] { return true; }, QString());
            clock.start();
            printed.setAnalysisContent(whole);
            const double b = screen.untilShown(clock, [] { return true; }, last);
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "the report of %d chain files was not shown within two minutes\n", files);
                return 1;
            }
            streamed.push_back(a);
            once.push_back(b);
        }
        const double a = median(streamed);
        const double b = median(once);
        perFile.push_back(a / files);
        std::printf("  %12d %14.1f %14.1f %8.2f %16.3f\n", files, a, b, a / b, a / files);
        std::fflush(stdout);
        engine.rootContext()->setContextProperty(QStringLiteral("analysisAction"), &models.analysisAction);
    }
    if (perFile.size() > 1) {
        std::printf("  time per chain file, %d against %d files: %.2f   (aim: 1.50 or less)\n", counts.back(),
                    counts.front(), perFile.back() / perFile.front());
    }
    return 0;
}

#include "report.moc"
