/*
 * Tests drive BacklogListModel only through its public calls and signals. Each test builds a
 * backlog of FakeBacklogItem with makeBacklog, ticks or unticks rows with updateStatus, starts
 * adjust, and polls runningAdjusts with waitUntil until the run is over. While a run is going, the
 * model reports progress through runningIndexChanged, adjustsIndicatorChanged, errorAtElement and
 * adjustFinished, and RunWatcher records the first two. Gate holds a run inside one item, so a
 * test can act while the run is still going. QAbstractItemModelTester in fatal mode makes any
 * inconsistent reset or row change stop the test.
 */
#include "gui/BacklogListModel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QAbstractItemModelTester>
#include <QCursor>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"

using velko::installer::application::AdjustNotification;
using velko::installer::application::Backlog;
using velko::test::FakeBacklogItem;
using velko::test::Gate;
using velko::test::makeBacklog;
using velko::test::shownRows;
using velko::test::waitUntil;
using Rows = QList<QPair<bool, QString>>;

namespace {

// Expected row text for an item of this name, as shownRows reports it; a failed row also gets "
// [reason]" appended (see the failed title below).
QString titled(const char* name) {
    return QStringLiteral("Instalação do driver: [%1]").arg(QString::fromUtf8(name));
}

// Records what the screen would see of a run.
struct RunWatcher {
    // The model's runningIndex read at each signal, so a sequence such as {0, 2, 3, -1} shows both
    // how runner indices map to rows and the final reset.
    std::vector<int> runningIndices;
    QStringList indicators;
    // The model is the connection context, so these slots run on the model's thread, in the order
    // the signals are delivered.
    explicit RunWatcher(BacklogListModel& model) {
        QObject::connect(&model, &BacklogListModel::runningIndexChanged, &model,
                         [this, &model] { runningIndices.push_back(model.runningIndex()); });
        QObject::connect(&model, &BacklogListModel::adjustsIndicatorChanged, &model,
                         [this, &model] { indicators.append(model.adjustsIndicator()); });
    }
};

// True only while an override cursor is set and its shape is the busy cursor.
bool busyCursorShown() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BusyCursor;
}

}  // namespace

// setBacklog is called on a worker thread and must reach the rows only later, on the model's
// thread.
TEST(BacklogListModel, BacklogFromAWorkerBecomesRowsOnTheModelThread) {
    BacklogListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    auto backlog = makeBacklog({std::make_shared<FakeBacklogItem>(L"A"), std::make_shared<FakeBacklogItem>(L"B")});
    std::thread worker([&] { model.setBacklog(backlog, true); });
    worker.join();
    // Just after the worker joins, the new backlog must not have become rows yet.
    EXPECT_EQ(model.rowCount(), 0) << "rows changed off the model's thread";
    // Exactly one reset is expected, from the queued backlog.
    ASSERT_TRUE(waitUntil([&] { return reset.count() == 1; }));

    EXPECT_EQ(shownRows(model), (Rows{{true, titled("A")}, {true, titled("B")}}));
    // Custom roles start right after Qt::UserRole.
    const QHash<int, QByteArray> roles = model.roleNames();
    EXPECT_EQ(roles.value(Qt::UserRole + 1), QByteArray("checked"));
    EXPECT_EQ(roles.value(Qt::UserRole + 2), QByteArray("description"));
    // DisplayRole is not served, and row 2 of two rows gives an invalid value.
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(2), Qt::UserRole + 1).isValid());
    EXPECT_EQ(model.runningIndex(), -1);

    // Rows 2 and -1 are out of range and must change nothing; only row 1 ends up unticked.
    model.updateStatus(1, false);
    model.updateStatus(2, false);
    model.updateStatus(-1, false);
    EXPECT_EQ(shownRows(model), (Rows{{true, titled("A")}, {false, titled("B")}}));
    model.setExecutionIndex(0);  // no run: nothing maps to a row
    EXPECT_EQ(model.runningIndex(), -1);
}

