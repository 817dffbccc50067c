// The encoder component's run: starting the tasks, pause and stop, the end
// notifications with their delivery threads, and the forwarding of the
// tasks' events to the application.
#include <algorithm>

#include "EncoderTasks.h"
#include "FFEncode.h"
#include "FFLog.h"
#include "Threading.h"

// ---------------------------------------------------------------------------
// Starting and stopping
// ---------------------------------------------------------------------------

void TCustomEncoder::Start(int AThreadCount)
{
    CheckWorking("StartTask");
    {
        // The counters reset under the lock, so a task ending in another thread never sees a
        // half-reset run.
        std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
        // Frees the finished delivery threads of an earlier run.
        ReapDeliveries();
        FCompleteTasks = 0;
        FCurrentTask = 0;
        FPendingTasks = TasksCount();
        FTerminated = false;
        // A positive AThreadCount selects thread mode and is then the number of tasks started at
        // once.
        FThreadMode = AThreadCount > 0;
        FWorking = true;
        FPaused = false;
        // An empty list ends at once rather than leaving a run that never
        // ends.
        if (FPendingTasks == 0) {
            DoAllTerminated();
            return;
        }
    }
    // With 5 tasks and AThreadCount 2, two tasks start here and DoTerminate starts the other 3 one
    // at a time. Without thread mode, the loop runs until nothing is pending.
    while (StartNextTask())
        if (FThreadMode && --AThreadCount == 0)
            break;
}

// The index advances before the task starts: a task that cannot start ends
// inside StartConvert, and its end starts the next pending task itself. The
// lock is not held while a task converts in this thread, so a stop from its
// handlers can end the tasks not started.
bool TCustomEncoder::StartNextTask()
{
    TFFmpeg* job;
    {
        std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
        // Also stops after Stop has set the pending count to zero.
        if (FPendingTasks <= 0)
            return false;
        --FPendingTasks;
        job = Task(FCurrentTask++).Job.get();
    }
    job->ReportInterval = int64_t(FProgressInterval) * 1000;
    // A null result leaves no thread to start.
    if (TConvertThread* thread = job->StartConvert(FThreadMode, ThreadPriority))
        thread->Start();
    return true;
}

void TCustomEncoder::Pause()
{
    // Does nothing when no run is working or the run is already paused, so repeated calls are
    // harmless.
    if (!FWorking || FPaused)
        return;
    FFFmpegList->Pause();
    FPaused = true;
}

void TCustomEncoder::Resume()
{
    // The mirror of Pause: only a paused, working run resumes.
    if (!FWorking || !FPaused)
        return;
    FFFmpegList->Resume();
    FPaused = false;
}

void TCustomEncoder::Stop(bool AWaitForStop)
{
    {
        std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
        // Under the lock, so a DoTerminate in a worker sees zero and starts no further task.
        FPendingTasks = 0;
    }
    // Running tasks are stopped only while a run is working, and AWaitForStop is passed on.
    if (FWorking)
        FFFmpegList->StopOrTerminate(AWaitForStop);
    FPaused = false;
}

// ---------------------------------------------------------------------------
// End notifications
// ---------------------------------------------------------------------------

void TCustomEncoder::DoTerminate(TCustomFFmpeg* ASender)
{
    // Serializes the ends of tasks in worker threads. The mutex is recursive because StartNextTask
    // takes it again.
    std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
    if (OnTerminate) {
        // The shared FTerminateInfo is filled from the job's end state; a delivery thread keeps
        // its own copy.
        FTerminateInfo = TTerminateInfo{GetTaskIndex(ASender), ASender->Finished(), ASender->FatalException(),
                                        ASender->FatalMessage(), ASender->Stopped(), ASender->FatalCause()};
        Deliver(FTerminateInfo);
    }
    ++FCompleteTasks;
    // With 3 tasks and one thread, each end while tasks are pending starts the next. The last end,
    // with 0 pending and 3 complete, reports the run's end.
    if (FPendingTasks < 1) {
        if (FCompleteTasks >= TasksCount())
            DoAllTerminated();
    } else if (FThreadMode) {
        // Only in thread mode; otherwise Start's loop starts the next task when the current one
        // returns.
        StartNextTask();
    }
}

