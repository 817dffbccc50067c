// The conversion job: one set of input files turned into one set of output
// files, configured by transcoder option names and values.
//
// Threads. Options are set and files opened in the thread that owns the job
// (the main thread), before the job starts. A run executes on the job's
// worker thread (TConvertThread) or in the caller's thread. Stop, Pause,
// Resume and StopConversion may be called from any other thread; they only
// set the stop flag, open or close the pause gate, and wait. Events are
// called on the thread that runs the job; set them before the job starts.
//
// The job is split over several units: FFmpeg.cpp (lifecycle),
// FFmpegOptions.cpp (option vocabulary), FFmpegGeneric.cpp (library
// options, kept by LibraryOptions.h), FFmpegTargets.cpp (disc targets), FFmpegFiles.cpp (inputs,
// outputs and their streams), FFmpegPrepare.cpp (what a run does before its
// first packet, and the release of its stream state). Its option state is
// declared in JobOptions.h, its stream records in StreamRecords.h.
//
// Ownership. The job owns its input contexts, its output contexts (shared by
// the output entries of join mode) and the stream records of both; each
// input stream record and each output stream's shared part owns the codec
// slot of its stream. A run opens codecs in place and lists them in
// FEncoderList / FDecoderList until they are closed.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"
#include "FFTypes.h"
#include "JobOptions.h"
#include "FrameHook.h"
#include "JobHooks.h"
#include "StreamRecords.h"
#include "Threading.h"

class TCustomFFmpeg;

// ---------------------------------------------------------------------------
// Threads of a job
// ---------------------------------------------------------------------------

// The worker thread of a run. StartConvert hands it out not yet started; the
// caller starts it. It belongs to the job, which waits for it when destroyed.
class TConvertThread {
public:
    TConvertThread(TCustomFFmpeg& AOwner, TThreadPriority APriority);
    ~TConvertThread();
    TConvertThread(const TConvertThread&) = delete;
    TConvertThread& operator=(const TConvertThread&) = delete;

    // Runs the conversion; later calls do nothing.
    void Start();
    bool IsCurrentThread() const;

private:
    void Execute();

    TCustomFFmpeg& FOwner;
    TThreadPriority FPriority;
    std::once_flag FStarted;
    std::thread FThread;
};

// Delivers the end notification of a job that never ran, on a thread of its
// own, so that it reaches its handler the way a run's would. Owned by the job
// like TConvertThread.
class TDoTerminateThread {
public:
    explicit TDoTerminateThread(TCustomFFmpeg& AOwner);
    ~TDoTerminateThread();
    TDoTerminateThread(const TDoTerminateThread&) = delete;
    TDoTerminateThread& operator=(const TDoTerminateThread&) = delete;

    bool IsCurrentThread() const;

private:
    std::thread FThread;
};

// ---------------------------------------------------------------------------
// The job
// ---------------------------------------------------------------------------

// The library use comes first, so it is released after everything the job
// holds of the libraries (an unload asked for meanwhile waits for it).
class TCustomFFmpeg : private TLibraryUse {
    // The hooks and the preview; first, so that the events below name
    // parts of it that exist.
    TJobHooks FHooks{*this};

public:
    using TNotifyEvent = std::function<void(TCustomFFmpeg* Sender)>;

    // AMaxFiles (1 to 512, std::logic_error otherwise) limits the input and
    // the output files. Options need the encoder library set loaded.
    explicit TCustomFFmpeg(int AMaxFiles);
    // Stops a run and waits for it. A class that overrides Transcode must
    // stop the job in its own destructor, before its part is gone. A job is
    // never destroyed from its own threads (its run or its end handler).
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    // ---- Run control ------------------------------------------------------

    // A job runs once. Without a thread the run executes here and null is
    // returned; otherwise the worker thread is returned not yet started.
    // Returns null without running when the job already ran or is running,
    // and ends the job at once (OnTerminate, FatalException) when it has no
    // output or no input file.
    TConvertThread* StartConvert(bool AUseThread, TThreadPriority APriority = TThreadPriority::tpNormal);
    // Asks the run to end. With a worker thread and AWaitForStop, returns
    // once the run has ended; on the main thread the main-thread calls are
    // served meanwhile. A run in the caller's thread has its blocking I/O
    // cancelled.
    void Stop(bool AWaitForStop);
    // Hold and release the worker thread at its next pause gate; no effect
    // without a worker thread.
    void Pause();
    void Resume();
    // Ends the job whatever its state: stops a run; a job that never ran is
    // terminated (OnTerminate from a thread of its own). AWaitForStop waits
    // for either.
    void StopConversion(bool AWaitForStop);

