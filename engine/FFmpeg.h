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
// FFmpegOptions.cpp (option vocabulary), FFmpegGeneric.cpp (library option
// storage), FFmpegTargets.cpp (disc targets). File setup and the transcode
// pipeline add their own units.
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
#include "FrameHook.h"
#include "Threading.h"

class TCustomFFmpeg;

// ---------------------------------------------------------------------------
// Option records
// ---------------------------------------------------------------------------

// An explicit stream map: the source stream and the stream that paces it.
struct TAVStreamMap {
    int file_index = 0;
    int stream_index = 0;
    int sync_file_index = 0;
    int sync_stream_index = 0;
};

// One side of a metadata map; type_ is 'g' global, 's' stream, 'c' chapter
// or 'p' program.
struct TAVMetaDataMap {
    int file_idx = 0;
    char type_ = 'g';
    int index = 0;
};

// A metadata map: first the output side, then the input side.
using TAVMetaDataMapPair = std::pair<TAVMetaDataMap, TAVMetaDataMap>;

struct TAVChapterMap {
    int in_file = 0;
    int out_file = 0;
};

// A bitstream filter waiting for its stream. Args is the text after the
// filter's name and "=", applied when the filter is initialised for the
// stream's parameters.
struct TBitstreamFilter {
    TBSFContextPtr Context;
    std::string Args;
};
using TBitstreamFilterChain = std::vector<TBitstreamFilter>;

using TQuantMatrix = std::array<uint16_t, 64>;

// Media types as indexes of Fmax_frames.
inline constexpr int MaxFramesVideo = 0;
inline constexpr int MaxFramesAudio = 1;
inline constexpr int MaxFramesData = 2;
inline constexpr int MaxFramesSubtitle = 3;

// The option state of a job with its defaults. The options of the engine's
// vocabulary write these fields; opening a file consumes and resets the
// per-file ones.
struct TFFmpegOptions {
    // Container and picture
    std::string Flast_asked_format;
    int Fframe_width = 0;
    int Fframe_height = 0;
    float Fframe_aspect_ratio = 0;
    AVPixelFormat Fframe_pix_fmt = AV_PIX_FMT_NONE;
    int Fframe_bits_per_raw_sample = 0;
    AVRational Fframe_rate{0, 0};
    std::array<int, 4> Fmax_frames{INT_MAX, INT_MAX, INT_MAX, INT_MAX};

    // Video
    float Fvideo_qscale = 0;
    std::optional<TQuantMatrix> Fintra_matrix;
    std::optional<TQuantMatrix> Finter_matrix;
    std::string Fvideo_rc_override_string;
    bool Fvideo_disable = false;
    int Fvideo_discard = 0;
    std::string Fvideo_codec_name;
    uint32_t Fvideo_codec_tag = 0;
    std::string Fvideo_language;
    bool Fsame_quality = false;
    bool Fdo_deinterlace = false;
    int Ftop_field_first = -1;
    int Fme_threshold = 0;
    int Fintra_dc_precision = 8;
    bool Fintra_only = false;
    std::string Fvfilters;
    bool Fqp_hist = false;
    bool Fforce_fps = false;
    std::string Fforced_key_frames;
    int Fvideo_channel = 0;
    std::string Fvideo_standard;
    bool Fusing_vhook = false;

    // Audio
    int Faudio_sample_rate = 0;
    float Faudio_qscale = -99999; // no quality scale
    bool Faudio_disable = false;
    int Faudio_channels = 0;
    std::string Faudio_codec_name;
    uint32_t Faudio_codec_tag = 0;
    std::string Faudio_language;
    AVSampleFormat Faudio_sample_fmt = AV_SAMPLE_FMT_NONE;
    int Faudio_volume = 256; // unchanged

    // Subtitles and data
    bool Fsubtitle_disable = false;
    std::string Fsubtitle_codec_name;
    std::string Fsubtitle_language;
    uint32_t Fsubtitle_codec_tag = 0;
    std::string Fdata_codec_name;

    // Stream copy, one flag per kind
    int Fvideo_stream_copy = 0;
    int Faudio_stream_copy = 0;
    int Fsubtitle_stream_copy = 0;
    int Fdata_stream_copy = 0;

    // Bitstream filters handed to the next stream of each kind
    TBitstreamFilterChain Fvideo_bitstream_filters;
    TBitstreamFilterChain Faudio_bitstream_filters;
    TBitstreamFilterChain Fsubtitle_bitstream_filters;

