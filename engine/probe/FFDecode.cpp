/*
 * Opens a media file for probing and decoding, and reports what it holds. TCustomDecoder opens the
 * input or takes a given context, and RefreshFileInfo fills the size, the stream counts and the
 * first index of each kind, which the info queries then use. TFFDecoder adds a video and an audio
 * decoder, each opened on demand for one stream, which pull packets themselves in ReceiveFrame. It
 * keeps the latest picture for conversion to a bitmap, and turns sound into interleaved 16-bit
 * samples in a byte buffer that ReadAudio drains. Seeking flushes both decoders and drops buffered
 * sound.
 */
#include "FFDecode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "FFLoad.h"
#include "FFLog.h"
#include "FFOwners.h"
#include "FFUtils.h"
#include "FrameHook.h"
#include "LoaderHooks.h"
#include "Threading.h"
#include "UnicodeProtocol.h"

namespace {

constexpr AVRational Microseconds{1, 1000000};

// The value of the first of the keys present (exact match, any case);
// empty when none is. Older files and muxers name some tags differently
// ("year" / "date", "author" / "artist").
std::string GetMetadataValue(const AVDictionary* Dict, std::initializer_list<const char*> Keys)
{
    // The keys are tried in the order given, so the first one present wins even when a later one
    // is also set.
    for (const char* key : Keys)
        if (const AVDictionaryEntry* e = ff::av_dict_get(Dict, key, nullptr, 0))
            return e->value;
    return {};
}

// The leading decimal number of a tag: dates come as "2011-05-01" and track
// numbers as "3/12" from the current demuxers.
int LeadingNumber(const std::string& Text)
{
    int value = 0;
    size_t i = 0;
    // The loop stops at the first non-digit, so "3/12" gives 3 and "2011-05-01" gives 2011; text
    // that does not start with a digit gives 0. The bound stops the loop before value * 10 + 9
    // could pass INT32_MAX.
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && value <= (INT32_MAX - 9) / 10)
        value = value * 10 + (Text[i++] - '0');
    return value;
}

