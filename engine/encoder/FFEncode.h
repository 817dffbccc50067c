// The encoder component: the application's entry to the engine. It keeps a
// list of tasks (conversion jobs), builds them from the option records of
// FFEncodeOptions.h, runs them on worker threads (or in the caller's
// thread), and hands their progress, end and hook events to the
// application, by default in the main thread.
//
// Threads. Every public call comes from the main thread. A run's tasks
// convert on worker threads; their progress, preview and before-probe events
// reach the application in the main thread while the worker waits for the
// handler (keep those handlers short); end notifications are delivered by
// short-lived threads of their own, the run's final one (TaskIndex -1) only
// after the last task's has returned. Hook events run on the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "FFDecode.h"
#include "FFEncodeOptions.h"
#include "FFTypes.h"
#include "Threading.h"

struct AVFormatContext;
struct TAVPicture;
class TBitmap;
class TCustomFFmpeg;
class TFFmpeg;
// A task and the encoder's list of them (EncoderTasks.h).
struct TFFmpegTask;
class TFFmpegList;

struct TProgressInfo {
    int TaskIndex = 0;
    int FileIndex = 0; // -1 in a task's last report
    int FrameNumber = 0;
    int FPS = 0;
    float Quality = 0;
    float BitRate = 0; // kbit/s
    int64_t CurrentSize = 0;
    int64_t CurrentDuration = 0; // µs
    int64_t TotalDuration = 0;   // µs; -1 unknown
};

struct TTerminateInfo {
    int TaskIndex = 0; // -1: the end of the run
    bool Finished = false;
    bool Exception = false;
    std::string ExceptionMsg;
    // Ended by a stop: while converting (what was written up to the stop is
    // finished and stays) or before it started.
    bool Stopped = false;
    // The library's code and the file the failure is about, with Exception.
    TFailureCause Cause;
};

struct TPreviewInfo {
    int TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int FrameNumber = 0;
    int64_t PTS = 0;
};

struct THookInfo {
    int TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int FrameNumber = 0;
    int64_t PTS = 0;
    bool Update = false;   // in/out: the bitmap is to be written back
    bool StopHook = false; // in/out: no further calls for the task
};

struct TFrameHookInfo {
    int TaskIndex = 0;
    int FrameNumber = 0;
    TAVPicture* Picture = nullptr;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    int Width = 0;
    int Height = 0;
    int64_t PTS = 0;
};