    // ---- Options ----------------------------------------------------------

    // The single entry for named options. Throws FFmpegException (an
    // std::logic_error for a bad tag) with the option's message.
    void SetExtOption(const std::string& AName, const std::string& AValue);
    // A library option (codec, format or scaler); false with the reason in
    // LastOptionError when the libraries refuse it.
    bool SetGenericOption(const std::string& AName, const std::string& AValue);
    bool SetGenericOption(const std::string& AName, int AValue);
    // Whether the libraries have a generic option of this name at all.
    bool HasGenericOption(const std::string& AName) const;
    // The message of this job's last refused library option.
    const std::string& LastOptionError() const { return FLastOptionError; }
    // The text of a library option kept for a kind of context, empty when
    // none; the names accepted so far, in order, as kept.
    std::string LibraryOption(TLibraryOptionKind AKind, const std::string& AName) const;
    const std::vector<std::string>& LibraryOptionNames() const;
    // Applies the library options of the context's kind to a new codec or
    // format context (and its private data) where its option table has the
    // option with AFlags (AV_OPT_FLAG_*).
    void ApplyGenericOptions(void* AContext, int AFlags) const;
    // The format options, as options of the open call of an input.
    TDictionaryPtr InputFormatOptions() const;
    // Releases the library options and starts an empty set.
    void ResetGenericOptions();

    // Typed setters, each with the effect of the option named beside it.
    void SetForceFormat(const std::string& AValue);      // "f"
    void SetFrameRate(const std::string& AValue);        // "r"
    void SetFrameSize(const std::string& AValue);        // "s"
    void SetFrameAspectRatio(const std::string& AValue); // "aspect"
    void SetAudioCodec(const std::string& AValue);       // "acodec"
    void SetVideoCodec(const std::string& AValue);       // "vcodec"
    void SetSubtitleCodec(const std::string& AValue);    // "scodec"
    void SetDataCodec(const std::string& AValue);        // "dcodec"
    void SetAudioBitrate(int AValue);                    // "ab"
    void SetVideoBitrate(int AValue);                    // "vb"
    void SetAudioTag(const std::string& AValue);         // "atag"
    void SetVideoTag(const std::string& AValue);         // "vtag"
    void SetVideoFilters(const std::string& AValue);     // "vf"
    void SetMetadata(const std::string& AKey, const std::string& AValue);
    void SetStartTime(int64_t AValue);     // "ss", µs; AV_NOPTS_VALUE: not set
    void SetRecordingTime(int64_t AValue); // "t", µs; AV_NOPTS_VALUE: not set
    void SetProgramID(int AValue);         // "programid"; negative: not set
    void SetAudioSampleRate(int AValue);   // "ar"
    void SetAudioChannels(int AValue);     // "ac"
    void SetAudioVolume(int AValue);       // "vol"; negative: not set
    void SetVideoSyncMethod(int AValue);   // "vsync"
    void SetAudioSyncMethod(int AValue);   // "async"
    void SetMuxDelay(float AValue);        // "muxdelay", seconds; only when > 0
    void SetMuxPreload(float AValue);      // "muxpreload", seconds; only when > 0
    void SetVerbose(int AValue);           // "v"
    // The output duration expected, in µs; -1 unknown (progress reports).
    void SetTotalOutputDuration(int64_t AValue) { FOptions.FTotalOutputDuration = AValue; }
    // Bits per pixel of the bitmaps the video hooks see (8, 15, 16, 24, 32).
    void SetHookBitsPixel(int AValue);
    // ATarget "vcd", "svcd", "dvd", "dv" or "dv50"; ANorm "pal", "ntsc",
    // "film" or anything else for automatic; ADefaultNorm decides when the
    // automatic norm finds nothing.
    void ApplyTarget(const std::string& ATarget, const std::string& ANorm, const std::string& ADefaultNorm);
    void LoadPresetFile(const TPathFileName& AFileName); // "fpre"

    // ---- Files ------------------------------------------------------------

    // Each file takes the option state set since the previous file and
    // resets its per-file part. Inputs come before the outputs that depend
    // on their stream kinds.
    //
    // Opens and probes an input; false with the reason in LastErrMsg. Throws
    // FFmpegException for an unknown forced format and similar faults.
    bool OpenInputFile(const TPathFileName& AFileName);
    // Creates an output with its streams and opens its file; the number of
    // output files, or -1 with the reason in LastErrMsg (nothing of the
    // output is kept). AJoin with more than one input makes it the target of
    // every input in turn (join mode).
    int OpenOutputFile(const TPathFileName& AFileName, bool AJoin);
    // Completes join mode after its output was opened: one output entry per
    // input, all on the same output.
    void SetupJoinMode();