// Microseconds since 1970 of a creation time as the demuxers write it,
// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z" in UTC; 0 for anything else.
int64_t ParseCreationTime(const std::string& Text)
{
    std::tm tm{};
    int end = 0;
    // The separator may be 'T' or a space, and it is not counted in the result. %n is not counted
    // either, so six fields mean a full date and time, and end is the offset just after the
    // seconds.
    if (std::sscanf(Text.c_str(), "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &end) != 6)
        return 0;
    int64_t fraction = 0;
    int digits = 0;
    // end is at most the text's length, so this reads either the character after the seconds or
    // the terminator. Fraction digits after the sixth are read past but ignored.
    if (Text[end] == '.')
        for (size_t i = end + 1; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; ++i)
            if (digits < 6) {
                fraction = fraction * 10 + (Text[i] - '0');
                ++digits;
            }
    // Fewer than six digits are scaled up: ".5" gives fraction 5 with one digit, and five
    // multiplications make it 500000 µs.
    for (; digits < 6; ++digits)
        fraction *= 10;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, which the trailing Z of the format stands for. The Z itself
    // is not checked.
    return static_cast<int64_t>(::timegm(&tm)) * 1000000 + fraction;
}

int64_t OrUnknown(int64_t Time)
{
    // -1 marks an unknown time in the info records.
    return Time == AV_NOPTS_VALUE ? -1 : Time;
}

int ToInt(int64_t Value)
{
    // Saturates rather than wraps: a bit rate of 5000000000 becomes INT32_MAX.
    return static_cast<int>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

void FillCommon(const AVStream* St, TStreamCommonInfo& Info)
{
    Info.Language = GetMetadataValue(St->metadata, {"language"});
    Info.CodecName = GetCodecName(St->codecpar->codec_id, St->codecpar->codec_tag, false);
}

// Times of a stream in its own time base and in microseconds; a zero
// denominator of the time base is repaired in place.
void FillTimed(AVStream* St, TTimedStreamInfo& Info)
{
    FillCommon(St, Info);
    if (St->time_base.den == 0)
        St->time_base.den = St->time_base.num != 0 ? St->time_base.num : 1;
    Info.StartTime = OrUnknown(St->start_time);
    // The scaled fields are left at their defaults when the stream's time is unknown; only the raw
    // fields carry -1.
    if (St->start_time != AV_NOPTS_VALUE)
        Info.StartTimeScaled = ff::av_rescale_q(St->start_time, St->time_base, Microseconds);
    Info.Duration = OrUnknown(St->duration);
    if (St->duration != AV_NOPTS_VALUE)
        Info.DurationScaled = ff::av_rescale_q(St->duration, St->time_base, Microseconds);
    Info.BitRate = ToInt(St->codecpar->bit_rate);
}

// The kind of a stream as the probe counts it: a video stream that only
// holds an attached picture (cover art of music) is an attachment, not
// pictures to convert.
AVMediaType KindOf(const AVStream* St)
{
    // The probe's counts, first indices and info queries all go through this, so cover art is
    // never reported as video.
    const AVMediaType type = St->codecpar->codec_type;
    return type == AVMEDIA_TYPE_VIDEO && (St->disposition & AV_DISPOSITION_ATTACHED_PIC) ? AVMEDIA_TYPE_ATTACHMENT
                                                                                        : type;
}

} // namespace

// ---------------------------------------------------------------------------
// TCustomDecoder

struct TCustomDecoder::TOwned {
    TLibraryUse Use; // first: released after the context
    TInputContextPtr Handle; // set when the component opened FFileHandle itself
};

// With no handle yet, RefreshFileInfo sets every count and index to -1.
TCustomDecoder::TCustomDecoder(void* AOwner) : TFFBaseComponent(AOwner), FOwned(std::make_unique<TOwned>())
{
    RefreshFileInfo();
}

TCustomDecoder::~TCustomDecoder()
{
    // The context is freed only when the component opened it itself; a handle given through
    // SetFileHandle is only forgotten.
    CloseFile();
}

bool TCustomDecoder::AVLibLoaded() const
{
    return FFLoader().Loaded(DecoderLibraries);
}

bool TCustomDecoder::LoadAVLib(const TPathFileName& APath)
{
    // The hooks are installed before loading. A failure's text is left in FLastErrMsg.
    InstallLoaderHooks();
    return FFLoader().LoadFrom(APath, DecoderLibraries, FLastErrMsg);
}

void TCustomDecoder::UnloadAVLib()
{
    FFLoader().Unload(DecoderLibraries);
}

void TCustomDecoder::CheckLibrariesLoaded() const
{
    // Checked in this order, so the first library missing names the exception.
    static const std::pair<TLibrary, const char*> Required[] = {{TLibrary::avCodec, "LibAVCodec not loaded."},
                                                                {TLibrary::avFormat, "LibAVFormat not loaded."},
                                                                {TLibrary::avUtil, "LibAVUtil not loaded."},
                                                                {TLibrary::swScale, "LibSwScale not loaded."}};
    for (const auto& [lib, text] : Required)
        if (!FFLoader().Loaded(lib))
            throw FFmpegException(text);
}

void TCustomDecoder::ReportError(int AVLevel, const std::string& AMsg, int ACode)
{
    FFLogger().Log(this, ToLogLevel(AVLevel), AMsg);
    FLastErrMsg = AMsg;
    // The failure is put on the input file only when a library error code comes with it; a code of
    // 0 has no file role.
    FLastErrCause = {ACode, ACode ? TFileRole::frInput : TFileRole::frNone};
}

bool TCustomDecoder::FileLoaded()
{
    if (!FFileHandle)
        ReportError(AV_LOG_WARNING, "file not loaded.");
    return FFileHandle != nullptr;
}

bool TCustomDecoder::LoadFile(const TPathFileName& AFileName, const std::string& AFormatName)
{
    // Throws when a library is missing, before the open file is touched. After that, any failure
    // leaves no file open.
    CheckLibrariesLoaded();
    CloseFile();

    const AVInputFormat* format = nullptr;
    if (!AFormatName.empty()) {
        format = ff::av_find_input_format(AFormatName.c_str());
        if (!format) {
            // An unknown forced format is refused before anything is opened, with a message but no
            // log line.
            FLastErrMsg = "Unknown input format: " + AFormatName;
            return false;
        }
    }

    AVFormatContext* ctx = nullptr;
    const int ret = OpenInputContext(&ctx, ToLibraryName(AFileName), format, nullptr);
    if (ret < 0) {
        ReportError(AV_LOG_ERROR, FormatError(AFileName, ret), ret);
        CloseFile();
        return false;
    }
    // Handle owns the context and FFileHandle points to it; CloseFile releases both together.
    FOwned->Handle.reset(ctx);
    FFileHandle = ctx;
    // Reading must not block on inputs that can say "try again".
    FFileHandle->flags |= AVFMT_FLAG_NONBLOCK;

    // The handler may adjust the context before its streams are probed. It runs on the main thread
    // when asked to and the caller is on another thread. If it throws, the file is closed and the
    // exception goes on to the caller.
    if (OnBeforeFindStreamInfo) {
        const auto fire = [this] { OnBeforeFindStreamInfo(this, FFileHandle); };
        try {
            if (TriggerEventInMainThread && !IsMainThread())
                CallInMainThread(fire);
            else
                fire();
        } catch (...) {
            CloseFile();
            throw;
        }
    }

    // On failure the file is closed, and the message and cause are kept without a log line.
    if (const int found = ff::avformat_find_stream_info(FFileHandle, nullptr); found < 0) {
        FLastErrMsg = AFileName + ": could not find codec parameters";
        FLastErrCause = {found, TFileRole::frInput};
        CloseFile();
        return false;
    }
    RefreshFileInfo();
    // Set only after a successful open; CloseFile clears it.
    FForceFormat = AFormatName;
    return true;
}

void TCustomDecoder::CloseFile()
{
    FForceFormat.clear();
    FFileHandle = nullptr;
    FOwned->Handle.reset();
    RefreshFileInfo();
}

// Setting the current handle again does nothing. Any other value, null included, first needs the
// libraries and closes the previous file. The new context is not owned, so closing only forgets
// it.
void TCustomDecoder::SetFileHandle(AVFormatContext* Value)
{
    if (Value == FFileHandle)
        return;
    CheckLibrariesLoaded();
    CloseFile();
    FFileHandle = Value;
    RefreshFileInfo();
}

void TCustomDecoder::RefreshFileInfo()
{
    FFileSize = -1;
    FStreamCount = FProgramCount = -1;
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
    FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
    if (!FFileHandle)
        return;

    // avio_size may give 0 or a negative error for inputs without a known size. The file system is
    // then asked, with a Unicode URL mapped back to its file name. If that also fails, the
    // library's value stays.
    FFileSize = FFileHandle->pb ? ff::avio_size(FFileHandle->pb) : 0;
    if (FFileSize <= 0) {
        const std::string url = FromLibraryName(FFileHandle->url);
        std::error_code ec;
        const auto size = std::filesystem::file_size(IsUnicodeURL(url) ? UnicodeURLFileName(url) : url, ec);
        if (!ec)
            FFileSize = static_cast<int64_t>(size);
    }

    FStreamCount = static_cast<int>(FFileHandle->nb_streams);
    FProgramCount = static_cast<int>(FFileHandle->nb_programs);
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
    for (int i = 0; i < FStreamCount; ++i) {
        // Counts each stream of a kind and keeps the index of the first. For streams audio, video,
        // audio: two audio streams, first at 0, and one video stream at 1. Cover art counts as an
        // attachment, so it is in neither count.
        const auto count = [i](int& Count, int& First) {
            if (Count++ == 0)
                First = i;
        };
        switch (KindOf(FFileHandle->streams[i])) {
        case AVMEDIA_TYPE_VIDEO:
            count(FVideoStreamCount, FFirstVideoStreamIndex);
            break;
        case AVMEDIA_TYPE_AUDIO:
            count(FAudioStreamCount, FFirstAudioStreamIndex);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            count(FSubtitleStreamCount, FFirstSubtitleStreamIndex);
            break;
        default:
            break;
        }
    }
}

bool TCustomDecoder::IsStreamOfType(int AStreamIndex, AVMediaType AType)
{
    if (!FileLoaded())
        return false;
    if (AStreamIndex < 0 || AStreamIndex >= FStreamCount) {
        ReportError(AV_LOG_ERROR, "stream index #" + std::to_string(AStreamIndex) + " is invalid.");
        return false;
    }
    return KindOf(FFileHandle->streams[AStreamIndex]) == AType;
}

bool TCustomDecoder::IsAudioStream(int AStreamIndex)
{
    return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_AUDIO);
}

bool TCustomDecoder::IsVideoStream(int AStreamIndex)
{
    return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_VIDEO);
}

