#include "foundation/StopRequest.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace velko {

namespace {

std::atomic<bool> stopFlag{false};
// The steady clock's count at the first request; written before the flag is
// raised, so a reader that sees the flag sees the moment.
std::atomic<std::chrono::steady_clock::rep> stopMoment{0};

// Waiters sleep on the condition so that a stop wakes them at once; the flag
// itself stays lock-free for the hot checks inside transfers.
std::mutex& waitMutex() {
    static std::mutex mutex;
    return mutex;
}

std::condition_variable& waitCondition() {
    static std::condition_variable condition;
    return condition;
}

}  // namespace

void requestStop() noexcept {
    {
        std::lock_guard<std::mutex> lock(waitMutex());
        if (!stopFlag.load()) {
            stopMoment.store(std::chrono::steady_clock::now().time_since_epoch().count());
            stopFlag.store(true);
        }
    }
    waitCondition().notify_all();
}

bool stopRequested() noexcept { return stopFlag.load(); }

std::optional<std::chrono::steady_clock::time_point> stopRequestTime() noexcept {
    if (!stopFlag.load()) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stopMoment.load()));
}

bool waitUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(waitMutex());
    return waitCondition().wait_for(lock, duration, [] { return stopFlag.load(); });
}

Stopped::Stopped() : std::runtime_error("Interrompido: o programa foi fechado") {}

void throwIfStopRequested() {
    if (stopRequested()) throw Stopped();
}

void withdrawStopRequest() noexcept {
    std::lock_guard<std::mutex> lock(waitMutex());
    stopFlag.store(false);
}

}  // namespace velko
