// File setup of a conversion job: inputs and outputs opened from the option
// state, and the streams of an output.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "RunFailures.h"
#include "UnicodeProtocol.h"

namespace {

// One unit of the libraries' fixed-quantiser scale.
constexpr int QualityPerQScale = FF_QP2LAMBDA;

// A named decoder wins when the library knows the name. An empty or unknown name falls back to the
// default decoder for the stream's codec id, and that lookup can itself give null when no decoder
// for the id is built in.
const AVCodec* DecoderFor(const std::string& AName, AVCodecID AId)
{
    const AVCodec* codec = AName.empty() ? nullptr : ff::avcodec_find_decoder_by_name(AName.c_str());
    return codec ? codec : ff::avcodec_find_decoder(AId);
}

// "start,end,q" groups separated by "/": q > 0 is a fixed quantiser for
// those frames, otherwise -q percent of the normal quality.
void SetRateControlOverride(TCodecSlot& ACodec, const std::string& AText)
{
    // An empty text returns before anything is parsed, so the codec's override list is left as it
    // was rather than being set to an empty list.
    if (AText.empty())
        return;
    std::vector<RcOverride> groups;
    const char* p = AText.c_str();
    // p walks the text one group at a time and becomes null when no further "/" follows, so the
    // loop ends after the last group.
    while (p) {
        RcOverride o{};
        char* end = nullptr;
        // strtol stops at the first character that is not a digit and leaves end there. The check
        // below therefore demands a comma right after the start frame. A group with no digits also
        // fails, because end stays on its first character.
        o.start_frame = static_cast<int>(std::strtol(p, &end, 10));
        if (*end != ',')
            throw FFmpegException("error parsing rc_override");
        o.end_frame = static_cast<int>(std::strtol(end + 1, &end, 10));
        if (*end != ',')
            throw FFmpegException("error parsing rc_override");
        // The quantiser field needs no terminator of its own: only the search for the next "/"
        // below decides whether another group follows.
        const int q = static_cast<int>(std::strtol(end + 1, &end, 10));
        // Example: "0,99,4/100,199,-80" gives frames 0 to 99 a fixed qscale of 4 with factor 1.0,
        // then frames 100 to 199 qscale 0 with quality factor 0.8. A q of 0 takes the else branch
        // and gives factor 0.
        if (q > 0) {
            o.qscale = q;
            o.quality_factor = 1.0f;
        } else {
            o.qscale = 0;
            o.quality_factor = -q / 100.0f;
        }
        groups.push_back(o);
        // The search starts where the quantiser number ended, so any text between it and the next
        // "/" is passed over without an error.
        p = std::strchr(end, '/');
        if (p)
            ++p;
    }
    // The groups reach the codec slot only after the whole text has parsed. A parse error throws
    // before the codec is touched.
    ACodec.SetRcOverride(groups);
}

void SetLanguage(AVStream* AStream, std::string& ALanguage)
{
    // The language belongs to one stream only. It is cleared once written, so the next stream of
    // the same kind does not inherit it.
    if (ALanguage.empty())
        return;
    ff::av_dict_set(&AStream->metadata, "language", ALanguage.c_str(), 0);
    ALanguage.clear();
}

// The muxers read a recording date from "creation_time" (UTC, ISO 8601).
void SetCreationTime(AVFormatContext* AContext, int64_t ASeconds)
{
    const std::time_t seconds = static_cast<std::time_t>(ASeconds);
    std::tm utc{};
    // When the platform cannot break the seconds down into calendar fields, no tag is set and the
    // output keeps whatever metadata it has.
    if (!gmtime_r(&seconds, &utc))
        return;
    char text[40];
    // The fraction is always written as six zeros because the input is whole seconds. The 27
    // characters of a four-digit year fit the 40-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    ff::av_dict_set(&AContext->metadata, "creation_time", text, 0);
}

// Demuxer options standing for the format parameters of a file: only the
// ones set.
void AddFormatParameter(TDictionaryPtr& AOptions, const char* AName, const std::string& AValue)
{
    // An empty value means "not set" and adds no entry, so the demuxer's own default applies.
    if (!AValue.empty())
        DictSet(AOptions, AName, AValue, 0);
}

// The muxers that store an attached picture as the file's cover: ID3 in
// MP3, the iTunes "covr" item in MP4 and M4A. The QuickTime muxer of these
// libraries drops it, so a MOV output leaves it out.
bool KeepsCoverArt(const AVOutputFormat& AFormat)
{
    // Matched on the exact short name of the muxer. Any other format, including MOV, gets no
    // cover-art stream from AddOutputStreams.
    for (const char* name : {"mp3", "mp4", "ipod"})
        if (std::strcmp(AFormat.name, name) == 0)
            return true;
    return false;
}

bool IsMediaKind(AVMediaType AKind)
{
    // Every named kind, UNKNOWN included, is accepted. Only values outside these cases make
    // AddInputFile reject the whole file.
    switch (AKind) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_SUBTITLE:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN: return true;
    default: return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Codecs
// ---------------------------------------------------------------------------

int TCustomFFmpeg::Strictness(AVMediaType AKind) const
{
    // Data and every other kind read the video group of the library options. Without library
    // options the result is normal compliance, which is above experimental, so FindCodec then
    // refuses experimental codecs.
    const TLibraryOptionKind kind = AKind == AVMEDIA_TYPE_AUDIO      ? TLibraryOptionKind::lkAudio
                                    : AKind == AVMEDIA_TYPE_SUBTITLE ? TLibraryOptionKind::lkSubtitle
                                                                     : TLibraryOptionKind::lkVideo;
    return FLibraryOptions ? static_cast<int>(FLibraryOptions->Number(kind, "strict")) : FF_COMPLIANCE_NORMAL;
}

const AVCodec* TCustomFFmpeg::FindCodec(const std::string& AName, AVMediaType AKind, bool AEncoder, int AStrict)
{
    // An empty name means no codec is forced. It yields null without an error, and callers fall
    // back to a default.
    if (AName.empty())
        return nullptr;
    const char* role = AEncoder ? "encoder" : "decoder";
    // AAC encoders of older library builds are served by the native one;
    // profiles and stored option texts keep the old names.
    const bool oldAAC = AEncoder && (AName == "libfaac" || AName == "mpeg4aac");
    // Only encoder lookups are remapped. A decoder named "libfaac" is looked up as given.
    const char* lookup = oldAAC ? "aac" : AName.c_str();
    const AVCodec* codec =
        AEncoder ? ff::avcodec_find_encoder_by_name(lookup) : ff::avcodec_find_decoder_by_name(lookup);
    if (!codec)
        throw FFmpegFailure(Format("Unknown %s '%s'", role, AName.c_str()));
    // A codec of the wrong kind, such as an audio encoder named for video, fails here rather than
    // when the codec is opened.
    if (codec->type != AKind)
        throw FFmpegFailure(Format("Invalid %s type '%s'", role, AName.c_str()));
    // An experimental codec passes only at experimental strictness or lower. The message names the
    // codec as the user gave it, not the remapped "aac".
    if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && AStrict > FF_COMPLIANCE_EXPERIMENTAL) {
        std::string message = Format("%s '%s' is experimental and might produce bad results.\r\n"
                                     "Add '-strict experimental' if you want to use it.",
                                     role, AName.c_str());
        // The lookup by id prefers a codec that is not experimental.
        const AVCodec* other = AEncoder ? ff::avcodec_find_encoder(codec->id) : ff::avcodec_find_decoder(codec->id);
        // When the id lookup returns the experimental codec itself, it carries the flag, so no
        // alternative is suggested.
        if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
            message += Format("\r\nOr use the non experimental %s '%s'.", role, other->name);
        throw FFmpegFailure(message);
    }
    return codec;
}

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

void TCustomFFmpeg::ResetInputOptions()
{
    // Options of one input apply to the next input only. This runs after each input is added, so
    // the following one starts from these defaults. A frame rate of {0, 0} reads as unset in
    // InputOpenOptions, which needs both parts to be non-zero.
    FOptions.Ftop_field_first = -1;
    FOptions.Fvideo_channel = 0;
    FOptions.Fframe_rate = AVRational{0, 0};
    FOptions.Fframe_pix_fmt = AV_PIX_FMT_NONE;
    FOptions.Fframe_width = 0;
    FOptions.Fframe_height = 0;
    FOptions.Faudio_sample_rate = 0;
    FOptions.Faudio_channels = 0;
    FOptions.Fvideo_codec_name.clear();
    FOptions.Faudio_codec_name.clear();
    FOptions.Fsubtitle_codec_name.clear();
    ResetGenericOptions();
}

bool TCustomFFmpeg::OpenInputFile(const TPathFileName& AFileName)
{
    // Reported receives false as the failure result together with the job's error message and
    // cause fields. The lambda's true is the success result.
    return Reported(false, FLastErrMsg, &FLastErrCause, [&] {
        try {
            OpenInput(AFileName);
        } catch (const FFmpegFailure&) {
            FOptions.Fvideo_codec_name.clear();
            FOptions.Faudio_codec_name.clear();
            FOptions.Fsubtitle_codec_name.clear();
            FOptions.Fvideo_channel = 0;
            throw;
        }
        return true;
    });
}

void TCustomFFmpeg::OpenInput(const TPathFileName& AFileName)
{
    // A known format name is consumed here, so it applies to this input alone. An unknown name
    // throws before anything is opened and stays set.
    const AVInputFormat* format = TakeInputFormat();
    // The arrays of a job hold FMaxFiles inputs.
    if (nb_input_files() >= FMaxFiles)
        throw FFmpegFailure("Too many input files.");
    // Options and forced decoders are resolved before the open. An unknown or experimental decoder
    // name fails before any I/O happens.
    TDictionaryPtr options = InputOpenOptions();
    const TForcedDecoders forced = ForcedDecoders();

    const std::string url = ToLibraryName(AFileName);
    // The guard is held in an optional so that it can be dropped once the blocking calls are done
    // and before the file joins the job.
    std::optional<TBlockingGuard> guard(std::in_place, *this, ReadTimeoutCallback);
    TInputContextPtr ctx;
    {
        AVFormatContext* raw = nullptr;
        // The open call works on a raw dictionary it may change. release hands it over and reset
        // takes back whatever is left, so the dictionary never has two owners.
        AVDictionary* opts = options.release();
        const int ret = guard->Call([&] { return OpenInputContext(&raw, url, format, &opts); });
        options.reset(opts);
        if (ret < 0)
            throw FFmpegFailure(FormatError(AFileName, ret), {ret, TFileRole::frInput});
        ctx.reset(raw);
    }
    ForceDecoders(*ctx, forced);
    // From here on, reads may return EAGAIN instead of blocking.
    ctx->flags |= AVFMT_FLAG_NONBLOCK;
    // Program selection can throw. The file has not been added yet at that point, so the job's
    // input lists stay unchanged.
    SelectProgram(*ctx);
    // Image sequences are the inputs that loop.
    if (FOptions.Floop_input)
        ff::av_opt_set_int(ctx.get(), "loop", 1, AV_OPT_SEARCH_CHILDREN);
    // The hook sees the opened context before probing, while stream information can still be
    // influenced.
    if (OnBeforeFindStreamInfo)
        OnBeforeFindStreamInfo(this, ctx.get());
    FindStreamInfo(*ctx, *guard, AFileName);
    // The returned timestamp includes the container's start and is used for the input's timestamp
    // offset.
    const int64_t timestamp = SeekToStart(*ctx, *guard, AFileName);
    guard.reset();
    AddInputFile(std::move(ctx), url, timestamp);
}

void TCustomFFmpeg::AddInputFile(TInputContextPtr AContext, const std::string& AUrl, int64_t AStart)
{
    // Built aside, so that a failure leaves the job as it was.
    const int fileIndex = nb_input_files();
    std::vector<std::unique_ptr<TAVInputStream>> streams;
    std::vector<const AVCodec*> decoders;
    for (unsigned i = 0; i < AContext->nb_streams; ++i) {
        const AVCodecParameters* par = AContext->streams[i]->codecpar;
        // One stream of an unaccepted kind rejects the whole file before anything is pushed into
        // the job.
        if (!IsMediaKind(par->codec_type))
            throw FFmpegException("invalid codec_type");
        // Data, attachment and unknown streams get an empty name, so they only receive the default
        // decoder for their id.
        decoders.push_back(DecoderFor(par->codec_type == AVMEDIA_TYPE_VIDEO      ? FOptions.Fvideo_codec_name
                                      : par->codec_type == AVMEDIA_TYPE_AUDIO    ? FOptions.Faudio_codec_name
                                      : par->codec_type == AVMEDIA_TYPE_SUBTITLE ? FOptions.Fsubtitle_codec_name
                                                                                 : std::string(),
                                      par->codec_id));
        // Decoder and stream are pushed in step, so index i matches in both vectors.
        streams.push_back(NewInputStream(*AContext->streams[i], fileIndex, decoders.back()));
    }

    // The longest input sets the total. Example: inputs of 10 s and 25 s leave 25,000,000 in
    // AV_TIME_BASE units.
    if (AContext->duration != AV_NOPTS_VALUE && AContext->duration > FOptions.FTotalOutputDuration)
        FOptions.FTotalOutputDuration = AContext->duration;
    if (FOptions.Fverbose >= 0)
        ff::av_dump_format(AContext.get(), fileIndex, AUrl.c_str(), 0);

    // With copy_ts the input keeps its own timestamps plus the offset. Otherwise the start is
    // subtracted so output begins near zero. Example: offset 0 and a file start of 1,400,000 give
    // -1,400,000.
    Finput_files_ts_offset.push_back(FOptions.Fcopy_ts ? FOptions.Finput_ts_offset
                                                       : FOptions.Finput_ts_offset - AStart);
    // The record stores where the file's streams begin in the flat list Finput_streams, and how
    // many there are.
    Finput_files.push_back(TAVInputFile{std::move(AContext), 0, static_cast<int>(Finput_streams.size()), 0,
                                        static_cast<int>(streams.size())});
    for (auto& ist : streams)
        Finput_streams.push_back(std::move(ist));
    // Finput_codecs stays parallel to Finput_streams, one decoder (possibly null) per stream.
    Finput_codecs.insert(Finput_codecs.end(), decoders.begin(), decoders.end());
    // Everything above has succeeded, so only now are the options of this input cleared for the
    // next one.
    ResetInputOptions();
}

const AVInputFormat* TCustomFFmpeg::TakeInputFormat()
{
    // With no asked format, null lets the library probe the input itself.
    if (FOptions.Flast_asked_format.empty())
        return nullptr;
    const AVInputFormat* format = ff::av_find_input_format(FOptions.Flast_asked_format.c_str());
    if (!format)
        throw FFmpegException(Format("Unknown input format: \"%s\"", FOptions.Flast_asked_format.c_str()));
    FOptions.Flast_asked_format.clear();
    return format;
}

// The format parameters of a device or raw input travel as demuxer options,
// together with the library's format options.
TDictionaryPtr TCustomFFmpeg::InputOpenOptions() const
{
    const TFFmpegOptions& o = FOptions;
    TDictionaryPtr options = InputFormatOptions();
    // A zero count or rate is unset and becomes an empty string, which AddFormatParameter skips.
    AddFormatParameter(options, "sample_rate", o.Faudio_sample_rate ? std::to_string(o.Faudio_sample_rate) : "");
    AddFormatParameter(options, "channels", o.Faudio_channels ? std::to_string(o.Faudio_channels) : "");
    // Both parts must be non-zero. Example: 30000/1001 travels as "30000/1001".
    AddFormatParameter(options, "framerate",
                       o.Fframe_rate.num && o.Fframe_rate.den ? Format("%d/%d", o.Fframe_rate.num, o.Fframe_rate.den)
                                                              : "");
    // Example: 640 by 480 becomes "640x480". A missing width or height drops the option.
    AddFormatParameter(options, "video_size",
                       o.Fframe_width && o.Fframe_height ? Format("%dx%d", o.Fframe_width, o.Fframe_height) : "");
    // A pixel format is passed only when one was asked for.
    if (o.Fframe_pix_fmt != AV_PIX_FMT_NONE)
        AddFormatParameter(options, "pixel_format", ff::av_get_pix_fmt_name(o.Fframe_pix_fmt));
    AddFormatParameter(options, "channel", o.Fvideo_channel ? std::to_string(o.Fvideo_channel) : "");
    AddFormatParameter(options, "standard", o.Fvideo_standard);
    return options;
}

TCustomFFmpeg::TForcedDecoders TCustomFFmpeg::ForcedDecoders()
{
    // The order video, audio, subtitle fixes the positions 0, 1 and 2 that ForceDecoders reads.
    // Any FindCodec error propagates and stops the open.
    return {FindCodec(FOptions.Fvideo_codec_name, AVMEDIA_TYPE_VIDEO, false, Strictness(AVMEDIA_TYPE_VIDEO)),
            FindCodec(FOptions.Faudio_codec_name, AVMEDIA_TYPE_AUDIO, false, Strictness(AVMEDIA_TYPE_AUDIO)),
            FindCodec(FOptions.Fsubtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, false,
                      Strictness(AVMEDIA_TYPE_SUBTITLE))};
}

// Streams found while probing take the forced decoders too.
void TCustomFFmpeg::ForceDecoders(AVFormatContext& AContext, const TForcedDecoders& AForced)
{
    // A null forced codec sets the id to NONE, so that kind is left to the demuxer.
    const auto id = [](const AVCodec* ACodec) { return ACodec ? ACodec->id : AV_CODEC_ID_NONE; };
    AContext.video_codec_id = id(AForced[0]);
    AContext.audio_codec_id = id(AForced[1]);
    AContext.subtitle_codec_id = id(AForced[2]);
    AContext.video_codec = AForced[0];
    AContext.audio_codec = AForced[1];
    AContext.subtitle_codec = AForced[2];
}

// Only the streams of the program asked for are read.
void TCustomFFmpeg::SelectProgram(AVFormatContext& AContext)
{
    // A program id of 0 means no program was asked for, and every stream stays readable.
    if (!FOptions.Fopt_programid)
        return;
    // All streams are discarded first and the chosen program's streams are restored below. Streams
    // that belong to no program stay discarded.
    for (unsigned i = 0; i < AContext.nb_streams; ++i)
        AContext.streams[i]->discard = AVDISCARD_ALL;
    bool found = false;
    for (unsigned p = 0; p < AContext.nb_programs; ++p) {
        AVProgram* program = AContext.programs[p];
        if (program->id != FOptions.Fopt_programid) {
            program->discard = AVDISCARD_ALL;
            continue;
        }
        found = true;
        for (unsigned j = 0; j < program->nb_stream_indexes; ++j)
            AContext.streams[program->stream_index[j]]->discard = AVDISCARD_DEFAULT;
    }
    // With no matching program the open fails, and the id stays set because it is cleared only on
    // success.
    if (!found)
        throw FFmpegFailure("Specified program id not found");
    FOptions.Fopt_programid = 0;
}

void TCustomFFmpeg::FindStreamInfo(AVFormatContext& AContext, TBlockingGuard& AGuard,
                                   const TPathFileName& AFileName)
{
    // Probing runs through the blocking guard so the read time-out callback watches it.
    const int ret = AGuard.Call([&] { return ff::avformat_find_stream_info(&AContext, nullptr); });
    if (ret < 0 && FOptions.Fverbose >= 0) {
        const std::string message = Format("%s: could not find codec parameters", AFileName.c_str());
        FFLogger().Log(this, TLogLevel::llVerbose, message);
        throw FFmpegFailure(message, {ret, TFileRole::frInput});
    }
}

int64_t TCustomFFmpeg::SeekToStart(AVFormatContext& AContext, TBlockingGuard& AGuard, const TPathFileName& AFileName)
{
    // The target is the user's start plus the container's start. Example: a start of 2,000,000 µs
    // in a file starting at 500,000 seeks to 2,500,000.
    int64_t timestamp = FOptions.Fstart_time;
    if (AContext.start_time != AV_NOPTS_VALUE)
        timestamp += AContext.start_time;
    // Without a user start no seek is made, but the returned timestamp still carries the container
    // start.
    if (FOptions.Fstart_time != 0) {
        const int ret = AGuard.Call(
            [&] { return ff::avformat_seek_file(&AContext, -1, INT64_MIN, timestamp, INT64_MAX, 0); });
        // A failed seek is not fatal: at most it is logged, and the input is read from where it
        // is.
        if (ret < 0 && FOptions.Fverbose > 0)
            FFLogger().LogFmt(this, TLogLevel::llVerbose, "%s: could not seek to position %0.3f", AFileName.c_str(),
                              double(timestamp) / AV_TIME_BASE);
        // The start time is consumed by this input and does not carry over to the next one.
        FOptions.Fstart_time = 0;
    }
    return timestamp;
}

std::unique_ptr<TAVInputStream> TCustomFFmpeg::NewInputStream(AVStream& AStream, int AFileIndex,
                                                              const AVCodec* ADecoder)
{
    const AVCodecParameters* par = AStream.codecpar;
    auto ist = std::make_unique<TAVInputStream>();
    ist->file_index = AFileIndex;
    ist->st = &AStream;
    ist->codec = TCodecSlot(ff::avcodec_alloc_context3(ADecoder));
    // A failed allocation and a failed parameter copy are both reported as out of memory.
    if (!ist->codec || ff::avcodec_parameters_to_context(ist->codec.get(), par) < 0)
        throw OutOfMemory("avcodec_alloc_context failed");
    AVCodecContext* c = ist->codec.get();
    c->pkt_timebase = AStream.time_base;
    // The time base the probing decoder reported.
    c->time_base = ff::av_stream_get_codec_timebase(&AStream);
    c->thread_count = FOptions.Fthread_count;

    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
        ApplyGenericOptions(c, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        // Each lowres step halves the size. Example: lowres 1 turns 1920x1080 into 960x540.
        if (c->lowres) {
            c->width >>= c->lowres;
            c->height >>= c->lowres;
        }
        const AVRational tb = c->time_base;
        const AVRational rate = AStream.r_frame_rate;
        // The codec time base is expected to be 1/(rate × ticks_per_frame). Example: r_frame_rate
        // 25/1 with ticks 2 expects 1/50, and no message is logged.
        if (tb.num && rate.den && (tb.den != rate.num * c->ticks_per_frame || tb.num != rate.den) &&
            FOptions.Fverbose >= 0)
            FFLogger().LogFmt(this, TLogLevel::llInfo,
                              "Seems stream %d codec frame rate differs from container frame rate: "
                              "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                              AStream.index, double(tb.den) / tb.num, tb.den, tb.num, double(rate.num) / rate.den,
                              rate.num, rate.den);
        // Disabling video wins over a discard level.
        if (FOptions.Fvideo_disable)
            AStream.discard = AVDISCARD_ALL;
        else if (FOptions.Fvideo_discard)
            AStream.discard = static_cast<AVDiscard>(FOptions.Fvideo_discard);
        break;
    }
    case AVMEDIA_TYPE_AUDIO:
        ApplyGenericOptions(c, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        // Audio inputs overwrite the shared layout and sample format that NewAudioStream later
        // reads, so the last audio stream opened sets them. A layout that is not in native order
        // gives mask 0.
        FOptions.Fchannel_layout = c->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? c->ch_layout.u.mask : 0;
        FOptions.Faudio_sample_fmt = c->sample_fmt;
        if (FOptions.Faudio_disable)
            AStream.discard = AVDISCARD_ALL;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        if (FOptions.Fsubtitle_disable)
            AStream.discard = AVDISCARD_ALL;
        break;
    default: break;
    }
    return ist;
}

TInputKinds TCustomFFmpeg::CheckInputs(bool AJoin) const
{
    // any collects the kinds found in at least one input, every the kinds found in each input.
    // With join, the caller gets the kinds common to all inputs.
    TInputKinds any;
    TInputKinds every{true, true, true, true, true};
    bool everyData = true, everyAttachment = true, everyUnknown = true;
    for (const TAVInputFile& file : Finput_files) {
        bool video = false, audio = false, subtitle = false, data = false, attachment = false, unknown = false;
        bool coverArt = false;
        for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
            switch (file.ctx->streams[i]->codecpar->codec_type) {
            // A video stream that IsCoverArt accepts counts as cover art, not as video.
            case AVMEDIA_TYPE_VIDEO: (IsCoverArt(*file.ctx->streams[i]) ? coverArt : video) = true; break;
            case AVMEDIA_TYPE_AUDIO: audio = true; break;
            case AVMEDIA_TYPE_SUBTITLE: subtitle = true; break;
            case AVMEDIA_TYPE_DATA: data = true; break;
            case AVMEDIA_TYPE_ATTACHMENT: attachment = true; break;
            default: unknown = true; break;
            }
        }
        any.Video |= video;
        any.Audio |= audio;
        any.Subtitle |= subtitle;
        // Data, attachment and unknown streams all count as data for the output.
        any.Data |= data || attachment || unknown;
        any.CoverArt |= coverArt;
        every.Video &= video;
        every.Audio &= audio;
        every.Subtitle &= subtitle;
        every.CoverArt &= coverArt;
        everyData &= data;
        everyAttachment &= attachment;
        everyUnknown &= unknown;
    }
    // Data is common only when every input has the same one of the three, not a mix. Example: one
    // input with data and another with only an attachment give any.Data true and every.Data false.
    every.Data = everyData || everyAttachment || everyUnknown;
    return AJoin ? every : any;
}

