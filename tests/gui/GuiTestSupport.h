#pragma once

// Helpers for the tests of the QML-facing models: a gate that holds a fake
// worker until the test lets it go, a backlog item whose run can fail or wait,
// and a bounded wait on the event loop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractItemModel>
#include <QList>
#include <QPair>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

#include "installer/Backlog.h"

namespace velko::test {

// Time the tests give a queued signal or a worker before failing.
constexpr int kWaitMs = 20000;

// Processes events until the predicate holds or kWaitMs pass.
inline bool waitUntil(const std::function<bool()>& predicate) {
    return QTest::qWaitFor(predicate, kWaitMs);
}

// A worker calls pass(): it reports its arrival and blocks until open().
// Waits are bounded, so a broken test fails instead of hanging.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrivals_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return open_; });
    }
    // Opens the gate from another thread a moment from now, so that the
    // caller can block first (in a destructor that must wait for the worker).
    std::thread openSoon() {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            open();
        });
    }
    // Blocks (without processing events) until a worker has arrived.
    bool waitForArrival() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return arrivals_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int arrivals_ = 0;
};

// Titled like a driver fix. Its run waits at the gate when one is given and
// fails with the given text when it is not empty.
class FakeBacklogItem final : public installer::application::BacklogItem {
public:
    explicit FakeBacklogItem(std::wstring name, std::string failure = {}, Gate* gate = nullptr)
        : name_(std::move(name)), failure_(std::move(failure)), gate_(gate) {}

    void run(installer::application::ProgressNotifier&) override {
        ++runs;
        if (gate_)
            gate_->pass();
        if (!failure_.empty())
            throw std::runtime_error(failure_);
    }
    std::wstring title() const override { return progressLabel() + notePart(); }
    std::wstring progressLabel() const override { return L"Instalação do driver: [" + name_ + L"]"; }

    std::atomic<int> runs{0};

private:
    std::wstring name_;
    std::string failure_;
    Gate* gate_;
};

inline std::shared_ptr<installer::application::Backlog> makeBacklog(
    const std::vector<std::shared_ptr<FakeBacklogItem>>& items) {
    auto backlog = std::make_shared<installer::application::Backlog>();
    backlog->items.assign(items.begin(), items.end());
    return backlog;
}

// The (checked, description) pairs a list model shows, through its roles.
inline QList<QPair<bool, QString>> shownRows(const QAbstractItemModel& model) {
    const QHash<int, QByteArray> roles = model.roleNames();
    const int checked = roles.key("checked");
    const int description = roles.key("description");
    QList<QPair<bool, QString>> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        rows.append(qMakePair(model.data(index, checked).toBool(), model.data(index, description).toString()));
    }
    return rows;
}

}  // namespace velko::test

// Readable failure messages for Qt texts and rows.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

template <typename First, typename Second>
void PrintTo(const QPair<First, Second>& pair, std::ostream* out) {
    *out << '(' << ::testing::PrintToString(pair.first) << ", " << ::testing::PrintToString(pair.second) << ')';
}
