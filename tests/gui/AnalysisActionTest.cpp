/*
 * Drives AnalysisAction with fake analysis functions. Each fake writes titles, key/value pairs,
 * lists and progress into the Printer it is given, then returns an EnvironmentAnalysisResult.
 * analyze runs the fake on a worker, and the action turns what is printed into the HTML report. A
 * found device is handed out through hardwareFound, and the returned items go into the attached
 * BacklogListModel. waitUntil polls for the end of a run, and Gate holds a fake at a known point
 * while the test acts. The tests cover the exact report, failure lines, refusal of a second start
 * and destruction during a run.
 */
#include "gui/AnalysisAction.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/BacklogListModel.h"
#include "gui/EmitterPrinter.h"
#include "gui/HardwareModel.h"

using velko::installer::application::EnvironmentAnalysisResult;
using velko::installer::application::HardwareDetection;
using velko::installer::application::Printer;
using velko::test::FakeBacklogItem;
using velko::test::Gate;
using velko::test::shownRows;
using velko::test::waitUntil;

namespace velko_test_errors {
// Named so that the report shows a readable, demangled type name.
struct CatalogueUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace velko_test_errors

namespace {

// Takes what hardwareFound hands over, as the issuing model does.
struct HardwareReceiver {
    // Owns each handed-over model. received and threads grow together, one entry per signal.
    std::vector<std::unique_ptr<HardwareModel>> received;
    std::vector<QThread*> threads;
    void connectTo(AnalysisAction& action) {
        // The action is the context object, so the lambda runs in the action's thread and is
        // disconnected when the action is destroyed.
        QObject::connect(&action, &AnalysisAction::hardwareFound, &action, [this](HardwareModel* hardware) {
            threads.push_back(hardware->thread());
            received.emplace_back(hardware);
        });
    }
};

// The end of a run: progress 1 and the indicator cleared. The fake drivers
// print a title first, so their own progress 1 is not mistaken for the end.
bool waitForEnd(AnalysisAction& action) {
    return waitUntil([&] { return action.analysisDone() && action.analysisIndicator().isEmpty(); });
}

// assign converts each fake's shared pointer to the element type of the result's list.
EnvironmentAnalysisResult resultWith(std::vector<std::shared_ptr<FakeBacklogItem>> items, HardwareDetection hardware) {
    EnvironmentAnalysisResult result;
    result.items.assign(items.begin(), items.end());
    result.hardware = std::move(hardware);
    return result;
}

}  // namespace

TEST(AnalysisAction, RunPrintsTheReportAndHandsOverFixesAndDevice) {
    auto chain = std::make_shared<FakeBacklogItem>(L"Cadeia");
    auto driver = std::make_shared<FakeBacklogItem>(L"Token X");
    AnalysisAction action(nullptr, [&](Printer& printer) {
        printer.title(L"Sistema Operacional");
        printer.keyValue(L"Tipo:", L"Windows", 0);
        printer.separator();
        // A fractional progress before the list shows that values between 0 and 1 are passed on.
        // Only progress 1 together with a cleared indicator marks the end.
        printer.progress(0.0125f);
        printer.beginList();
        for (int i = 0; i < 100; ++i)
            printer.listItem(L"KB" + std::to_wstring(i));
        printer.endList();
        printer.progress(1.0f);
        printer.separator();
        // The hardware fields fill the device model checked below: manufacturer, model, library
        // path, type text, then three flags that come out as blocked, supportsV2 and initialized.
        return resultWith({chain, driver}, {"Fabricante Ç", "Modelo", "/usr/lib/m.so", "smartCard", true, false, true});
    });
    BacklogListModel list;
    action.setBacklogListModel(&list);
    HardwareReceiver receiver;
    receiver.connectTo(action);
    // The earlier report must be replaced, not appended to.
    action.setAnalysisContent(QStringLiteral("relatório anterior"));

    std::vector<float> progressSeen;
    std::vector<bool> runningSeen;
    // Records progress and the running flag at every content change. This shows that progress goes
    // from 0 to 1 and that running was true at some point.
    QObject::connect(&action, &AnalysisAction::analysisContentChanged, &action, [&] {
        progressSeen.push_back(action.progressAnalysis());
        runningSeen.push_back(action.runningAnalysis());
    });

    action.analyze();
    ASSERT_TRUE(waitForEnd(action));

    QString expected = QStringLiteral(
        "<h1>Sistema Operacional</h1>\n"
        "<div class=\"row\"><label class=\"key col-xs-4 col-md-3\">Tipo:</label>"
        "<span class=\"value  col-xs-8 col-md-9\">Windows</span></div>\n"
        "<hr/>\n<ul class=\"list-unstyled\">\n");
    for (int i = 0; i < 100; ++i)
        expected += QStringLiteral("<li>KB%1</li>\n").arg(i);
    expected += QStringLiteral("</ul><hr/>\n<hr/>\n");
    EXPECT_EQ(action.analysisContent(), expected);
    EXPECT_TRUE(action.analysisIndicator().isEmpty());
    EXPECT_FALSE(action.runningAnalysis());
    ASSERT_FALSE(progressSeen.empty());
    EXPECT_EQ(progressSeen.front(), 0.0f);
    EXPECT_EQ(progressSeen.back(), 1.0f);
    EXPECT_TRUE(std::find(runningSeen.begin(), runningSeen.end(), true) != runningSeen.end());

    ASSERT_EQ(receiver.received.size(), 1u);
    const HardwareModel& hardware = *receiver.received.front();
    // The model reaches the receiver in the action's thread and without a parent, so the receiver
    // can own it.
    EXPECT_EQ(receiver.threads.front(), action.thread());
    EXPECT_EQ(hardware.parent(), nullptr);
    EXPECT_TRUE(hardware.detected);
    EXPECT_EQ(hardware.manufacturer, QString::fromUtf8("Fabricante Ç"));
    EXPECT_EQ(hardware.model, QStringLiteral("Modelo"));
    EXPECT_EQ(hardware.libraryPath, QStringLiteral("/usr/lib/m.so"));
    EXPECT_EQ(hardware.type, HardwareModel::Smartcard);
    EXPECT_TRUE(hardware.blocked);
    EXPECT_FALSE(hardware.supportsV2);
    EXPECT_TRUE(hardware.initialized);

    ASSERT_TRUE(action.backlog());
    EXPECT_EQ(action.backlog()->items.size(), 2u);
    // Each returned item becomes one ticked row titled as a driver installation, in the order
    // returned.
    const QList<QPair<bool, QString>> rows = {{true, QStringLiteral("Instalação do driver: [Cadeia]")},
                                              {true, QStringLiteral("Instalação do driver: [Token X]")}};
    EXPECT_EQ(shownRows(list), rows);
}

TEST(AnalysisAction, FailureEndsTheReportWithOneEscapedLine) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        QString line;
    };
    // The failure line names the exception type, demangled, and escapes HTML in the message. Bytes
    // that are not UTF-8 are read as Latin-1, and a thrown int gives only ERRO GERAL.
    const std::vector<Case> cases = {
        {"standard exception",
         [] { throw velko_test_errors::CatalogueUnavailable("HTTP <b>500</b> & não"); },
         QStringLiteral("\nERRO - velko_test_errors::CatalogueUnavailable / HTTP &lt;b&gt;500&lt;/b&gt; &amp; não\n")},
        {"bytes that are not UTF-8", [] { throw std::runtime_error("Cat\xE1logo"); },
         QStringLiteral("\nERRO - std::runtime_error / Catálogo\n")},
        {"anything else", [] { throw 42; }, QStringLiteral("\nERRO GERAL\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisAction action(nullptr, [&](Printer& printer) -> EnvironmentAnalysisResult {
            printer.title(L"Detecção de Token/Cartão");
            c.raise();
            return {};
        });
        BacklogListModel list;
        // A previous backlog is set first, to show that a failed run leaves the list as it was.
        list.setBacklog(velko::test::makeBacklog({std::make_shared<FakeBacklogItem>(L"anterior")}), true);
        const auto rowsBefore = shownRows(list);
        action.setBacklogListModel(&list);
        HardwareReceiver receiver;
        receiver.connectTo(action);

        action.analyze();
        ASSERT_TRUE(waitForEnd(action));

        EXPECT_EQ(action.analysisContent(), QStringLiteral("<h1>Detecção de Token/Cartão</h1>\n") +
                                                EmitterPrinter::failureHtml(c.line));
        EXPECT_TRUE(action.analysisIndicator().isEmpty());
        EXPECT_TRUE(receiver.received.empty());
        // No backlog is kept after a failure.
        EXPECT_FALSE(action.backlog());
        EXPECT_EQ(shownRows(list), rowsBefore);
    }
}

