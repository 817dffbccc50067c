#include "OutputCheck.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "FFDecode.h"
#include "FFOwners.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "FailureReason.h"

namespace {

constexpr AVRational Microseconds{1, 1000000};

// The span the packets of the open file cover, in µs, from the earliest
// start to the latest end; -1 when no packet carries a time.
int64_t PacketSpan(AVFormatContext& AContext)
{
    const TPacketPtr packet(ff::av_packet_alloc());
    if (!packet)
        return -1;
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t last = std::numeric_limits<int64_t>::min();
    while (ff::av_read_frame(&AContext, packet.get()) >= 0) {
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp != AV_NOPTS_VALUE && packet->stream_index >= 0 &&
            packet->stream_index < static_cast<int>(AContext.nb_streams)) {
            const AVRational base = AContext.streams[packet->stream_index]->time_base;
            const int64_t start = ff::av_rescale_q(stamp, base, Microseconds);
            const int64_t end = ff::av_rescale_q(stamp + std::max<int64_t>(packet->duration, 0), base, Microseconds);
            first = std::min(first, start);
            last = std::max(last, end);
        }
        ff::av_packet_unref(packet.get());
    }
    return last >= first ? last - first : -1;
}

// How long the open file plays, in µs; -1 unknown. A duration the demuxer
// read off the last timestamps is taken as it is; a header's or one guessed
// from the bit rate may speak of data that never reached the file, so then
// the packets themselves are measured.
int64_t PlayingLength(TFFDecoder& AProbe)
{
    AVFormatContext* context = AProbe.FileHandle();
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0 &&
        context->duration_estimation_method == AVFMT_DURATION_FROM_PTS)
        return context->duration;
    return PacketSpan(*context);
}

// The output opened with the probe, or null with the reason in AFault.
std::unique_ptr<TFFDecoder> OpenOutput(const std::string& AFileName, std::string& AFault)
{
    auto probe = std::make_unique<TFFDecoder>();
    probe->TriggerEventInMainThread = false;
    if (!probe->AVLibLoaded() && !probe->LoadAVLib({})) {
        AFault = "the media libraries cannot be loaded: " + probe->LastErrMsg();
        return nullptr;
    }
    if (!probe->LoadFile(AFileName)) {
        AFault = "output cannot be read back: " + FailureReason(probe->LastErrMsg(), {AFileName, {}});
        return nullptr;
    }
    return probe;
}

// Whether the open file holds a packet of a stream that plays (the cover
// alone does not).
bool HoldsPackets(AVFormatContext& AContext)
{
    const TPacketPtr packet(ff::av_packet_alloc());
    if (!packet)
        return false;
    while (ff::av_read_frame(&AContext, packet.get()) >= 0) {
        const int index = packet->stream_index;
        ff::av_packet_unref(packet.get());
        if (index >= 0 && index < static_cast<int>(AContext.nb_streams) && !IsCoverArt(*AContext.streams[index]))
            return true;
    }
    return false;
}

constexpr const char* StoppedEarly = "stopped before anything was written";

std::string Seconds(int64_t AMicroseconds)
{
    return Format("%.1f s", static_cast<double>(AMicroseconds) / 1e6);
}

// Encoders pad their last frame and some start with a delay: an audio
// frame at a low sample rate or a picture at a low frame rate is up to a
// tenth of a second long, so a short clip may come out that much longer or
// shorter than its source as a whole.
constexpr int64_t FramingSlack = 250000; // µs

// Nothing when ALength is within 5 % of AExpected (or within the framing
// slack, for short clips).
std::optional<std::string> CheckLength(int64_t ALength, int64_t AExpected)
{
    if (ALength < 0)
        return "output has no timed data";
    if (std::llabs(ALength - AExpected) <= std::max(AExpected / 20, FramingSlack))
        return std::nullopt;
    if (ALength < AExpected)
        return "output incomplete: " + Seconds(ALength) + " of " + Seconds(AExpected);
    return "output too long: " + Seconds(ALength) + " instead of " + Seconds(AExpected);
}

} // namespace

TOutputExpectation ExpectationOf(const TOutputOptions& AOptions, bool ASourceHasVideo, bool ASourceHasAudio,
                                 int64_t ALengthRead)
{
    TOutputExpectation expectation;
    expectation.Video = ASourceHasVideo && !AOptions.DisableVideo;
    expectation.Audio = ASourceHasAudio && !AOptions.DisableAudio;
    const bool limited = AOptions.TimeLength != AV_NOPTS_VALUE && AOptions.TimeLength > 0;
    expectation.Duration = limited ? AOptions.TimeLength : -1;
    return WithLengthRead(expectation, ALengthRead);
}

TOutputExpectation WithLengthRead(TOutputExpectation AExpected, int64_t ALengthRead)
{
    if (ALengthRead > 0 && (AExpected.Duration <= 0 || ALengthRead < AExpected.Duration))
        AExpected.Duration = ALengthRead;
    return AExpected;
}

std::optional<std::string> CheckOutput(const std::string& AFileName, const TOutputExpectation& AExpected)
{
    std::string fault;
    const std::unique_ptr<TFFDecoder> probe = OpenOutput(AFileName, fault);
    if (!probe)
        return fault;
    if (AExpected.Video && probe->VideoStreamCount() <= 0)
        return std::string("output has no video");
    if (AExpected.Audio && probe->AudioStreamCount() <= 0)
        return std::string("output has no audio");
    if (AExpected.Duration <= 0)
        return std::nullopt;
    return CheckLength(PlayingLength(*probe), AExpected.Duration);
}

std::optional<std::string> CheckStoppedOutput(const std::string& AFileName)
{
    std::string fault;
    const std::unique_ptr<TFFDecoder> probe = OpenOutput(AFileName, fault);
    if (probe && probe->FileHandle()->nb_streams > 0 && HoldsPackets(*probe->FileHandle()))
        return std::nullopt;
    return std::string(StoppedEarly);
}