// ---------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------

int TCustomFFmpeg::OpenOutputFile(const TPathFileName& AFileName, bool AJoin)
{
    // The result is -1 on failure, and otherwise the new number of output files.
    return Reported(-1, FLastErrMsg, &FLastErrCause, [&] {
        // A failure takes back the file's stream records and entry; the
        // records go before the context whose streams they point to.
        const size_t fileIndex = Foutput_files.size();
        try {
            OpenOutput(AFileName, AJoin);
        } catch (const FFmpegFailure&) {
            // The min covers a failure raised before this file's stream list was added. Example:
            // with two files open, a failing third cuts both lists back to two.
            Foutput_streams_for_file.resize(std::min(Foutput_streams_for_file.size(), fileIndex));
            Foutput_files.resize(fileIndex);
            throw;
        }
        return nb_output_files();
    });
}

void TCustomFFmpeg::OpenOutput(const TPathFileName& AFileName, bool AJoin)
{
    // Once join mode is set, no further output can be opened.
    if (FJoinMode)
        throw FFmpegFailure("Cannot join more than one output file.");
    if (nb_output_files() >= FMaxFiles)
        throw FFmpegFailure("Too many output files.");
    // A video filter given for any output keeps filtering enabled for the whole job.
    FEnableFilter = FEnableFilter || !FOptions.Fvfilters.empty();

    std::string url;
    try {
        // The name error is rethrown as an FFmpegFailure so that the clean-up and reporting in
        // OpenOutputFile apply.
        url = ToLibraryName(AFileName);
    } catch (const FFmpegException& e) {
        throw FFmpegFailure(e.what(), e.Cause());
    }
    TSharedOutputContext ctx = NewOutputContext(AFileName, url);
    const int fileIndex = nb_output_files();
    // The stream list for the file must exist before streams are added, because NewOutputStream
    // looks it up with at().
    Foutput_streams_for_file.emplace_back();
    AddOutputStreams(*ctx, fileIndex, AJoin);
    if (FOptions.Frecording_timestamp != 0)
        SetCreationTime(ctx.get(), FOptions.Frecording_timestamp);
    // Metadata is given once: it is copied into this output and cleared, so the next output starts
    // without it.
    ff::av_dict_copy(&ctx->metadata, FOptions.Fmetadata.get(), 0);
    FOptions.Fmetadata.reset();

    // The file entry is added before the target is opened, so a failure in opening is undone by
    // the resize in OpenOutputFile.
    Foutput_files.push_back(ctx);
    OpenOutputTarget(*ctx, AFileName, url);
    ApplyMuxerOptions(*ctx);
    ResetOutputOptions();
    // Join mode starts only when joining with more than one input.
    if (AJoin && nb_input_files() > 1)
        FJoinMode = true;
}