TEST(AnalysisAction, FailedDeviceSectionAnnouncesNoDevice) {
    AnalysisAction action(nullptr, [](Printer&) {
        EnvironmentAnalysisResult result = resultWith({std::make_shared<FakeBacklogItem>(L"Java")}, {});
        // With the device section marked failed, the returned hardware is not announced, yet the
        // items still reach the list.
        result.hardwareSectionFailed = true;
        return result;
    });
    BacklogListModel list;
    action.setBacklogListModel(&list);
    HardwareReceiver receiver;
    receiver.connectTo(action);

    action.analyze();
    ASSERT_TRUE(waitForEnd(action));
    EXPECT_TRUE(receiver.received.empty());
    EXPECT_EQ(list.rowCount(), 1);
}

// Gate holds the first run after its title, so both extra analyze calls arrive while it runs. They
// are dropped rather than queued, and runs stays at 1.
TEST(AnalysisAction, SecondStartIsRefusedWhileRunning) {
    Gate gate;
    std::atomic<int> runs{0};
    // No receiver is connected: the device model must not be leaked.
    AnalysisAction action(nullptr, [&](Printer& printer) {
        const int run = ++runs;
        printer.title(run == 1 ? L"primeira" : L"segunda");
        if (run == 1)
            gate.pass();
        printer.progress(1.0f);
        return resultWith({}, {"Fabricante", "Modelo", "/m.so", "token", false, true, true});
    });

    action.analyze();
    ASSERT_TRUE(gate.waitForArrival());
    action.analyze();
    action.analyze();
    gate.open();
    ASSERT_TRUE(waitForEnd(action));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(action.analysisContent(), QStringLiteral("<h1>primeira</h1>\n"));

    // Once ended, a new run starts and replaces the report.
    action.analyze();
    // Waiting on the content as well keeps the first run's finished state from being taken for the
    // second run's end.
    ASSERT_TRUE(waitUntil([&] {
        return action.analysisContent() == QStringLiteral("<h1>segunda</h1>\n") && action.analysisDone() &&
               action.analysisIndicator().isEmpty();
    }));
    EXPECT_EQ(runs.load(), 2);
}

// Resetting the action while the fake is still printing must block until the fake returns, so
// finished is true as soon as reset returns.
TEST(AnalysisAction, DestructionWaitsForTheRun) {
    Gate gate;
    std::atomic<bool> finished{false};
    auto action = std::make_unique<AnalysisAction>(nullptr, [&](Printer& printer) {
        gate.pass();
        for (int i = 0; i < 100; ++i)
            printer.listItem(L"linha");
        finished = true;
        return EnvironmentAnalysisResult{};
    });
    action->analyze();
    ASSERT_TRUE(gate.waitForArrival());
    // The gate is opened from another thread, so the run can finish while this thread waits inside
    // the destructor.
    std::thread opener = gate.openSoon();
    action.reset();
    EXPECT_TRUE(finished);
    opener.join();
}