    // ---- Events -----------------------------------------------------------

    using TBeforeFindStreamInfoEvent = std::function<void(TCustomFFmpeg* Sender, AVFormatContext* AFormatContext)>;
    using TAudioHookEvent = TJobHooks::TAudioHookEvent;
    using TVideoHookEvent = TJobHooks::TVideoHookEvent;
    using TFrameHookEvent = TJobHooks::TFrameHookEvent;

    // Fired by OpenInputFile after the open and before the streams are
    // probed, in the opening thread.
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
    // Fired on the run's thread for decoded audio and pictures; a stream
    // copy refuses to start while they are set, since nothing is decoded.
    TAudioHookEvent& OnAudioHook = FHooks.OnAudioHook;
    TVideoHookEvent& OnInputVideoHook = FHooks.OnInputVideoHook;
    TVideoHookEvent& OnOutputVideoHook = FHooks.OnOutputVideoHook;
    TFrameHookEvent& OnInputFrameHook = FHooks.OnInputFrameHook;
    TFrameHookEvent& OnOutputFrameHook = FHooks.OnOutputFrameHook;

    // The preview modes, changed under the post-hook lock from any thread.
    void SetPostHooks(TPostHooks AValue) { FHooks.SetPostHooks(AValue); }
    TPostHooks PostHooks() const { return FHooks.PostHooks(); }

    // ---- Properties -------------------------------------------------------

    const TFFmpegOptions& Options() const { return FOptions; }
    int nb_input_files() const { return static_cast<int>(Finput_files.size()); }
    int nb_output_files() const { return static_cast<int>(Foutput_files.size()); }
    // The format context of an opened input; it stays the job's.
    AVFormatContext* InputContext(int AIndex) const { return Finput_files.at(AIndex).ctx.get(); }
    int MaxFiles() const { return FMaxFiles; }
    bool Converting() const { return FConverting; }
    bool Finished() const { return FFinished; }
    bool Terminated() const { return FTerminated; }
    bool FatalException() const { return FFatalException; }
    // The run was ended by a stop before it reached its end (or the job was
    // stopped before it ran).
    bool Stopped() const { return FBroken && !FFinished; }
    std::string FatalMessage() const;
    // The code and file of the failure that ended the run.
    TFailureCause FatalCause() const;
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    const TFailureCause& LastErrCause() const { return FLastErrCause; }
    int64_t TotalOutputDuration() const { return FOptions.FTotalOutputDuration; }
    bool JoinMode() const { return FJoinMode; }
    int ReadTimeout() const { return FReadTimeout; }
    // Milliseconds; 0 or less disables the time-out. Set before files open.
    void SetReadTimeout(int AValue) { FReadTimeout = AValue; }

    // Refused library options raise (true) or are dropped (false).
    bool HaltOnInvalidOption = true;
    int64_t ReportInterval = 500000;  // µs between progress reports
    int64_t& PreviewInterval = FHooks.PreviewInterval; // µs between preview pictures

    // Fired once at the end of every run and of every failed start.
    TNotifyEvent OnTerminate;

protected:
    TJobHooks& Hooks() { return FHooks; }

    // ---- The run ----------------------------------------------------------

    // A class that runs conversions supplies the main loop (Transcode) and
    // the video filter graph (ConfigureVideoFilters).
    //
    // PrepareTranscode, then the main loop of a run; throws on failure.
    // Sets FFinished when it reached the end without being stopped, and
    // calls ReleaseStreams however it ends.
    virtual void Transcode() = 0;
    // Builds the filter graph of a video stream with the stream's filter
    // chain (avfilter); 0 or a negative library error, with any further
    // reason in FLastErrMsg.
    virtual int ConfigureVideoFilters(TAVInputStream& AIst, TAVOutputStream& AOst) = 0;

    // Everything between the start of a run and its first packet: stream
    // table and mapping, codec parameters, encoders and decoders, input
    // times, metadata and chapters, headers, the mapping report. A failure
    // releases the run's stream state and is thrown on. On a thread other
    // than the main thread the stop flag aborts blocking calls from here
    // until ReleaseStreams.
    void PrepareTranscode();
    // Frees the run's stream state: open codecs, output stream records,
    // the stream table, the stop-flag interrupt. Safe to call more than once.
    void ReleaseStreams();

    // Adds a stream of the kind to output file AFileIndex with the current
    // option state (the new-stream options).
    void NewStream(AVMediaType AKind, int AFileIndex);