    // Timing and muxing
    float Fmux_preload = 0.5f;   // seconds
    float Fmux_max_delay = 0.7f; // seconds
    int64_t Frecording_time = INT64_MAX; // µs, no limit
    int64_t Fstart_time = 0;             // µs
    int64_t Finput_ts_offset = 0;        // µs
    int64_t Frecording_timestamp = 0;    // seconds since 1970
    int64_t Flimit_filesize = 0;         // bytes, 0 = none
    int64_t FTotalOutputDuration = -1;   // µs, -1 = unknown
    int Fvideo_sync_method = -1;         // automatic
    int Faudio_sync_method = 0;
    float Faudio_drift_threshold = 0.1f; // seconds
    float Fdts_delta_threshold = 10;     // seconds
    bool Fcopy_ts = false;
    bool Fcopy_tb = false;
    bool Fopt_shortest = false;
    bool Finput_sync = false;
    bool Frate_emu = false;
    bool Floop_input = false;
    int Floop_output = -1;
    int Fopt_programid = 0;
    int Fcopy_initial_nonkeyframes = 0;

    // Metadata
    TDictionaryPtr Fmetadata;
    int Fmetadata_global_autocopy = 1;
    int Fmetadata_streams_autocopy = 1;
    int Fmetadata_chapters_autocopy = 1;

    // Maps; they persist until the job is released
    std::vector<TAVStreamMap> Fstream_maps;
    std::vector<TAVMetaDataMapPair> Fmeta_data_maps;
    std::vector<TAVChapterMap> Fchapter_maps;
    std::vector<int> Fstreamid_map; // by output stream index
    // Per input file (by the index it will have), per stream.
    std::vector<std::vector<double>> Finput_files_ts_scale;

    // Encoding passes, statistics, diagnostics
    int Fdo_pass = 0;
    std::string Fpass_logfilename_prefix;
    bool Fdo_psnr = false;
    std::string Fvstats_filename;
    bool Fdo_hex_dump = false;
    bool Fdo_pkt_dump = false;
    bool Fexit_on_error = false;
    int Fverbose = 1;
    int Fthread_count = 1;
};

// ---------------------------------------------------------------------------
// Generic option storage
// ---------------------------------------------------------------------------

// The libraries' own options (codec, format and scaler options) accepted so
// far, in order, with objects holding their values for checks and read-back.
struct TFFOptions {
    std::vector<std::string> opt_names;
    std::vector<std::string> opt_values;
    // One codec option set per media type: video, audio, data, subtitle,
    // attachment.
    std::array<TCodecContextPtr, AVMEDIA_TYPE_NB> avcodec_opts;
    TFormatContextPtr avformat_opts;
    TSwsContextPtr sws_opts;
    // Private options of formats and of video, audio and subtitle codecs.
    TDictionaryPtr format_opts;
    TDictionaryPtr video_opts;
    TDictionaryPtr audio_opts;
    TDictionaryPtr sub_opts;

    // Needs the codec, format and scaler libraries.
    TFFOptions();
};

// av_dict_set on an owned dictionary; the library's result.
int DictSet(TDictionaryPtr& ADict, const std::string& AKey, const std::string& AValue, int AFlags);

// The message of the last library option that was refused, shared by all
// jobs of the process.
std::string LastOptionError();

// ---------------------------------------------------------------------------
// Per-run records
// ---------------------------------------------------------------------------

struct TAVInputFile {
    TInputContextPtr ctx;
    int eof_reached = 0;
    int ist_index = 0; // index of the file's first stream among all input streams
    int buffer_size = 0;
    int nb_streams = 0;
};

// One output file. In join mode several entries share one context.
using TSharedOutputContext = std::shared_ptr<AVFormatContext>;

// ---------------------------------------------------------------------------
// Threads of a job
// ---------------------------------------------------------------------------

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The worker thread of a run. StartConvert hands it out not yet started; the
// caller starts it. It belongs to the job, which waits for it when destroyed.
class TConvertThread {
public:
    ~TConvertThread();
    TConvertThread(const TConvertThread&) = delete;
    TConvertThread& operator=(const TConvertThread&) = delete;

    // Runs the conversion; later calls do nothing.
    void Start();
    bool IsCurrentThread() const;

private:
    friend class TCustomFFmpeg;
    TConvertThread(TCustomFFmpeg& AOwner, TThreadPriority APriority);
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

private:
    std::thread FThread;
};

// ---------------------------------------------------------------------------
// The job
// ---------------------------------------------------------------------------