void TCustomEncoder::DoAllTerminated()
{
    // Set before the run's end is delivered; TaskIndex -1 marks that end.
    FTerminated = true;
    if (OnTerminate) {
        FTerminateInfo = TTerminateInfo();
        FTerminateInfo.TaskIndex = -1;
        FTerminateInfo.Finished = true;
        Deliver(FTerminateInfo);
    }
}

void TCustomEncoder::Deliver(const TTerminateInfo& AInfo)
{
    // A working run without threads calls the handler at once, in this thread.
    if (!FThreadMode && FWorking) {
        DeliverNow(AInfo);
        return;
    }
    // A worker that ended does not wait for the main thread.
    ReapDeliveries();
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    // The turn number is taken under the same lock that guards FDeliveredTurns, so turns rise in
    // the order deliveries are made.
    FDeliveries.push_back(std::make_unique<TDoTerminateThread>(*this, AInfo, FNextDelivery++));
}

void TCustomEncoder::DeliverNow(const TTerminateInfo& AInfo)
{
    // FClosing is checked again inside the call that Forward runs.
    if (FClosing)
        return;
    try {
        Forward([this, &AInfo] {
            if (OnTerminate && !FClosing)
                OnTerminate(this, AInfo);
        });
    } catch (const std::exception& e) {
        // A handler's exception is logged instead of passing into the task's end or a delivery
        // thread.
        FFLogger().Log(this, TLogLevel::llError, e.what());
    }
}

// Deliveries take turns in the order they were made, so the application
// sees the ends in the order the tasks ended and the run's end last.
TCustomEncoder::TDoTerminateThread::TDoTerminateThread(TCustomEncoder& AOwner, const TTerminateInfo& AInfo,
                                                       uint64_t ATurn)
    : FThread([this, &AOwner, AInfo, ATurn] {
          {
              // AInfo is captured by value, so a later end that overwrites FTerminateInfo leaves
              // this delivery unchanged.
              std::unique_lock<std::mutex> lock(AOwner.FDeliveryLock);
              // Waits until every earlier turn is delivered; the first delivery made has turn 0.
              AOwner.FDeliveryDone.wait(lock, [&AOwner, ATurn] { return AOwner.FDeliveredTurns == ATurn; });
          }
          AOwner.DeliverNow(AInfo);
          {
              std::lock_guard<std::mutex> lock(AOwner.FDeliveryLock);
              ++AOwner.FDeliveredTurns;
              // notify_all wakes every waiting thread, and only the one whose turn now matches
              // goes on.
              AOwner.FDeliveryDone.notify_all();
          }
          // Marks the thread for ReapDeliveries and WaitForDeliveries.
          FDone.Set();
      })
{
}

TCustomEncoder::TDoTerminateThread::~TDoTerminateThread()
{
    // ReapDeliveries erases only finished threads, so this join returns soon.
    if (FThread.joinable())
        FThread.join();
}

void TCustomEncoder::ReapDeliveries()
{
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    // Erasing runs the destructors, which join under FDeliveryLock; a thread past FDone.Set no
    // longer takes that lock.
    FDeliveries.erase(std::remove_if(FDeliveries.begin(), FDeliveries.end(),
                                     [](const std::unique_ptr<TDoTerminateThread>& d) { return d->Done().IsSet(); }),
                      FDeliveries.end());
}

void TCustomEncoder::WaitForDeliveries()
{
    std::vector<std::unique_ptr<TDoTerminateThread>> deliveries;
    {
        std::lock_guard<std::mutex> lock(FDeliveryLock);
        // Waiting is done outside FDeliveryLock, which every delivery thread takes to start and
        // end its turn; the local vector joins the threads when it goes out of scope.
        deliveries.swap(FDeliveries);
    }
    // A delivery may be waiting for the main thread.
    for (const auto& delivery : deliveries)
        WaitPumping(delivery->Done());
}

// ---------------------------------------------------------------------------
// Event forwarding
// ---------------------------------------------------------------------------

void TCustomEncoder::Forward(const std::function<void()>& AEvent)
{
    // TriggerEventInMainThread chooses between the main thread and the calling thread.
    if (TriggerEventInMainThread)
        CallInMainThread(AEvent);
    else
        AEvent();
}

