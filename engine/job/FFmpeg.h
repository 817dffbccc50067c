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
// storage), FFmpegTargets.cpp (disc targets), FFmpegFiles.cpp (inputs,
// outputs and their streams), FFmpegPrepare.cpp (what a run does before its
// first packet, and the release of its stream state).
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
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AudioConvert.h"
#include "FFLoad.h"
#include "FFOwners.h"
#include "FFTypes.h"
#include "RunPipeline.h"
#include "FrameHook.h"
#include "Threading.h"
#include "VideoFilterChain.h"
#include "VideoSync.h"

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

    // Channel layout (mask) of the audio stream of the input opened last;
    // 0 when unknown or not a plain mask.
    uint64_t Fchannel_layout = 0;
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

// ---------------------------------------------------------------------------
// Per-run records
// ---------------------------------------------------------------------------

// The library streams carry only codec parameters; every input stream record
// and every output stream's shared part owns the codec slot that stands for
// its codec.

struct TAVInputFile {
    TInputContextPtr ctx;
    int eof_reached = 0;
    int ist_index = 0; // index of the file's first stream among all input streams
    int buffer_size = 0;
    int nb_streams = 0; // streams known when opened; later ones are dropped
};

// One stream of an input file; Finput_streams holds them file by file.
struct TAVInputStream {
    int file_index = 0;
    AVStream* st = nullptr;
    // The decoder, filled from the stream when the file is opened; opened by
    // a run that decodes the stream.
    TCodecSlot codec;
    int discard = 1; // until an output stream takes this one as its source
    int decoding_needed = 0;
    int frame_number = 0;
    int64_t start = 0;    // library clock at the start of the run (rate emulation)
    int64_t next_pts = 0; // µs; AV_NOPTS_VALUE until the first packet
    int64_t pts = 0;      // µs
    int is_start = 0;
    int showed_multi_packet_warning = 0;
    int is_past_recording_time = 0;
    int decoder_flushed = 0;
    int used = 0; // join mode: already the source of an output stream
    float quality = 0; // of the last decoded picture
    // Deinterlacing, ahead of the input hooks and the outputs; built for the
    // first decoded picture.
    TVideoFilterChain deinterlacer;
};

// One output file. In join mode several entries share one context.
using TSharedOutputContext = std::shared_ptr<AVFormatContext>;

// The part of an output stream that exists once per library stream: the
// stream, its encoder with the settings chosen for it, its bitstream filters
// and its video filter chain. In join mode the output streams of every group
// share the first group's; otherwise each output stream has its own.
struct TAVOutputShared {
    AVStream* st = nullptr;
    // The encoder; for a stream copy it carries the copied parameters. Set
    // up when the stream is created.
    TCodecSlot codec;
    const AVCodec* enc = nullptr;
    bool stream_copy = false;
    int encoding_needed = 0;
    TBitstreamFilterChain bitstream_filters;

    AVRational frame_rate{0, 0};
    float frame_aspect_ratio = 0; // display aspect ratio asked for; 0 none
    float quality = 0;            // fixed quantiser asked for (lambda units); 0 none
    int sws_flags = 0;
    AVCodecID codec_id = AV_CODEC_ID_NONE; // join mode: the encoder's id when first opened
    // The source's attached picture, copied as the file's cover art: no
    // video, and no measure of how far the run has come.
    bool cover_art = false;
    // Forced key frames: µs when the stream is created, encoder time base
    // units once preparation has set the encoder's time base.
    std::vector<int64_t> forced_kf_pts;
    int forced_kf_count = 0;
    int forced_kf_index = 0;
    std::ofstream logfile; // two-pass statistics being written (pass 1)

    // Video: the filter chain of this stream (its description until built)
    std::string avfilter;
    TVideoFilterChain chain;
    TVideoChainSettings chain_settings; // how the chain is (re)built
    bool chain_planned = false;
    TVideoSyncMode sync_mode = TVideoSyncMode::smConstant; // how pictures become ticks
    // Audio: samples converted to the encoder's format, waiting for a frame
    TAudioConverter audio;