TSharedOutputContext TCustomFFmpeg::NewOutputContext(const TPathFileName& AFileName, const std::string& AUrl)
{
    // The asked format is taken and cleared in one step, so it applies to this output alone.
    const std::string format = std::exchange(FOptions.Flast_asked_format, std::string());
    AVFormatContext* raw = nullptr;
    const int ret =
        ff::avformat_alloc_output_context2(&raw, nullptr, format.empty() ? nullptr : format.c_str(), AUrl.c_str());
    // Only a missing context counts as failure, and ret carries the library's error code.
    if (!raw)
        throw FFmpegFailure(FormatError(AFileName, ret), {ret, TFileRole::frOutput});
    return TSharedOutputContext(raw, ffown::OutputContextDeleter());
}

void TCustomFFmpeg::AddOutputStreams(AVFormatContext& AContext, int AFileIndex, bool AJoin)
{
    const TFFmpegOptions& o = FOptions;
    const AVOutputFormat* of = AContext.oformat;
    // A kind is wanted when it is copied, when an encoder is named for it, or when the format has
    // a default codec for it.
    bool video = o.Fvideo_stream_copy || of->video_codec != AV_CODEC_ID_NONE || !o.Fvideo_codec_name.empty();
    bool audio = o.Faudio_stream_copy || of->audio_codec != AV_CODEC_ID_NONE || !o.Faudio_codec_name.empty();
    bool subtitle =
        o.Fsubtitle_stream_copy || of->subtitle_codec != AV_CODEC_ID_NONE || !o.Fsubtitle_codec_name.empty();
    bool data = o.Fdata_stream_copy || !o.Fdata_codec_name.empty();
    // Cover art is not video: an output without pictures keeps it too.
    bool coverArt = false;
    // With inputs, a kind survives only if the inputs have it: any input normally, every input in
    // join mode. With no inputs, the format's defaults decide.
    if (nb_input_files() > 0) {
        const TInputKinds inputs = CheckInputs(AJoin);
        video = video && inputs.Video;
        audio = audio && inputs.Audio;
        subtitle = subtitle && inputs.Subtitle;
        data = data && inputs.Data;
        // Explicit maps name every output stream themselves.
        coverArt = inputs.CoverArt && KeepsCoverArt(*of) && o.Fstream_maps.empty();
    }
    video = video && !o.Fvideo_disable;
    audio = audio && !o.Faudio_disable;
    subtitle = subtitle && !o.Fsubtitle_disable;

    const struct {
        bool Wanted;
        void (TCustomFFmpeg::*Create)(AVFormatContext*, int);
        const char* Failure;
    } kinds[] = {
        {video, &TCustomFFmpeg::NewVideoStream, "new_video_stream fail: %s"},
        {audio, &TCustomFFmpeg::NewAudioStream, "new_audio_stream fail: %s"},
        {subtitle, &TCustomFFmpeg::NewSubtitleStream, "new_subtitle_stream fail: %s"},
        {data, &TCustomFFmpeg::NewDataStream, "new_data_stream fail: %s"},
        {coverArt, &TCustomFFmpeg::NewCoverArtStream, "new_video_stream fail: %s"},
    };
    // The fixed order video, audio, subtitle, data, cover art gives the streams their indices.
    // Streams already added stay in the context when a later kind fails. The error is rewrapped
    // naming the kind.
    for (const auto& kind : kinds) {
        if (!kind.Wanted)
            continue;
        try {
            (this->*kind.Create)(&AContext, AFileIndex);
        } catch (const FFmpegException& e) {
            throw FFmpegFailure(Format(kind.Failure, e.what()), e.Cause());
        } catch (const std::exception& e) {
            throw FFmpegFailure(Format(kind.Failure, e.what()));
        }
    }
}