// B is unticked, and C's item fails with the given reason, so the run covers A, C and D and the
// merge keeps B and C.
TEST(BacklogListModel, AdjustRunsTheTickedRowsAndOffersUntickedAndFailedAgain) {
    auto a = std::make_shared<FakeBacklogItem>(L"A");
    auto b = std::make_shared<FakeBacklogItem>(L"B");
    auto c = std::make_shared<FakeBacklogItem>(L"C", "Download do aplicativo indisponivel (HTTP 404)");
    auto d = std::make_shared<FakeBacklogItem>(L"D");
    BacklogListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setBacklog(makeBacklog({a, b, c, d}), true);
    model.updateStatus(1, false);
    RunWatcher watcher(model);
    QSignalSpy finished(&model, &BacklogListModel::adjustFinished);
    QSignalSpy failed(&model, &BacklogListModel::errorAtElement);

    model.adjust();
    // Right after adjust returns, the run is already marked as going and the busy cursor is set.
    EXPECT_TRUE(model.runningAdjusts());
    EXPECT_TRUE(busyCursorShown());
    ASSERT_TRUE(waitUntil([&] { return !model.runningAdjusts(); }));

    EXPECT_EQ(finished.count(), 1);
    // Only the ticked rows run, each once.
    EXPECT_EQ((std::vector<int>{a->runs, b->runs, c->runs, d->runs}), (std::vector<int>{1, 0, 1, 1}));
    // Runner indices 0, 1, 2 are rows 0, 2, 3; the merge's reset ends at -1.
    EXPECT_EQ(watcher.runningIndices, (std::vector<int>{0, 2, 3, -1}));
    // One indicator per item that runs, then the closing text after the run.
    EXPECT_EQ(watcher.indicators, (QStringList{titled("A"), titled("C"), titled("D"), QStringLiteral("Concluído")}));
    const QString failedTitle = titled("C") + QStringLiteral(" [Download do aplicativo indisponivel (HTTP 404)]");
    ASSERT_EQ(failed.count(), 1);
    // The first argument is the runner index, not the row: C is second among A, C and D, so 1.
    EXPECT_EQ(failed.front().at(0).toUInt(), 1u);
    EXPECT_EQ(failed.front().at(1).toString(), failedTitle);
    // Rows that succeeded go away; the unticked row and the failed row (title plus reason) stay,
    // both unticked.
    EXPECT_EQ(shownRows(model), (Rows{{false, titled("B")}, {false, failedTitle}}));
    EXPECT_EQ(model.runningIndex(), -1);
    // The busy cursor is taken down once the run is over.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// With every row unticked, the run still ends with one adjustFinished and only the closing
// indicator, and it leaves all rows in place.
TEST(BacklogListModel, NothingTickedStillFinishesAndKeepsEveryRow) {
    auto a = std::make_shared<FakeBacklogItem>(L"A");
    BacklogListModel model;
    model.setBacklog(makeBacklog({a, std::make_shared<FakeBacklogItem>(L"B")}), false);
    RunWatcher watcher(model);
    QSignalSpy finished(&model, &BacklogListModel::adjustFinished);

    model.adjust();
    ASSERT_TRUE(waitUntil([&] { return !model.runningAdjusts(); }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(a->runs.load(), 0);
    EXPECT_EQ(watcher.indicators, QStringList{QStringLiteral("Concluído")});
    EXPECT_EQ(shownRows(model), (Rows{{false, titled("A")}, {false, titled("B")}}));
}

// Both a std::exception and a non-standard thrown value escape the injected runner after it has
// set index 0.
TEST(BacklogListModel, RunnerEscapingEndsTheRunWithoutMerge) {
    const std::vector<std::function<void()>> escapes = {[] { throw std::runtime_error("quebrou"); }, [] { throw 42; }};
    for (const auto& escape : escapes) {
        // The second constructor argument replaces the runner that walks the backlog.
        BacklogListModel model(nullptr, [&](Backlog&, AdjustNotification& notification) {
            notification.setExecutionIndex(0);
            escape();
        });
        model.setBacklog(makeBacklog({std::make_shared<FakeBacklogItem>(L"A")}), true);
        QSignalSpy finished(&model, &BacklogListModel::adjustFinished);

        model.adjust();
        ASSERT_TRUE(waitUntil([&] { return !model.runningAdjusts(); }));
        // An escaping run emits no adjustFinished and leaves the rows as they were, while
        // runningIndex and the cursor are still reset.
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(model.runningIndex(), -1);
        EXPECT_EQ(shownRows(model), (Rows{{true, titled("A")}}));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// The gate holds item A, so the second adjust comes in while the first run is still inside it.
TEST(BacklogListModel, SecondStartIsRefusedAndANewBacklogWaitsForTheRunToEnd) {
    Gate gate;
    auto slow = std::make_shared<FakeBacklogItem>(L"A", "", &gate);
    BacklogListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setBacklog(makeBacklog({slow, std::make_shared<FakeBacklogItem>(L"B")}), true);

    model.adjust();
    ASSERT_TRUE(gate.waitForArrival());
    // This adjust must be refused, which the single run of A below confirms.
    model.adjust();

    // A new analysis arrives, from its worker and from the model's thread.
    auto x = std::make_shared<FakeBacklogItem>(L"X");
    auto y = std::make_shared<FakeBacklogItem>(L"Y", "falhou");
    // Two backlogs arrive during the run: one queued from a worker, then one set directly on the
    // model's thread.
    std::thread analysis([&] { model.setBacklog(makeBacklog({x}), true); });
    analysis.join();
    QCoreApplication::processEvents();
    model.setBacklog(makeBacklog({x, y}), true);
    // While the run goes on, the rows stay those of the backlog the run started from.
    EXPECT_EQ(shownRows(model), (Rows{{true, titled("A")}, {true, titled("B")}}));
    EXPECT_TRUE(model.runningAdjusts());

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !model.runningAdjusts(); }));
    EXPECT_EQ(slow->runs.load(), 1);
    // After the run, the rows come from the last backlog that arrived (X and Y), not from the
    // run's merge and not from the worker's.
    EXPECT_EQ(shownRows(model), (Rows{{true, titled("X")}, {true, titled("Y")}}));
    EXPECT_EQ(model.runningIndex(), -1);

    // The next run works on the new rows.
    model.adjust();
    ASSERT_TRUE(waitUntil([&] { return !model.runningAdjusts(); }));
    EXPECT_EQ(x->runs.load(), 1);
    EXPECT_EQ(y->runs.load(), 1);
    // X succeeded and is removed; Y failed and stays unticked, with its reason.
    EXPECT_EQ(shownRows(model), (Rows{{false, titled("Y") + QStringLiteral(" [falhou]")}}));
}

// A row count past 65535 checks that row indices survive the round trip through runner indices
// without truncation.
TEST(BacklogListModel, RowsBeyondSixteenBitsMapBack) {
    constexpr int count = 70000;
    std::vector<std::shared_ptr<FakeBacklogItem>> items;
    for (int i = 0; i < count; ++i)
        items.push_back(std::make_shared<FakeBacklogItem>(std::to_wstring(i), i == 65537 ? "falhou" : ""));
    BacklogListModel model;
    model.setBacklog(makeBacklog(items), false);
    // Only rows 65537 (which fails) and 69999 (which succeeds) are ticked.
    model.updateStatus(65537, true);
    model.updateStatus(69999, true);
    RunWatcher watcher(model);

    model.adjust();
    ASSERT_TRUE(waitUntil([&] { return !model.runningAdjusts(); }));
    // Runner indices 0 and 1 map back to rows 65537 and 69999, and the reset after the merge ends
    // at -1.
    EXPECT_EQ(watcher.runningIndices, (std::vector<int>{65537, 69999, -1}));
    EXPECT_EQ(items[1]->runs.load(), 0);
    // Only row 69999 is removed, so the failed row keeps its place at 65537.
    ASSERT_EQ(model.rowCount(), count - 1);
    EXPECT_EQ(shownRows(model).at(65537).second, titled("65537") + QStringLiteral(" [falhou]"));
}

// The runner blocks at the gate, and the gate is opened from another thread only after destruction
// has begun.
TEST(BacklogListModel, DestructionWaitsForTheRun) {
    Gate gate;
    std::atomic<bool> finished{false};
    auto model = std::make_unique<BacklogListModel>(nullptr, [&](Backlog&, AdjustNotification& notification) {
        gate.pass();
        // These notifications are sent while the model is being destroyed.
        for (int i = 0; i < 100; ++i)
            notification.setIndicator(L"linha " + std::to_wstring(i));
        finished = true;
    });
    model->setBacklog(makeBacklog({std::make_shared<FakeBacklogItem>(L"A")}), true);
    model->adjust();
    ASSERT_TRUE(gate.waitForArrival());
    std::thread opener = gate.openSoon();
    // reset() destroys the model; finished being true afterwards shows that the destructor waited
    // for the runner to return.
    model.reset();
    EXPECT_TRUE(finished);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    opener.join();
}