class TCustomFFmpeg : protected TFFmpegOptions {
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
    // Applies every accepted library option, in order, to a new codec or
    // format context (and its private data) where its option table has the
    // option with AFlags (AV_OPT_FLAG_*).
    void ApplyGenericOptions(void* AContext, int AFlags) const;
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
    // ATarget "vcd", "svcd", "dvd", "dv" or "dv50"; ANorm "pal", "ntsc",
    // "film" or anything else for automatic; ADefaultNorm decides when the
    // automatic norm finds nothing.
    void ApplyTarget(const std::string& ATarget, const std::string& ANorm, const std::string& ADefaultNorm);
    void LoadPresetFile(const TPathFileName& AFileName); // "fpre"

    // ---- Properties -------------------------------------------------------

    const TFFmpegOptions& Options() const { return *this; }
    int nb_input_files() const { return static_cast<int>(Finput_files.size()); }
    int nb_output_files() const { return static_cast<int>(Foutput_files.size()); }
    int MaxFiles() const { return FMaxFiles; }
    bool Converting() const { return FConverting; }
    bool Finished() const { return FFinished; }
    bool Terminated() const { return FTerminated; }
    bool FatalException() const { return FFatalException; }
    std::string FatalMessage() const;
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    int64_t TotalOutputDuration() const { return FTotalOutputDuration; }
    int ReadTimeout() const { return FReadTimeout; }
    // Milliseconds; 0 or less disables the time-out. Set before files open.
    void SetReadTimeout(int AValue) { FReadTimeout = AValue; }

    // Refused library options raise (true) or are dropped (false).
    bool HaltOnInvalidOption = true;
    int64_t ReportInterval = 500000;  // µs between progress reports
    int64_t PreviewInterval = 100000; // µs between preview pictures

    // Fired once at the end of every run and of every failed start.
    TNotifyEvent OnTerminate;

protected:
    // ---- The run ----------------------------------------------------------

    // Preparation and main loop of a run; throws on failure. Sets
    // FFinished when it reached the end without being stopped.
    virtual void Transcode() = 0;
    // Adds a stream of the kind to output file AFileIndex with the current
    // option state; part of file setup.
    virtual void NewStream(AVMediaType AKind, int AFileIndex) = 0;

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

    // The library's microsecond clock (wall time).
    static int64_t LibraryClock();

    // ---- Files ------------------------------------------------------------

    const int FMaxFiles;
    std::vector<TAVInputFile> Finput_files;
    std::vector<TSharedOutputContext> Foutput_files;
    std::unique_ptr<TFFOptions> FOptions;

    // ---- Hooks ------------------------------------------------------------

    TFormatConverter FInputVideoHook;
    TPostHookContext FOutputVideoHook;
    TFrameHookChain FFrameHooks;

    // ---- Run state --------------------------------------------------------

    // Codecs opened by the run and not yet closed, newest first; changed
    // under CodecListLock().
    std::list<AVCodecContext*> FEncoderList;
    std::list<AVCodecContext*> FDecoderList;
    std::vector<uint8_t> Fbit_buffer;
    int Fbit_buffer_size = 262144;

    std::atomic<bool> FConverting{false};
    std::atomic<bool> FBroken{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFatalException{false};
    int FReadTimeout = 10000;                  // ms
    std::atomic<int64_t> FLastRead{INT64_MAX}; // µs; INT64_MAX: no blocking call
    std::string FLastErrMsg;

private:
    friend class TConvertThread;
    friend class TDoTerminateThread;
    struct TOptionTable; // the option vocabulary, in FFmpegOptions.cpp

    void ResetOptions();
    void ExecuteConversion();
    void NotifyTerminated();
    void ReleaseJob();
    void ReleaseOutputFiles();
    // Records a failure of a run or a start: logged, FatalException set.
    void RecordFatal(const std::string& AMessage);
    template <class TStep> void RunGuarded(TStep AStep);
    void CloseCodecs(std::list<AVCodecContext*>& AList);

    void SelectCodec(AVMediaType AKind, const std::string& AValue);
    bool SetGenericOrRaise(const std::string& AName, const std::string& AValue);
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
    TEvent FStopEvent{true};
    TEvent FTermEvent{true};
    std::atomic<TConvertThread*> FThread{nullptr};
    // Threads are destroyed (joined) before the state they use.
    std::unique_ptr<TConvertThread> FWorker;
    std::unique_ptr<TDoTerminateThread> FTermRunner;
};

// A task of the encoder component.
class TFFmpeg : public TCustomFFmpeg {
public:
    using TCustomFFmpeg::TCustomFFmpeg;
};

// The process-wide lock of every job's codec lists.
std::mutex& CodecListLock();