    // Watches the blocking library calls of one step on the calling thread:
    // registers AInterrupt for it while it lives. Call() times one call from
    // its start (FLastRead) and, once it returned, logs why the read
    // time-out interrupted it: the interrupt itself runs under the
    // registry's lock and must not wait for the logger.
    class TBlockingGuard {
    public:
        TBlockingGuard(TCustomFFmpeg& AJob, TInterruptProc AInterrupt);
        ~TBlockingGuard();
        TBlockingGuard(const TBlockingGuard&) = delete;
        TBlockingGuard& operator=(const TBlockingGuard&) = delete;

        template <class TCall> int Call(TCall ACall)
        {
            FJob.FLastRead = LibraryClock();
            const int result = ACall();
            FJob.FLastRead = INT64_MAX;
            FJob.ReportInterrupt();
            return result;
        }

    private:
        TCustomFFmpeg& FJob;
        TInterruptProc FInterrupt;
    };

    // The pause gate, passed before each packet: holds the worker thread
    // while the job is paused; returns at once once a stop was requested.
    void PauseGate();
    // Sleeps for AInterval inside a run: a stop request ends the sleep, a
    // pause extends it. False when the run is to stop.
    bool SleepInRun(std::chrono::microseconds AInterval);

    // Interrupt methods for the interrupt registry (sender: the job). The
    // read time-out aborts a blocking call that started at FLastRead and
    // runs longer than FReadTimeout; FLastRead 0 (a stop) aborts at once.
    static bool ReadTimeoutCallback(void* Sender);
    static bool BrokenCallback(void* Sender);

    // While it lives, the calling thread's blocking calls are writes of the
    // job's outputs: a stop lets them go on, so that what they carry reaches
    // the file and the file can still be finished, and cuts them only once
    // they have been at it for a while after the stop (an output that makes
    // no headway).
    class TWriteScope {
    public:
        explicit TWriteScope(const TCustomFFmpeg& AJob);
        ~TWriteScope();
        TWriteScope(const TWriteScope&) = delete;
        TWriteScope& operator=(const TWriteScope&) = delete;

    private:
        const TCustomFFmpeg* FPrevious;
    };
    // Called by Stop once the stop flag is set, on the caller's thread: ends
    // the run's own waits (stages waiting for each other) at once.
    virtual void InterruptRun() {}

    // The library's microsecond clock (wall time).
    static int64_t LibraryClock();

    // ---- File setup -------------------------------------------------------

    // Looks a codec up by name among encoders or decoders of the kind; null
    // for no name. Raises FFmpegFailure for an unknown name, a codec of
    // another kind, or an experimental codec while AStrict is above the
    // experimental level.
    const AVCodec* FindCodec(const std::string& AName, AVMediaType AKind, bool AEncoder, int AStrict);
    // Which kinds of stream the opened inputs have; with AJoin, kinds that
    // every input has.
    TInputKinds CheckInputs(bool AJoin) const;
    // The new-stream routines: add a stream to output AFileIndex (context
    // AContext) from the option state and reset its part of it. Throw
    // FFmpegException.
    void NewVideoStream(AVFormatContext* AContext, int AFileIndex);
    void NewAudioStream(AVFormatContext* AContext, int AFileIndex);
    void NewSubtitleStream(AVFormatContext* AContext, int AFileIndex);
    void NewDataStream(AVFormatContext* AContext, int AFileIndex);
    // A copy of the inputs' cover art, for containers that keep one.
    void NewCoverArtStream(AVFormatContext* AContext, int AFileIndex);

    // ---- Format choice ----------------------------------------------------

    // Replace a format or rate that AEncoder lists but does not include the
    // asked one with the one it prefers (nearest rate), with a warning.
    void ChooseSampleFormat(AVCodecContext* ACodec, const AVCodec* AEncoder);
    void ChooseSampleRate(AVCodecContext* ACodec, const AVCodec* AEncoder);
    void ChoosePixelFormat(AVCodecContext* ACodec, const AVCodec* AEncoder);

    // ---- Files ------------------------------------------------------------

    const int FMaxFiles;
    std::vector<TAVInputFile> Finput_files;
    std::vector<std::unique_ptr<TAVInputStream>> Finput_streams;
    // Per input stream: the decoder asked for by name, else the default
    // decoder of the stream's codec, or none.
    std::vector<const AVCodec*> Finput_codecs;
    // Per input file: added to its packet times (µs).
    std::vector<int64_t> Finput_files_ts_offset;
    std::vector<TSharedOutputContext> Foutput_files;
    // Per output file entry, in creation order.
    std::vector<std::vector<std::unique_ptr<TAVOutputStream>>> Foutput_streams_for_file;
    // The option state the vocabulary writes, consumed by each file opened.
    TFFmpegOptions FOptions;
    // The libraries' own options accepted so far.
    std::unique_ptr<TLibraryOptions> FLibraryOptions;
    bool FJoinMode = false;
    bool FEnableFilter = false; // some output was opened with a video filter chain

