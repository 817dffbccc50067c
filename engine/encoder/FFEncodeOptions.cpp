/*
 * Turns the application's option records and their free-form "name=value" texts into settings on
 * an encoding job. ParseExtOptions splits a text into lines. The FromText functions lift a few
 * named lines into record fields and keep the rest in ExtOptions. ApplyOutputOptions sends every
 * record field that has a value, following the field table. It also builds and returns a defaults
 * list of codecs, preset, frame size and filters. ApplyNewStreams later consumes that same list as
 * the "new*" lines of ExtOptions add streams, so it must be given the list that ApplyOutputOptions
 * returned for that record.
 */
#include "FFEncodeOptions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <functional>
#include <optional>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"

namespace {

std::string Lower(std::string AText)
{
    // Each byte is lowered with std::tolower under the current C locale; the cast to unsigned char
    // keeps bytes above 127 from reaching it as negative values.
    std::transform(AText.begin(), AText.end(), AText.begin(), [](unsigned char c) { return std::tolower(c); });
    return AText;
}

bool IsAny(const std::string& AName, std::initializer_list<const char*> ANames)
{
    // An exact, case-sensitive match, so callers lower-case AName first and the lists hold
    // lower-case names only.
    return std::any_of(ANames.begin(), ANames.end(), [&AName](const char* n) { return AName == n; });
}

// A whole decimal number, or nothing.
std::optional<int64_t> Int64Of(const std::string& AText)
{
    int64_t value = 0;
    return TryParseInteger(AText, value) ? std::optional<int64_t>(value) : std::nullopt;
}

// Microseconds as the duration text the option parser takes.
std::string SecondsText(int64_t AMicroseconds)
{
    // The sign is written on its own, then whole seconds and six digits of microseconds from the
    // absolute value: -1500000 gives "-1.500000", 2000001 gives "2.000001".
    return Format("%s%lld.%06lld", AMicroseconds < 0 ? "-" : "", static_cast<long long>(std::llabs(AMicroseconds) / 1000000),
                  static_cast<long long>(std::llabs(AMicroseconds) % 1000000));
}

std::string FloatText(float AValue)
{
    // %g drops trailing zeros: 0.5 gives "0.5", 2.0 gives "2".
    return Format("%g", double(AValue));
}

// ---------------------------------------------------------------------------
// The field table of an output record: each field, its option and when it is
// given. Applied in table order.
// ---------------------------------------------------------------------------

using TFieldValue = std::function<std::optional<std::string>(const TOutputOptions&)>;

// Option is the job's option name; Value yields the text to give, or nothing to leave the option
// out.
struct TOutputField {
    const char* Option;
    TFieldValue Value;
    // A library setting given as it is, its result not checked: the
    // libraries of one generation lack some ("abt").
    bool Unchecked = false;
};

// A pointer to a member of the record, so one helper serves every field of a type.
template <class T> using TMember = T TOutputOptions::*;

TFieldValue Always(TMember<std::string> AField)
{
    // The text as it is, an empty one included.
    return [AField](const TOutputOptions& o) { return std::optional<std::string>(o.*AField); };
}
TFieldValue Always(TMember<int> AField)
{
    return [AField](const TOutputOptions& o) { return std::optional<std::string>(std::to_string(o.*AField)); };
}
TFieldValue Always(TMember<bool> AField)
{
    // False is still given, as "0"; WhenTrue is the form that leaves it out.
    return [AField](const TOutputOptions& o) { return std::optional<std::string>(o.*AField ? "1" : "0"); };
}
TFieldValue WhenNonEmpty(TMember<std::string> AField)
{
    return [AField](const TOutputOptions& o) {
        return (o.*AField).empty() ? std::nullopt : std::optional<std::string>(o.*AField);
    };
}
TFieldValue WhenTrue(TMember<bool> AField)
{
    // Only true is given; false leaves the option out rather than sending "0".
    return [AField](const TOutputOptions& o) { return o.*AField ? std::optional<std::string>("1") : std::nullopt; };
}
TFieldValue WhenPositive(TMember<int> AField)
{
    return [AField](const TOutputOptions& o) {
        // Both the -1 default and 0 leave the option out.
        return o.*AField > 0 ? std::optional<std::string>(std::to_string(o.*AField)) : std::nullopt;
    };
}
TFieldValue WhenNotNegative(TMember<int> AField)
{
    return [AField](const TOutputOptions& o) {
        // Zero is given here: AudioVolume 0 sends "vol" as "0", and only the -1 default is left
        // out.
        return o.*AField >= 0 ? std::optional<std::string>(std::to_string(o.*AField)) : std::nullopt;
    };
}
TFieldValue WhenPositive(TMember<float> AField)
{
    return [AField](const TOutputOptions& o) {
        // MuxDelay 0.7 sends "0.7"; the -1 default and 0 are left out.
        return o.*AField > 0 ? std::optional<std::string>(FloatText(o.*AField)) : std::nullopt;
    };
}
// A disc target sets its own bit rates.
TFieldValue WhenPositiveWithoutTarget(TMember<int> AField)
{
    return [AField](const TOutputOptions& o) {
        // Both conditions must hold: VideoBitrate 1000 with ttDVD gives nothing, and with ttIgnore
        // it gives "1000".
        return o.TargetType == TOptionTargetType::ttIgnore && o.*AField > 0
                   ? std::optional<std::string>(std::to_string(o.*AField))
                   : std::nullopt;
    };
}
TFieldValue WhenSet(TMember<int64_t> AField)
{
    return [AField](const TOutputOptions& o) {
        // AV_NOPTS_VALUE marks an unset time; 90000000 µs gives "90.000000".
        return o.*AField != AV_NOPTS_VALUE ? std::optional<std::string>(SecondsText(o.*AField)) : std::nullopt;
    };
}

const std::vector<TOutputField>& OutputFields()
{
    using O = TOutputOptions;
    // Built once on first use. Rows marked true in the third column go through SetUnchecked, and
    // the other rows go straight to SetExtOption.
    static const std::vector<TOutputField> fields = {
        {"f", WhenNonEmpty(&O::ForceFormat)},
        {"packetsize", WhenPositive(&O::PacketSize), true},
        {"muxrate", WhenPositive(&O::MuxRate), true},
        {"muxdelay", WhenPositive(&O::MuxDelay)},
        {"muxpreload", WhenPositive(&O::MuxPreload)},
        {"an", WhenTrue(&O::DisableAudio)},
        {"vol", WhenNotNegative(&O::AudioVolume)},
        {"ac", WhenPositive(&O::AudioChannels)},
        {"ar", WhenPositive(&O::AudioSampleRate)},
        {"ab", WhenPositiveWithoutTarget(&O::AudioBitrate)},
        {"abt", WhenPositive(&O::AudioBitRateTolerance), true},
        {"alang", Always(&O::AudioLanguage)},
        {"async", Always(&O::AudioSyncMethod)},
        {"atag", WhenNonEmpty(&O::AudioTag)},
        {"vn", WhenTrue(&O::DisableVideo)},
        {"r", WhenNonEmpty(&O::FrameRate)},
        {"aspect", WhenNonEmpty(&O::FrameAspectRatio)},
        {"g", WhenPositive(&O::GroupPictureSize), true},
        {"vb", WhenPositiveWithoutTarget(&O::VideoBitrate)},
        {"maxrate", WhenPositive(&O::VideoMaxRate), true},
        {"minrate", WhenPositive(&O::VideoMinRate), true},
        {"bt", WhenPositive(&O::VideoBitRateTolerance), true},
        {"bufsize", WhenPositive(&O::VideoBufSize), true},
        {"vsync", Always(&O::VideoSyncMethod)},
        {"vtag", WhenNonEmpty(&O::VideoTag)},
        {"vlang", Always(&O::VideoLanguage)},
        {"sn", WhenTrue(&O::DisableSubtitle)},
        {"slang", Always(&O::SubtitleLanguage)},
        {"isync", Always(&O::InputSync)},
        {"copyts", WhenTrue(&O::CopyTimestamp)},
        {"ss", WhenSet(&O::TimeStart)},
        {"t", WhenSet(&O::TimeLength)},
    };
    return fields;
}

const char* TargetName(TOptionTargetType AType)
{
    switch (AType) {
    case TOptionTargetType::ttVCD: return "vcd";
    case TOptionTargetType::ttSVCD: return "svcd";
    case TOptionTargetType::ttDVD: return "dvd";
    // Only called for a target other than ttIgnore; ttIgnore falls here and gives "".
    default: return "";
    }
}

const char* NormName(TOptionNormType ANorm)
{
    switch (ANorm) {
    case TOptionNormType::ntPAL: return "pal";
    case TOptionNormType::ntNTSC: return "ntsc";
    // ntAuto, and any other value, gives "auto".
    default: return "auto";
    }
}

void ApplyStreamInfo(TCustomFFmpeg& AJob, const TStreamInfo& AInfo)
{
    // A negative stamp means none; 0 goes to UnixSecondsOf, which reads it as now.
    if (AInfo.TimeStamp >= 0) {
        const std::time_t seconds = static_cast<std::time_t>(UnixSecondsOf(AInfo.TimeStamp));
        std::tm utc{};
        char text[32];
        // The time is written in UTC as ISO 8601 text, so 0 seconds gives "1970-01-01T00:00:00Z".
        // Nothing is set if gmtime_r fails or strftime returns 0.
        if (gmtime_r(&seconds, &utc) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc))
            AJob.SetExtOption("timestamp", text);
    }
    // The -1 defaults, and 0, leave year and track out.
    if (AInfo.Year > 0)
        AJob.SetMetadata("year", std::to_string(AInfo.Year));
    if (AInfo.Track > 0)
        AJob.SetMetadata("track", std::to_string(AInfo.Track));
    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &AInfo.Title},       {"author", &AInfo.Author}, {"copyright", &AInfo.Copyright},
        {"comment", &AInfo.Comment},   {"album", &AInfo.Album},   {"genre", &AInfo.Genre},
    };
    // Only non-empty texts become metadata, in the order of the table.
    for (const auto& [key, value] : texts)
        if (!value->empty())
            AJob.SetMetadata(key, *value);
}

