// Thread helpers of the engine: a manual-reset event and the queue of calls
// that other threads hand to the main thread.
//
// The main thread is the thread that started the process (the engine records
// it during static initialisation). A GUI connects the queue to its event
// loop with SetMainThreadWakeup and pumps it with PumpMainThreadCalls; tests
// and command-line tools pump it themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// Manual-reset event: stays signalled until Reset.
class TEvent {
public:
    explicit TEvent(bool initiallySet = false) : FSet(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    void Wait() const;
    // True when signalled within the time-out.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FCond;
    bool FSet;
};

bool IsMainThread();

// Runs Method on the main thread and waits until it has run. On the main
// thread it runs directly. An exception thrown by Method is rethrown in the
// calling thread.
void CallInMainThread(const std::function<void()>& Method);

// Runs every call queued for the main thread; returns how many ran. Must be
// called on the main thread.
std::size_t PumpMainThreadCalls();

// Wake is called (on the queuing thread) each time a call is queued, so an
// event loop can schedule PumpMainThreadCalls. Pass an empty function to
// disconnect.
void SetMainThreadWakeup(std::function<void()> Wake);

// Idle is called on the main thread while WaitPumping waits there, so a GUI
// keeps serving its window messages during a wait (it may re-enter the
// GUI's handlers). Pass an empty function to disconnect.
void SetMainThreadIdle(std::function<void()> Idle);

// Waits for the event. On the main thread the queue is pumped meanwhile, so a
// worker that hands a call to the main thread while the main thread waits
// for it cannot dead-lock, and the idle function runs. A negative time-out
// waits without limit.
bool WaitPumping(const TEvent& Event, std::chrono::milliseconds Timeout = std::chrono::milliseconds(-1));