bool TCustomDecoder::IsSubtitleStream(int AStreamIndex)
{
    return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
}

AVStream* TCustomDecoder::StreamOfType(int AStreamIndex, AVMediaType AType, const char* Kind)
{
    if (!FileLoaded())
        return nullptr;
    // A negative index means the first stream of the kind; any kind other than video or audio
    // takes the first subtitle stream.
    if (AStreamIndex < 0) {
        switch (AType) {
        case AVMEDIA_TYPE_VIDEO:
            AStreamIndex = FFirstVideoStreamIndex;
            break;
        case AVMEDIA_TYPE_AUDIO:
            AStreamIndex = FFirstAudioStreamIndex;
            break;
        default:
            AStreamIndex = FFirstSubtitleStreamIndex;
            break;
        }
        if (AStreamIndex < 0) {
            ReportError(AV_LOG_ERROR, std::string("no ") + Kind + " stream.");
            return nullptr;
        }
    } else if (AStreamIndex >= FStreamCount) {
        ReportError(AV_LOG_ERROR, "stream index #" + std::to_string(AStreamIndex) + " is invalid.");
        return nullptr;
    }
    AVStream* st = FFileHandle->streams[AStreamIndex];
    // Checked through KindOf, so asking for cover art as video fails.
    if (KindOf(st) != AType) {
        ReportError(AV_LOG_ERROR, "stream #" + std::to_string(AStreamIndex) + " is not " + Kind + " stream.");
        return nullptr;
    }
    return st;
}

void TCustomDecoder::GetVideoStreamInfo(int AStreamIndex, TVideoStreamInfo& Info)
{
    // Reset first, so every failure leaves the record at its defaults.
    Info = TVideoStreamInfo{};
    AVStream* st = StreamOfType(AStreamIndex, AVMEDIA_TYPE_VIDEO, "video");
    if (!st)
        return;
    const AVCodecParameters* par = st->codecpar;
    FillTimed(st, Info);
    Info.Height = par->height;
    Info.Width = par->width;
    Info.PixFmt = par->format;
    Info.Rotation = DisplayRotation(st);
    // Unknown pixel shape or picture size give 0 rather than a division by zero.
    const AVRational sar = par->sample_aspect_ratio;
    // The display aspect is width times pixel aspect over height: 720x576 with a pixel aspect of
    // 16/15 gives 768/576 = 1.333.
    Info.AspectRatio = (sar.num != 0 && sar.den != 0 && par->height != 0)
                           ? static_cast<float>(par->width * av_q2d(sar) / par->height)
                           : 0.0f;
    // The average rate is preferred; the real base rate is taken when the average is unknown.
    Info.FrameRate = (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0) ? st->avg_frame_rate
                                                                                   : st->r_frame_rate;
}

void TCustomDecoder::GetAudioStreamInfo(int AStreamIndex, TAudioStreamInfo& Info)
{
    Info = TAudioStreamInfo{};
    AVStream* st = StreamOfType(AStreamIndex, AVMEDIA_TYPE_AUDIO, "audio");
    if (!st)
        return;
    const AVCodecParameters* par = st->codecpar;
    FillTimed(st, Info);
    Info.Channels = par->ch_layout.nb_channels;
    Info.SampleRate = par->sample_rate;
    Info.SampleFormat = par->format;
}

