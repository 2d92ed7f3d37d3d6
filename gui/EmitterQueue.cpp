#include "gui/EmitterQueue.h"

#include <utility>

#include <QThread>

EmitterQueue::EmitterQueue(QObject* owner) : QObject(owner) {}

EmitterQueue::~EmitterQueue() = default;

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
    // Invoked by name, so that the event carries no data written on this
    // thread: everything travels through tasks_.
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void EmitterQueue::drain() {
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
