/*
 * A manual-reset event, and a queue that runs calls from other threads on the main thread.
 * CallInMainThread queues a pointer to a record on the caller's stack and blocks on its event.
 * PumpMainThreadCalls, run by the main thread directly or inside WaitPumping, executes each record
 * and sets its event. The wakeup and idle hooks are always called outside the queue's lock.
 */
#include "Threading.h"

#include <deque>
#include <exception>
#include <thread>

void TEvent::Set()
{
    // Notify under the lock: a waiter may destroy the event as soon as it
    // sees it set.
    std::lock_guard<std::mutex> lock(FLock);
    FSet = true;
    FCond.notify_all();
}

void TEvent::Reset()
{
    std::lock_guard<std::mutex> lock(FLock);
    FSet = false;
}

bool TEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FSet;
}

void TEvent::Wait() const
{
    std::unique_lock<std::mutex> lock(FLock);
    FCond.wait(lock, [this] { return FSet; });
}

bool TEvent::WaitFor(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(FLock);
    return FCond.wait_for(lock, timeout, [this] { return FSet; });
}

namespace {

// Lives on the calling thread's stack and stays valid because that thread waits on Done until the
// main thread is finished with it.
struct TQueuedCall {
    const std::function<void()>* Method;
    std::exception_ptr Error;
    TEvent Done;
};

struct TMainThreadQueue {
    // Recorded when Queue() first runs, so that first run must happen on the main thread.
    const std::thread::id MainThread = std::this_thread::get_id();
    std::mutex Lock;
    std::condition_variable Queued;
    std::deque<TQueuedCall*> Calls;
    std::function<void()> Wake;
    std::function<void()> Idle;
};

TMainThreadQueue& Queue()
{
    static TMainThreadQueue queue;
    return queue;
}

// Taken during static initialisation, which runs on the process's main thread.
[[maybe_unused]] const TMainThreadQueue& MainThreadRecorded = Queue();

} // namespace

bool IsMainThread()
{
    return std::this_thread::get_id() == Queue().MainThread;
}

void CallInMainThread(const std::function<void()>& Method)
{
    if (IsMainThread()) {
        // On the main thread the call runs at once; queuing it would deadlock, since only this
        // thread pumps the queue.
        Method();
        return;
    }
    TQueuedCall call{&Method, nullptr, TEvent()};
    std::function<void()> wake;
    {
        TMainThreadQueue& q = Queue();
        std::lock_guard<std::mutex> lock(q.Lock);
        q.Calls.push_back(&call);
        // Copied under the lock and called after it, so the hook may take the lock itself.
        wake = q.Wake;
    }
    Queue().Queued.notify_all();
    if (wake)
        wake();
    call.Done.Wait();
    // An exception thrown by Method on the main thread reaches the caller here.
    if (call.Error)
        std::rethrow_exception(call.Error);
}

std::size_t PumpMainThreadCalls()
{
    TMainThreadQueue& q = Queue();
    std::size_t count = 0;
    for (;;) {
        TQueuedCall* call;
        {
            std::lock_guard<std::mutex> lock(q.Lock);
            if (q.Calls.empty())
                return count;
            call = q.Calls.front();
            q.Calls.pop_front();
        }
        try {
            (*call->Method)();
        } catch (...) {
            call->Error = std::current_exception();
        }
        ++count;
        // Set last: once Done is set, the waiting thread may return and destroy the record, so
        // Error must already be stored.
        call->Done.Set();
    }
}

void SetMainThreadWakeup(std::function<void()> Wake)
{
    TMainThreadQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.Lock);
    q.Wake = std::move(Wake);
}

void SetMainThreadIdle(std::function<void()> Idle)
{
    TMainThreadQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.Lock);
    q.Idle = std::move(Idle);
}

bool WaitPumping(const TEvent& Event, std::chrono::milliseconds Timeout)
{
    if (!IsMainThread()) {
        // Off the main thread there is nothing to pump; a negative timeout waits without limit.
        if (Timeout.count() < 0) {
            Event.Wait();
            return true;
        }
        return Event.WaitFor(Timeout);
    }
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    TMainThreadQueue& q = Queue();
    for (;;) {
        PumpMainThreadCalls();
        std::function<void()> idle;
        {
            std::lock_guard<std::mutex> lock(q.Lock);
            idle = q.Idle;
        }
        if (idle)
            idle();
        if (Event.IsSet())
            return true;
        if (Timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        // Sleep until a call is queued or a short slice passes; the event
        // itself is polled because it has its own condition variable.
        std::unique_lock<std::mutex> lock(q.Lock);
        // The 2 ms slice bounds how long the Idle hook and the event check wait between rounds.
        q.Queued.wait_for(lock, std::chrono::milliseconds(2), [&q] { return !q.Calls.empty(); });
    }
}
