// The conversion job's lifecycle: creation, start, stop, pause, the run with
// its error capture, the end notification and the release of what a job
// holds.
#include "FFmpeg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "FFLog.h"
#include "UnicodeProtocol.h"

namespace {

void Join(std::thread& AThread)
{
    if (AThread.joinable())
        AThread.join();
}

// The job whose outputs the calling thread is writing, if any.
thread_local const TCustomFFmpeg* WritingFor = nullptr;

// How long a write under way may go on after a stop. A slow output gets what
// it was given and its file can be finished; one that makes no headway in
// this time would hold the stop for as long as it likes.
constexpr int64_t WriteGrace = 1000000; // µs

// Not the library's clock: a job may be stopped while no library is loaded.
int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::mutex& CodecListLock()
{
    static std::mutex lock;
    return lock;
}

// ---------------------------------------------------------------------------

TConvertThread::TConvertThread(TCustomFFmpeg& AOwner, TThreadPriority APriority) : FOwner(AOwner), FPriority(APriority)
{
}

TConvertThread::~TConvertThread()
{
    Join(FThread);
}

void TConvertThread::Start()
{
    std::call_once(FStarted, [this] {
        // Reset here rather than in the thread, so a Stop right after Start
        // already waits for the run.
        FOwner.FStopEvent.Reset();
        FThread = std::thread([this] { Execute(); });
    });
}

bool TConvertThread::IsCurrentThread() const
{
    return FThread.get_id() == std::this_thread::get_id();
}

void TConvertThread::Execute()
{
    ApplyThreadPriority(FPriority);
    FOwner.ExecuteConversion(); // catches everything itself
    FOwner.FStopEvent.Set();
}

TDoTerminateThread::TDoTerminateThread(TCustomFFmpeg& AOwner)
{
    // The caller reset the event, so a wait right after the start holds.
    FThread = std::thread([&AOwner] {
        try {
            AOwner.NotifyTerminated();
        } catch (const FFmpegException& e) {
            AOwner.RecordFatal(e.what(), e.Cause());
        } catch (const std::exception& e) {
            AOwner.RecordFatal(e.what());
        }
        AOwner.FTermEvent.Set();
    });
}

TDoTerminateThread::~TDoTerminateThread()
{
    Join(FThread);
}

bool TDoTerminateThread::IsCurrentThread() const
{
    return FThread.get_id() == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------

TCustomFFmpeg::TCustomFFmpeg(int AMaxFiles) : FMaxFiles(AMaxFiles)
{
    if (AMaxFiles < 1 || AMaxFiles > 512)
        throw std::logic_error("Assertion failure: AMaxFiles must be 1 to 512");
    ResetOptions();
}

TCustomFFmpeg::~TCustomFFmpeg()
{
    Stop(false);
    // Either thread may be handing its end notification to the main thread.
    WaitForThreads();
    FTermRunner.reset();
    FWorker.reset();
    try {
        ReleaseJob();
    } catch (const std::exception& e) {
        FFLogger().Log(this, TLogLevel::llError, e.what());
    }
}

// The option fields start with their defaults (TFFmpegOptions); what is left
// is the library option storage.
void TCustomFFmpeg::ResetOptions()
{
    if (FFLoader().Loaded(EncoderLibraries))
        ResetGenericOptions();
}

std::string TCustomFFmpeg::FatalMessage() const
{
    std::lock_guard<std::mutex> lock(FStateLock);
    return FFatalMessage;
}

TFailureCause TCustomFFmpeg::FatalCause() const
{
    std::lock_guard<std::mutex> lock(FStateLock);
    return FFatalCause;
}

void TCustomFFmpeg::RecordFatal(const std::string& AMessage, TFailureCause ACause)
{
    FFLogger().Log(this, TLogLevel::llQuiet, AMessage);
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        FFatalMessage = AMessage;
        FFatalCause = ACause;
    }
    FFatalException = true;
}

// ---- Run control ----------------------------------------------------------

TConvertThread* TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority)
{
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        if (FConverting || FTerminated || FTermRunner)
            return nullptr;
        if (nb_output_files() > 0 && nb_input_files() > 0) {
            started = true;
            FConverting = true;
            FBroken = false;
            FFinished = false;
            FTerminated = false;
            if (AUseThread) {
                FWorker = std::make_unique<TConvertThread>(*this, APriority);
                FThread = FWorker.get();
            }
        }
    }
    if (!started) {
        const char* reason = nb_output_files() <= 0 ? "At least one output file must be specified"
                                                     : "At least one input file must be specified";
        try {
            ReleaseJob();
        } catch (const std::exception& e) {
            FFLogger().Log(this, TLogLevel::llError, e.what());
        }
        RecordFatal(reason);
        NotifyTerminated();
        return nullptr;
    }
    if (!AUseThread) {
        ExecuteConversion();
        return nullptr;
    }
    return FThread;
}