    // What the run has written so far. The encoder and writer stages set
    // these on their own threads while the run's thread reports them.
    size_t run_slot = 0;                   // the stream's place in the run's output table
    std::atomic<int64_t> last_time{0};     // µs: end of the last packet written
    bool drained = false;                  // the encoder has been sent its end
    std::atomic<int> last_quality{0};      // of the last encoded packet, lambda units
    std::atomic<AVPictureType> last_pict_type{AV_PICTURE_TYPE_NONE};
    std::array<std::atomic<uint64_t>, 4> last_error{}; // sums of squared errors of the last packet, per plane
    std::array<std::atomic<uint64_t>, 4> total_error{};
    // Pictures encoded so far, for the statistics file (which keeps the run
    // on one thread).
    int encoded_frames = 0;
};

// One stream of an output file entry: the source it takes, its sync state,
// counters and the conversion from its source's format, with the shared part
// it feeds.
struct TAVOutputStream {
    int file_index = 0;
    int index = 0; // stream number within its file
    int source_index = 0; // in Finput_streams
    std::shared_ptr<TAVOutputShared> shared;
    int frame_number = 0;
    TAVInputStream* sync_ist = nullptr; // paces this stream
    int64_t sync_opts = 0;              // encoder time base units: the next tick to write
    bool synced = false;                // a picture was placed, so sync_opts counts
    // Video, on the run's thread: the last filtered picture, waiting for the
    // next one's time to know how long it is shown; its time and length in µs.
    TFramePtr held;
    int64_t held_time = 0;
    int64_t held_duration = 0;
    TFramePtr held_copy; // one shown copy, which the output hooks may change
    int show_fps = 0;

    // The source's picture geometry and whether it differs from the encoder's
    int video_resample = 0;
    int resample_height = 0;
    int resample_width = 0;
    AVPixelFormat resample_pix_fmt = AV_PIX_FMT_NONE;

    // The source's sample layout and whether it needs converting
    int audio_resample = 0;
    AVSampleFormat resample_sample_fmt = AV_SAMPLE_FMT_NONE;
    int resample_channels = 0;
    int resample_sample_rate = 0;
};

// An open codec of a run: the slot of an input stream (decoder) or of an
// output stream's shared part (encoder), owned there.
using TCodecItem = TCodecSlot*;

// Stream kinds the opened inputs offer to an output. Cover art (an attached
// picture) is no video.
struct TInputKinds {
    bool Video = false;
    bool Audio = false;
    bool Subtitle = false;
    bool Data = false;
    bool CoverArt = false;
};