    // ---- Run state --------------------------------------------------------

    // Codecs opened by the run and not yet closed, newest first; changed
    // under CodecListLock().
    std::list<TCodecItem> FEncoderList;
    std::list<TCodecItem> FDecoderList;
    // Every output stream of every output entry in order; in join mode one
    // group of FGroupSize streams per input file.
    std::vector<TAVOutputStream*> FStreamTable;
    int FGroupSize = 0;
    int64_t Fextra_size = 0; // bytes of the encoders' global headers

    std::atomic<bool> FConverting{false};
    std::atomic<bool> FBroken{false};
    std::atomic<int64_t> FStopTime{0}; // steady clock, µs: when the stop came
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFatalException{false};
    int FReadTimeout = 10000;                  // ms
    std::atomic<int64_t> FLastRead{INT64_MAX}; // µs; INT64_MAX: no blocking call
    // Why the read time-out interrupted the last blocking call, until logged.
    enum class TInterruptReason { irNone, irTimeout, irCanceled };
    std::atomic<TInterruptReason> FInterruptReason{TInterruptReason::irNone};
    std::string FLastErrMsg;
    TFailureCause FLastErrCause;
    std::string FLastOptionError;

    // How a public call ends on a failure the engine raised inside it: with
    // AFailure as its result, the message in AMessage and the cause in
    // ACause (when given). Other faults pass.
    template <class TResult, class TBody>
    static TResult Reported(TResult AFailure, std::string& AMessage, TFailureCause* ACause, TBody ABody)
    {
        try {
            return ABody();
        } catch (const FFmpegFailure& e) {
            AMessage = e.what();
            if (ACause)
                *ACause = e.Cause();
            return AFailure;
        }
    }

private:
    friend class TConvertThread;
    friend class TDoTerminateThread;
    struct TOptionTable; // the option vocabulary, in FFmpegOptions.cpp

    void ResetOptions();
    void ExecuteConversion();
    void NotifyTerminated();
    // True on the job's worker or terminate runner.
    bool OnOwnThread() const;
    // Until the worker and the terminate runner have ended, serving the
    // main-thread calls meanwhile.
    void WaitForThreads();
    void ReleaseJob();
    void ReleaseOutputFiles();
    // Records a failure of a run or a start: logged, FatalException set.
    void RecordFatal(const std::string& AMessage, TFailureCause ACause = {});
    template <class TStep> void RunGuarded(TStep AStep);
    void CloseCodecs(std::list<TCodecItem>& AList);
    void ReportInterrupt();

    // File setup; failures a caller sees as a result raise FFmpegFailure.
    void OpenInput(const TPathFileName& AFileName);
    // The steps of opening an input, in order. The per-file options they
    // take are consumed by the step that takes them.
    using TForcedDecoders = std::array<const AVCodec*, 3>; // video, audio, subtitle
    const AVInputFormat* TakeInputFormat();
    TDictionaryPtr InputOpenOptions() const;
    TForcedDecoders ForcedDecoders();
    static void ForceDecoders(AVFormatContext& AContext, const TForcedDecoders& AForced);
    void SelectProgram(AVFormatContext& AContext);
    void FindStreamInfo(AVFormatContext& AContext, TBlockingGuard& AGuard, const TPathFileName& AFileName);
    // The start asked for, in the file's time (µs): where it was sought to.
    int64_t SeekToStart(AVFormatContext& AContext, TBlockingGuard& AGuard, const TPathFileName& AFileName);
    // The opened file with its stream records joins the inputs; AStart is
    // where it was sought to (µs).
    void AddInputFile(TInputContextPtr AContext, const std::string& AUrl, int64_t AStart);
    std::unique_ptr<TAVInputStream> NewInputStream(AVStream& AStream, int AFileIndex, const AVCodec* ADecoder);
    void OpenOutput(const TPathFileName& AFileName, bool AJoin);
    // The steps of opening an output, in order.
    TSharedOutputContext NewOutputContext(const TPathFileName& AFileName, const std::string& AUrl);
    // The streams the option state and the inputs' kinds ask for.
    void AddOutputStreams(AVFormatContext& AContext, int AFileIndex, bool AJoin);
    void OpenOutputTarget(AVFormatContext& AContext, const TPathFileName& AFileName, const std::string& AUrl);
    void ApplyMuxerOptions(AVFormatContext& AContext) const;
    // The per-file options an output consumes.
    void ResetOutputOptions();
    void ResetInputOptions();
    TAVOutputStream& NewOutputStream(int AFileIndex, AVStream* AStream);
    const AVCodec* OutputEncoder(AVFormatContext* AContext, AVMediaType AKind, std::string& ACodecName,
                                 AVCodecID& AId);
    TAVOutputShared& AddOutputStream(AVFormatContext* AContext, int AFileIndex, AVMediaType AKind,
                                     const AVCodec* AEncoder, std::string& ACodecName,
                                     TBitstreamFilterChain& AFilters, uint32_t ATag);
    int Strictness(AVMediaType AKind) const;
    void ParseForcedKeyFrames(const std::string& AText, TAVOutputShared& AOst);

