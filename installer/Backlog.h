#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/AdjustNotification.h"
#include "installer/ProgressNotifier.h"

namespace velko::installer::application {

// One proposed fix. Items are shared objects of their concrete class; the
// note holds the text of the run's failure and is cleared when a run succeeds.
class BacklogItem {
public:
    virtual void run(ProgressNotifier& notifier) = 0;
    virtual std::wstring title() const = 0;
    virtual std::wstring progressLabel() const = 0;

    std::wstring note;

protected:
    BacklogItem() = default;
    BacklogItem(const BacklogItem&) = default;
    BacklogItem& operator=(const BacklogItem&) = default;
    ~BacklogItem() = default;
    // " [note]" when the note is not empty.
    std::wstring notePart() const;
};

// The ordered list of fixes: the order of execution and of display.
class Backlog {
public:
    Backlog() = default;
    explicit Backlog(std::vector<std::shared_ptr<BacklogItem>> items_) : items(std::move(items_)) {}
    std::vector<std::shared_ptr<BacklogItem>> items;
};

// Wall-clock milliseconds; injectable so the 500 ms throttle can be tested.
using MillisecondClock = std::function<std::int64_t()>;
std::int64_t wallClockMilliseconds();

// Turns one item's download and launch progress into status lines.
class ProgressBridge final : public ProgressNotifier {
public:
    ProgressBridge(AdjustNotification& listener, std::wstring label,
                   MillisecondClock clock = wallClockMilliseconds);
    void downloadStarted(std::uint64_t total) override;
    void downloadProgress(std::uint64_t done) override;
    void installerRunning() override;
    void installationFinished() override;

private:
    AdjustNotification& listener_;
    std::wstring label_;
    std::wstring totalText_;
    std::int64_t lastMessageMs_ = 0;
    MillisecondClock clock_;
};

// Runs every item in order; a failing item is reported and marked, the run
// goes on. Once the program's stop is requested no further item begins, and
// the run ends without its closing "Concluído".
void runBacklogs(Backlog& backlog, AdjustNotification& listener);

// "2,00 kB", "3,52 MB", ...
std::wstring formatByteSize(std::uint64_t bytes);

}  // namespace velko::installer::application
