// The worker component: each run fires OnStart on the calling thread, then
// OnExecute on a thread of its own, then OnTerminate on the UI thread. One
// run at a time: Start while a run is active does nothing.
//
// The component lives on the UI thread, where Start, Stop, Suspend and
// Resume are called. Every event handler runs while the component's lock is
// held, so no two handlers ever run at the same time; the lock is recursive
// because a handler on the UI thread may process window messages, which can
// fire OnUpdate. An update tick that finds OnExecute running is skipped
// rather than making the UI thread wait. Only OnStart may throw.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "FFTypes.h"
#include "Threading.h"

class TWorkerThread;

// The thread of one run. It waits until OnStart has run, fires OnExecute
// unless the run was stopped before, and ends; the component then frees it
// on the UI thread.
class TWorkerExecuteThread {
public:
    TWorkerExecuteThread(TWorkerThread& Owner, void* Data, uint64_t Run);
    // Terminates the run and waits for the thread to end.
    ~TWorkerExecuteThread();
    TWorkerExecuteThread(const TWorkerExecuteThread&) = delete;
    TWorkerExecuteThread& operator=(const TWorkerExecuteThread&) = delete;

    // Set by Stop; a long OnExecute handler checks it between its steps.
    bool Terminated() const { return FTerminated; }
    // Threads cannot be suspended safely from outside: an OnExecute handler
    // calls this between its steps, and it waits while the run is suspended.
    void WaitWhileSuspended() const { FResumed.Wait(); }

private:
    friend class TWorkerThread;
    void Execute();
    void Terminate();

    TWorkerThread& FOwner;
    void* FData;
    const uint64_t FRun; // tells a late end notice from the current run's
    std::atomic<bool> FTerminated{false};
    TEvent FStarted;       // set once OnStart has run
    TEvent FResumed{true}; // reset while the run is suspended
    TEvent FEnded;         // set once OnExecute is over
    std::thread FThread;
};

// Sender, the run's thread and the run's data pointer, which a handler may
// replace for the handlers after it.
using TWorkerThreadEvent = std::function<void(TWorkerThread* Sender, TWorkerExecuteThread* Thread, void*& Data)>;
using TWorkerNotifyEvent = std::function<void(TWorkerThread* Sender)>;

class TWorkerThread : public QObject {
public:
    explicit TWorkerThread(QObject* Parent = nullptr);
    // Stops an active run and waits for its thread.
    ~TWorkerThread() override;

    // Starts a run with Data as its data pointer. OnStart runs before this
    // returns. An error from OnStart ends the run at once (the thread never
    // executes and OnTerminate does not fire) and is passed on, so the
    // component is ready for the next Start.
    void Start(void* Data = nullptr);
    // Resumes and terminates the active run's thread; does not wait.
    void Stop();
    // Stops the active run and waits for its thread to end, serving the
    // engine's calls for the main thread meanwhile; OnTerminate does not
    // fire. For an owner about to free what OnExecute uses.
    void StopAndWait();
    void Suspend();
    void Resume();
    // A run is active: its thread exists and its end has not been handled.
    bool Running() const { return FThread != nullptr; }

    // Applied by the next run's thread when it starts; normal by default.
    TThreadPriority Priority() const { return FPriority; }
    void SetPriority(TThreadPriority Value) { FPriority = Value; }
    // While true, OnUpdate fires every 100 ms on the UI thread.
    bool UpdateEnabled() const { return FUpdateEnabled; }
    void SetUpdateEnabled(bool Value);

    TWorkerThreadEvent OnStart;
    TWorkerThreadEvent OnExecute;
    TWorkerThreadEvent OnTerminate;
    TWorkerNotifyEvent OnUpdate;

private:
    friend class TWorkerExecuteThread;
    void Fire(const TWorkerThreadEvent& Event, TWorkerExecuteThread& Thread);
    // On the UI thread, after the thread of run Run has ended.
    void ThreadEnded(uint64_t Run);
    void UpdateTick();

    std::unique_ptr<TWorkerExecuteThread> FThread;
    uint64_t FRunCount = 0;
    std::recursive_mutex FLock;
    TThreadPriority FPriority = TThreadPriority::tpNormal;
    bool FUpdateEnabled = false;
    QTimer FUpdateTimer;
};