    // Preparation
    void BuildStreamTable();
    void MapStreams();
    // The source and sync stream (indexes in Finput_streams) of an output
    // stream: as its explicit map names them, or the first qualifying source
    // of its kind, which paces itself.
    std::pair<int, int> MappedSource(size_t ATableIndex);
    std::pair<int, int> FindSource(const TAVOutputStream& AOst,
                                   const std::function<bool(const TAVInputStream&)>& AQualifies);
    void SetupOutputCodecs();
    void SetupStreamCopy(TAVOutputStream& AOst, TAVInputStream& AIst);
    // The shared encoder of a stream, set up from its first source.
    void SetupEncoding(TAVOutputStream& AOst, TAVInputStream& AIst, int ATableIndex);
    void SetupAudioEncoder(TAVOutputShared& AOut, const AVCodecContext& ASource);
    void SetupVideoEncoder(TAVOutputStream& AOst, TAVInputStream& AIst);
    // The stream's frame rate, its encoder's time base and how pictures
    // become ticks.
    void SetupVideoRate(TAVOutputShared& AOut, const TAVInputStream& AIst, AVFormatContext& AOutput);
    // What one output stream needs to turn its own source's frames into the
    // encoder's format.
    void SetupConversion(TAVOutputStream& AOst, TAVInputStream& AIst);
    void OpenPassLogFile(TAVOutputShared& AOst, int ATableIndex);
    void OpenEncoders();
    void OpenDecoders();
    void OpenDecoder(TAVInputStream& AIst, int AIndex);
    void InitInputTimestamps();
    void ApplyMetadataMaps();
    void CopyChapters(int AInFile, int AOutFile);
    void AutoCopyChapters();
    // Gives each output stream's bitstream filters its parameters.
    void InitBitstreamFilters();
    void WriteHeaders();
    void ReportStreamMapping();
    [[noreturn]] void FailWithReport(const std::string& AMessage, TFailureCause ACause = {});
    void DumpOutputFile(int AIndex);
    // Streams of the table the run treats as its own (join mode: the first
    // group, whose encoders every group shares).
    int OwnStreamCount() const;

    void SelectCodec(AVMediaType AKind, const std::string& AValue);
    bool SetGenericOrRaise(const std::string& AName, const std::string& AValue);
    void StoreGenericOption(const std::string& AName, const std::string& AValue);
    // Handlers of the option vocabulary with more to do than set a field.
    void OptMap(const std::string& AValue);
    void OptMapMetadata(const std::string& AValue);
    void OptMapChapters(const std::string& AValue);
    void OptTimeScale(const std::string& AValue);
    void OptMetadata(const std::string& AValue);
    void OptTarget(const std::string& AValue);
    void OptBitRate(const std::string& AName, const std::string& AValue);
    void OptPixelFormat(const std::string& AValue);
    void OptSampleFormat(const std::string& AValue);
    void OptQScale(const std::string& AValue);
    void OptPass(const std::string& AValue);
    void OptPassLogFile(const std::string& AValue);
    void OptVStats(const std::string& AValue);
    void OptFrameHook(const std::string& AValue);
    void OptMatrix(std::optional<TQuantMatrix>& AMatrix, const std::string& AValue);
    void OptTop(const std::string& AValue);
    void OptStreamId(const std::string& AName, const std::string& AValue);
    void OptTag(uint32_t& ATag, const std::string& AValue);
    void OptBitstreamFilter(const std::string& AName, const std::string& AValue);
    void OptNewStream(AVMediaType AKind);
    void OptThreads(const std::string& AValue);

    // Pause gate
    std::mutex FGateLock;
    std::condition_variable FGateCond;
    bool FPaused = false;