void TCustomFFmpeg::Stop(bool AWaitForStop)
{
    {
        std::lock_guard<std::mutex> lock(FGateLock);
        if (!FBroken)
            FStopTime = SteadyMicroseconds();
        FBroken = true;
        FPaused = false;
    }
    FGateCond.notify_all();
    InterruptRun();
    if (TConvertThread* thread = FThread) {
        // A thread never started still has to run its end.
        thread->Start();
    } else {
        // A run in the caller's thread may be blocked in the libraries.
        FLastRead = 0;
    }
    // The worker may still be in its end notification after it gave up
    // FThread, so the wait is for the thread's end, not for FThread.
    if (AWaitForStop && !OnOwnThread())
        WaitPumping(FStopEvent);
}

bool TCustomFFmpeg::OnOwnThread() const
{
    std::lock_guard<std::mutex> lock(FStateLock);
    return (FWorker && FWorker->IsCurrentThread()) || (FTermRunner && FTermRunner->IsCurrentThread());
}

void TCustomFFmpeg::WaitForThreads()
{
    WaitPumping(FStopEvent);
    WaitPumping(FTermEvent);
}

void TCustomFFmpeg::Pause()
{
    if (!FThread)
        return;
    std::lock_guard<std::mutex> lock(FGateLock);
    FPaused = true;
}

void TCustomFFmpeg::Resume()
{
    if (!FThread)
        return;
    {
        std::lock_guard<std::mutex> lock(FGateLock);
        FPaused = false;
    }
    FGateCond.notify_all();
}

void TCustomFFmpeg::StopConversion(bool AWaitForStop)
{
    std::unique_lock<std::mutex> lock(FStateLock);
    if (FConverting) {
        lock.unlock();
        Stop(AWaitForStop);
        return;
    }
    if (!FTerminated && !FTermRunner) {
        FBroken = true;
        FTermEvent.Reset();
        FTermRunner = std::make_unique<TDoTerminateThread>(*this);
    }
    const bool running = FTermRunner != nullptr;
    lock.unlock();
    if (AWaitForStop && running && !OnOwnThread())
        WaitPumping(FTermEvent);
}

void TCustomFFmpeg::PauseGate()
{
    std::unique_lock<std::mutex> lock(FGateLock);
    FGateCond.wait(lock, [this] { return !FPaused || FBroken; });
}

bool TCustomFFmpeg::SleepInRun(std::chrono::microseconds AInterval)
{
    {
        std::unique_lock<std::mutex> lock(FGateLock);
        FGateCond.wait_for(lock, AInterval, [this] { return FBroken.load(); });
    }
    PauseGate();
    return !FBroken;
}

// ---- The run --------------------------------------------------------------

template <class TStep> void TCustomFFmpeg::RunGuarded(TStep AStep)
{
    try {
        AStep();
    } catch (const FFmpegException& e) {
        RecordFatal(e.what(), e.Cause());
    } catch (const std::exception& e) {
        RecordFatal(e.what());
    } catch (...) {
        RecordFatal("Unknown error");
    }
}

void TCustomFFmpeg::CloseCodecs(std::list<TCodecItem>& AList)
{
    std::lock_guard<std::mutex> lock(CodecListLock());
    for (TCodecItem slot : AList)
        slot->Close();
    AList.clear();
}

void TCustomFFmpeg::ExecuteConversion()
{
    FFinished = false;
    RunGuarded([this] {
        try {
            Transcode();
        } catch (const std::exception& e) {
            // A stop cuts blocking calls short; what fails because of that
            // is the stop the user asked for, not a fault of the conversion.
            if (!FBroken)
                throw;
            FFLogger().Log(this, TLogLevel::llInfo, std::string("Stopped: ") + e.what());
        }
    });
    RunGuarded([this] { CloseCodecs(FEncoderList); });
    RunGuarded([this] { CloseCodecs(FDecoderList); });
    RunGuarded([this] { ReleaseJob(); });
    RunGuarded([this] { NotifyTerminated(); });
    // Lets the library log callback report a pending repeat count.
    if (ff::av_log)
        ff::av_log(nullptr, AV_LOG_QUIET, "%s", static_cast<const char*>(nullptr));
}

// The end is decided in one step under the state lock, so a StopConversion
// racing with the end of a run sees either a run (and stops it) or a
// terminated job (and does nothing), and the notification fires once.
void TCustomFFmpeg::NotifyTerminated()
{
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        if (FTerminated)
            return;
        FConverting = false;
        FTerminated = true;
        FThread = nullptr;
    }
    if (OnTerminate)
        OnTerminate(this);
}

