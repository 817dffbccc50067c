#include "TaskBuilder.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A row of a small table keyed by exact text.
template <class TValue> struct TTextRow {
    std::string_view Text;
    TValue Value;
};

template <class TValue, std::size_t N>
std::optional<TValue> LookUp(const TTextRow<TValue> (&ATable)[N], std::string_view AText)
{
    for (const TTextRow<TValue>& row : ATable)
        if (row.Text == AText)
            return row.Value;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Codec tables: list text (trimmed, lower-cased) to encoder name. A text
// that is not a key is the encoder name itself. The names are those the
// stored settings and option texts use; the engine serves the ones the
// libraries no longer have ("libfaac", "mpeg4aac").
// ---------------------------------------------------------------------------

struct TEncoder {
    std::string_view Name;
    std::string_view Extra = {}; // video: the tag; audio: options put in front
};

constexpr TTextRow<TEncoder> VideoCodecTable[] = {
    {"h264", {"libx264"}},
    {"xvid", {"libxvid"}},
    {"wmv2x", {"wmv2"}},
    {"mpeg4_qt", {"mpeg4"}},
    {"divx", {"mpeg4", "DIVX"}},
    {"uncompressed", {"rawvideo"}},
    {"mpeg1", {"mpeg1video"}},
    {"mpeg2", {"mpeg2video"}},
    {"mpeg 1", {"mpeg1video"}},
    {"mpeg 2", {"mpeg2video"}},
};

constexpr TTextRow<TEncoder> AudioCodecTable[] = {
    {"aac", {"libfaac"}},
    {"ac3", {"ac3"}},
    {"flac", {"flac"}},
    {"asf", {"libmp3lame"}},
    {"mp3", {"libmp3lame"}},
    {"mp2", {"mp2"}},
    {"m4a", {"mpeg4aac"}},
    {"mpeg4aac", {"libfaac"}},
    {"ra", {"ac3"}},
    {"wma7x", {"wmav2"}},
    {"wav", {"pcm_s16le"}},
    {"mpeg4aac_qt", {"libfaac"}},
    {"amr_nb", {"libopencore_amrnb"}},
    // The old libraries refused Vorbis without the experimental switch.
    {"vorbis", {"libvorbis", "astrict=experimental\r\n"}},
    {"opus", {"libopus"}},
};

struct TCodecChoice {
    std::string Codec;
    std::string Extra;
};

template <std::size_t N> TCodecChoice MapCodec(const TTextRow<TEncoder> (&ATable)[N], const QString& AText)
{
    const std::string key = AText.trimmed().toLower().toStdString();
    if (const std::optional<TEncoder> encoder = LookUp(ATable, key))
        return {std::string(encoder->Name), std::string(encoder->Extra)};
    return {key, {}};
}

// An option line for the encoders or the muxer, in the engine's option
// vocabulary.
void AddOption(TOutputOptions& AOptions, std::string_view AName, std::string_view AValue)
{
    AOptions.ExtOptions += std::string(AName) + "=" + std::string(AValue) + "\n";
}

// Today's encoders, listed with their speed: "H.264 (medium)" is libx264 at
// its "medium" preset, "VP9 (speed 2)" libvpx-vp9 at "cpu-used" 2.
struct TSpeedEncoder {
    std::string_view Encoder;
    std::string_view SpeedOption;
    std::string_view Options = {}; // option lines every task of it takes
    std::string_view Tag = {};
    // A 10-bit source stays 10-bit; other pictures become 8-bit 4:2:0,
    // which every player decodes.
    bool KeepsDepth = false;
};

constexpr TTextRow<TSpeedEncoder> SpeedEncoders[] = {
    {"h.264", {"libx264", "preset"}},
    // Tagged "hvc1", the form Apple's players take; x265 would otherwise
    // print its own lines on the program's standard error.
    {"hevc", {"libx265", "preset", "x265-params=log-level=error", "hvc1", true}},
    {"vp9", {"libvpx-vp9", "cpu-used", "deadline=good\nrow-mt=1"}},
    {"av1", {"libsvtav1", "preset"}},
};

// "Name (speed)": the encoder of the name with the speed's last word.
bool SetSpeedEncoder(const TTaskChoices& AChoices, TOutputOptions& AOptions)
{
    const QString text = AChoices.VideoCodec.trimmed();
    const qsizetype open = text.indexOf(QStringLiteral(" ("));
    if (open < 0 || !text.endsWith(u')'))
        return false;
    const std::optional<TSpeedEncoder> encoder =
        LookUp(SpeedEncoders, text.left(open).trimmed().toLower().toStdString());
    if (!encoder)
        return false;
    const QString speed = text.mid(open + 2).chopped(1).section(u' ', -1);
    AOptions.VideoCodec = encoder->Encoder;
    AddOption(AOptions, encoder->SpeedOption, speed.toStdString());
    if (!encoder->Options.empty())
        AOptions.ExtOptions += std::string(encoder->Options) + "\n";
    if (!encoder->Tag.empty())
        AOptions.VideoTag = encoder->Tag;
    const bool deep = encoder->KeepsDepth && AChoices.SourceCodecs.VideoBitDepth > 8;
    AddOption(AOptions, "pix_fmt", deep ? "yuv420p10le" : "yuv420p");
    return true;
}

void SetVideoCodec(const TTaskChoices& AChoices, TOutputOptions& AOptions)
{
    if (SetSpeedEncoder(AChoices, AOptions))
        return;
    const TCodecChoice choice = MapCodec(VideoCodecTable, AChoices.VideoCodec);
    AOptions.VideoCodec = choice.Codec;
    if (!choice.Extra.empty())
        AOptions.VideoTag = choice.Extra;
    if (AChoices.OutputFormat.contains(QStringLiteral("DivX")))
        AOptions.VideoTag = "DIVX";
}

void SetAudioCodec(const TTaskChoices& AChoices, TOutputOptions& AOptions)
{
    const TCodecChoice choice = MapCodec(AudioCodecTable, AChoices.AudioCodec);
    AOptions.AudioCodec = choice.Codec;
    AOptions.ExtOptions = choice.Extra + AOptions.ExtOptions;
}

// ---------------------------------------------------------------------------
// The generic option setter: bitrates, sample rate and frame size.
// ---------------------------------------------------------------------------

// The list texts carry their number before the first blank.
QString FirstWord(const QString& AText)
{
    return AText.section(u' ', 0, 0);
}

int WholeNumber(const QString& AText)
{
    bool ok = false;
    const int value = AText.toInt(&ok, 10);
    if (!ok || AText.trimmed() != AText)
        throw TChoiceError(QStringLiteral("\"%1\" is not a whole number").arg(AText).toStdString());
    return value;
}

int KiloNumber(const QString& AText)
{
    return WholeNumber(FirstWord(AText) + QStringLiteral("000"));
}

// "Original" keeps the source's rate; unknown, the encoder's default.
int AudioBitrateOf(const TTaskChoices& AChoices)
{
    const QString& text = AChoices.AudioBitrate;
    if (text.trimmed() == QStringLiteral("Original"))
        return AChoices.SourceAudioBitrate > 0 ? AChoices.SourceAudioBitrate : -1;
    return text.contains(QStringLiteral("Kbps")) ? KiloNumber(text) : WholeNumber(FirstWord(text));
}

// "320 x 240 (VGA)" is "320x240".
QString FrameSizeOf(const QString& AText)
{
    QString size = AText.section(u'(', 0, 0);
    size.remove(u' ');
    return size;
}

void SetFrameSize(const TTaskChoices& AChoices, TOutputOptions& AOptions)
{
    const QString& size = AChoices.VideoSize;
    if (size != QStringLiteral("Original Video Size") && size != QStringLiteral("Auto"))
        AOptions.FrameSize = FrameSizeOf(size).toStdString();
}

void SetCodec(const TTaskChoices& AChoices, TOutputOptions& AOptions)
{
    SetFrameSize(AChoices, AOptions);
    AOptions.VideoBitrate = KiloNumber(AChoices.VideoBitrate);
    AOptions.AudioBitrate = AudioBitrateOf(AChoices);
    AOptions.AudioSampleRate = WholeNumber(FirstWord(AChoices.SamplingRate));
}

// Items that ask for nothing: the source's, or the encoder's, own.
bool AsksForNothing(const QString& AText)
{
    const QString text = AText.trimmed();
    return text.isEmpty() || text == QStringLiteral("Original") || text == QStringLiteral("Lossless");
}

// Today's entries: a "CRF n" item is constant quality n, a "Kbps" item a
// bit rate.
void SetQuality(const TTaskChoices& AChoices, TOutputOptions& AOptions)
{
    SetFrameSize(AChoices, AOptions);
    const QString quality = AChoices.VideoBitrate.trimmed();
    if (quality.startsWith(QStringLiteral("CRF ")))
        AddOption(AOptions, "crf", std::to_string(WholeNumber(quality.section(u' ', 1, 1))));
    else if (!AsksForNothing(quality))
        AOptions.VideoBitrate = KiloNumber(quality);
    if (!AsksForNothing(AChoices.AudioBitrate))
        AOptions.AudioBitrate = AudioBitrateOf(AChoices);
    if (!AsksForNothing(AChoices.SamplingRate))
        AOptions.AudioSampleRate = WholeNumber(FirstWord(AChoices.SamplingRate));
}

void SetProfileOptions(const TTaskChoices& AChoices, TOutputOptions& AOptions)
{
    const TOutputFormat* format = FindOutputFormat(AChoices.OutputFormat);
    if (!format)
        return;
    switch (format->Setter) {
    case TOptionSetter::osCodec: SetCodec(AChoices, AOptions); break;
    case TOptionSetter::osQuality: SetQuality(AChoices, AOptions); break;
    case TOptionSetter::osNone: break;
    }
    if (!format->ExtOptions.empty())
        AOptions.ExtOptions += format->ExtOptions + "\n";
}

// ---------------------------------------------------------------------------
// Streams copied as they are. What the container cannot hold is converted:
// pictures as the H.264 entry makes them with its own choices, sound to
// AAC, text subtitles to the container's text; other subtitles are left out.
// ---------------------------------------------------------------------------

const QString PictureFallbackEntry = QStringLiteral("MP4 - H.264 Video (*.mp4)");
const QString SoundFallback = QStringLiteral("AAC");

bool ChoosesCopy(const QString& AText)
{
    return AText.trimmed().compare(QStringLiteral("copy"), Qt::CaseInsensitive) == 0;
}

// The text format of the containers that copy streams.
constexpr TTextRow<std::string_view> TextSubtitleFormats[] = {{"mp4", "mov_text"}, {"mov", "mov_text"}};

struct TCopyPlan {
    TTaskChoices Choices;           // with the conversions chosen
    bool CopiesStreams = false;     // the entry copies what its container holds
    std::string SubtitleCodec = {}; // "copy", a text format, or empty: none asked for
    bool DropSubtitles = false;
    std::vector<std::string> Notes = {};
};

TCopyPlan PlanCopy(const TTaskChoices& AChoices)
{
    TCopyPlan plan{.Choices = AChoices};
    const TOutputFormat* format = FindOutputFormat(AChoices.OutputFormat);
    if (!format || !ChoosesCopy(AChoices.VideoCodec))
        return plan;
    plan.CopiesStreams = true;
    const std::string muxer = format->FormatId.toLower().toStdString();
    const std::string container = format->FormatId.toStdString();
    const TSourceCodecs& source = AChoices.SourceCodecs;
    // Nothing known of a stream (or of the muxer) copies it.
    const auto held = [&](AVCodecID ACodec) {
        return ACodec == AV_CODEC_ID_NONE || MuxerHolds(muxer, ACodec).value_or(true);
    };
    const auto note = [&](const char* AWhat, AVCodecID ACodec) {
        plan.Notes.push_back(std::string(AWhat) + ": " + container + " cannot hold " + CodecShortName(ACodec));
    };
    if (!held(source.Video)) {
        if (const TOutputFormat* fallback = FindOutputFormat(PictureFallbackEntry)) {
            const TTaskChoices h264 = DefaultTaskChoices(*fallback);
            plan.Choices.VideoCodec = h264.VideoCodec;
            plan.Choices.VideoBitrate = h264.VideoBitrate;
            note("picture converted to H.264", source.Video);
        }
    }
    if (ChoosesCopy(AChoices.AudioCodec) && !held(source.Audio)) {
        plan.Choices.AudioCodec = SoundFallback;
        note("sound converted to AAC", source.Audio);
    }
    if (source.Subtitle != AV_CODEC_ID_NONE) {
        const std::optional<std::string_view> text = LookUp(TextSubtitleFormats, muxer);
        if (held(source.Subtitle)) {
            plan.SubtitleCodec = "copy";
        } else if (text && IsTextSubtitle(source.Subtitle)) {
            plan.SubtitleCodec = *text;
            note("subtitles converted to timed text", source.Subtitle);
        } else {
            plan.DropSubtitles = true;
            note("subtitles left out", source.Subtitle);
        }
    }
    return plan;
}

// A copied stream keeps what it has: no size, rate, shape or sound
// setting is asked of it.
void KeepCopiedStreamsAsTheyAre(const TCopyPlan& APlan, TOutputOptions& AOptions)
{
    if (AOptions.VideoCodec == "copy") {
        AOptions.FrameSize.clear();
        AOptions.FrameRate.clear();
        AOptions.FrameAspectRatio.clear();
        AOptions.VideoBitrate = -1;
    }
    if (AOptions.AudioCodec == "copy") {
        AOptions.AudioChannels = -1;
        AOptions.AudioSampleRate = -1;
        AOptions.AudioBitrate = -1;
        AOptions.AudioVolume = -1;
    }
    if (!APlan.SubtitleCodec.empty())
        AOptions.SubtitleCodec = APlan.SubtitleCodec;
    AOptions.DisableSubtitle = AOptions.DisableSubtitle || APlan.DropSubtitles;
    if (!APlan.CopiesStreams)
        return;
    // Every further track as the first of its kind goes: the n-th new
    // stream of a kind takes the source's n-th track of that kind.
    const TSourceCodecs& source = APlan.Choices.SourceCodecs;
    for (int track = 1; track < source.AudioTracks && !AOptions.AudioCodec.empty(); ++track) {
        AddOption(AOptions, "acodec", AOptions.AudioCodec);
        AddOption(AOptions, "newaudio", "");
    }
    const bool everySubtitle = APlan.SubtitleCodec == "copy" || source.SubtitlesAllText;
    for (int track = 1; track < source.SubtitleTracks && everySubtitle && !AOptions.DisableSubtitle; ++track) {
        AddOption(AOptions, "scodec", APlan.SubtitleCodec);
        AddOption(AOptions, "newsubtitle", "");
    }
}

// ---------------------------------------------------------------------------
// The builder's own mappings.
// ---------------------------------------------------------------------------

std::string FrameRateOf(const QString& AText)
{
    const QString key = AText.trimmed().toLower();
    if (key == QStringLiteral("auto") || key == QStringLiteral("original"))
        return {};
    if (key == QStringLiteral("pal"))
        return "25";
    if (key == QStringLiteral("ntsc"))
        return "29.97";
    return FirstWord(AText).toStdString();
}

// The slider's 255 is 100 %; the engine leaves the samples alone at 256.
int AudioVolumeOf(int AVolumeLevel)
{
    return static_cast<int>(std::lround(AVolumeLevel * 256.0 / 255.0));
}

// "Original" leaves the aspect to the engine, which keeps the display
// aspect of the source's upright pictures (their pixel shape included).
std::string AspectRatioOf(const TTaskChoices& AChoices)
{
    switch (AChoices.AspectRatioIndex) {
    case 1: return "4:3";
    case 2: return "16:9";
    default: return {};
    }
}

constexpr TTextRow<TOptionTargetType> DiscTargets[] = {
    {"DVD - DVD Mpeg2 Format (*.mpg)", TOptionTargetType::ttDVD},
    {"Super Video CD (*.mpg)", TOptionTargetType::ttSVCD},
    {"Video CD (*.mpg)", TOptionTargetType::ttVCD},
};

constexpr TTextRow<TOptionNormType> DiscNorms[] = {
    {"29.97 fps [NTSC]", TOptionNormType::ntNTSC},
    {"25 fps [PAL]", TOptionNormType::ntPAL},
};

void SetDiscTarget(const TTaskChoices& AChoices, TOutputOptions& AOptions)
{
    const std::optional<TOptionTargetType> target = LookUp(DiscTargets, AChoices.OutputFormat.toStdString());
    if (!target)
        return;
    AOptions.TargetType = *target;
    if (const auto norm = LookUp(DiscNorms, AChoices.VideoFramerate.toStdString()))
        AOptions.NormType = *norm;
}

// Encoders that refuse a second channel.
constexpr std::string_view MonoEncoders[] = {"libopencore_amrnb"};

// 3GP players and the mono encoders take one channel, whatever the list says.
int AudioChannelsOf(const TTaskChoices& AChoices, const std::string& AAudioCodec)
{
    if (AChoices.RowOutput == QStringLiteral("3GP") ||
        std::find(std::begin(MonoEncoders), std::end(MonoEncoders), AAudioCodec) != std::end(MonoEncoders))
        return 1;
    return AChoices.AudioChannels == QStringLiteral("Stereo") ? 2 : 1;
}

// ---------------------------------------------------------------------------
// Picture sizes the encoders take. The size asked for (the one chosen, else
// the source's) becomes the nearest size the encoder takes; the aspect ratio
// travels on its own, so the pictures keep their shape.
// ---------------------------------------------------------------------------

struct TFrameSize {
    int Width = 0;
    int Height = 0;
    bool operator==(const TFrameSize&) const = default;
};

// A "640x480" text with both sides whole numbers.
std::optional<TFrameSize> ParseFrameSize(const QString& AText)
{
    const qsizetype x = AText.indexOf(u'x');
    if (x < 0)
        return std::nullopt;
    bool widthOk = false, heightOk = false;
    const TFrameSize size{AText.left(x).trimmed().toInt(&widthOk), AText.mid(x + 1).trimmed().toInt(&heightOk)};
    if (!widthOk || !heightOk)
        return std::nullopt;
    return size;
}

// The largest picture side made, whatever the encoder would take.
constexpr int MaxPictureSide = 16384;

// H.263 knows these sizes only.
constexpr TFrameSize H263Sizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

// What an encoder takes of a picture size.
struct TSizeRule {
    // Each side a whole number of these.
    int WidthStep = 1;
    int HeightStep = 1;
    int MinSide = 1;
    int MaxSide = MaxPictureSide;
    // A side that is a multiple of this is refused (0: none is).
    int RefusedMultiple = 0;
    // Pictures of this many 16x16 blocks or more are refused (0: no limit).
    int MaxBlocks = 0;
    // The only sizes taken; empty: any the rest allows.
    std::span<const TFrameSize> Sizes = {};
};

// Found by opening each encoder of the catalogue on odd, tiny and huge sizes.
constexpr TTextRow<TSizeRule> SizeRules[] = {
    // Whole chroma samples of 4:2:0 pictures.
    {"libx264", {.WidthStep = 2, .HeightStep = 2}},
    {"libx265", {.WidthStep = 2, .HeightStep = 2, .MinSide = 17}},
    {"libvpx-vp9", {.WidthStep = 2, .HeightStep = 2}},
    {"libsvtav1", {.WidthStep = 2, .HeightStep = 2, .MinSide = 64}},
    {"libxvid", {.WidthStep = 2, .HeightStep = 2}},
    {"wmv2", {.WidthStep = 2}},
    {"mpeg4", {.MaxSide = 8191}},
    {"mpeg1video", {.MaxSide = 4095}},
    {"mpeg2video", {.MaxSide = 16383, .RefusedMultiple = 4096}},
    {"h263", {.Sizes = H263Sizes}},
    {"rv10", {.WidthStep = 16, .HeightStep = 16, .MaxBlocks = 4096}},
    {"rv20", {.WidthStep = 4, .HeightStep = 4}},
    {"flv", {}},
    {"msmpeg4", {}},
    {"rawvideo", {}},
};

// The nearest whole number of steps (the smaller on a tie), within the
// rule's bounds.
int FitSide(int AValue, int AStep, const TSizeRule& ARule)
{
    const int steps = AValue / AStep + (2 * (AValue % AStep) > AStep ? 1 : 0);
    const int smallest = (std::max(ARule.MinSide, AStep) + AStep - 1) / AStep * AStep;
    int side = std::clamp(steps * AStep, smallest, ARule.MaxSide / AStep * AStep);
    if (ARule.RefusedMultiple > 0 && side % ARule.RefusedMultiple == 0)
        side -= AStep;
    return side;
}

int Blocks(const TFrameSize& ASize)
{
    return ((ASize.Width + 15) / 16) * ((ASize.Height + 15) / 16);
}

TFrameSize NearestInArea(std::span<const TFrameSize> ASizes, const TFrameSize& ASize)
{
    const double area = double(ASize.Width) * ASize.Height;
    return *std::min_element(ASizes.begin(), ASizes.end(), [area](const TFrameSize& A, const TFrameSize& B) {
        return std::abs(double(A.Width) * A.Height - area) < std::abs(double(B.Width) * B.Height - area);
    });
}

TFrameSize FitSize(const TSizeRule& ARule, const TFrameSize& ASize)
{
    if (!ARule.Sizes.empty())
        return NearestInArea(ARule.Sizes, ASize);
    TFrameSize size{FitSide(ASize.Width, ARule.WidthStep, ARule), FitSide(ASize.Height, ARule.HeightStep, ARule)};
    // Too many blocks: both sides shrink alike, to whole steps.
    while (ARule.MaxBlocks > 0 && Blocks(size) >= ARule.MaxBlocks) {
        const double scale = std::sqrt(double(ARule.MaxBlocks - 1) / Blocks(size));
        const auto shrink = [scale](int AValue, int AStep) {
            return std::max(AStep, static_cast<int>(AValue * scale) / AStep * AStep);
        };
        const TFrameSize smaller{shrink(size.Width, ARule.WidthStep), shrink(size.Height, ARule.HeightStep)};
        if (smaller == size)
            break;
        size = smaller;
    }
    return size;
}

// The size the encoder will be asked for: the one chosen, else the source's;
// none when the source's is unknown (the engine then takes the pictures').
// A chosen size that is no picture size is refused.
std::optional<TFrameSize> RequestedSize(const TTaskChoices& AChoices, const TOutputOptions& AOptions)
{
    const bool chosen = !AOptions.FrameSize.empty();
    const QString text = chosen ? QString::fromStdString(AOptions.FrameSize) : AChoices.SourceVideoSize.trimmed();
    const std::optional<TFrameSize> size = ParseFrameSize(text);
    if (size && size->Width >= 1 && size->Height >= 1)
        return size;
    if (chosen)
        throw TChoiceError(QStringLiteral("\"%1\" is not a picture size").arg(AChoices.VideoSize).toStdString());
    return std::nullopt;
}

// A disc target brings its own size, which its encoder takes.
void FitFrameSizeToEncoder(const TTaskChoices& AChoices, TOutputOptions& AOptions)
{
    const std::optional<TSizeRule> rule = LookUp(SizeRules, AOptions.VideoCodec);
    if (!rule || AOptions.DisableVideo || AOptions.TargetType != TOptionTargetType::ttIgnore)
        return;
    const std::optional<TFrameSize> size = RequestedSize(AChoices, AOptions);
    if (!size)
        return;
    const TFrameSize fitted = FitSize(*rule, *size);
    if (fitted != *size)
        AOptions.FrameSize = std::to_string(fitted.Width) + "x" + std::to_string(fitted.Height);
}

// ---------------------------------------------------------------------------
// Output names.
// ---------------------------------------------------------------------------

// One file under two names (links, relative and absolute spellings).
bool IsSameFile(const std::string& A, const std::string& B)
{
    const std::optional<TFileId> a = FileIdOf(A);
    return a && a == FileIdOf(B);
}

std::string WithoutExtension(const std::string& AName)
{
    const std::size_t dot = AName.rfind('.');
    return dot != std::string::npos && dot > 0 ? AName.substr(0, dot) : AName;
}

std::string NameOf(const std::string& APath)
{
    const std::size_t slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

std::string JoinPath(const std::string& AFolder, const std::string& AName)
{
    return AFolder.ends_with('/') ? AFolder + AName : AFolder + '/' + AName;
}

} // namespace

TTaskChoices DefaultTaskChoices(const TOutputFormat& AFormat)
{
    const auto chosen = [](const TListFill& AFill, const QString& AStart) {
        return AFill.Action == TListFill::laKeep ? AStart : AFill.Selected;
    };
    const TProfile& lists = AFormat.Lists;
    TTaskChoices choices;
    choices.OutputFormat = AFormat.Caption;
    choices.VideoCodec = chosen(lists.VideoCodec, {});
    choices.AudioCodec = chosen(lists.AudioCodec, {});
    choices.VideoSize = chosen(lists.VideoSize, {});
    choices.VideoBitrate = chosen(lists.VideoBitrate, {});
    choices.VideoFramerate = chosen(lists.VideoFramerate, {});
    choices.AudioBitrate = chosen(lists.AudioBitrate, {});
    choices.SamplingRate = chosen(lists.SamplingRate, {});
    choices.AudioChannels = chosen(lists.AudioChannels, QStringLiteral("Stereo"));
    // The entries select no aspect ratio but "Original", position 0.
    choices.AspectRatioIndex = 0;
    choices.RowOutput = AFormat.FormatId;
    return choices;
}

std::string AbsoluteFileName(const std::string& APath)
{
    if (APath.starts_with('/'))
        return APath;
    // "." steps at the front say nothing; anything else is kept as it is.
    std::string_view rest = APath;
    while (rest.starts_with("./"))
        rest.remove_prefix(2);
    if (rest == ".")
        rest = {};
    std::error_code error;
    const std::string folder = fs::current_path(error).string();
    if (error)
        return "./" + std::string(rest);
    return rest.empty() ? folder : JoinPath(folder, std::string(rest));
}

TInputOptions BuildInputOptions(const QString& AInputPath, int ACodecThreads)
{
    return BuildInputOptions(QFile::encodeName(AInputPath).toStdString(), ACodecThreads);
}

TInputOptions BuildInputOptions(const std::string& AInputPath, int ACodecThreads)
{
    TInputOptions options;
    options.FileName = AbsoluteFileName(AInputPath);
    // Set with the input: decoders take their thread count when it opens,
    // and the outputs of the task keep it.
    options.ExtOptions = "threads=" + std::to_string(std::max(ACodecThreads, 0));
    return options;
}

TOutputOptions BuildOutputOptions(const TTaskChoices& AChoices)
{
    const TCopyPlan plan = PlanCopy(AChoices);
    // The choices with what the container cannot hold of a copy converted.
    const TTaskChoices& choices = plan.Choices;
    TOutputOptions options;
    SetProfileOptions(choices, options);
    SetVideoCodec(choices, options);
    SetAudioCodec(choices, options);
    options.FrameRate = FrameRateOf(choices.VideoFramerate);
    options.AudioVolume = AudioVolumeOf(choices.VolumeLevel);
    options.FrameAspectRatio = AspectRatioOf(choices);
    SetDiscTarget(choices, options);
    options.AudioChannels = AudioChannelsOf(choices, options.AudioCodec);
    if (choices.VideoCodec.isEmpty() && choices.VideoSize.isEmpty())
        options.DisableVideo = true;
    FitFrameSizeToEncoder(choices, options);
    KeepCopiedStreamsAsTheyAre(plan, options);
    return options;
}

bool CopiesEveryStream(const TTaskChoices& AChoices)
{
    return PlanCopy(AChoices).CopiesStreams;
}

std::string ConvertedStreamsNote(const TTaskChoices& AChoices)
{
    std::string text;
    for (const std::string& note : PlanCopy(AChoices).Notes)
        text += (text.empty() ? "" : "; ") + note;
    return text;
}

TOutputName OutputNameFor(const std::string& AInputPath, const std::string& AFolder, const QString& AFormatId)
{
    return {JoinPath(AbsoluteFileName(AFolder), WithoutExtension(NameOf(AInputPath))),
            "." + AFormatId.toLower().toStdString()};
}

int FirstFreeNumber(const TOutputName& AName, const std::function<bool(const std::string&)>& ATaken)
{
    int number = 0;
    for (std::error_code error; fs::exists(AName.Path(number), error) || ATaken(AName.Path(number));)
        ++number;
    return number;
}

std::string OutputPathFor(const std::string& AInputPath, const std::string& AFolder, const QString& AFormatId,
                          bool AOverwrite)
{
    const TOutputName name = OutputNameFor(AInputPath, AFolder, AFormatId);
    if (AOverwrite && !IsSameFile(name.Path(0), AInputPath))
        return name.Path(0);
    return name.Path(
        FirstFreeNumber(name, [&AInputPath](const std::string& APath) { return IsSameFile(APath, AInputPath); }));
}

QString OutputPathFor(const QString& AInputPath, const QString& AFolder, const QString& AFormatId, bool AOverwrite)
{
    return QFile::decodeName(
        OutputPathFor(QFile::encodeName(AInputPath).toStdString(), QFile::encodeName(AFolder).toStdString(),
                      AFormatId, AOverwrite)
            .c_str());
}
