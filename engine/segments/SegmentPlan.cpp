/*
 * Turns a video stream's key frames into a segment plan, and decides whether a run may be split at
 * all. Key frames come either from seeking through a QuickTime-family demuxer's index or from
 * reading every packet. VideoKeyFrames tries the index first and rewinds the context after each
 * pass. PlanSource bounds the range by the container's duration, then hands the key frames to
 * PlanSegments. PlanSegments walks from Range.Start, picks each boundary with NextBoundary, and
 * merges a too-short tail into the segment before it. DecideSegmenting reports the first refusing
 * condition in a fixed order.
 */
#include "SegmentPlan.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "UnicodeProtocol.h"

namespace segments {

namespace {

// The boundary after From: the key frame nearest to From + Target among
// those at least Minimum after From (ties to the earlier); End when none.
int64_t NextBoundary(const std::vector<TKeyFrame>& KeyFrames, int64_t From, int64_t End,
                     const TSegmentLengths& Lengths)
{
    // At least one µs after From, so PlanSegments always advances even with Minimum set to zero.
    const int64_t earliest = From + std::max<int64_t>(Lengths.Minimum, 1);
    // Never before earliest: with Target 5 s and Minimum 10 s, aim is From + 10 s.
    const int64_t aim = std::max(From + Lengths.Target, earliest);
    const auto byTime = [](const TKeyFrame& k, int64_t t) { return k.Time < t; };
    const auto after = std::lower_bound(KeyFrames.begin(), KeyFrames.end(), aim, byTime);
    int64_t best = after != KeyFrames.end() && after->Time < End ? after->Time : End;
    if (after != KeyFrames.begin()) {
        const int64_t before = std::prev(after)->Time;
        // The earlier key frame wins if it keeps the minimum and is no farther from aim. From 0,
        // Target 20 s, Minimum 10 s, key frames 0, 18 s, 24 s, End 60 s: aim 20 s, 20-18 = 2 ≤
        // 24-20 = 4, so 18 s.
        if (before >= earliest && before < End && aim - before <= best - aim)
            best = before;
    }
    return best;
}

const TKeyFrame& KeyFrameAt(const std::vector<TKeyFrame>& KeyFrames, int64_t Time)
{
    const auto at = std::upper_bound(KeyFrames.begin(), KeyFrames.end(), Time,
                                     [](int64_t t, const TKeyFrame& k) { return t < k.Time; });
    // The last key frame at or before Time, or the first one when all come later; PlanSegments
    // only calls this with a non-empty list.
    return at == KeyFrames.begin() ? *at : *std::prev(at);
}

bool IsQuickTimeFamily(const AVFormatContext& Context)
{
    // Compares only the first four characters, so any demuxer whose name list begins with "mov"
    // matches.
    return Context.iformat && std::strncmp(Context.iformat->name, "mov,", 4) == 0;
}

bool Seekable(const AVFormatContext& Context)
{
    return Context.pb && (Context.pb->seekable & AVIO_SEEKABLE_NORMAL);
}

int64_t PacketTime(const AVPacket& Packet)
{
    // Falls back to dts; the result may still be AV_NOPTS_VALUE, which callers check.
    return Packet.pts != AV_NOPTS_VALUE ? Packet.pts : Packet.dts;
}

// Reads to the next packet of StreamIndex; false at the end of the file.
bool ReadStreamPacket(AVFormatContext& Context, int StreamIndex, AVPacket& Packet)
{
    for (;;) {
        // Releases the previous packet before each read; packets of other streams are skipped by
        // looping.
        ff::av_packet_unref(&Packet);
        const int ret = ff::av_read_frame(&Context, &Packet);
        if (ret == AVERROR_EOF)
            return false;
        if (ret == AVERROR(EAGAIN))
            continue;
        if (ret < 0)
            throw FFmpegException("Cannot read the source for its key frames", {ret, TFileRole::frInput});
        if (Packet.stream_index == StreamIndex)
            return true;
    }
}

void Rewind(AVFormatContext& Context, int StreamIndex)
{
    const AVStream& stream = *Context.streams[StreamIndex];
    const int64_t first = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    // The seek's result is not checked.
    ff::av_seek_frame(&Context, StreamIndex, first, AVSEEK_FLAG_BACKWARD);
}

void Add(std::vector<TKeyFrame>& KeyFrames, const AVStream& Stream, int64_t Pts)
{
    // Time is rescaled to µs; e.g. time base 1/90000 and pts 180000 give 2,000,000. Pts stays in
    // the stream's time base for seeking.
    KeyFrames.push_back({ff::av_rescale_q(Pts, Stream.time_base, AV_TIME_BASE_Q), Pts});
}

} // namespace

std::vector<TSegment> PlanSegments(const std::vector<TKeyFrame>& KeyFrames, TTimeRange Range,
                                   const TSegmentLengths& Lengths)
{
    std::vector<TSegment> plan;
    if (KeyFrames.empty() || Range.End <= Range.Start)
        return plan;
    int64_t start = Range.Start;
    // The first segment's key frame may lie before Range.Start.
    TKeyFrame key = KeyFrameAt(KeyFrames, start);
    while (start < Range.End) {
        // Always later than start, so the loop ends at Range.End.
        const int64_t end = NextBoundary(KeyFrames, start, Range.End, Lengths);
        plan.push_back({start, end, key});
        start = end;
        key = KeyFrameAt(KeyFrames, start);
    }
    // Key frames at 0, 20 s and 40 s, range 0–43 s: the segments are 0–20, 20–40 and 40–43. 3 s is
    // below the 4 s ShortestLast, so the second becomes 20–43.
    if (plan.size() > 1 && plan.back().End - plan.back().Start < Lengths.ShortestLast) {
        plan[plan.size() - 2].End = plan.back().End;
        plan.pop_back();
    }
    return plan;
}

int PlannedVideoStream(const AVFormatContext& Context)
{
    for (unsigned i = 0; i < Context.nb_streams; ++i) {
        const AVStream& stream = *Context.streams[i];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

int64_t SourceEnd(const AVFormatContext& Context)
{
    // An unknown or non-positive duration reports INT64_MAX, which PlanSource reads as an unknown
    // end.
    if (Context.duration == AV_NOPTS_VALUE || Context.duration <= 0)
        return INT64_MAX;
    return (Context.start_time != AV_NOPTS_VALUE ? Context.start_time : 0) + Context.duration;
}

// A forward seek lands on the first key frame at or after its time stamp;
// one that does not land on a later key frame ends the walk.
std::vector<TKeyFrame> KeyFramesFromIndex(AVFormatContext& Context, int StreamIndex)
{
    std::vector<TKeyFrame> found;
    if (!IsQuickTimeFamily(Context) || !Seekable(Context))
        return found;
    TPacketPtr packet(ff::av_packet_alloc());
    // From the stream's start: a time stamp far before it may land on a
    // picture that is no key frame.
    const AVStream& stream = *Context.streams[StreamIndex];
    int64_t from = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    for (;;) {
        // Flags 0 request a forward seek; a failed seek ends the walk with the frames found so
        // far.
        if (ff::av_seek_frame(&Context, StreamIndex, from, 0) < 0)
            break;
        if (!ReadStreamPacket(Context, StreamIndex, *packet))
            break;
        // A landing that is no later key frame means the index cannot be
        // trusted: the packets tell instead.
        const int64_t pts = PacketTime(*packet);
        // Key frames must come out with strictly rising pts; anything else discards the list so
        // that VideoKeyFrames reads the packets.
        if (!(packet->flags & AV_PKT_FLAG_KEY) || pts == AV_NOPTS_VALUE ||
            (!found.empty() && pts <= found.back().Pts))
            return {};
        Add(found, *Context.streams[StreamIndex], pts);
        // Just past this key frame, so the next seek lands on the following one; the walk ends
        // when reading hits the end of the file.
        from = pts + 1;
    }
    return found;
}

std::vector<TKeyFrame> KeyFramesFromPackets(AVFormatContext& Context, int StreamIndex)
{
    std::vector<TKeyFrame> found;
    TPacketPtr packet(ff::av_packet_alloc());
    while (ReadStreamPacket(Context, StreamIndex, *packet)) {
        const int64_t pts = PacketTime(*packet);
        if ((packet->flags & AV_PKT_FLAG_KEY) && pts != AV_NOPTS_VALUE)
            Add(found, *Context.streams[StreamIndex], pts);
    }
    // Packets arrive in decoding order and may repeat a pts, so the list is sorted by Pts and
    // duplicates are dropped.
    std::sort(found.begin(), found.end(), [](const TKeyFrame& a, const TKeyFrame& b) { return a.Pts < b.Pts; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const TKeyFrame& a, const TKeyFrame& b) { return a.Pts == b.Pts; }),
                found.end());
    return found;
}

std::vector<TKeyFrame> VideoKeyFrames(AVFormatContext& Context, int StreamIndex)
{
    std::vector<TKeyFrame> found = KeyFramesFromIndex(Context, StreamIndex);
    // Rewinds even when the index walk succeeded, since it left the read position deep in the
    // file.
    Rewind(Context, StreamIndex);
    if (found.empty()) {
        found = KeyFramesFromPackets(Context, StreamIndex);
        Rewind(Context, StreamIndex);
    }
    return found;
}

std::vector<TSegment> PlanSource(AVFormatContext& Context, TTimeRange Range, const TSegmentLengths& Lengths)
{
    const int stream = PlannedVideoStream(Context);
    if (stream < 0)
        return {};
    // An open end becomes the source's end, and an end past the source is cut to it.
    Range.End = std::min(Range.End, SourceEnd(Context));
    // Still INT64_MAX only when both are unknown; PlanSegments needs a finite end.
    if (Range.End == INT64_MAX)
        return {};
    return PlanSegments(VideoKeyFrames(Context, stream), Range, Lengths);
}

std::vector<TSegment> PlanFile(const std::string& FileName, TTimeRange Range, const TSegmentLengths& Lengths)
{
    AVFormatContext* raw = nullptr;
    const int opened = OpenInputContext(&raw, ToLibraryName(FileName), nullptr, nullptr);
    if (opened < 0)
        throw FFmpegException("Cannot open " + FileName, {opened, TFileRole::frInput});
    TInputContextPtr context(raw);
    // Stream information fills the codec parameters and duration that PlannedVideoStream and
    // SourceEnd read.
    if (const int found = ff::avformat_find_stream_info(context.get(), nullptr); found < 0)
        throw FFmpegException(FileName + ": could not find codec parameters", {found, TFileRole::frInput});
    return PlanSource(*context, Range, Lengths);
}

TSegmentDecision DecideSegmenting(const TSegmentConditions& Conditions, const TSegmentLengths& Lengths)
{
    struct TRule {
        bool Refuses;
        const char* Reason;
    };
    // Order matters: with one core, "one core" is reported even though FilesAtOnce ≥ Cores also
    // holds. With default lengths, a run under 20 s cannot give two minimum-length segments and is
    // refused.
    const TRule rules[] = {
        {Conditions.Cores < 2, "one core"},
        {Conditions.FilesAtOnce >= Conditions.Cores, "as many files convert at once as there are cores"},
        {!Conditions.VideoReencoded, "no video is encoded"},
        {Conditions.OneThread, "one thread was asked for"},
        {Conditions.TwoPasses, "two passes need one encoder for the whole stream"},
        {Conditions.FrameHooks, "frame hooks see the whole stream"},
        {Conditions.VideoStatistics, "video statistics need the whole stream"},
        {Conditions.SizeLimit, "a size limit needs the whole stream"},
        {Conditions.JoinInputs, "inputs are joined"},
        {!Conditions.SeekableSource, "the source is not a regular file"},
        {Conditions.Length < Lengths.Minimum * 2, "too short to split"},
    };
    for (const TRule& rule : rules)
        if (rule.Refuses)
            return {false, std::string("not in segments: ") + rule.Reason};
    // An empty reason means the run is segmented.
    return {true, {}};
}

} // namespace segments