void TCustomEncoder::DoProgress(TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)
{
    if (!OnProgress)
        return;
    // Held through Forward, so another task's report waits rather than overwriting FProgressInfo
    // while it is forwarded; the handler gets a pointer to that member.
    std::lock_guard<std::mutex> lock(FProgressLock);
    FProgressInfo = TProgressInfo{GetTaskIndex(ASender), AFileIndex,  AFrameNumber,     AFPS,          AQuality,
                                  ABitRate,              ACurrentSize, ACurrentDuration, ATotalDuration};
    Forward([this] {
        if (OnProgress)
            OnProgress(this, &FProgressInfo);
    });
}

void TCustomEncoder::DoPreviewBitmap(TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS)
{
    if (!OnPreviewBitmap)
        return;
    std::lock_guard<std::mutex> lock(FPreviewLock);
    FPreviewInfo = TPreviewInfo{GetTaskIndex(ASender), &ABitmap, AFrameNumber, APTS};
    Forward([this] {
        if (OnPreviewBitmap)
            OnPreviewBitmap(this, FPreviewInfo);
    });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TCustomFFmpeg* ASender, AVFormatContext* AFormatContext)
{
    if (!OnBeforeFindStreamInfo)
        return;
    std::lock_guard<std::mutex> lock(FFindStreamLock);
    // Unlike the other events, the handler gets the task's job (ASender) rather than the encoder.
    Forward([this, ASender, AFormatContext] {
        if (OnBeforeFindStreamInfo)
            OnBeforeFindStreamInfo(ASender, AFormatContext);
    });
}

void TCustomEncoder::DoAudioHook(TCustomFFmpeg* ASender, int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate,
                                 int AChannels, AVSampleFormat ASampleFormat)
{
    if (!OnAudioHook)
        return;
    std::lock_guard<std::mutex> lock(FAudioHookLock);
    // Not forwarded: the handler runs in the task's thread, one call at a time under
    // FAudioHookLock.
    OnAudioHook(this, GetTaskIndex(ASender), APTS, ASample, ASize, ASampleRate, AChannels, ASampleFormat);
}

void TCustomEncoder::CallVideoHook(const TVideoHookEvent& AEvent, TCustomFFmpeg* ASender, TBitmap& ABitmap,
                                   int AFrameNumber, int64_t APTS, bool& AUpdate, bool& AStopHook)
{
    if (!AEvent)
        return;
    std::lock_guard<std::mutex> lock(FVideoHookLock);
    // The caller's current Update and StopHook are the initial values the handler sees.
    FVideoHookInfo = THookInfo{GetTaskIndex(ASender), &ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
    AEvent(this, &FVideoHookInfo);
    // The handler's changes go back to the task through the references.
    AUpdate = FVideoHookInfo.Update;
    AStopHook = FVideoHookInfo.StopHook;
}

void TCustomEncoder::DoInputVideoHook(TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                      bool& AUpdate, bool& AStopHook)
{
    // Input and output video hooks share FVideoHookLock and FVideoHookInfo, so they never run at
    // the same time.
    CallVideoHook(OnVideoInputHook, ASender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoOutputVideoHook(TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                       bool& AUpdate, bool& AStopHook)
{
    CallVideoHook(OnVideoOutputHook, ASender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::CallFrameHook(const TFrameHookEvent& AEvent, TCustomFFmpeg* ASender, TAVPicture& APicture,
                                   AVPixelFormat APixFmt, int AFrameNumber, int AWidth, int AHeight, int64_t APTS)
{
    if (!AEvent)
        return;
    std::lock_guard<std::mutex> lock(FFrameHookLock);
    FFrameHookInfo = TFrameHookInfo{GetTaskIndex(ASender), AFrameNumber, &APicture, APixFmt, AWidth, AHeight, APTS};
    // No result is read back, unlike the video hooks.
    AEvent(this, &FFrameHookInfo);
}

void TCustomEncoder::DoInputFrameHook(TCustomFFmpeg* ASender, TAVPicture& APicture, AVPixelFormat APixFmt,
                                      int AFrameNumber, int AWidth, int AHeight, int64_t APTS)
{
    // Input and output frame hooks share FFrameHookLock and FFrameHookInfo, so they never run at
    // the same time.
    CallFrameHook(OnFrameInputHook, ASender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoOutputFrameHook(TCustomFFmpeg* ASender, TAVPicture& APicture, AVPixelFormat APixFmt,
                                       int AFrameNumber, int AWidth, int AHeight, int64_t APTS)
{
    CallFrameHook(OnFrameOutputHook, ASender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}