    // Start and termination decisions
    mutable std::mutex FStateLock;
    std::string FFatalMessage;
    TFailureCause FFatalCause;
    TEvent FStopEvent{true};
    TEvent FTermEvent{true};
    std::atomic<TConvertThread*> FThread{nullptr};
    // Threads are destroyed (joined) before the state they use.
    std::unique_ptr<TConvertThread> FWorker;
    std::unique_ptr<TDoTerminateThread> FTermRunner;
};

// A task of the encoder component: a job that converts. Its run is spread
// over FFmpegTranscode.cpp (the main loop: reading, packet times, limits,
// decoding, stream copy, the end), FFmpegEncode.cpp (encoders and the
// packets they write), FFmpegAudio.cpp (the audio path), FFmpegVideo.cpp
// (the video and subtitle paths with their hooks) and FFmpegProgress.cpp
// (progress reports). The run's thread reads, decodes, filters and calls the
// hooks; unless the run keeps to one thread (Pipelined), each encoder and
// the writing of the files run on threads of their own (TRunPipeline), and
// the stream records say which thread owns what.
struct TRunState;

class TFFmpeg : public TCustomFFmpeg {
public:
    explicit TFFmpeg(int AMaxFiles);
    ~TFFmpeg() override;

    using TProgressEvent = std::function<void(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS,
                                              float AQuality, float ABitRate, int64_t ACurrentSize,
                                              int64_t ACurrentDuration, int64_t ATotalDuration)>;
    using TPreviewBitmapEvent = TJobHooks::TPreviewBitmapEvent;

    // Fired on the run's thread at most every ReportInterval, and once at
    // the end with file index -1.
    TProgressEvent OnProgress;
    // Fired on the run's thread with the preview picture (phBitmap).
    TPreviewBitmapEvent& OnPreviewBitmap = Hooks().OnPreviewBitmap;

    // µs of input the run has read over the streams its outputs take (cover
    // art aside), from the earliest start to the furthest end reached; -1
    // before anything was read. Kept after the run for its end handler: an
    // output is complete when it is this long, whatever the header said.
    int64_t InputRead() const { return FInputRead; }

protected:
    void Transcode() override;
    int ConfigureVideoFilters(TAVInputStream& AIst, TAVOutputStream& AOst) override;
    void InterruptRun() override;

private:
    // ---- Main loop (FFmpegTranscode.cpp)
    void InitRun();
    // One packet read from the input whose turn it is and handed to its
    // stream; false once the run has read all it is to read.
    bool ReadNextPacket();
    // The end of input AFile: false when the run ends with it.
    bool InputEnded(int AFile);
    // A packet read goes to its stream when the run takes that stream.
    void DispatchPacket(const TAVInputFile& AInput, AVPacket& APacket);
    // The input file to read next, or -1.
    int ChooseInput();
    bool ReachedFileSize() const;
    void CorrectTimestamps(TAVInputStream& AIst, AVPacket& APacket);
    bool PastRecordingTime(TAVInputStream& AIst, const AVPacket& APacket);
    // One packet of an input stream, or its end (null): 0, or the
    // decoder's error when it refused the packet.
    int ProcessPacket(TAVInputStream& AIst, int AIndex, AVPacket* APacket);
    int DecodeSubtitle(TAVInputStream& AIst, int AIndex, AVPacket& APacket);
    void AdvanceWithoutDecoding(TAVInputStream& AIst, const AVPacket& APacket);
    void TimeDecodedFrame(TAVInputStream& AIst, const AVFrame& AFrame);
    void EmulateRate(const TAVInputStream& AIst, int64_t APts);
    // A decoded frame with its time goes through the hooks to the output
    // streams that take its stream.
    void ProcessFrame(TAVInputStream& AIst, int AIndex, AVFrame& AFrame, const TPictureTime& ATime);
    void CopyPacket(TAVOutputStream& AOst, TAVInputStream& AIst, const AVPacket& APacket);
    // What the stream's filter chain, sample queue and encoder still hold.
    void DrainOutput(TAVOutputStream& AOst);
    // Join mode: the end of input AFile; false when it was the last one.
    bool SwitchJoinedInput(int AFile);
    // µs: the end of what the stream has written or handed its encoder.
    int64_t StreamEnd(const TAVOutputStream& AOst) const;
    void FinishRun();
    // What the decoders, encoders and stages still hold goes into the files;
    // after a stop it is dropped instead.
    void DrainRun();
    // Every output's trailer, even after one failed; the first failure is
    // raised.
    void WriteTrailers();
    // The output streams a step looks at: the whole table, or in join mode
    // the group of the input being joined.
    std::pair<size_t, size_t> ActiveStreams() const;