// A picture stored with the file (an album's cover), not a stream of pictures.
inline bool IsCoverArt(const AVStream& AStream)
{
    return AStream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (AStream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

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
class TCustomFFmpeg : private TLibraryUse, protected TFFmpegOptions {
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
    // Applies every accepted library option, in order, to a new codec or
    // format context (and its private data) where its option table has the
    // option with AFlags (AV_OPT_FLAG_*).
    void ApplyGenericOptions(void* AContext, int AFlags) const;
    // The accepted options a format context opened for reading takes, and
    // the private format options, as options of the open call.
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
    void SetTotalOutputDuration(int64_t AValue) { FTotalOutputDuration = AValue; }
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
    using TAudioHookEvent = std::function<void(TCustomFFmpeg* Sender, int64_t APTS, uint8_t* ASample, int ASize,
                                               int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
    using TVideoHookEvent = std::function<void(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber,
                                               int64_t APTS, bool& AUpdate, bool& AStopHook)>;
    using TFrameHookEvent = std::function<void(TCustomFFmpeg* Sender, TAVPicture& APicture, AVPixelFormat APixFmt,
                                               int AFrameNumber, int AWidth, int AHeight, int64_t APTS)>;

    // Fired by OpenInputFile after the open and before the streams are
    // probed, in the opening thread.
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
    // Fired on the run's thread for decoded audio and pictures; a stream
    // copy refuses to start while they are set, since nothing is decoded.
    TAudioHookEvent OnAudioHook;
    TVideoHookEvent OnInputVideoHook;
    TVideoHookEvent OnOutputVideoHook;
    TFrameHookEvent OnInputFrameHook;
    TFrameHookEvent OnOutputFrameHook;

    // The preview modes, changed under the post-hook lock from any thread.
    void SetPostHooks(TPostHooks AValue);
    TPostHooks PostHooks() const;

    // ---- Properties -------------------------------------------------------

    const TFFmpegOptions& Options() const { return *this; }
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
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    int64_t TotalOutputDuration() const { return FTotalOutputDuration; }
    bool JoinMode() const { return FJoinMode; }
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
    std::unique_ptr<TFFOptions> FOptions;
    bool FJoinMode = false;
    bool FEnableFilter = false; // some output was opened with a video filter chain

    // ---- Hooks ------------------------------------------------------------

    TFormatConverter FInputVideoHook;
    TPostHookContext FOutputVideoHook;
    TFrameHookChain FFrameHooks;
    TPostHooks FPostHooks; // under the post-hook lock
    bool FPostHooksChanged = false;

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
    std::string FLastOptionError;

    // How a public call ends on a failure the engine raised inside it: with
    // AFailure as its result and the message in AMessage. Other faults pass.
    template <class TResult, class TBody> static TResult Reported(TResult AFailure, std::string& AMessage, TBody ABody)
    {
        try {
            return ABody();
        } catch (const FFmpegFailure& e) {
            AMessage = e.what();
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
    void RecordFatal(const std::string& AMessage);
    template <class TStep> void RunGuarded(TStep AStep);
    void CloseCodecs(std::list<TCodecItem>& AList);
    void ReportInterrupt();

    // File setup; failures a caller sees as a result raise FFmpegFailure.
    void OpenInput(const TPathFileName& AFileName);
    void OpenOutput(const TPathFileName& AFileName, bool AJoin);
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
    void SetupOutputCodecs();
    void SetupStreamCopy(TAVOutputStream& AOst, TAVInputStream& AIst);
    // Hooks need decoded pictures, which a copied video stream has none of.
    void RefuseHooksOnCopiedVideo();
    // The shared encoder of a stream, set up from its first source.
    void SetupEncoding(TAVOutputStream& AOst, TAVInputStream& AIst, int ATableIndex);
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
    [[noreturn]] void FailWithReport(const std::string& AMessage);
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
// (progress reports). Everything runs on the run's thread.
class TFFmpeg : public TCustomFFmpeg {
public:
    using TCustomFFmpeg::TCustomFFmpeg;
    ~TFFmpeg() override;

    using TProgressEvent = std::function<void(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS,
                                              float AQuality, float ABitRate, int64_t ACurrentSize,
                                              int64_t ACurrentDuration, int64_t ATotalDuration)>;
    using TPreviewBitmapEvent =
        std::function<void(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS)>;

    // Fired on the run's thread at most every ReportInterval, and once at
    // the end with file index -1.
    TProgressEvent OnProgress;
    // Fired on the run's thread with the preview picture (phBitmap).
    TPreviewBitmapEvent OnPreviewBitmap;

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
    // Counters and scratch objects of one run.
    // Byte counts the encoder and writer stages add to.
    struct TRunTotals {
        std::atomic<int64_t> video_size{0};
        std::atomic<int64_t> audio_size{0};
        std::atomic<int64_t> output_size{0}; // of the first output file
    };
    // A library stream the run writes, with its file.
    struct TRunOutput {
        TAVOutputShared* out;
        AVFormatContext* file;
    };
    struct TRunState {
        int64_t timer_start = 0;
        int64_t last_report = 0;
        std::unique_ptr<TRunTotals> totals = std::make_unique<TRunTotals>();
        std::vector<TRunOutput> outputs; // by run_slot
        // Encoders and writing on threads of their own; none in the
        // single-threaded mode.
        std::unique_ptr<TRunPipeline> pipeline;
        int nb_frames_dup = 0;
        int nb_frames_drop = 0;
        bool show_dup_or_drop = false;
        int current_file = 0; // join mode: the input being joined
        std::vector<uint8_t> no_packet;
        int no_packet_count = 0;
        TPacketPtr packet;   // read from an input
        TPacketPtr encoded;  // received from an encoder
        TFramePtr decoded;   // received from a decoder
        TFramePtr filter_input; // a decoded picture with the times a chain takes
        TFramePtr filtered;  // taken from a filter chain
        TFramePtr audio_frame; // a frame of samples for an audio encoder
        std::vector<uint8_t> hook_samples;
        std::vector<uint8_t> subtitle_out; // encoded subtitles, made on first use
        std::ofstream vstats;
    };

    // ---- Main loop (FFmpegTranscode.cpp)
    void InitRun();
    // The input file to read next, or -1.
    int ChooseInput();
    bool ReachedFileSize() const;
    void CorrectTimestamps(TAVInputStream& AIst, AVPacket& APacket);
    bool PastRecordingTime(TAVInputStream& AIst, const AVPacket& APacket);
    // One packet of an input stream, or its end (null): 0, or -1 when the
    // decoder refused the packet.
    int ProcessPacket(TAVInputStream& AIst, int AIndex, AVPacket* APacket);
    int DecodeSubtitle(TAVInputStream& AIst, int AIndex, AVPacket& APacket);
    void AdvanceWithoutDecoding(TAVInputStream& AIst, const AVPacket& APacket);
    void TimeDecodedFrame(TAVInputStream& AIst, const AVFrame& AFrame);
    void EmulateRate(const TAVInputStream& AIst);
    void ProcessFrame(TAVInputStream& AIst, int AIndex, AVFrame& AFrame);
    void ProcessSubtitle(TAVInputStream& AIst, int AIndex, AVSubtitle& ASubtitle, int64_t APts);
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
    void PrepareAudioFrame(TAVInputStream& AIst, AVFrame& AFrame);
    void DoAudioOut(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame& AFrame);
    // The samples to drop (negative) or silence to add (positive) ahead of
    // a chunk to keep the output in step with its sync stream.
    int AudioSyncCorrection(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame& AFrame);
    void EncodeQueuedAudio(TAVOutputStream& AOst, bool AFinal);

    // ---- Video and subtitles (FFmpegVideo.cpp)
    // A decoded picture goes on to ProcessFrame, through the deinterlacer
    // when one is asked for; no picture drains the deinterlacer.
    void DeinterlaceFrame(TAVInputStream& AIst, int AIndex, AVFrame* AFrame);
    void PreprocessVideoFrame(TAVInputStream& AIst, AVFrame& AFrame);
    // Through the stream's filter chain (rebuilt when the source's picture
    // changes) into the sync; no picture (AFrame null) ends the stream: the
    // chain is drained and the last picture shown until its end.
    void FilterVideoFrame(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame* AFrame);
    void BuildVideoChain(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame& AFrame);
    // Every picture the chain has ready goes to SyncVideoFrame.
    void PullFiltered(TAVOutputStream& AOst, TAVInputStream& AIst);
    // A filtered picture is held until the next one's time is known; the one
    // held before it is then encoded for the ticks it fills.
    void SyncVideoFrame(TAVOutputStream& AOst, TAVInputStream& AIst, AVFrame& AFrame);
    void EncodeHeldPicture(TAVOutputStream& AOst, TAVInputStream& AIst, int64_t AEnd, bool AAtEnd);
    // The held picture, shown until its own end or AUntil (µs), whichever
    // is later: the stream or its joined input ends.
    void EndHeldPicture(TAVOutputStream& AOst, int64_t AUntil = 0);
    // The display aspect the stream is to have: the one asked for, else
    // the source's as the chain delivers it (or, before the chain is built,
    // of the upright source picture).
    void SetOutputAspect(TAVOutputStream& AOst, const TAVInputStream& AIst);
    void PostprocessVideoFrame(TAVOutputStream& AOst, AVFrame& AFrame, int AFrameNumber, int64_t APts,
                               bool& AConverted);
    bool CallVideoHook(TVideoHookEvent& AEvent, TFormatConverter& AConverter, AVFrame& AFrame, int AFrameNumber,
                       int64_t APts);
    void PreviewFrame(const AVFrame& AFrame, bool AConverted, int64_t APts, int AFrameNumber);
    // One line per encoded picture, as its packet leaves the encoder.
    void WriteVideoStats(TAVOutputShared& AOut, const AVPacket& APacket);
    void EncodeSubtitle(TAVOutputStream& AOst, TAVInputStream& AIst, AVSubtitle& ASubtitle, int64_t APts);

    // ---- Progress (FFmpegProgress.cpp)
    void ReportProgress(bool ALast);
    void NoteInputRead();

    TRunState FRun;
    // Guards FRun.pipeline for a stop coming from another thread.
    std::mutex FStagesLock;
    std::atomic<int64_t> FInputRead{-1};
};

// The process-wide lock of every job's codec lists.
std::mutex& CodecListLock();