void TCustomDecoder::GetSubtitleStreamInfo(int AStreamIndex, TSubtitleStreamInfo& Info)
{
    Info = TSubtitleStreamInfo{};
    AVStream* st = StreamOfType(AStreamIndex, AVMEDIA_TYPE_SUBTITLE, "subtitle");
    if (!st)
        return;
    FillCommon(st, Info);
}

void TCustomDecoder::GetFileStreamInfo(TFileStreamInfo& Info)
{
    Info = TFileStreamInfo{};
    if (!FileLoaded())
        return;
    const AVDictionary* tags = FFileHandle->metadata;
    // The file's times are kept in AV_TIME_BASE units, which are microseconds, with -1 for
    // unknown.
    Info.StartTime = OrUnknown(FFileHandle->start_time);
    Info.Duration = OrUnknown(FFileHandle->duration);
    Info.BitRate = ToInt(FFileHandle->bit_rate);
    // The current libraries keep the creation time only as a tag.
    Info.TimeStamp = ParseCreationTime(GetMetadataValue(tags, {"creation_time"}));
    // A date tag gives its year: "2011-05-01" gives 2011. A missing tag gives 0.
    Info.Year = LeadingNumber(GetMetadataValue(tags, {"year", "date"}));
    Info.Track = LeadingNumber(GetMetadataValue(tags, {"track"}));
    Info.Title = GetMetadataValue(tags, {"title"});
    Info.Author = GetMetadataValue(tags, {"author", "artist"});
    Info.Copyright = GetMetadataValue(tags, {"copyright"});
    Info.Comment = GetMetadataValue(tags, {"comment"});
    Info.Album = GetMetadataValue(tags, {"album"});
    Info.Genre = GetMetadataValue(tags, {"genre"});
}

TFileStreamInfo TCustomDecoder::FileStreamInfo()
{
    TFileStreamInfo info;
    GetFileStreamInfo(info);
    return info;
}

TVideoStreamInfo TCustomDecoder::FirstVideoStreamInfo()
{
    TVideoStreamInfo info;
    // -1 asks StreamOfType for the first stream of the kind.
    GetVideoStreamInfo(-1, info);
    return info;
}

TAudioStreamInfo TCustomDecoder::FirstAudioStreamInfo()
{
    TAudioStreamInfo info;
    GetAudioStreamInfo(-1, info);
    return info;
}

TSubtitleStreamInfo TCustomDecoder::FirstSubtitleStreamInfo()
{
    TSubtitleStreamInfo info;
    GetSubtitleStreamInfo(-1, info);
    return info;
}

TPathFileName TCustomDecoder::FileName()
{
    if (!FileLoaded())
        return {};
    return FromLibraryName(FFileHandle->url);
}

std::string TCustomDecoder::FormatName()
{
    if (!FileLoaded())
        return {};
    return FFileHandle->iformat->name;
}

std::string TCustomDecoder::FormatLongName()
{
    if (!FileLoaded())
        return {};
    // A demuxer may have no long name; that gives an empty text.
    return FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name : "";
}

int64_t TCustomDecoder::PlayingLength()
{
    // No warning is logged here: no file just gives -1.
    if (!FFileHandle)
        return -1;
    AVFormatContext& context = *FFileHandle;
    // The container's duration is taken only when it was estimated from timestamps. Otherwise
    // every packet is read, which leaves the read position at the end of the file, so a caller
    // must seek before reading again.
    if (context.duration != AV_NOPTS_VALUE && context.duration > 0 &&
        context.duration_estimation_method == AVFMT_DURATION_FROM_PTS)
        return context.duration;
    const TPacketPtr packet(ff::av_packet_alloc());
    if (!packet)
        return -1;
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t last = std::numeric_limits<int64_t>::min();
    while (ff::av_read_frame(&context, packet.get()) >= 0) {
        // The presentation time is preferred, the decoding time otherwise; packets with neither
        // are skipped.
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp != AV_NOPTS_VALUE && packet->stream_index >= 0 &&
            packet->stream_index < static_cast<int>(context.nb_streams)) {
            const AVRational base = context.streams[packet->stream_index]->time_base;
            const int64_t start = ff::av_rescale_q(stamp, base, Microseconds);
            // Negative durations count as 0. Packets at 0 s and 9.96 s of 0.04 s each give
            // 10000000 µs, from the earliest start to the latest end over all streams.
            const int64_t end = ff::av_rescale_q(stamp + std::max<int64_t>(packet->duration, 0), base, Microseconds);
            first = std::min(first, start);
            last = std::max(last, end);
        }
        ff::av_packet_unref(packet.get());
    }
    return last >= first ? last - first : -1;
}

bool TCustomDecoder::HoldsPackets()
{
    if (!FFileHandle || FFileHandle->nb_streams == 0)
        return false;
    const TPacketPtr packet(ff::av_packet_alloc());
    if (!packet)
        return false;
    // Reads until the first packet of a stream that is not cover art, so packets of attached
    // pictures alone give false. Like PlayingLength, this moves the read position.
    while (ff::av_read_frame(FFileHandle, packet.get()) >= 0) {
        // The index is taken before the unref, which resets the packet's fields.
        const int index = packet->stream_index;
        ff::av_packet_unref(packet.get());
        if (index >= 0 && index < static_cast<int>(FFileHandle->nb_streams) &&
            KindOf(FFileHandle->streams[index]) != AVMEDIA_TYPE_ATTACHMENT)
            return true;
    }
    return false;
}