class TCustomEncoder : public TFFBaseComponent {
public:
    using TProgressEvent = std::function<void(TCustomEncoder* Sender, TProgressInfo* AProgressInfo)>;
    using TTerminateEvent = std::function<void(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo)>;
    using TPreviewBitmapEvent = std::function<void(TCustomEncoder* Sender, const TPreviewInfo& APreviewInfo)>;
    using TBeforeFindStreamInfoEvent = std::function<void(TCustomFFmpeg* Sender, AVFormatContext* AFormatContext)>;
    using TAudioHookEvent = std::function<void(TCustomEncoder* Sender, int ATaskIndex, int64_t APTS, uint8_t* ASample,
                                               int ASize, int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
    using TVideoHookEvent = std::function<void(TCustomEncoder* Sender, THookInfo* AHookInfo)>;
    using TFrameHookEvent = std::function<void(TCustomEncoder* Sender, TFrameHookInfo* AHookInfo)>;

    explicit TCustomEncoder(void* AOwner = nullptr);
    // Stops every task and waits for it and for the notifications under way.
    ~TCustomEncoder() override;

    // ---- Libraries ----------------------------------------------------------

    // Loads the full library set from APath (falling back to the system
    // search for files not there); on failure LastErrMsg says why.
    bool LoadAVLib(const TPathFileName& APath);
    bool AVLibLoaded() const;
    void UnloadAVLib();

    // ---- Tasks --------------------------------------------------------------

    // The list calls raise FFmpegException "Cannot %s while working." during
    // a run; their own failures are results with the reason in LastErrMsg.

    // A new task reading AFileName; its index, or -1.
    int AddTask(const TPathFileName& AFileName, const TInputOptions* AOptions = nullptr);
    int AddTask(const TPathFileName& AFileName, const std::string& AExtOptions);
    bool AddInputFile(int ATaskIndex, const TPathFileName& AFileName, const TInputOptions* AOptions = nullptr);
    bool AddInputFile(int ATaskIndex, const TPathFileName& AFileName, const std::string& AExtOptions);
    bool SetOutputFile(int ATaskIndex, const TPathFileName& AFileName, const TOutputOptions* AOptions = nullptr);
    bool SetOutputFile(int ATaskIndex, const TPathFileName& AFileName, const std::string& AExtOptions);
    // Raises "Cannot ClearTasks while working." until a run has made its
    // final notification; then returns the encoder to idle.
    void ClearTasks();
    void Exchange(int ATaskIndex1, int ATaskIndex2);
    void RemoveTask(int ATaskIndex);
    int GetTaskIndex(const TCustomFFmpeg* AFFmpeg) const;
    TFFmpegTask& Task(int ATaskIndex) const;
    int TasksCount() const;
    // What a front end asks of a task without reaching into it; each is
    // null or -1 when there is no task ATaskIndex.
    // The probe of the task's first input, reading the task's own context.
    TFFDecoder* TaskProbe(int ATaskIndex) const;
    // µs of input the task's job has read (the kept streams' own length).
    int64_t TaskInputRead(int ATaskIndex) const;
    // The task's job, as the engine's log names it as the sender.
    const void* TaskJob(int ATaskIndex) const;

    // ---- Run control ----------------------------------------------------------

    // Starts the tasks, at most AThreadCount at a time on worker threads, or
    // all in this thread, one after another, with AThreadCount <= 0.
    void Start(int AThreadCount);
    void Pause();
    void Resume();
    // Stops the running tasks and ends the ones not started; with
    // AWaitForStop waits for them, serving main-thread calls and window
    // messages meanwhile.
    void Stop(bool AWaitForStop);

    // ---- Properties -----------------------------------------------------------

    const std::string& LastErrMsg() const { return FLastErrMsg; }
    // The code (negative AVERROR, 0 for none) and the file of the failure in
    // LastErrMsg.
    int LastErrCode() const { return FLastErrCause.Code; }
    const TFailureCause& LastErrCause() const { return FLastErrCause; }
    void* UserData = nullptr;
    int CustomMaxFiles = 20;
    bool HaltOnInvalidOption = true;
    bool Preview() const { return FPreview; }
    void SetPreview(bool AValue);
    bool PreviewBitmap() const { return FPreviewBitmap; }
    void SetPreviewBitmap(bool AValue);
    int ProgressInterval() const { return FProgressInterval; }
    void SetProgressInterval(int AValue); // ms, at least 100
    int ReadTimeout = 10000;              // ms
    TThreadPriority ThreadPriority = TThreadPriority::tpNormal;
    bool TriggerEventInMainThread = true;
    int Verbose = 1;
    // A probe for the caller's use, made on first use (an idle component
    // holds nothing of the libraries, so they can be unloaded).
    TFFDecoder& Decoder();
    bool Working() const { return FWorking; }
    bool Terminated() const { return FTerminated; }
    bool Paused() const { return FPaused; }

    // ---- Events ---------------------------------------------------------------

    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;
    TPreviewBitmapEvent OnPreviewBitmap;
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
    TAudioHookEvent OnAudioHook;
    TVideoHookEvent OnVideoInputHook;
    TVideoHookEvent OnVideoOutputHook;
    TFrameHookEvent OnFrameInputHook;
    TFrameHookEvent OnFrameOutputHook;

protected:
    // The handlers the encoder installs into its tasks' events.
    virtual void DoInputVideoHook(TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                  bool& AUpdate, bool& AStopHook);
    virtual void DoOutputVideoHook(TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                   bool& AUpdate, bool& AStopHook);
    virtual void DoInputFrameHook(TCustomFFmpeg* ASender, TAVPicture& APicture, AVPixelFormat APixFmt,
                                  int AFrameNumber, int AWidth, int AHeight, int64_t APTS);
    virtual void DoOutputFrameHook(TCustomFFmpeg* ASender, TAVPicture& APicture, AVPixelFormat APixFmt,
                                   int AFrameNumber, int AWidth, int AHeight, int64_t APTS);
    virtual void DoPreviewBitmap(TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS);
    virtual void DoProgress(TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                            float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration);
    virtual void DoTerminate(TCustomFFmpeg* ASender);

private:
    // Delivers one end notification on a thread of its own, in its turn.
    class TDoTerminateThread {
    public:
        TDoTerminateThread(TCustomEncoder& AOwner, const TTerminateInfo& AInfo, uint64_t ATurn);
        ~TDoTerminateThread();
        TDoTerminateThread(const TDoTerminateThread&) = delete;
        TDoTerminateThread& operator=(const TDoTerminateThread&) = delete;
        const TEvent& Done() const { return FDone; }

    private:
        TEvent FDone;
        std::thread FThread;
    };

    void CheckWorking(const char* AOperation) const;
    TFFmpegTask& TaskOrThrow(int ATaskIndex) const;
    // Runs ABody under the error guard of the list calls: a failure's
    // message goes to LastErrMsg and the call's failure result is returned.
    template <class TResult, class TBody> TResult Guarded(TResult AFailure, TBody ABody);
    std::unique_ptr<TFFmpegTask> NewTask();
    void AddInput(TFFmpegTask& ATask, const TPathFileName& AFileName, const TInputOptions* AOptions);
    void InstallHooks(TFFmpeg& AJob, const TOutputOptions& AOptions);
    void DoBeforeFindStreamInfo(TCustomFFmpeg* ASender, AVFormatContext* AFormatContext);
    void DoAudioHook(TCustomFFmpeg* ASender, int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate,
                     int AChannels, AVSampleFormat ASampleFormat);
    void CallVideoHook(const TVideoHookEvent& AEvent, TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber,
                       int64_t APTS, bool& AUpdate, bool& AStopHook);
    void CallFrameHook(const TFrameHookEvent& AEvent, TCustomFFmpeg* ASender, TAVPicture& APicture,
                       AVPixelFormat APixFmt, int AFrameNumber, int AWidth, int AHeight, int64_t APTS);

    // False when no task was pending.
    bool StartNextTask();
    void DoAllTerminated();
    // Delivers AInfo: on a delivery thread in thread mode or after the run,
    // else here.
    void Deliver(const TTerminateInfo& AInfo);
    void DeliverNow(const TTerminateInfo& AInfo);
    void ReapDeliveries();
    void WaitForDeliveries();
    // Runs AEvent in the main thread when so configured, else here.
    void Forward(const std::function<void()>& AEvent);

    std::unique_ptr<TFFDecoder> FDecoder;
    const std::unique_ptr<TFFmpegList> FFFmpegList;
    std::string FLastErrMsg;
    TFailureCause FLastErrCause;
    bool FPreview = false;
    bool FPreviewBitmap = false;
    int FProgressInterval = 500;
    std::atomic<bool> FWorking{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FClosing{false}; // being destroyed: no more notifications

    // Run state: changed in Start, StartNextTask, DoTerminate (under
    // FTerminateLock), Stop and ClearTasks.
    int FCompleteTasks = 0;
    int FCurrentTask = -1;
    int FPendingTasks = 0;
    bool FThreadMode = false;

    // Deliveries of end notifications under way and whose turn it is.
    std::mutex FDeliveryLock;
    std::condition_variable FDeliveryDone;
    uint64_t FNextDelivery = 0;
    uint64_t FDeliveredTurns = 0;
    std::vector<std::unique_ptr<TDoTerminateThread>> FDeliveries;

    // The records handed to the events, one each, reused.
    TProgressInfo FProgressInfo;
    TTerminateInfo FTerminateInfo;
    TPreviewInfo FPreviewInfo;
    THookInfo FVideoHookInfo;
    TFrameHookInfo FFrameHookInfo;

    std::mutex FAudioHookLock;
    std::mutex FPreviewLock;
    std::mutex FProgressLock;
    // A task that cannot start ends inside StartNextTask, which DoTerminate
    // itself calls.
    std::recursive_mutex FTerminateLock;
    std::mutex FVideoHookLock;
    std::mutex FFrameHookLock;
    std::mutex FFindStreamLock;
};

// The component the application places on its window; everything is in
// TCustomEncoder.
class TFFEncoder : public TCustomEncoder {
public:
    using TCustomEncoder::TCustomEncoder;
};