    // ---- Encoders and writing (FFmpegEncode.cpp)
    // Encoders and writing get threads of their own unless the run is to
    // keep to one thread ("threads" 1) or needs each packet's size as soon
    // as it is made (video statistics, the output size limit); a run that
    // encodes one sound stream alone stays on one thread as well.
    bool Pipelined() const;
    void StartStages();
    // The stages end before the streams they use are released.
    void EndRun();
    // Sends a frame (null: the end) and writes every packet it gives; the
    // bytes of the last packet, 0 when none came or the encoder has a
    // thread of its own.
    void EncodeFrame(TAVOutputStream& AOst, AVFrame* AFrame);
    // The same on the thread that runs the encoder, with its own packet.
    void SendToEncoder(TAVOutputShared& AOut, AVFrame* AFrame, AVPacket& AScratch);
    void NoteQuality(TAVOutputShared& AOut, const AVPacket& APacket);
    // Through the stream's bitstream filters into its output file, by way
    // of the writer stage when there is one.
    void WritePacket(TAVOutputShared& AOut, AVPacket& APacket);
    void WriteToFile(size_t ASlot, AVPacket& APacket);
    void NoteOutputSize();
    // Through the bitstream filters from AFilter on, then into the file.
    void WriteFiltered(AVFormatContext* AFile, TAVOutputShared& AOut, size_t AFilter, AVPacket& APacket);
    // A bitstream filter's failure: raised with "exit on error", else logged.
    void ReportFilterFailure(const TAVOutputShared& AOut, const AVBSFContext& AFilter, int AStream, int AError);

    // ---- Audio (FFmpegAudio.cpp)
    // The audio hook and the volume, on the frame in place.
    void PrepareAudioFrame(AVFrame& AFrame, int64_t APts);
    void DoAudioOut(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame& AFrame);
    // Where the stream's path hands its encoder frames.
    TAudioOutputPath::TFrameSink AudioSink(TAVOutputStream& AOst);

    // ---- Video and subtitles (FFmpegVideo.cpp)
    // A decoded picture goes on to ProcessFrame, through the deinterlacer
    // when one is asked for; no picture drains the deinterlacer.
    void DeinterlaceFrame(TAVInputStream& AIst, int AIndex, AVFrame* AFrame);
    void PreprocessVideoFrame(TAVInputStream& AIst, AVFrame& AFrame, int64_t APts);
    // Through the stream's filter chain (rebuilt when the source's picture
    // changes) into the sync; no picture (AFrame null) ends the stream: the
    // chain is drained and the last picture shown until its end.
    void FilterVideoFrame(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame* AFrame,
                          const TPictureTime& ATime);
    void BuildVideoChain(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame& AFrame,
                         const TPictureTime& ATime, const TPictureSink& ASink);
    // Where the stream's path hands its pictures: the stream's picture
    // limit, the run's drop and repeat counts, and ShowPicture.
    TPictureSink PictureSink(TAVOutputStream& AOst, const TAVInputStream& AIst);
    // One picture for the encoder's tick: forced key frames, field order and
    // quality, the output hooks and the preview, then the encoder.
    void ShowPicture(TAVOutputStream& AOst, const TAVInputStream& AIst, AVFrame& APicture);
    // The display aspect the stream is to have: the one asked for, else
    // the source's as the chain delivers it (or, before the chain is built,
    // of the upright source picture).
    void SetOutputAspect(TAVOutputStream& AOst, const TAVInputStream& AIst);
    // One line per encoded picture, as its packet leaves the encoder.
    void WriteVideoStats(TAVOutputShared& AOut, const AVPacket& APacket);
    void EncodeSubtitle(TAVOutputStream& AOst, TAVInputStream& AIst, AVSubtitle& ASubtitle, int64_t APts);

    // ---- Progress (FFmpegProgress.cpp)
    void ReportProgress(bool ALast);
    // What the progress line says of the output streams.
    struct TStreamsProgress {
        std::string Line;
        int FrameNumber = -1; // of the first video stream
        int Fps = -1;
        float Quality = -1; // of the last stream looked at
        int64_t Time = 0;   // µs: the least written of the streams
    };
    // False before the first video stream's first picture: no report yet.
    bool DescribeStreams(bool ALast, TStreamsProgress& AProgress);
    // The sizes of what was written, at the end of the run.
    void LogOutputSummary(int64_t ATotalSize);
    void NoteInputRead();

    // The counters and scratch objects of the run under way (RunState.h);
    // none before the first run.
    std::unique_ptr<TRunState> FRun;
    // Guards FRun and its pipeline for a stop coming from another thread.
    std::mutex FStagesLock;
    std::atomic<int64_t> FInputRead{-1};
};

// The process-wide lock of every job's codec lists.
std::mutex& CodecListLock();