// ---- Release --------------------------------------------------------------

void TCustomFFmpeg::ReleaseOutputFiles()
{
    // Closing first, then looking at the sizes: only a file that received no
    // byte at all is removed.
    std::vector<TPathFileName> written;
    for (size_t i = 0; i < Foutput_files.size(); ++i) {
        const AVFormatContext* ctx = Foutput_files[i].get();
        if (!ctx || (i > 0 && ctx == Foutput_files[0].get()))
            continue;
        if (ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE) && ctx->pb) {
            const TPathFileName url = FromLibraryName(ctx->url);
            written.push_back(IsUnicodeURL(url) ? UnicodeURLFileName(url) : url);
        }
    }
    Foutput_files.clear();
    for (const TPathFileName& name : written) {
        struct stat st;
        if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            std::remove(name.c_str());
    }
}

void TCustomFFmpeg::ReleaseJob()
{
    if (!FFLoader().Loaded(EncoderLibraries))
        return;
    FStreamTable.clear();
    Foutput_streams_for_file.clear();
    ReleaseOutputFiles();
    Finput_streams.clear();
    Finput_codecs.clear();
    Finput_files_ts_offset.clear();
    Finput_files.clear();
    FOptions.Finput_files_ts_scale.clear();
    FOptions.Fintra_matrix.reset();
    FOptions.Finter_matrix.reset();
    FOptions.Fvstats_filename.clear();
    FOptions.Fstreamid_map.clear();
    FOptions.Fstream_maps.clear();
    FOptions.Fmeta_data_maps.clear();
    FOptions.Fchapter_maps.clear();
    FOptions.Fvideo_codec_name.clear();
    FOptions.Faudio_codec_name.clear();
    FOptions.Fsubtitle_codec_name.clear();
    FOptions.Fdata_codec_name.clear();
    FOptions.Fvideo_standard.clear();
    FLibraryOptions.reset();
    FOptions.Fvideo_rc_override_string.clear();
    FOptions.Fmetadata.reset();
    FHooks.Reset();
}

// ---- Interrupts -----------------------------------------------------------

int64_t TCustomFFmpeg::LibraryClock()
{
    return ff::av_gettime();
}

bool TCustomFFmpeg::ReadTimeoutCallback(void* Sender)
{
    auto* job = static_cast<TCustomFFmpeg*>(Sender);
    if (job->FReadTimeout <= 0)
        return false;
    const int64_t lastRead = job->FLastRead;
    if (lastRead == INT64_MAX || LibraryClock() - lastRead <= int64_t(job->FReadTimeout) * 1000)
        return false;
    job->FInterruptReason = lastRead == 0 ? TInterruptReason::irCanceled : TInterruptReason::irTimeout;
    return true;
}

bool TCustomFFmpeg::BrokenCallback(void* Sender)
{
    const auto* job = static_cast<TCustomFFmpeg*>(Sender);
    if (!job->FBroken)
        return false;
    // Reads end at once; a write gets its grace.
    return WritingFor != job || SteadyMicroseconds() - job->FStopTime > WriteGrace;
}

TCustomFFmpeg::TWriteScope::TWriteScope(const TCustomFFmpeg& AJob) : FPrevious(std::exchange(WritingFor, &AJob)) {}

TCustomFFmpeg::TWriteScope::~TWriteScope()
{
    WritingFor = FPrevious;
}

void TCustomFFmpeg::ReportInterrupt()
{
    switch (FInterruptReason.exchange(TInterruptReason::irNone)) {
    case TInterruptReason::irTimeout:
        FFLogger().Log(this, TLogLevel::llInfo, "connecting/reading/writing timeout");
        break;
    case TInterruptReason::irCanceled:
        FFLogger().Log(this, TLogLevel::llInfo, "connecting/reading/writing canceled");
        break;
    case TInterruptReason::irNone: break;
    }
}

TCustomFFmpeg::TBlockingGuard::TBlockingGuard(TCustomFFmpeg& AJob, TInterruptProc AInterrupt)
    : FJob(AJob), FInterrupt(AInterrupt)
{
    FFInterruptCB().Add(CurrentThreadId(), &FJob, FInterrupt);
}

TCustomFFmpeg::TBlockingGuard::~TBlockingGuard()
{
    FJob.FLastRead = INT64_MAX;
    FFInterruptCB().Remove(CurrentThreadId(), &FJob, FInterrupt);
}

// ---- Post hooks -----------------------------------------------------------

void TCustomFFmpeg::SetHookBitsPixel(int AValue)
{
    FHooks.SetBitsPixel(AValue);
}
