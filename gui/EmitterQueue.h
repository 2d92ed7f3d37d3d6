#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <QObject>

class QSocketNotifier;

// Hands work from background threads to the thread of a QObject, in the order
// it was posted. Workers never write a model's fields themselves: they post a
// closure that carries the new values, and the closure runs on the model's
// thread.
//
// The closures pass through a standard mutex and the owner's thread is woken
// through an event descriptor, so a worker never enters Qt's own cross-thread
// event machinery. Whatever a worker wrote before posting is visible to the
// closure, also to ThreadSanitizer, which cannot see the locking inside the
// (uninstrumented) Qt libraries.
class EmitterQueue : public QObject {
    Q_OBJECT
public:
    // The queue becomes a child of owner and runs its closures on owner's
    // thread. An owner that starts workers must wait for them before it is
    // destroyed; closures still waiting then are dropped unrun.
    explicit EmitterQueue(QObject* owner);
    ~EmitterQueue() override;

    // From any thread. On the owner's thread, with nothing waiting, the task
    // runs at once; otherwise it runs from the owner's event loop after every
    // task posted before it. Tasks must not throw.
    void post(std::function<void()> task);

private slots:
    void drain();

private:
    void wake();

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wakePending_ = false;
    int wakeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};
