// The job's option vocabulary: one table, in dispatch order, of option names
// and the handler that parses the value into its field.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"

namespace {

// An integer field of either width.
template <class T> T ParseIntegerOf(const std::string& AValue)
{
    if constexpr (std::is_same_v<T, int64_t>)
        return ParseInt64(AValue);
    else
        return ParseInteger(AValue);
}

// Only the exact text "0" gives false; any other value is true, including "", "no" and "00".
bool ParseFlag(const std::string& AValue)
{
    return AValue != "0";
}

// strtol with base 0 from *AText, which is moved past the digits read.
int ReadInt(const char*& AText)
{
    // strtol with base 0 reads decimal, "0x" hex or leading-0 octal. When no digits are found, end
    // equals the start, so the cursor stays put and 0 is returned. A long outside int range is
    // narrowed by the cast.
    char* end = nullptr;
    const long value = std::strtol(AText, &end, 0);
    AText = end;
    return static_cast<int>(value);
}

// Steps over one character of any kind, so callers accept any separator. At the terminator it does
// nothing, so the cursor never runs past the string's end.
void SkipOne(const char*& AText)
{
    if (*AText)
        ++AText;
}

// One side of a metadata map: a file number, optionally "," and a type
// letter, a separator and an index.
TAVMetaDataMap ReadMetaDataSide(const char*& AText)
{
    // Without a "," after the file number, type_ and index keep whatever TAVMetaDataMap's own
    // initialisation gives them.
    TAVMetaDataMap side;
    side.file_idx = ReadInt(AText);
    if (*AText != ',')
        return side;
    ++AText;
    // Worked trace of "1,s:2": file_idx 1, the "," is passed, type 's', the ":" is skipped by
    // SkipOne and index becomes 2. Any type letter other than s, c or p throws.
    const char type = *AText;
    if (type != 's' && type != 'c' && type != 'p')
        throw FFmpegException(Format("Invalid metadata type %s.", std::string(1, type).c_str()));
    side.type_ = type;
    ++AText;
    SkipOne(AText);
    side.index = ReadInt(AText);
    return side;
}

// The program's own folder with a trailing separator.
std::string ProgramFolder()
{
    // Linux exposes the running executable's path as the /proc/self/exe link. On any error the
    // folder is empty, so the caller's file name ends up relative to the working directory.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    std::string folder = exe.parent_path().string();
    // The separator is appended so that callers can concatenate a file name directly.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

// ---------------------------------------------------------------------------
// The vocabulary
// ---------------------------------------------------------------------------

struct TCustomFFmpeg::TOptionTable {
    using THandler = void (*)(TCustomFFmpeg& AJob, const std::string& AName, const std::string& AValue);
    // A name paired with a plain function pointer, so the whole table can be a constexpr array.
    // Name views string literals, which live for the whole program.
    struct TEntry {
        std::string_view Name;
        THandler Handler;
    };

    // ---- Parsers, each writing one field ----------------------------------

    template <auto Field> static void Flag(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        // Field is a pointer to a member of TFFmpegOptions, chosen per table entry, so one
        // template serves every flag field.
        J.FOptions.*Field = ParseFlag(V);
    }
    template <auto Field> static void Int(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        // decltype of a member access through .* is a reference type. remove_reference_t yields
        // the field's own type, so an int64_t field is parsed with ParseInt64 and any other with
        // ParseInteger.
        J.FOptions.*Field = ParseIntegerOf<std::remove_reference_t<decltype(J.FOptions.*Field)>>(V);
    }
    template <auto Field> static void Float(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        J.FOptions.*Field = ParseFloat(V);
    }
    template <auto Field> static void Text(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        J.FOptions.*Field = V;
    }
    template <auto Field> static void Duration(TCustomFFmpeg& J, const std::string& N, const std::string& V)
    {
        // Unlike the other parsers, ParseDuration also receives the option name.
        J.FOptions.*Field = ParseDuration(N, V);
    }
    template <int Kind> static void MaxFrames(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        // Kind is an index into Fmax_frames. The table uses MaxFramesData, MaxFramesVideo and
        // MaxFramesAudio.
        J.FOptions.Fmax_frames[Kind] = ParseInteger(V);
    }
    template <auto Field> static void Tag(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        // Passes the field by reference to OptTag, so "vtag" and SetVideoTag share one parser and
        // its rules.
        J.OptTag(J.FOptions.*Field, V);
    }
    template <auto Field> static void Matrix(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        // Passes the optional matrix field by reference. OptMatrix fills it only when all 64
        // coefficients parse.
        J.OptMatrix(J.FOptions.*Field, V);
    }
    template <AVMediaType Kind> static void Codec(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        J.SelectCodec(Kind, V);
    }
    template <AVMediaType Kind> static void NewStream(TCustomFFmpeg& J, const std::string&, const std::string&)
    {
        // The option's value is ignored; only the kind matters.
        J.OptNewStream(Kind);
    }

    // ---- Handlers of the job ----------------------------------------------

    template <void (TCustomFFmpeg::*Method)(const std::string&)>
    static void Value(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        (J.*Method)(V);
    }
    // Used where the handler's behaviour depends on which name invoked it. Examples are OptBitRate
    // storing under that name, and OptBitstreamFilter choosing its chain by the name's first
    // letter.
    template <void (TCustomFFmpeg::*Method)(const std::string&, const std::string&)>
    static void NameValue(TCustomFFmpeg& J, const std::string& N, const std::string& V)
    {
        (J.*Method)(N, V);
    }
    // The text is parsed first, so a non-numeric value fails in ParseInteger before the setter
    // runs. The setter's own range check then applies; for "ar" and "ac", values of zero or below
    // are silently dropped.
    template <void (TCustomFFmpeg::*Method)(int)>
    static void IntValue(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        (J.*Method)(ParseInteger(V));
    }

    // ---- Options with no field --------------------------------------------

    static void NoOp(TCustomFFmpeg& J, const std::string& N, const std::string&)
    {
        // Accepts the option and only logs it at info level. Entries such as "i" and "y" therefore
        // change nothing in the job.
        FFLogger().Log(&J, TLogLevel::llInfo, "Do nothing: option - " + N);
    }
    // Acts on the shared logger, not on this job.
    static void LogLevel(TCustomFFmpeg&, const std::string&, const std::string& V) { FFLogger().OptLogLevel(V); }
    static void RecordingTime(TCustomFFmpeg& J, const std::string& N, const std::string& V)
    {
        // Goes through SetRecordingTime so that both Frecording_time and FTotalOutputDuration are
        // set. A result of AV_NOPTS_VALUE leaves both unchanged.
        J.SetRecordingTime(ParseDuration(N, V));
    }
    static void Timestamp(TCustomFFmpeg& J, const std::string& N, const std::string& V)
    {
        // The ParseDate result is divided by 1e6 and rounded to the nearest integer, e.g.
        // 2,499,999 becomes 2.499999 and is stored as 2.
        J.FOptions.Frecording_timestamp = std::llround(ParseDate(N, V) / 1e6);
    }
    static void TimeLimit(TCustomFFmpeg& J, const std::string&, const std::string&)
    {
        // The value is ignored; only a warning is logged.
        FFLogger().Log(&J, TLogLevel::llWarning, "Warning: -timelimit not implemented on Windows");
    }
    static void DeprecatedMapMetadata(TCustomFFmpeg& J, const std::string&, const std::string& V)
    {
        FFLogger().Log(&J, TLogLevel::llWarning,
                       "-map_meta_data is deprecated and will be removed soon. Use -map_metadata instead.");
        // After the warning, the value is parsed exactly as "map_metadata" would parse it.
        J.OptMapMetadata(V);
    }
    static void Crop(TCustomFFmpeg&, const std::string&, const std::string&)
    {
        // Throws for any value. Listing the crop and pad names here stops them from falling
        // through to the library options.
        throw FFmpegException("Removed, use the crop filter instead");
    }
    static void Pad(TCustomFFmpeg&, const std::string&, const std::string&)
    {
        throw FFmpegException("Removed, use the pad filter instead");
    }
    // All four preset names load the same way; the value is a path to a preset file.
    static void Preset(TCustomFFmpeg& J, const std::string&, const std::string& V) { J.LoadPresetFile(V); }

    using O = TFFmpegOptions;
    using F = TCustomFFmpeg;
    // Find scans this array from the top, so the first entry with a given name is the one
    // dispatched. Any name not listed here goes to the library options through SetGenericOrRaise.
    static constexpr TEntry Entries[] = {
        {"L", NoOp},
        {"h", NoOp},
        {"version", NoOp},
        {"formats", NoOp},
        {"codecs", NoOp},
        {"bsfs", NoOp},
        {"protocols", NoOp},
        {"filters", NoOp},
        {"loglevel", LogLevel},
        {"f", Value<&F::SetForceFormat>},
        {"i", NoOp},
        {"y", NoOp},
        {"map", Value<&F::OptMap>},
        {"map_meta_data", DeprecatedMapMetadata},
        {"map_metadata", Value<&F::OptMapMetadata>},
        {"map_chapters", Value<&F::OptMapChapters>},
        {"t", RecordingTime},
        {"fs", Int<&O::Flimit_filesize>},
        {"ss", Duration<&O::Fstart_time>},
        {"itsoffset", Duration<&O::Finput_ts_offset>},
        {"itsscale", Value<&F::OptTimeScale>},
        {"timestamp", Timestamp},
        {"metadata", Value<&F::OptMetadata>},
        {"dframes", MaxFrames<MaxFramesData>},
        {"benchmark", NoOp},
        {"timelimit", TimeLimit},
        {"dump", Flag<&O::Fdo_pkt_dump>},
        {"hex", Flag<&O::Fdo_hex_dump>},
        {"re", Flag<&O::Frate_emu>},
        {"loop_input", Flag<&O::Floop_input>},
        {"loop_output", Int<&O::Floop_output>},
        {"v", Int<&O::Fverbose>},
        {"target", Value<&F::OptTarget>},
        {"threads", Value<&F::OptThreads>},
        {"vsync", Int<&O::Fvideo_sync_method>},
        {"async", Int<&O::Faudio_sync_method>},
        {"adrift_threshold", Float<&O::Faudio_drift_threshold>},
        {"copyts", Flag<&O::Fcopy_ts>},
        {"copytb", Flag<&O::Fcopy_tb>},
        {"shortest", Flag<&O::Fopt_shortest>},
        {"dts_delta_threshold", Float<&O::Fdts_delta_threshold>},
        {"programid", Int<&O::Fopt_programid>},
        {"xerror", Flag<&O::Fexit_on_error>},
        {"copyinkf", Int<&O::Fcopy_initial_nonkeyframes>},
        {"b", NameValue<&F::OptBitRate>},
        {"vb", NameValue<&F::OptBitRate>},
        {"vframes", MaxFrames<MaxFramesVideo>},
        {"r", Value<&F::SetFrameRate>},
        {"s", Value<&F::SetFrameSize>},
        {"aspect", Value<&F::SetFrameAspectRatio>},
        {"pix_fmt", Value<&F::OptPixelFormat>},
        {"bits_per_raw_sample", Int<&O::Fframe_bits_per_raw_sample>},
        {"croptop", Crop},
        {"cropbottom", Crop},
        {"cropleft", Crop},
        {"cropright", Crop},
        {"padtop", Pad},
        {"padbottom", Pad},
        {"padleft", Pad},
        {"padright", Pad},
        {"padcolor", Pad},
        {"intra", Flag<&O::Fintra_only>},
        {"vn", Flag<&O::Fvideo_disable>},
        {"vdt", Int<&O::Fvideo_discard>},
        {"qscale", Value<&F::OptQScale>},
        {"rc_override", Text<&O::Fvideo_rc_override_string>},
        {"vcodec", Codec<AVMEDIA_TYPE_VIDEO>},
        {"me_threshold", Int<&O::Fme_threshold>},
        {"sameq", Flag<&O::Fsame_quality>},
        {"pass", Value<&F::OptPass>},
        {"passlogfile", Value<&F::OptPassLogFile>},
        {"deinterlace", Flag<&O::Fdo_deinterlace>},
        {"psnr", Flag<&O::Fdo_psnr>},
        {"vstats", Value<&F::OptVStats>},
        {"vstats_file", Text<&O::Fvstats_filename>},
        {"vhook", Value<&F::OptFrameHook>},
        {"vfilters", Value<&F::SetVideoFilters>},
        {"vf", Value<&F::SetVideoFilters>},
        {"intra_matrix", Matrix<&O::Fintra_matrix>},
        {"inter_matrix", Matrix<&O::Finter_matrix>},
        {"top", Value<&F::OptTop>},
        {"dc", Int<&O::Fintra_dc_precision>},
        {"vtag", Tag<&O::Fvideo_codec_tag>},
        {"newvideo", NewStream<AVMEDIA_TYPE_VIDEO>},
        {"vlang", Text<&O::Fvideo_language>},
        {"qphist", Flag<&O::Fqp_hist>},
        {"force_fps", Flag<&O::Fforce_fps>},
        {"streamid", NameValue<&F::OptStreamId>},
        {"force_key_frames", Text<&O::Fforced_key_frames>},
        {"ab", NameValue<&F::OptBitRate>},
        {"aframes", MaxFrames<MaxFramesAudio>},
        {"aq", Float<&O::Faudio_qscale>},
        {"ar", IntValue<&F::SetAudioSampleRate>},
        {"ac", IntValue<&F::SetAudioChannels>},
        {"an", Flag<&O::Faudio_disable>},
        {"acodec", Codec<AVMEDIA_TYPE_AUDIO>},
        {"atag", Tag<&O::Faudio_codec_tag>},
        {"vol", Int<&O::Faudio_volume>},
        {"newaudio", NewStream<AVMEDIA_TYPE_AUDIO>},
        {"alang", Text<&O::Faudio_language>},
        {"sample_fmt", Value<&F::OptSampleFormat>},
        {"sn", Flag<&O::Fsubtitle_disable>},
        {"scodec", Codec<AVMEDIA_TYPE_SUBTITLE>},
        {"newsubtitle", NewStream<AVMEDIA_TYPE_SUBTITLE>},
        {"slang", Text<&O::Fsubtitle_language>},
        {"stag", Tag<&O::Fsubtitle_codec_tag>},
        {"vc", Int<&O::Fvideo_channel>},
        {"tvstd", Text<&O::Fvideo_standard>},
        {"isync", Flag<&O::Finput_sync>},
        {"muxdelay", Float<&O::Fmux_max_delay>},
        {"muxpreload", Float<&O::Fmux_preload>},
        {"absf", NameValue<&F::OptBitstreamFilter>},
        {"vbsf", NameValue<&F::OptBitstreamFilter>},
        {"sbsf", NameValue<&F::OptBitstreamFilter>},
        {"apre", Preset},
        {"vpre", Preset},
        {"spre", Preset},
        {"fpre", Preset},
        {"dcodec", Codec<AVMEDIA_TYPE_DATA>},
        {"newdata", NewStream<AVMEDIA_TYPE_DATA>},
    };

    // Linear, case-sensitive exact match. The returned pointer points into the static array, so it
    // stays valid for the whole program; a null pointer means the name is not in the table.
    static const TEntry* Find(const std::string& AName)
    {
        const auto it = std::find_if(std::begin(Entries), std::end(Entries),
                                     [&AName](const TEntry& e) { return e.Name == AName; });
        return it == std::end(Entries) ? nullptr : it;
    }
};

// Handlers may throw FFmpegException (OptTag throws std::logic_error); nothing is caught here, so
// errors reach the caller.
void TCustomFFmpeg::SetExtOption(const std::string& AName, const std::string& AValue)
{
    if (const TOptionTable::TEntry* entry = TOptionTable::Find(AName))
        entry->Handler(*this, AName, AValue);
    else
        SetGenericOrRaise(AName, AValue);
}

// Returns false without throwing when HaltOnInvalidOption is off, leaving callers such as
// OptBitRate to skip their follow-up work. When it is on, the thrown message is the text recorded
// by SetGenericOption.
bool TCustomFFmpeg::SetGenericOrRaise(const std::string& AName, const std::string& AValue)
{
    if (SetGenericOption(AName, AValue))
        return true;
    if (HaltOnInvalidOption)
        throw FFmpegException(LastOptionError());
    return false;
}

// ---------------------------------------------------------------------------
// Typed setters
// ---------------------------------------------------------------------------

void TCustomFFmpeg::SetForceFormat(const std::string& AValue)
{
    // An empty value keeps any format set earlier rather than clearing it.
    if (!AValue.empty())
        FOptions.Flast_asked_format = AValue;
}

void TCustomFFmpeg::SetFrameRate(const std::string& AValue)
{
    if (AValue.empty())
        return;
    AVRational rate;
    // av_parse_video_rate accepts forms such as "25" or "30000/1001". The field is written only on
    // success.
    if (ff::av_parse_video_rate(&rate, AValue.c_str()) < 0)
        throw FFmpegException("Incorrect frame rate");
    FOptions.Fframe_rate = rate;
}

void TCustomFFmpeg::SetFrameSize(const std::string& AValue)
{
    if (AValue.empty())
        return;
    int width = 0, height = 0;
    // av_parse_video_size accepts "640x480" or size abbreviations. Width and height are both
    // written only when parsing succeeds.
    if (ff::av_parse_video_size(&width, &height, AValue.c_str()) < 0)
        throw FFmpegException("Incorrect frame size");
    FOptions.Fframe_width = width;
    FOptions.Fframe_height = height;
}

void TCustomFFmpeg::SetFrameAspectRatio(const std::string& AValue)
{
    if (AValue.empty())
        return;
    double ratio = 0;
    // Accepts "x:y" or a plain number. "16:9" gives 1.777…, while "16:0" and "abc" leave the ratio
    // at 0 and throw. A ratio of exactly 0, as from "0:1", is always rejected.
    const auto colon = AValue.find(':');
    if (colon != std::string::npos) {
        int x = 0, y = 0;
        if (TryParseInteger(AValue.substr(0, colon), x) && TryParseInteger(AValue.substr(colon + 1), y) && y > 0)
            ratio = double(x) / y;
    } else if (!TryParseFloat(AValue, ratio)) {
        ratio = 0;
    }
    if (ratio == 0)
        throw FFmpegException("Incorrect aspect ratio specification.");
    FOptions.Fframe_aspect_ratio = static_cast<float>(ratio);
}

void TCustomFFmpeg::SelectCodec(AVMediaType AKind, const std::string& AValue)
{
    if (AValue.empty())
        return;
    // The name is cleared in every case. "copy" sets the copy flag and leaves the name empty; any
    // other value becomes the name. The copy flag is only ever set here, never cleared.
    auto select = [&AValue](std::string& name, int& copy) {
        name.clear();
        if (AValue == "copy")
            copy = 1;
        else
            name = AValue;
    };
    switch (AKind) {
    case AVMEDIA_TYPE_VIDEO: select(FOptions.Fvideo_codec_name, FOptions.Fvideo_stream_copy); break;
    case AVMEDIA_TYPE_AUDIO: select(FOptions.Faudio_codec_name, FOptions.Faudio_stream_copy); break;
    case AVMEDIA_TYPE_SUBTITLE: select(FOptions.Fsubtitle_codec_name, FOptions.Fsubtitle_stream_copy); break;
    // Covers AVMEDIA_TYPE_DATA and any other kind passed in.
    default: select(FOptions.Fdata_codec_name, FOptions.Fdata_stream_copy); break;
    }
}

// The four codec setters apply the same empty and "copy" rules as the table's codec options.
void TCustomFFmpeg::SetAudioCodec(const std::string& AValue)
{
    SelectCodec(AVMEDIA_TYPE_AUDIO, AValue);
}

void TCustomFFmpeg::SetVideoCodec(const std::string& AValue)
{
    SelectCodec(AVMEDIA_TYPE_VIDEO, AValue);
}

void TCustomFFmpeg::SetSubtitleCodec(const std::string& AValue)
{
    SelectCodec(AVMEDIA_TYPE_SUBTITLE, AValue);
}

void TCustomFFmpeg::SetDataCodec(const std::string& AValue)
{
    SelectCodec(AVMEDIA_TYPE_DATA, AValue);
}

void TCustomFFmpeg::SetAudioBitrate(int AValue)
{
    // Formats the number as decimal text and routes it through OptBitRate under the name "ab". The
    // value is thereby stored as a library option and checked against the low-bitrate warning.
    OptBitRate("ab", std::to_string(AValue));
}

void TCustomFFmpeg::SetVideoBitrate(int AValue)
{
    OptBitRate("vb", std::to_string(AValue));
}

void TCustomFFmpeg::SetAudioTag(const std::string& AValue)
{
    OptTag(FOptions.Faudio_codec_tag, AValue);
}

void TCustomFFmpeg::SetVideoTag(const std::string& AValue)
{
    OptTag(FOptions.Fvideo_codec_tag, AValue);
}

void TCustomFFmpeg::SetVideoFilters(const std::string& AValue)
{
    if (!AValue.empty())
        FOptions.Fvfilters = AValue;
}

void TCustomFFmpeg::SetMetadata(const std::string& AKey, const std::string& AValue)
{
    // An empty key is refused; the value may be empty.
    if (AKey.empty())
        throw FFmpegException("wrong parameter of metadata");
    DictSet(FOptions.Fmetadata, AKey, AValue, 0);
}

void TCustomFFmpeg::SetStartTime(int64_t AValue)
{
    // AV_NOPTS_VALUE is the libraries' "no timestamp" value, so passing it leaves the start time
    // unchanged.
    if (AValue != AV_NOPTS_VALUE)
        FOptions.Fstart_time = AValue;
}

void TCustomFFmpeg::SetRecordingTime(int64_t AValue)
{
    if (AValue == AV_NOPTS_VALUE)
        return;
    // Both fields are written together, and the table's "t" option sets them through this method
    // as well.
    FOptions.Frecording_time = AValue;
    FOptions.FTotalOutputDuration = AValue;
}

void TCustomFFmpeg::SetProgramID(int AValue)
{
    // Negative ids are silently ignored, keeping the previous value.
    if (AValue >= 0)
        FOptions.Fopt_programid = AValue;
}

void TCustomFFmpeg::SetAudioSampleRate(int AValue)
{
    // Zero and negative rates are ignored, as are channel counts below 1 in the next setter.
    if (AValue > 0)
        FOptions.Faudio_sample_rate = AValue;
}

void TCustomFFmpeg::SetAudioChannels(int AValue)
{
    if (AValue > 0)
        FOptions.Faudio_channels = AValue;
}

void TCustomFFmpeg::SetAudioVolume(int AValue)
{
    // Zero is accepted here, but negative volumes are ignored.
    if (AValue >= 0)
        FOptions.Faudio_volume = AValue;
}

void TCustomFFmpeg::SetVideoSyncMethod(int AValue)
{
    FOptions.Fvideo_sync_method = AValue;
}

void TCustomFFmpeg::SetAudioSyncMethod(int AValue)
{
    FOptions.Faudio_sync_method = AValue;
}

void TCustomFFmpeg::SetMuxDelay(float AValue)
{
    // Non-positive values are ignored for both mux setters.
    if (AValue > 0)
        FOptions.Fmux_max_delay = AValue;
}

void TCustomFFmpeg::SetMuxPreload(float AValue)
{
    if (AValue > 0)
        FOptions.Fmux_preload = AValue;
}

void TCustomFFmpeg::SetVerbose(int AValue)
{
    FOptions.Fverbose = AValue;
}

// ---------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------

// "file[:stream[:sync_file:sync_stream]]", any one-character separators.
void TCustomFFmpeg::OptMap(const std::string& AValue)
{
    // Trace of "0:1": file 0, stream 1, and the sync pair copies them. "0:1:2:3" adds sync file 2
    // and sync stream 3. A bare "0" yields stream 0, because ReadInt on the empty rest returns 0.
    const char* p = AValue.c_str();
    TAVStreamMap map;
    map.file_index = ReadInt(p);
    SkipOne(p);
    map.stream_index = ReadInt(p);
    // Any character left after the stream index starts the sync part and is skipped as its
    // separator.
    if (*p) {
        ++p;
        map.sync_file_index = ReadInt(p);
        SkipOne(p);
        map.sync_stream_index = ReadInt(p);
    } else {
        map.sync_file_index = map.file_index;
        map.sync_stream_index = map.stream_index;
    }
    FOptions.Fstream_maps.push_back(map);
}

// "out-side:in-side", each "file[,type:index]".
void TCustomFFmpeg::OptMapMetadata(const std::string& AValue)
{
    const char* p = AValue.c_str();
    // Trace of "0,s:1:1": the out side is file 0, type 's', index 1; SkipOne passes the next ":";
    // the in side is file 1.
    const TAVMetaDataMap out = ReadMetaDataSide(p);
    SkipOne(p);
    const TAVMetaDataMap in = ReadMetaDataSide(p);
    // A side naming streams or chapters turns off that kind of automatic metadata copying. A 'p'
    // side changes none of the flags.
    for (const TAVMetaDataMap& side : {out, in}) {
        switch (side.type_) {
        case 'g': FOptions.Fmetadata_global_autocopy = 0; break;
        case 's': FOptions.Fmetadata_streams_autocopy = 0; break;
        case 'c': FOptions.Fmetadata_chapters_autocopy = 0; break;
        default: break;
        }
    }
    FOptions.Fmeta_data_maps.emplace_back(out, in);
}

// "out-file:in-file".
void TCustomFFmpeg::OptMapChapters(const std::string& AValue)
{
    const char* p = AValue.c_str();
    TAVChapterMap map;
    // Trace of "0:1": output file 0 takes its chapters from input file 1.
    map.out_file = ReadInt(p);
    SkipOne(p);
    map.in_file = ReadInt(p);
    FOptions.Fchapter_maps.push_back(map);
}

// "stream:scale" for the input file opened next.
void TCustomFFmpeg::OptTimeScale(const std::string& AValue)
{
    constexpr int MaxStreams = 1024;
    const char* p = AValue.c_str();
    const int stream = ReadInt(p);
    SkipOne(p);
    double scale = 0;
    // If the text after the separator is not a number, from_chars leaves scale at 0.
    std::from_chars(p, p + std::strlen(p), scale);
    if (stream < 0 || stream >= MaxStreams)
        throw FFmpegException(Format("stream index over MAX_STREAMS(%d)", MaxStreams));
    // The scale is keyed by the count of input files opened so far, so it belongs to the next
    // input. Both tables grow on demand, and streams never given a scale hold 0.0.
    const int file = nb_input_files();
    if (file >= FMaxFiles)
        throw FFmpegException("Too many input files.");
    if (FOptions.Finput_files_ts_scale.size() <= size_t(file))
        FOptions.Finput_files_ts_scale.resize(file + 1);
    std::vector<double>& scales = FOptions.Finput_files_ts_scale[file];
    if (scales.size() <= size_t(stream))
        scales.resize(stream + 1, 0.0);
    scales[stream] = scale;
}

void TCustomFFmpeg::OptMetadata(const std::string& AValue)
{
    // The split is at the first "=", so "title=a=b" sets key "title" to "a=b". A text such as "=x"
    // reaches SetMetadata with an empty key and throws.
    const auto eq = AValue.find('=');
    if (eq == std::string::npos)
        throw FFmpegException("Missing =");
    SetMetadata(AValue.substr(0, eq), AValue.substr(eq + 1));
}

void TCustomFFmpeg::OptThreads(const std::string& AValue)
{
    // The warning is logged only when verbose is 0 or more; the thread count is stored regardless.
    FOptions.Fthread_count = ParseInteger(AValue);
    if (FOptions.Fverbose >= 0)
        FFLogger().Log(this, TLogLevel::llVerbose,
                       "Warning: if the ffmpeg libraries were not compiled with thread support, it would be "
                       "using thread emulation.");
}

// "b", "vb", "ab": bits per second, unit suffixes allowed.
void TCustomFFmpeg::OptBitRate(const std::string& AName, const std::string& AValue)
{
    // The value is stored as a library option first. If that fails without throwing, the size
    // check is skipped.
    if (!SetGenericOrRaise(AName, AValue))
        return;
    // The value is always evaluated as the video "b" option, whichever of "b", "vb" or "ab" was
    // given. A result below 1000 only logs a warning and stores nothing else.
    if (FLibraryOptions->Evaluate(TLibraryOptionKind::lkVideo, "b", AValue) < 1000)
        FFLogger().Log(this, TLogLevel::llWarning,
                       "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

void TCustomFFmpeg::OptPixelFormat(const std::string& AValue)
{
    char line[128];
    // "list" logs a header line (AV_PIX_FMT_NONE) and then one line per known pixel format. It
    // returns without changing the selected format.
    if (AValue == "list") {
        FFLogger().Log(this, TLogLevel::llInfo, ff::av_get_pix_fmt_string(line, sizeof line, AV_PIX_FMT_NONE));
        for (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_next(nullptr); d; d = ff::av_pix_fmt_desc_next(d))
            FFLogger().Log(this, TLogLevel::llInfo,
                           ff::av_get_pix_fmt_string(line, sizeof line, ff::av_pix_fmt_desc_get_id(d)));
        return;
    }
    const AVPixelFormat format = ff::av_get_pix_fmt(AValue.c_str());
    // An unknown name throws and keeps the earlier format.
    if (format == AV_PIX_FMT_NONE)
        throw FFmpegException(Format("Unknown pixel format requested: %s", AValue.c_str()));
    FOptions.Fframe_pix_fmt = format;
}

void TCustomFFmpeg::OptSampleFormat(const std::string& AValue)
{
    char line[128];
    if (AValue == "list") {
        FFLogger().Log(this, TLogLevel::llInfo,
                       ff::av_get_sample_fmt_string(line, sizeof line, AV_SAMPLE_FMT_NONE));
        // Walks the sample format numbers from 0 until the libraries return no name for one.
        for (int i = 0; ff::av_get_sample_fmt_name(AVSampleFormat(i)); ++i)
            FFLogger().Log(this, TLogLevel::llInfo, ff::av_get_sample_fmt_string(line, sizeof line, AVSampleFormat(i)));
        return;
    }
    const AVSampleFormat format = ff::av_get_sample_fmt(AValue.c_str());
    if (format == AV_SAMPLE_FMT_NONE)
        throw FFmpegException(Format("Invalid sample format \"%s\"", AValue.c_str()));
    FOptions.Faudio_sample_fmt = format;
}

void TCustomFFmpeg::OptQScale(const std::string& AValue)
{
    const float scale = ParseFloat(AValue);
    // The negated test also rejects NaN, so only values in (0, 255] are stored.
    if (!(scale > 0) || scale > 255)
        throw FFmpegException("qscale must be > 0.0 and <= 255");
    FOptions.Fvideo_qscale = scale;
}

void TCustomFFmpeg::OptPass(const std::string& AValue)
{
    const int pass = ParseInteger(AValue);
    // Any value other than 1 or 2 throws, and Fdo_pass is left as before.
    if (pass != 1 && pass != 2)
        throw FFmpegException("pass number can be only 1 or 2");
    FOptions.Fdo_pass = pass;
}

void TCustomFFmpeg::OptPassLogFile(const std::string& AValue)
{
    // The prefix is stored whatever happens next, because SetGenericOption's result is not
    // checked.
    FOptions.Fpass_logfilename_prefix = AValue;
    // Encoders with a statistics file of their own take the name too; the
    // others do not know the option, which is fine here.
    SetGenericOption("passlogfile", AValue);
}

void TCustomFFmpeg::OptVStats(const std::string& AValue)
{
    // Cleared first, so "0" turns the statistics file off.
    FOptions.Fvstats_filename.clear();
    if (!ParseFlag(AValue))
        return;
    // Any other value builds a name from the program's folder and the local time. At 14:05:09, for
    // example, the name is "<folder>vstats_140509.log". The buffer holds six digits plus the
    // terminator.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char clock[8];
    std::strftime(clock, sizeof clock, "%H%M%S", &local);
    FOptions.Fvstats_filename = Format("%svstats_%s.log", ProgramFolder().c_str(), clock);
}

void TCustomFFmpeg::OptFrameHook(const std::string& AValue)
{
    FHooks.AddFrameHook(AValue);
    // Set after AddFrameHook returns, so a hook that throws while being added leaves the flag
    // untouched.
    FOptions.Fusing_vhook = true;
}

// 64 coefficients separated by ",".
void TCustomFFmpeg::OptMatrix(std::optional<TQuantMatrix>& AMatrix, const std::string& AValue)
{
    TQuantMatrix matrix{};
    const char* p = AValue.c_str();
    // atoi reads each coefficient, and strchr finds the next ",". Exactly 63 commas end the loop
    // at i = 63; fewer throw and name the coefficient reached. Text after a 64th comma is ignored,
    // and each value is truncated to 16 bits.
    for (int i = 0; i < 64; ++i) {
        matrix[i] = static_cast<uint16_t>(std::atoi(p));
        p = std::strchr(p, ',');
        if (!p) {
            if (i != 63)
                throw FFmpegException(Format("Syntax error in matrix \"%s\" at coeff %d", AValue.c_str(), i));
            break;
        }
        ++p;
    }
    // Assigned only after the loop, so a failing matrix keeps the previous one.
    AMatrix = matrix;
}

void TCustomFFmpeg::OptTop(const std::string& AValue)
{
    // ParseInteger can throw before the option reaches the libraries. The library call's result is
    // not checked.
    FOptions.Ftop_field_first = ParseInteger(AValue);
    // Only decoders with a field order option know it.
    SetGenericOption("top", AValue);
}

// "index:value".
void TCustomFFmpeg::OptStreamId(const std::string& AName, const std::string& AValue)
{
    if (AValue.empty())
        return;
    const auto colon = AValue.find(':');
    int index = -1, id = 0;
    // Trace of "2:100": entry 2 becomes 100. The map grows with zeros, so entries 0 and 1 read 0
    // unless set. A missing ":", a non-numeric part or a negative index throws.
    if (colon == std::string::npos || !TryParseInteger(AValue.substr(0, colon), index) ||
        !TryParseInteger(AValue.substr(colon + 1), id) || index < 0)
        throw FFmpegException(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                                     AValue.c_str(), AName.c_str()));
    if (FOptions.Fstreamid_map.size() <= size_t(index))
        FOptions.Fstreamid_map.resize(size_t(index) + 1, 0);
    FOptions.Fstreamid_map[index] = id;
}

// A number, or four characters with the first in the lowest byte.
void TCustomFFmpeg::OptTag(uint32_t& ATag, const std::string& AValue)
{
    if (AValue.empty())
        return;
    int64_t number = 0;
    // A number is tried first, so "1234" is a number rather than four characters.
    if (TryParseInteger(AValue, number)) {
        ATag = static_cast<uint32_t>(number);
        return;
    }
    if (AValue.size() != 4)
        throw std::logic_error("tag parameter must be 4 chars or int value");
    // The first character lands in the lowest byte, e.g. "avc1" gives 0x31637661. Any other length
    // that is not a number throws std::logic_error.
    const auto byte = [&AValue](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(AValue[i])); };
    ATag = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// "name[=arguments]" appended to the chain of the kind the option names.
void TCustomFFmpeg::OptBitstreamFilter(const std::string& AName, const std::string& AValue)
{
    // An empty value, or one with an empty name before "=", is silently ignored.
    if (AValue.empty() || AValue[0] == '=')
        return;
    const auto eq = AValue.find('=');
    const std::string name = AValue.substr(0, eq);
    const AVBitStreamFilter* filter = ff::av_bsf_get_by_name(name.c_str());
    AVBSFContext* context = nullptr;
    if (!filter || ff::av_bsf_alloc(filter, &context) < 0)
        throw FFmpegException(Format("Unknown bitstream filter %s", name.c_str()));
    // The context allocated above is handed to TBSFContextPtr. The text after the first "="
    // becomes the filter's arguments, or stays empty when there is none.
    TBitstreamFilter entry{TBSFContextPtr(context), eq == std::string::npos ? std::string() : AValue.substr(eq + 1)};
    // The chain is chosen by the option's first letter: "v" for video, "a" for audio, and anything
    // else, as with "sbsf", for subtitles.
    TBitstreamFilterChain& chain = AName[0] == 'v'   ? FOptions.Fvideo_bitstream_filters
                                   : AName[0] == 'a' ? FOptions.Faudio_bitstream_filters
                                                     : FOptions.Fsubtitle_bitstream_filters;
    chain.push_back(std::move(entry));
}

void TCustomFFmpeg::OptNewStream(AVMediaType AKind)
{
    // New streams always go to the most recently added output file, so one must exist first.
    if (nb_output_files() <= 0)
        throw FFmpegException("At least one output file must be specified");
    NewStream(AKind, nb_output_files() - 1);
}

// ---------------------------------------------------------------------------
// Preset files
// ---------------------------------------------------------------------------

void TCustomFFmpeg::LoadPresetFile(const TPathFileName& AFileName)
{
    if (AFileName.empty())
        return;
    std::error_code ec;
    // A missing path and a path that is not a regular file both throw the same "not found" error.
    if (!std::filesystem::is_regular_file(std::filesystem::path(AFileName), ec))
        throw FFmpegException(Format("Preset file \"%s\" not found", AFileName.c_str()));
    std::ifstream file(AFileName, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    std::string normalised;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone "\r" and a "\r\n" pair each become one "\n", so files using either line ending
        // split the same way.
        if (text[i] == '\r') {
            normalised += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            normalised += text[i];
        }
    }
    std::istringstream lines(Trim(normalised));
    std::string raw;
    while (std::getline(lines, raw)) {
        const std::string line = Trim(raw);
        // Blank lines and lines starting with "#" after trimming are skipped.
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        // The split is at the first "=". A line with no "=", an empty key or an empty value
        // throws, whatever HaltOnInvalidOption says.
        if (key.empty() || value.empty())
            throw FFmpegException(Format("%s: Invalid syntax: \"%s\"", AFileName.c_str(), line.c_str()));
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // Codec keys are matched case-insensitively and go through SelectCodec, so "copy" works as
        // it does on the command line. Other keys keep their original case when passed to the
        // libraries, and a refusal throws only when HaltOnInvalidOption is on.
        if (lower == "acodec")
            SelectCodec(AVMEDIA_TYPE_AUDIO, value);
        else if (lower == "vcodec")
            SelectCodec(AVMEDIA_TYPE_VIDEO, value);
        else if (lower == "scodec")
            SelectCodec(AVMEDIA_TYPE_SUBTITLE, value);
        else if (lower == "dcodec")
            SelectCodec(AVMEDIA_TYPE_DATA, value);
        else if (!SetGenericOption(key, value) && HaltOnInvalidOption)
            throw FFmpegException(Format("%s\r\n%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                         LastOptionError().c_str(), AFileName.c_str(), line.c_str(), key.c_str(),
                                         value.c_str()));
    }
}