void SetUnchecked(TCustomFFmpeg& AJob, const char* AName, const std::string& AValue)
{
    // A setting the libraries lack is logged at debug level and skipped, so the run goes on
    // without it.
    if (AJob.HasGenericOption(AName))
        AJob.SetGenericOption(AName, AValue);
    else
        FFLogger().LogFmt(&AJob, TLogLevel::llDebug, "The libraries have no \"%s\" setting; %s left out", AName,
                          AValue.c_str());
}

// The value of the first line named AName, taken out of the list; empty
// when there is none.
std::optional<std::string> TakeLine(TOptionLines& ALines, const std::string& AName)
{
    // The name is lower-cased before the compare, so AName must already be lower case; only the
    // first match is used.
    const auto it =
        std::find_if(ALines.begin(), ALines.end(), [&AName](const TOptionLine& l) { return Lower(l.first) == AName; });
    if (it == ALines.end())
        return std::nullopt;
    std::string value = it->second;
    // Erasing the line makes the next call for the same name find the following line, so the list
    // shrinks as new streams take their settings.
    ALines.erase(it);
    return value;
}

std::string DefaultOf(const TOptionLines& ADefaults, const std::string& AName)
{
    // The stored names are already lower case. Both places that add to the list skip empty values,
    // so an empty result always means no default.
    for (const auto& [name, value] : ADefaults)
        if (name == "def_" + AName)
            return value;
    return {};
}

} // namespace

