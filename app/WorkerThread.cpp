#include "WorkerThread.h"

namespace {

constexpr int UpdateInterval = 100; // ms

} // namespace

TWorkerExecuteThread::TWorkerExecuteThread(TWorkerThread& Owner, void* Data, uint64_t Run)
    : FOwner(Owner), FData(Data), FRun(Run), FThread([this] { Execute(); })
{
}

TWorkerExecuteThread::~TWorkerExecuteThread()
{
    Terminate();
    FStarted.Set();
    FThread.join();
}

void TWorkerExecuteThread::Terminate()
{
    FTerminated = true;
    FResumed.Set();
}

void TWorkerExecuteThread::Execute()
{
    FStarted.Wait();
    WaitWhileSuspended();
    if (!FTerminated) {
        ApplyThreadPriority(FOwner.FPriority);
        FOwner.Fire(FOwner.OnExecute, *this);
    }
    FEnded.Set();
    QMetaObject::invokeMethod(
        &FOwner, [owner = &FOwner, run = FRun] { owner->ThreadEnded(run); }, Qt::QueuedConnection);
}

TWorkerThread::TWorkerThread(QObject* Parent) : QObject(Parent)
{
    FUpdateTimer.setInterval(UpdateInterval);
    connect(&FUpdateTimer, &QTimer::timeout, this, [this] { UpdateTick(); });
}

TWorkerThread::~TWorkerThread()
{
    // Waits for the thread; its end notice dies with this object.
    FThread.reset();
}

void TWorkerThread::Start(void* Data)
{
    if (FThread)
        return;
    FThread = std::make_unique<TWorkerExecuteThread>(*this, Data, ++FRunCount);
    try {
        Fire(OnStart, *FThread);
    } catch (...) {
        FThread.reset();
        throw;
    }
    FThread->FStarted.Set();
}

void TWorkerThread::Stop()
{
    if (FThread)
        FThread->Terminate();
}

void TWorkerThread::StopAndWait()
{
    // Taken out first: the wait may serve window messages, among them this
    // run's end notice, which then finds no run.
    const std::unique_ptr<TWorkerExecuteThread> thread = std::move(FThread);
    if (!thread)
        return;
    thread->Terminate();
    thread->FStarted.Set();
    // OnExecute may be handing a call to this thread.
    WaitPumping(thread->FEnded);
}

void TWorkerThread::Suspend()
{
    if (FThread)
        FThread->FResumed.Reset();
}

void TWorkerThread::Resume()
{
    if (FThread)
        FThread->FResumed.Set();
}

void TWorkerThread::SetUpdateEnabled(bool Value)
{
    FUpdateEnabled = Value;
    if (Value)
        FUpdateTimer.start();
    else
        FUpdateTimer.stop();
}

void TWorkerThread::Fire(const TWorkerThreadEvent& Event, TWorkerExecuteThread& Thread)
{
    if (!Event)
        return;
    const std::lock_guard lock(FLock);
    Event(this, &Thread, Thread.FData);
}

void TWorkerThread::ThreadEnded(uint64_t Run)
{
    // A run abandoned when its OnStart failed ends without a notice.
    if (!FThread || FThread->FRun != Run)
        return;
    const std::unique_ptr<TWorkerExecuteThread> ended = std::move(FThread);
    Fire(OnTerminate, *ended);
}

void TWorkerThread::UpdateTick()
{
    if (!OnUpdate)
        return;
    const std::unique_lock lock(FLock, std::try_to_lock);
    if (lock.owns_lock())
        OnUpdate(this);
}