std::string TCustomDecoder::FileInfoText()
{
    if (!FileLoaded())
        return {};
    const TFileStreamInfo file = FileStreamInfo();
    std::string text = "File: " + FileName() + "\n";
    text += "Format: " + FormatName() + " (" + FormatLongName() + ")\n";
    text += "Size: " + std::to_string(FFileSize) + " bytes\n";
    text += "Duration: " + (file.Duration < 0 ? std::string("N/A") : FormatDuration(file.Duration));
    text += ", start: " + (file.StartTime < 0 ? std::string("N/A") : FormatDuration(file.StartTime));
    // Integer division: 128000 b/s is shown as 128 kb/s.
    text += ", bitrate: " + (file.BitRate > 0 ? std::to_string(file.BitRate / 1000) + " kb/s" : std::string("N/A"));
    text += "\n";
    for (int i = 0; i < FStreamCount; ++i) {
        const AVStream* st = FFileHandle->streams[i];
        const AVCodecParameters* par = st->codecpar;
        text += "Stream #" + std::to_string(i) + ": " + MediaTypeName(KindOf(st)) + ": " +
                GetCodecName(par->codec_id, par->codec_tag, false);
        // Video is tested through KindOf so that cover art gets no size or rate; the audio test
        // reads the type directly, which KindOf leaves unchanged for sound.
        if (KindOf(st) == AVMEDIA_TYPE_VIDEO) {
            TVideoStreamInfo v;
            GetVideoStreamInfo(i, v);
            text += ", " + std::to_string(v.Width) + "x" + std::to_string(v.Height);
            if (v.FrameRate.num > 0 && v.FrameRate.den > 0)
                text += ", " + std::to_string(v.FrameRate.num) + "/" + std::to_string(v.FrameRate.den) + " fps";
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            TAudioStreamInfo a;
            GetAudioStreamInfo(i, a);
            text += ", " + std::to_string(a.SampleRate) + " Hz, " + std::to_string(a.Channels) + " channels";
        }
        const std::string language = GetMetadataValue(st->metadata, {"language"});
        if (!language.empty())
            text += " (" + language + ")";
        text += "\n";
    }
    return text;
}

// ---------------------------------------------------------------------------
// TFFDecoder

struct TFFDecoder::TStreamDecoder {
    // -1 while no decoder is open.
    int StreamIndex = -1;
    TCodecContextPtr Context;
    bool Draining = false; // the end of the file was sent to the decoder
    bool Ended = false;    // the decoder gave its last frame
};

// One packet serves both decoders, so a packet read for one stream's decoder that belongs to
// another stream is dropped.
struct TFFDecoder::TState {
    TStreamDecoder Video;
    TStreamDecoder Audio;
    TPacketPtr Packet;
    TFramePtr Picture;
    TFramePtr AudioFrame;
    TFormatConverter Converter;
    TSwrContextPtr Resampler;
    std::vector<uint8_t> AudioBuffer;
};

TFFDecoder::TFFDecoder(void* AOwner) : TCustomDecoder(AOwner), F(std::make_unique<TState>()) {}

TFFDecoder::~TFFDecoder() = default;

const AVFrame* TFFDecoder::Picture() const
{
    // Null until DecodePicture has recorded a stream in FFrameInfo. ResetDecoding clears that
    // record again.
    return FFrameInfo.StreamIndex >= 0 ? F->Picture.get() : nullptr;
}

int TFFDecoder::BitsPixel() const
{
    return F->Converter.BitsPixel();
}

void TFFDecoder::SetBitsPixel(int AValue)
{
    F->Converter.SetBitsPixel(AValue);
}

void TFFDecoder::ResetDecoding()
{
    // Dropping the records frees both decoder contexts. The picture frame is only unreferenced, so
    // it stays allocated for reuse.
    F->Video = {};
    F->Audio = {};
    F->Resampler.reset();
    F->AudioBuffer.clear();
    FFrameInfo = {};
    FWaveInfo = {};
    if (F->Picture)
        ff::av_frame_unref(F->Picture.get());
}

void TFFDecoder::CloseFile()
{
    // The decoders go before the context whose streams they read.
    ResetDecoding();
    TCustomDecoder::CloseFile();
}

int64_t TFFDecoder::ToMicroseconds(int AStreamIndex, int64_t ATimestamp) const
{
    // -1 for an unknown time. AStreamIndex must be a valid stream of the open file.
    if (ATimestamp == AV_NOPTS_VALUE)
        return -1;
    return ff::av_rescale_q(ATimestamp, FFileHandle->streams[AStreamIndex]->time_base, Microseconds);
}

bool TFFDecoder::Seek(int64_t APTS)
{
    // With stream -1 the library reads APTS in AV_TIME_BASE units. The backward flag lands on the
    // key frame at or before it.
    return Seek(APTS, AVSEEK_FLAG_BACKWARD);
}

bool TFFDecoder::Seek(int64_t APTS, int ASeekFlags)
{
    return SeekStream(-1, APTS, ASeekFlags);
}