void TCustomFFmpeg::OpenOutputTarget(AVFormatContext& AContext, const TPathFileName& AFileName,
                                   const std::string& AUrl)
{
    // Formats that write numbered files need a number pattern in the name. Otherwise the open
    // fails with EINVAL.
    if ((AContext.oformat->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(AUrl.c_str()))
        throw FFmpegFailure(FormatError(AFileName, AVERROR(EINVAL)), {AVERROR(EINVAL), TFileRole::frOutput});
    // A pipe whose reader takes no data for the read time-out ends the
    // output.
    TBlockingGuard guard(*this, ReadTimeoutCallback);
    const int ret = guard.Call([&] { return OpenOutputIO(&AContext, AUrl, FReadTimeout); });
    if (ret < 0)
        throw FFmpegFailure(FormatError(AFileName, ret), {ret, TFileRole::frOutput});
}

// Preload and output loop count are options of the muxers that have them.
void TCustomFFmpeg::ApplyMuxerOptions(AVFormatContext& AContext) const
{
    // Seconds become microseconds. Example: a delay of 0.7 gives 700,000.
    AContext.max_delay = static_cast<int>(FOptions.Fmux_max_delay * AV_TIME_BASE);
    ff::av_opt_set_int(&AContext, "preload", static_cast<int64_t>(FOptions.Fmux_preload * AV_TIME_BASE),
                       AV_OPT_SEARCH_CHILDREN);
    ff::av_opt_set_int(&AContext, "loop", FOptions.Floop_output, AV_OPT_SEARCH_CHILDREN);
    ApplyGenericOptions(&AContext, AV_OPT_FLAG_ENCODING_PARAM);
}

void TCustomFFmpeg::ResetOutputOptions()
{
    // Per-output options are cleared after each output, so the next one starts from defaults.
    FOptions.Fframe_rate = AVRational{0, 0};
    FOptions.Fframe_width = 0;
    FOptions.Fframe_height = 0;
    FOptions.Faudio_sample_rate = 0;
    FOptions.Faudio_channels = 0;
    FOptions.Fforced_key_frames.clear();
    // A kind dropped from this output is not dropped from the next one.
    FOptions.Fvideo_disable = false;
    FOptions.Faudio_disable = false;
    FOptions.Fsubtitle_disable = false;
    ResetGenericOptions();
}

void TCustomFFmpeg::SetupJoinMode()
{
    if (!FJoinMode)
        return;
    // Only inputs with a known duration add to the total.
    int64_t total = 0;
    for (const TAVInputFile& file : Finput_files)
        if (file.ctx->duration != AV_NOPTS_VALUE)
            total += file.ctx->duration;
    // When no input reports a duration, the total is set to -1 rather than 0.
    FOptions.FTotalOutputDuration = total != 0 ? total : -1;
    try {
        for (int k = 1; k < nb_input_files(); ++k) {
            // Each further input gets another handle on the first output context, so every input
            // writes into the one file.
            Foutput_files.push_back(Foutput_files[0]);
            Foutput_streams_for_file.emplace_back();
            // Each alias record shares the first file's TAVOutputShared, so encoder, codec and
            // counters are one for all inputs.
            for (const auto& first : Foutput_streams_for_file[0]) {
                auto group = std::make_unique<TAVOutputStream>();
                group->file_index = k;
                group->index = first->index;
                group->shared = first->shared;
                Foutput_streams_for_file[k].push_back(std::move(group));
            }
        }
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("Could not alloc output stream");
    }
}

// ---------------------------------------------------------------------------
// Output streams
// ---------------------------------------------------------------------------

void TCustomFFmpeg::NewStream(AVMediaType AKind, int AFileIndex)
{
    // at() throws for a file index that has not been opened.
    AVFormatContext* ctx = Foutput_files.at(AFileIndex).get();
    switch (AKind) {
    case AVMEDIA_TYPE_VIDEO: NewVideoStream(ctx, AFileIndex); break;
    case AVMEDIA_TYPE_AUDIO: NewAudioStream(ctx, AFileIndex); break;
    case AVMEDIA_TYPE_SUBTITLE: NewSubtitleStream(ctx, AFileIndex); break;
    // Every kind other than video, audio or subtitle is created as a data stream.
    default: NewDataStream(ctx, AFileIndex); break;
    }
}

TAVOutputStream& TCustomFFmpeg::NewOutputStream(int AFileIndex, AVStream* AStream)
{
    try {
        auto ost = std::make_unique<TAVOutputStream>();
        ost->file_index = AFileIndex;
        ost->index = AStream->index;
        // The shared part is held apart from the per-file record so that join-mode aliases can
        // point to the same one.
        ost->shared = std::make_shared<TAVOutputShared>();
        ost->shared->st = AStream;
        if (FLibraryOptions)
            ost->shared->sws_flags =
                static_cast<int>(FLibraryOptions->Number(TLibraryOptionKind::lkScaler, "sws_flags"));
        auto& list = Foutput_streams_for_file.at(AFileIndex);
        list.push_back(std::move(ost));
        // The list holds unique_ptrs, so the returned reference stays valid as more streams are
        // pushed.
        return *list.back();
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("Could not alloc output stream");
    }
}

// The encoder named for the kind, or the output format's default one.
const AVCodec* TCustomFFmpeg::OutputEncoder(AVFormatContext* AContext, AVMediaType AKind, std::string& ACodecName,
                                            AVCodecID& AId)
{
    if (!ACodecName.empty()) {
        try {
            // A named encoder must exist, match the kind and pass the strictness check, or
            // FindCodec throws.
            const AVCodec* codec = FindCodec(ACodecName, AKind, true, Strictness(AKind));
            AId = codec->id;
            return codec;
        } catch (const FFmpegException&) {
            // The name is cleared on failure so that the next stream does not retry it.
            ACodecName.clear();
            throw;
        }
    }
    // Without a name, the codec is guessed from the format and the URL. The encoder lookup can
    // give null when none is built for that id.
    AId = ff::av_guess_codec(AContext->oformat, nullptr, AContext->url, nullptr, AKind);
    return ff::avcodec_find_encoder(AId);
}

// A library stream with its record and its codec context set to the
// defaults of AEncoder, taking the kind's bitstream filters, tag and the
// format's global header wish. Codec lookups come first, so a refused stream
// leaves nothing behind.
TAVOutputShared& TCustomFFmpeg::AddOutputStream(AVFormatContext* AContext, int AFileIndex, AVMediaType AKind,
                                                const AVCodec* AEncoder, std::string& ACodecName,
                                                TBitstreamFilterChain& AFilters, uint32_t ATag)
{
    // The count before adding is the new stream's index. It picks the stream id from the stream-id
    // map, and an unmapped index gets 0.
    const unsigned n = AContext->nb_streams;
    AVStream* st = ff::avformat_new_stream(AContext, nullptr);
    if (!st) {
        ACodecName.clear();
        throw OutOfMemory("Could not alloc stream");
    }
    st->id = n < FOptions.Fstreamid_map.size() ? FOptions.Fstreamid_map[n] : 0;
    TAVOutputShared& out = *NewOutputStream(AFileIndex, st).shared;
    out.enc = AEncoder;
    // A null encoder, as used for copied, data and cover-art streams, still gets a context with
    // generic defaults.
    out.codec = TCodecSlot(ff::avcodec_alloc_context3(AEncoder));
    if (!out.codec)
        throw OutOfMemory("avcodec_alloc_context failed");
    AVCodecContext* c = out.codec.get();
    c->codec_type = AKind;
    // The filter chain is moved into the stream and the source is cleared, so the next stream of
    // the kind does not reuse it.
    out.bitstream_filters = std::move(AFilters);
    AFilters.clear();
    c->thread_count = FOptions.Fthread_count;
    if (ATag)
        c->codec_tag = ATag;
    // The codec is told to put its header in extradata when the format wants a global header.
    if (AContext->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return out;
}

void TCustomFFmpeg::NewVideoStream(AVFormatContext* AContext, int AFileIndex)
{
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec* encoder = nullptr;
    // Only a copy value of exactly 1 skips the encoder lookup.
    if (FOptions.Fvideo_stream_copy != 1)
        encoder = OutputEncoder(AContext, AVMEDIA_TYPE_VIDEO, FOptions.Fvideo_codec_name, id);
    TAVOutputShared& ost = AddOutputStream(AContext, AFileIndex, AVMEDIA_TYPE_VIDEO, encoder, FOptions.Fvideo_codec_name,
                                           FOptions.Fvideo_bitstream_filters, FOptions.Fvideo_codec_tag);
    AVStream* st = ost.st;
    AVCodecContext* c = ost.codec.get();
    if (FOptions.Fvideo_stream_copy) {
        ost.stream_copy = true;
        // Example: aspect 16/9 at 720x576 gives 16/9 × 576/720 ≈ 1.4222, which av_d2q turns into
        // 64/45. Without a size, 3/4 is assumed, which gives 4/3.
        const double ratio = FOptions.Fframe_width && FOptions.Fframe_height ? double(FOptions.Fframe_aspect_ratio) * FOptions.Fframe_height / FOptions.Fframe_width
                                                           : double(FOptions.Fframe_aspect_ratio) * 3 / 4;
        c->sample_aspect_ratio = st->sample_aspect_ratio = ff::av_d2q(ratio, 255);
    } else {
        // Aspect ratio and filter text are taken and cleared, so they apply to this stream only.
        ost.frame_aspect_ratio = std::exchange(FOptions.Fframe_aspect_ratio, 0.0f);
        ost.avfilter = std::exchange(FOptions.Fvfilters, std::string());
        if (FOptions.Fframe_rate.num && FOptions.Fframe_rate.den)
            ost.frame_rate = FOptions.Fframe_rate;
        c->codec_id = id;
        ApplyGenericOptions(c, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        c->width = FOptions.Fframe_width;
        c->height = FOptions.Fframe_height;
        c->pix_fmt = FOptions.Fframe_pix_fmt;
        c->bits_per_raw_sample = FOptions.Fframe_bits_per_raw_sample;
        st->sample_aspect_ratio = c->sample_aspect_ratio;
        if (FOptions.Fintra_only)
            c->gop_size = 0;
        if (FOptions.Fvideo_qscale != 0 || FOptions.Fsame_quality) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            // Example: qscale 3 gives 3 × FF_QP2LAMBDA = 354, both as the stream's quality and as
            // the codec's global quality.
            ost.quality = QualityPerQScale * FOptions.Fvideo_qscale;
            c->global_quality = static_cast<int>(ost.quality);
        }
        if (FOptions.Fintra_matrix)
            ost.codec.SetIntraMatrix(*FOptions.Fintra_matrix);
        if (FOptions.Finter_matrix)
            ost.codec.SetInterMatrix(*FOptions.Finter_matrix);
        SetRateControlOverride(ost.codec, FOptions.Fvideo_rc_override_string);
        // A buffer occupancy left at zero defaults to three quarters of the buffer. Example: a
        // size of 1,000,000 gives 750,000.
        if (!c->rc_initial_buffer_occupancy)
            c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
        // The precision is given in bits, and the codec field counts from 8. Example: 10 becomes
        // 2.
        c->intra_dc_precision = FOptions.Fintra_dc_precision - 8;
        if (FOptions.Fdo_psnr)
            c->flags |= AV_CODEC_FLAG_PSNR;
        if (FOptions.Fdo_pass == 1)
            c->flags |= AV_CODEC_FLAG_PASS1;
        else if (FOptions.Fdo_pass == 2)
            c->flags |= AV_CODEC_FLAG_PASS2;
        if (!FOptions.Fforced_key_frames.empty())
            ParseForcedKeyFrames(FOptions.Fforced_key_frames, ost);
    }
    // The language and the per-stream video options are cleared whichever path was taken, so the
    // next video stream starts from defaults.
    SetLanguage(st, FOptions.Fvideo_language);
    FOptions.Fvideo_disable = false;
    FOptions.Fvideo_codec_name.clear();
    FOptions.Fforced_key_frames.clear();
    FOptions.Fvideo_stream_copy = 0;
    FOptions.Fframe_pix_fmt = AV_PIX_FMT_NONE;
}

void TCustomFFmpeg::NewAudioStream(AVFormatContext* AContext, int AFileIndex)
{
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec* encoder = nullptr;
    if (!FOptions.Faudio_stream_copy)
        encoder = OutputEncoder(AContext, AVMEDIA_TYPE_AUDIO, FOptions.Faudio_codec_name, id);
    TAVOutputShared& ost = AddOutputStream(AContext, AFileIndex, AVMEDIA_TYPE_AUDIO, encoder, FOptions.Faudio_codec_name,
                                           FOptions.Faudio_bitstream_filters, FOptions.Faudio_codec_tag);
    AVCodecContext* c = ost.codec.get();
    if (FOptions.Faudio_stream_copy) {
        ost.stream_copy = true;
    } else {
        c->codec_id = id;
        ApplyGenericOptions(c, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        // A qscale at or below -99999 leaves rate control to the encoder.
        if (FOptions.Faudio_qscale > -99999) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            ost.quality = QualityPerQScale * FOptions.Faudio_qscale;
            c->global_quality = static_cast<int>(ost.quality);
        }
        // A layout only where it has the channel count asked for; without a
        // count the source's layout is taken when the run is prepared.
        if (FOptions.Faudio_channels) {
            ff::av_channel_layout_uninit(&c->ch_layout);
            // The remembered mask is used only when it yields the asked count. Example: a stereo
            // mask with 6 channels asked for falls back to the default 6-channel layout.
            if (FOptions.Fchannel_layout == 0 || ff::av_channel_layout_from_mask(&c->ch_layout, FOptions.Fchannel_layout) < 0 ||
                c->ch_layout.nb_channels != FOptions.Faudio_channels) {
                ff::av_channel_layout_uninit(&c->ch_layout);
                ff::av_channel_layout_default(&c->ch_layout, FOptions.Faudio_channels);
            }
        }
        // The sample format is the one remembered from the last audio input, or set by option.
        c->sample_fmt = FOptions.Faudio_sample_fmt;
        if (FOptions.Faudio_sample_rate)
            c->sample_rate = FOptions.Faudio_sample_rate;
        ChooseSampleFormat(c, encoder);
    }
    // Language and per-stream audio options are cleared for the next audio stream.
    SetLanguage(ost.st, FOptions.Faudio_language);
    FOptions.Faudio_disable = false;
    FOptions.Faudio_codec_name.clear();
    FOptions.Faudio_stream_copy = 0;
}

void TCustomFFmpeg::NewSubtitleStream(AVFormatContext* AContext, int AFileIndex)
{
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec* encoder = nullptr;
    if (!FOptions.Fsubtitle_stream_copy)
        encoder = OutputEncoder(AContext, AVMEDIA_TYPE_SUBTITLE, FOptions.Fsubtitle_codec_name, id);
    // Like the other kinds, the subtitle stream takes the kind's bitstream filters and codec tag.
    TAVOutputShared& ost = AddOutputStream(AContext, AFileIndex, AVMEDIA_TYPE_SUBTITLE, encoder,
                                           FOptions.Fsubtitle_codec_name, FOptions.Fsubtitle_bitstream_filters, FOptions.Fsubtitle_codec_tag);
    if (FOptions.Fsubtitle_stream_copy) {
        ost.stream_copy = true;
    } else {
        ost.codec->codec_id = id;
        ApplyGenericOptions(ost.codec.get(), AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    }
    SetLanguage(ost.st, FOptions.Fsubtitle_language);
    FOptions.Fsubtitle_disable = false;
    FOptions.Fsubtitle_codec_name.clear();
    FOptions.Fsubtitle_stream_copy = 0;
}

void TCustomFFmpeg::NewDataStream(AVFormatContext* AContext, int AFileIndex)
{
    // Data can only be copied. A data stream asked to encode clears the name, logs the error and
    // fails the output.
    if (!FOptions.Fdata_stream_copy) {
        FOptions.Fdata_codec_name.clear();
        const char* message = "Data stream encoding not supported yet (only streamcopy)";
        FFLogger().Log(this, TLogLevel::llError, message);
        throw FFmpegException(message);
    }
    TBitstreamFilterChain none;
    // A data stream gets no encoder, no filters and no tag.
    TAVOutputShared& ost = AddOutputStream(AContext, AFileIndex, AVMEDIA_TYPE_DATA, nullptr, FOptions.Fdata_codec_name, none, 0);
    ost.stream_copy = true;
    FOptions.Fdata_codec_name.clear();
    FOptions.Fdata_stream_copy = 0;
}

void TCustomFFmpeg::NewCoverArtStream(AVFormatContext* AContext, int AFileIndex)
{
    std::string noName;
    TBitstreamFilterChain none;
    // The cover-art stream takes no encoder, no filters and no tag. It is copied and marked as the
    // file's attached picture.
    TAVOutputShared& ost = AddOutputStream(AContext, AFileIndex, AVMEDIA_TYPE_VIDEO, nullptr, noName, none, 0);
    ost.stream_copy = true;
    ost.cover_art = true;
    ost.st->disposition = AV_DISPOSITION_ATTACHED_PIC;
}

// Times in µs for now: the encoder's time base is known once the run is
// prepared, which converts them.
void TCustomFFmpeg::ParseForcedKeyFrames(const std::string& AText, TAVOutputShared& AOst)
{
    // Earlier times are dropped, so only the text given here applies.
    AOst.forced_kf_pts.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = AText.find(',', start);
        // Each comma-separated field is parsed by ParseDuration, which raises any parse failure.
        // Example: "1,2.5,10" gives three entries. On the last field, comma is npos and substr
        // takes the rest of the text.
        AOst.forced_kf_pts.push_back(ParseDuration("force_key_frames", AText.substr(start, comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The count and a zero index are set together, so matching starts at the first forced time.
    AOst.forced_kf_count = static_cast<int>(AOst.forced_kf_pts.size());
    AOst.forced_kf_index = 0;
}
