#include "gui/EmitterQueue.h"

#include <cstdint>
#include <utility>

#include <QSocketNotifier>
#include <QThread>
#include <sys/eventfd.h>
#include <unistd.h>

EmitterQueue::EmitterQueue(QObject* owner) : QObject(owner), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without a descriptor (none left) the wake-up goes through Qt's queued
    // invocation instead: the same order, only invisible to the race checker.
    if (wakeFd_ >= 0) {
        notifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
        connect(notifier_, SIGNAL(activated(int)), this, SLOT(drain()));
    }
}

EmitterQueue::~EmitterQueue() {
    delete notifier_;
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void EmitterQueue::post(std::function<void()> task) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (QThread::currentThread() == thread() && tasks_.empty()) {
            lock.unlock();
            task();
            return;
        }
        tasks_.push_back(std::move(task));
        if (wakePending_)
            return;
        wakePending_ = true;
    }
    wake();
}

void EmitterQueue::wake() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // Only a counter at its maximum refuses a write, and then a wake-up
        // is pending anyway.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        return;
    }
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void EmitterQueue::drain() {
    if (wakeFd_ >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
    }
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty()) {
                wakePending_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}