bool TFFDecoder::SeekStream(int AStreamIndex, int64_t ATimestamp, int ASeekFlags)
{
    if (!FileLoaded())
        return false;
    // ATimestamp is in the stream's own time base when a stream is named, and in AV_TIME_BASE
    // units for -1.
    const int ret = ff::av_seek_frame(FFileHandle, AStreamIndex, ATimestamp, ASeekFlags);
    if (ret < 0) {
        ReportError(AV_LOG_ERROR, FormatError(FileName(), ret), ret);
        return false;
    }
    // Buffered data belongs to the old position.
    for (TStreamDecoder* d : {&F->Video, &F->Audio})
        if (d->Context) {
            ff::avcodec_flush_buffers(d->Context.get());
            d->Draining = d->Ended = false;
        }
    // The resampler may hold samples from before the seek, so it is rebuilt on the next frame. The
    // sound's time is unknown (-1) until a converted frame sets it. The current picture is left as
    // it was.
    F->Resampler.reset();
    F->AudioBuffer.clear();
    FWaveInfo.BufferedBytes = 0;
    FWaveInfo.PTS = -1;
    return true;
}

TFFDecoder::TStreamDecoder* TFFDecoder::OpenDecoder(TStreamDecoder& ADecoder, int AStreamIndex, AVMediaType AType,
                                                    const char* Kind)
{
    const AVStream* st = StreamOfType(AStreamIndex, AType, Kind);
    if (!st)
        return nullptr;
    // An open decoder for the same stream is reused; asking for another stream of the kind
    // replaces it.
    if (ADecoder.Context && ADecoder.StreamIndex == st->index)
        return &ADecoder;

    // Cleared first, so any failure below leaves no decoder open for this kind.
    ADecoder = {};
    const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        ReportError(AV_LOG_ERROR, "Decoder (codec " + GetCodecName(st->codecpar->codec_id, st->codecpar->codec_tag, false) + ") not found for stream #" +
                                      std::to_string(st->index));
        return nullptr;
    }
    TCodecContextPtr ctx(ff::avcodec_alloc_context3(codec));
    if (!ctx) {
        ReportError(AV_LOG_ERROR, FormatError(FileName(), AVERROR(ENOMEM)), AVERROR(ENOMEM));
        return nullptr;
    }
    int ret = ff::avcodec_parameters_to_context(ctx.get(), st->codecpar);
    if (ret >= 0) {
        // Lets the decoder read packet times in the stream's time base.
        ctx->pkt_timebase = st->time_base;
        ret = ff::avcodec_open2(ctx.get(), codec, nullptr);
    }
    if (ret < 0) {
        ReportError(AV_LOG_ERROR, FormatError("stream #" + std::to_string(st->index), ret), ret);
        return nullptr;
    }
    ADecoder.StreamIndex = st->index;
    ADecoder.Context = std::move(ctx);
    return &ADecoder;
}

bool TFFDecoder::ReceiveFrame(TStreamDecoder& ADecoder, AVFrame* AFrame)
{
    if (!F->Packet)
        F->Packet.reset(ff::av_packet_alloc());
    for (;;) {
        // Frames already inside the decoder come out first; only when it asks for more input is a
        // packet read.
        int ret = ff::avcodec_receive_frame(ADecoder.Context.get(), AFrame);
        if (ret >= 0)
            return true;
        if (ret == AVERROR_EOF) {
            ADecoder.Ended = true;
            return false;
        }
        // Any other error, or a request for input after the end was sent, ends decoding with a
        // report.
        if (ret != AVERROR(EAGAIN) || ADecoder.Draining) {
            ReportError(AV_LOG_ERROR, FormatError(FileName(), ret), ret);
            return false;
        }
        ret = ff::av_read_frame(FFileHandle, F->Packet.get());
        if (ret == AVERROR(EAGAIN)) {
            // A non-blocking input has nothing yet; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (ret == AVERROR_EOF) {
            // After the empty packet, the receive calls give the decoder's remaining frames and
            // then AVERROR_EOF, which sets Ended.
            ADecoder.Draining = true;
            ff::avcodec_send_packet(ADecoder.Context.get(), nullptr);
            continue;
        }
        if (ret < 0) {
            ReportError(AV_LOG_ERROR, FormatError(FileName(), ret), ret);
            return false;
        }
        // Packets of other streams are dropped unread.
        if (F->Packet->stream_index == ADecoder.StreamIndex) {
            ret = ff::avcodec_send_packet(ADecoder.Context.get(), F->Packet.get());
            // A damaged packet costs its frame, not the stream.
            if (ret < 0)
                FFLogger().Log(this, TLogLevel::llWarning, FormatError("stream #" + std::to_string(ADecoder.StreamIndex), ret));
        }
        ff::av_packet_unref(F->Packet.get());
    }
}

bool TFFDecoder::DecodePicture(int AStreamIndex, bool AKeyFrameOnly)
{
    TStreamDecoder* dec = OpenDecoder(F->Video, AStreamIndex, AVMEDIA_TYPE_VIDEO, "video");
    if (!dec)
        return false;
    if (!F->Picture)
        F->Picture.reset(ff::av_frame_alloc());
    // Decoding into a new frame keeps the current picture intact when decoding fails or ends.
    TFramePtr next(ff::av_frame_alloc());
    if (!F->Picture || !next) {
        ReportError(AV_LOG_ERROR, FormatError(FileName(), AVERROR(ENOMEM)), AVERROR(ENOMEM));
        return false;
    }
    // With AKeyFrameOnly, pictures are decoded and discarded until a key frame arrives.
    do {
        ff::av_frame_unref(next.get());
        if (!ReceiveFrame(*dec, next.get()))
            return false;
    } while (AKeyFrameOnly && !next->key_frame);
    // The old picture is freed here; FFrameInfo then describes the new one, with its time in µs.
    F->Picture = std::move(next);
    FFrameInfo.StreamIndex = dec->StreamIndex;
    FFrameInfo.PTS = ToMicroseconds(dec->StreamIndex, F->Picture->best_effort_timestamp);
    FFrameInfo.Width = F->Picture->width;
    FFrameInfo.Height = F->Picture->height;
    FFrameInfo.PixFmt = F->Picture->format;
    FFrameInfo.KeyFrame = F->Picture->key_frame != 0;
    FFrameInfo.PictureType = ff::av_get_picture_type_char(F->Picture->pict_type);
    return true;
}