// ---------------------------------------------------------------------------

TOptionLines ParseExtOptions(const std::string& AText)
{
    std::string text = Trim(AText);
    // "<CRLF>" and "\r\n" are replaced before a lone "\r", so a CR LF pair becomes one line feed
    // rather than two.
    for (const char* breakForm : {"<CRLF>", "\r\n", "\r"}) {
        // The search resumes past the inserted "\n", so a replaced break is not matched again.
        for (size_t at = text.find(breakForm); at != std::string::npos; at = text.find(breakForm, at + 1))
            text.replace(at, std::char_traits<char>::length(breakForm), "\n");
    }
    TOptionLines lines;
    // An empty text gives no lines rather than one line with an empty name.
    if (text.empty())
        return lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        // On the last line, end is npos, so the length npos - start takes the rest of the text.
        const std::string line = text.substr(start, end - start);
        const size_t eq = line.find('=');
        // Only the first "=" splits the line: "vf=scale=640:480" gives name "vf" and value
        // "scale=640:480". A line with no "=" keeps all of its text as the name, and a blank line
        // gives an entry with an empty name.
        lines.emplace_back(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

std::string JoinExtOptions(const TOptionLines& ALines)
{
    std::string text;
    // Every line ends in "\n", the last one included; an empty list gives an empty text.
    for (const auto& [name, value] : ALines)
        text += name + "=" + value + "\n";
    return text;
}

TInputOptions InputOptionsFromText(const std::string& AText)
{
    TInputOptions options;
    TOptionLines rest;
    for (const TOptionLine& line : ParseExtOptions(AText)) {
        // Other lines keep the case of their names. A TimeStart that does not parse leaves the
        // start unset (AV_NOPTS_VALUE).
        if (Lower(line.first) == "timestart")
            options.TimeStart = Int64Of(line.second).value_or(AV_NOPTS_VALUE);
        else
            rest.push_back(line);
    }
    options.ExtOptions = JoinExtOptions(rest);
    return options;
}

TOutputOptions OutputOptionsFromText(const std::string& AText)
{
    TOutputOptions options;
    // Boolean fields lifted by name; their lines are not kept in ExtOptions.
    const std::pair<const char*, bool TOutputOptions::*> flags[] = {
        {"audiohook", &TOutputOptions::AudioHook},         {"videoinputhook", &TOutputOptions::VideoInputHook},
        {"videooutputhook", &TOutputOptions::VideoOutputHook}, {"frameinputhook", &TOutputOptions::FrameInputHook},
        {"frameoutputhook", &TOutputOptions::FrameOutputHook}, {"join", &TOutputOptions::Join},
    };
    TOptionLines rest;
    for (const TOptionLine& line : ParseExtOptions(AText)) {
        const std::string name = Lower(line.first);
        const auto flag = std::find_if(std::begin(flags), std::end(flags), [&name](const auto& f) { return name == f.first; });
        // Any value but "0" sets the flag, so "join=" and "join=yes" both give true.
        if (flag != std::end(flags))
            options.*(flag->second) = line.second != "0";
        else if (name == "videohookbitspixel")
            options.VideoHookBitsPixel = static_cast<int>(Int64Of(line.second).value_or(24));
        else if (name == "timestart")
            options.TimeStart = Int64Of(line.second).value_or(AV_NOPTS_VALUE);
        else if (name == "timelength")
            options.TimeLength = Int64Of(line.second).value_or(AV_NOPTS_VALUE);
        else
            rest.push_back(line);
    }
    options.ExtOptions = JoinExtOptions(rest);
    return options;
}

void ApplyExtOptions(TCustomFFmpeg& AJob, const std::string& AText, bool AInputSide)
{
    for (const auto& [rawName, value] : ParseExtOptions(AText)) {
        const std::string name = Lower(rawName);
        // Skipped on both sides: ApplyNewStreams sends the new-stream lines, and
        // ApplyOutputOptions sends the filter chain from its defaults list.
        if (IsAny(name, {"newvideo", "newaudio", "newsubtitle", "newdata", "vfilters", "vf"}))
            continue;
        // On the output side the codecs and "s" come from the defaults list of ApplyOutputOptions.
        if (!AInputSide && IsAny(name, {"acodec", "vcodec", "scodec", "dcodec", "s"}))
            continue;
        AJob.SetExtOption(name, value);
    }
}

void ApplyInputOptions(TCustomFFmpeg& AJob, const TInputOptions& AOptions)
{
    // ExtOptions go first, so the record's format, start and program id are set after any lines of
    // the same name.
    ApplyExtOptions(AJob, AOptions.ExtOptions, true);
    if (!AOptions.ForceFormat.empty())
        AJob.SetExtOption("f", AOptions.ForceFormat);
    if (AOptions.TimeStart != AV_NOPTS_VALUE)
        AJob.SetExtOption("ss", SecondsText(AOptions.TimeStart));
    // The -1 default leaves it out, but 0 is given.
    if (AOptions.ProgramID >= 0)
        AJob.SetExtOption("programid", std::to_string(AOptions.ProgramID));
}

TOptionLines ApplyOutputOptions(TCustomFFmpeg& AJob, const TOutputOptions& AOptions)
{
    // The defaults list: the record's codecs, preset, size and filters, and
    // the ExtOptions lines that name them, which also fill a missing default.
    TOptionLines defaults;
    // The record's fields go in first, so a set field is the default and a matching ExtOptions
    // line is left to the new streams.
    const std::pair<const char*, const std::string*> fields[] = {
        {"acodec", &AOptions.AudioCodec}, {"vcodec", &AOptions.VideoCodec}, {"scodec", &AOptions.SubtitleCodec},
        {"dcodec", &AOptions.DataCodec},  {"fpre", &AOptions.FilePreset},   {"s", &AOptions.FrameSize},
        {"vf", &AOptions.VideoFilters},
    };
    for (const auto& [name, value] : fields)
        if (!value->empty())
            defaults.emplace_back(std::string("def_") + name, *value);
    for (const auto& [rawName, value] : ParseExtOptions(AOptions.ExtOptions)) {
        std::string name = Lower(rawName);
        // Only codec, size and filter lines with a value are taken; all other lines reach the job
        // through ApplyExtOptions.
        if (!IsAny(name, {"acodec", "vcodec", "scodec", "dcodec", "s", "vfilters", "vf"}) || value.empty())
            continue;
        // "vfilters" becomes "vf", so both names fill one default and are taken by a new video
        // stream's "vf".
        if (name == "vfilters")
            name = "vf";
        // A line fills the default only when the record left it empty: with VideoCodec empty,
        // "vcodec=mpeg4" gives "def_vcodec=mpeg4".
        if (DefaultOf(defaults, name).empty())
            defaults.emplace_back("def_" + name, value);
        // Every such line is also kept under its plain name for ApplyNewStreams. With AudioCodec
        // "mp2" and ExtOptions "acodec=aac", the main audio gets mp2 and the first "newaudio" gets
        // aac.
        defaults.emplace_back(name, value);
    }

    if (AOptions.TargetType != TOptionTargetType::ttIgnore)
        AJob.ApplyTarget(TargetName(AOptions.TargetType), NormName(AOptions.NormType),
                         AOptions.NormDefault == TOptionNormType::ntPAL ? "pal" : "ntsc");
    for (const char* codec : {"acodec", "vcodec", "scodec", "dcodec"})
        AJob.SetExtOption(codec, DefaultOf(defaults, codec));
    AJob.SetExtOption("fpre", DefaultOf(defaults, "fpre"));
    ApplyExtOptions(AJob, AOptions.ExtOptions, false);
    // Each row with a value is sent in table order; rows marked Unchecked go through SetUnchecked.
    for (const TOutputField& field : OutputFields())
        if (const std::optional<std::string> value = field.Value(AOptions))
            field.Unchecked ? SetUnchecked(AJob, field.Option, *value) : AJob.SetExtOption(field.Option, *value);
    if (AOptions.TimeLength != AV_NOPTS_VALUE)
        AJob.SetTotalOutputDuration(AOptions.TimeLength);
    ApplyStreamInfo(AJob, AOptions.Info);
    // Frame size and filters go last, after the field table and the metadata.
    AJob.SetExtOption("s", DefaultOf(defaults, "s"));
    AJob.SetExtOption("vf", DefaultOf(defaults, "vf"));
    return defaults;
}

void ApplyNewStreams(TCustomFFmpeg& AJob, const TOutputOptions& AOptions, TOptionLines& ADefaults)
{
    // Each setting a new stream takes: the next one of the list, else the
    // record's default.
    const auto take = [&](const std::string& AName) {
        const std::optional<std::string> value = TakeLine(ADefaults, AName);
        // The next plain line of the name, else the "def_" value; for "s" with neither, DefaultOf
        // gives "".
        AJob.SetExtOption(AName, value ? *value : DefaultOf(ADefaults, AName));
    };
    for (const auto& [rawName, value] : ParseExtOptions(AOptions.ExtOptions)) {
        const std::string name = Lower(rawName);
        // The "new*" lines are handled in ExtOptions order, and each one consumes its own settings
        // from the list.
        if (name == "newaudio")
            take("acodec");
        else if (name == "newvideo") {
            take("vcodec");
            // Each setting falls back on its own: a second "newvideo" with no "vf" line left gets
            // "def_vf", even if it still finds a "vcodec" line.
            take("s");
            take("vf");
        } else if (name == "newsubtitle")
            take("scodec");
        else if (name == "newdata")
            take("dcodec");
        else
            continue;
        // The "new*" line itself is sent after the settings of its stream; other lines were
        // already applied by ApplyOutputOptions.
        AJob.SetExtOption(name, value);
    }
}

int64_t UnixSecondsOf(TDateTime ATime)
{
    if (ATime == 0)
        return static_cast<int64_t>(std::time(nullptr));
    // tzset sets the POSIX global timezone (seconds west of UTC) from the TZ setting.
    tzset();
    // Local days since 1970 to UTC seconds with the standard time offset.
    return std::llround((ATime - 25569.0) * 86400.0 + double(timezone));
}