bool TFFDecoder::Decode(int AStreamIndex)
{
    return DecodePicture(AStreamIndex, false);
}

bool TFFDecoder::DecodeNextKeyFrame(int AStreamIndex)
{
    return DecodePicture(AStreamIndex, true);
}

bool TFFDecoder::DecodePictureAt(int AStreamIndex, int64_t ATimestamp)
{
    // ATimestamp is compared directly with the pictures' timestamps, so it is in the stream's time
    // base. At 1/25, asking for 100 with a key frame at 90 seeks to 90 and decodes 90 to 100.
    // Gives false when the stream ends first.
    if (!SeekStream(AStreamIndex, ATimestamp, AVSEEK_FLAG_BACKWARD))
        return false;
    while (DecodePicture(AStreamIndex, false))
        if (F->Picture->best_effort_timestamp >= ATimestamp)
            return true;
    return false;
}

std::optional<int64_t> TFFDecoder::CurrentPictureTime(int AStreamIndex)
{
    // May open the video decoder, or replace it when another stream is asked for, which drops its
    // buffered state.
    if (!OpenDecoder(F->Video, AStreamIndex, AVMEDIA_TYPE_VIDEO, "video"))
        return std::nullopt;
    // The current picture must come from the video decoder's stream and carry a time.
    if (FFrameInfo.StreamIndex != F->Video.StreamIndex || F->Picture->best_effort_timestamp == AV_NOPTS_VALUE) {
        ReportError(AV_LOG_ERROR, "no current picture.");
        return std::nullopt;
    }
    return F->Picture->best_effort_timestamp;
}

// Steps back in the stream's own time base: microseconds could round onto
// the current picture.
bool TFFDecoder::DecodePreviousFrame(int AStreamIndex)
{
    // Seeks to just before the current time, which lands on the key frame before it, and decodes
    // forward, keeping the last time below the current one. With the current picture at 100 and a
    // key frame at 90, previous becomes 99.
    const std::optional<int64_t> current = CurrentPictureTime(AStreamIndex);
    if (!current)
        return false;
    const int stream = F->Video.StreamIndex;
    // Find the time of the picture before the current one, then decode up
    // to it again so that the next Decode continues right after it.
    std::optional<int64_t> previous;
    if (!SeekStream(stream, *current - 1, AVSEEK_FLAG_BACKWARD))
        return false;
    while (DecodePicture(stream, false) && F->Picture->best_effort_timestamp < *current)
        previous = F->Picture->best_effort_timestamp;
    // There is no earlier picture (the current one is the first), so the current picture is
    // decoded again and the call reports failure.
    if (!previous) {
        DecodePictureAt(stream, *current);
        return false;
    }
    // The stream is seeked and decoded a second time up to that picture, so that the next Decode
    // goes on from it.
    return DecodePictureAt(stream, *previous);
}

bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex)
{
    const std::optional<int64_t> current = CurrentPictureTime(AStreamIndex);
    if (!current)
        return false;
    const int stream = F->Video.StreamIndex;
    // A backward seek lands on the last key frame before the time asked.
    if (SeekStream(stream, *current - 1, AVSEEK_FLAG_BACKWARD) && DecodePicture(stream, true) &&
        F->Picture->best_effort_timestamp < *current)
        return true;
    // On any failure the current picture is restored and false is given.
    DecodePictureAt(stream, *current);
    return false;
}

const TBitmap* TFFDecoder::GetBitmapPtr()
{
    if (!Picture()) {
        ReportError(AV_LOG_ERROR, "no current picture.");
        return nullptr;
    }
    // The result points at the converter's bitmap, which holds the current picture after this
    // conversion.
    if (!F->Converter.PictureToRGB(PictureOf(*F->Picture), static_cast<AVPixelFormat>(F->Picture->format), true,
                                 F->Picture->height, F->Picture->width)) {
        ReportError(AV_LOG_ERROR, F->Converter.LastErrMsg());
        return nullptr;
    }
    return &F->Converter.Bitmap();
}

bool TFFDecoder::CopyToBitmap(TBitmap& ABitmap)
{
    const TBitmap* bitmap = GetBitmapPtr();
    // The bitmap is copied only when the conversion succeeded.
    if (bitmap)
        ABitmap = *bitmap;
    return bitmap != nullptr;
}

bool TFFDecoder::ConvertAudio(const AVFrame* AFrame)
{
    // The resampler is built from the first frame after a reset, with that frame's format. Output
    // is interleaved signed 16-bit at WishedChannels and WishedSampleRate, which FWaveInfo then
    // records.
    if (!F->Resampler) {
        // A flush with no resampler has nothing to give.
        if (!AFrame)
            return false;
        AVChannelLayout in{}, out{};
        // A layout without a channel order is taken as the default one for its channel count.
        if (AFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            ff::av_channel_layout_default(&in, AFrame->ch_layout.nb_channels);
        else
            ff::av_channel_layout_copy(&in, &AFrame->ch_layout);
        ff::av_channel_layout_default(&out, WishedChannels);
        SwrContext* swr = nullptr;
        int ret = ff::swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, WishedSampleRate, &in,
                                          static_cast<AVSampleFormat>(AFrame->format), AFrame->sample_rate, 0,
                                          nullptr);
        ff::av_channel_layout_uninit(&in);
        F->Resampler.reset(swr);
        if (ret >= 0)
            ret = ff::swr_init(swr);
        if (ret < 0) {
            F->Resampler.reset();
            ReportError(AV_LOG_ERROR, FormatError("audio stream #" + std::to_string(F->Audio.StreamIndex), ret), ret);
            return false;
        }
        FWaveInfo.StreamIndex = F->Audio.StreamIndex;
        FWaveInfo.Channels = WishedChannels;
        FWaveInfo.SampleRate = WishedSampleRate;
    }
    const int inSamples = AFrame ? AFrame->nb_samples : 0;
    // The upper bound of output samples for this input plus what the resampler holds.
    const int room = ff::swr_get_out_samples(F->Resampler.get(), inSamples);
    if (room <= 0)
        return false;
    // Two bytes per sample per channel: with 2 channels and room for 1024 samples, 4096 bytes are
    // added, then trimmed to what was converted.
    const size_t frameBytes = static_cast<size_t>(FWaveInfo.Channels) * 2;
    const size_t used = F->AudioBuffer.size();
    F->AudioBuffer.resize(used + static_cast<size_t>(room) * frameBytes);
    uint8_t* out = F->AudioBuffer.data() + used;
    const int got = ff::swr_convert(F->Resampler.get(), &out, room,
                                    AFrame ? const_cast<const uint8_t**>(AFrame->extended_data) : nullptr, inSamples);
    F->AudioBuffer.resize(used + static_cast<size_t>(std::max(got, 0)) * frameBytes);
    if (got < 0) {
        ReportError(AV_LOG_ERROR, FormatError("audio stream #" + std::to_string(F->Audio.StreamIndex), got), got);
        return false;
    }
    // The time is that of the first byte in the buffer, so it is set only when the buffer was
    // empty.
    if (used == 0 && AFrame)
        FWaveInfo.PTS = ToMicroseconds(F->Audio.StreamIndex, AFrame->best_effort_timestamp);
    FWaveInfo.BufferedBytes = static_cast<int64_t>(F->AudioBuffer.size());
    // A frame counts as success even when the resampler keeps all its samples for now; a flush
    // succeeds only if it gave samples.
    return got > 0 || AFrame != nullptr;
}

bool TFFDecoder::DecodeAudio(int AStreamIndex)
{
    // Conversion to the wished layout needs the resampling library.
    if (!FFLoader().Loaded(TLibrary::swResample)) {
        ReportError(AV_LOG_ERROR, "LibSwResample not loaded.");
        return false;
    }
    const int previousStream = F->Audio.StreamIndex;
    TStreamDecoder* dec = OpenDecoder(F->Audio, AStreamIndex, AVMEDIA_TYPE_AUDIO, "audio");
    if (!dec)
        return false;
    // A new stream starts conversion afresh; the earlier stream's samples are dropped.
    if (dec->StreamIndex != previousStream) {
        F->Resampler.reset();
        F->AudioBuffer.clear();
        FWaveInfo = {};
    }
    if (!F->AudioFrame)
        F->AudioFrame.reset(ff::av_frame_alloc());
    if (!F->AudioFrame) {
        ReportError(AV_LOG_ERROR, FormatError(FileName(), AVERROR(ENOMEM)), AVERROR(ENOMEM));
        return false;
    }
    if (!ReceiveFrame(*dec, F->AudioFrame.get())) {
        // The resampler still holds the last few samples.
        if (dec->Ended && F->Resampler) {
            ConvertAudio(nullptr);
            F->Resampler.reset();
        }
        return false;
    }
    const bool ok = ConvertAudio(F->AudioFrame.get());
    ff::av_frame_unref(F->AudioFrame.get());
    return ok;
}

int TFFDecoder::ReadAudio(uint8_t* ABuffer, int ASize)
{
    if (ASize <= 0)
        return 0;
    // Before any sound is decoded the index is -1, which picks the first audio stream. Decoding
    // stops when enough bytes are buffered or a decode fails.
    while (F->AudioBuffer.size() < static_cast<size_t>(ASize) && DecodeAudio(F->Audio.StreamIndex)) {
    }
    const size_t n = std::min(F->AudioBuffer.size(), static_cast<size_t>(ASize));
    std::memcpy(ABuffer, F->AudioBuffer.data(), n);
    F->AudioBuffer.erase(F->AudioBuffer.begin(), F->AudioBuffer.begin() + static_cast<std::ptrdiff_t>(n));
    // The time moves on by the samples taken: 17640 bytes of 2 channels at 44100 Hz are 4410
    // samples, which is 100000 µs.
    if (FWaveInfo.PTS >= 0 && FWaveInfo.Channels > 0)
        FWaveInfo.PTS += static_cast<int64_t>(n / (static_cast<size_t>(FWaveInfo.Channels) * 2)) * 1000000 /
                         FWaveInfo.SampleRate;
    FWaveInfo.BufferedBytes = static_cast<int64_t>(F->AudioBuffer.size());
    return static_cast<int>(n);
}
