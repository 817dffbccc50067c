// The plan for converting one source in segments side by side: where each
// segment starts (always at a key frame of the video stream, so that its own
// decoder can begin there) and where it ends (the next one's start), and
// whether a run may be split at all.
//
// Times are in microseconds on the source's own time line (presentation
// times as the demuxer gives them). A segment owns the pictures whose times
// fall in [Start, End); its reader starts at KeyFrame, which is Start except
// for the first segment, whose range may begin after a key frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FFLoad.h"

namespace segments {

struct TKeyFrame {
    int64_t Time = 0; // µs
    int64_t Pts = 0;  // the packet's own time stamp, in its stream's time base (for seeking)
};

struct TSegment {
    int64_t Start = 0;
    int64_t End = 0;
    TKeyFrame KeyFrame;
};

struct TSegmentLengths {
    int64_t Target = 20'000'000;
    int64_t Minimum = 10'000'000;
    // A shorter remainder is joined to the segment before it.
    int64_t ShortestLast = 4'000'000;
};

// The part of the source a run converts; End INT64_MAX: to the source's end.
struct TTimeRange {
    int64_t Start = 0;
    int64_t End = INT64_MAX;
};

// Splits Range at key frames (ascending by Time), each segment as close to
// Lengths.Target as a key frame allows and at least Lengths.Minimum long
// (only the last may be shorter, but not below Lengths.ShortestLast). The
// first segment reads from the last key frame at or before Range.Start (the
// first key frame when there is none). An empty range or no key frame gives
// no segment. Range.End must be finite.
std::vector<TSegment> PlanSegments(const std::vector<TKeyFrame>& KeyFrames, TTimeRange Range,
                                   const TSegmentLengths& Lengths = {});

// The key frames of a video stream, ascending by Time, each found without
// decoding. Throw FFmpegException when a read fails for another reason than
// the end of the file.
// From the demuxer's own index, for seekable QuickTime family files (a seek
// per key frame, one packet read after each); empty for any other source and
// when a seek lands on no later key frame.
std::vector<TKeyFrame> KeyFramesFromIndex(AVFormatContext& Context, int StreamIndex);
// From every packet's key flag, read to the end of the file.
std::vector<TKeyFrame> KeyFramesFromPackets(AVFormatContext& Context, int StreamIndex);
// From the index where there is one, else from the packets; the context is
// left at the start of the file.
std::vector<TKeyFrame> VideoKeyFrames(AVFormatContext& Context, int StreamIndex);

// The stream the plan follows: the first video stream that is not cover art;
// -1 when there is none.
int PlannedVideoStream(const AVFormatContext& Context);

// Where the source ends, µs on its time line; INT64_MAX when the container
// does not say.
int64_t SourceEnd(const AVFormatContext& Context);

// The plan for Range of an opened source (its stream information found).
// An open end is the source's end; a source without a video stream or with
// an unknown end gets no segment.
std::vector<TSegment> PlanSource(AVFormatContext& Context, TTimeRange Range, const TSegmentLengths& Lengths = {});
// The same for a file, opened through the engine's own file I/O as the probe
// opens it. Throws FFmpegException when it cannot be opened or read.
std::vector<TSegment> PlanFile(const std::string& FileName, TTimeRange Range, const TSegmentLengths& Lengths = {});

// What decides whether a run converts in segments.
struct TSegmentConditions {
    int FilesAtOnce = 1; // files of the batch converting at the same time
    int Cores = 1;
    bool VideoReencoded = false;
    bool TwoPasses = false;
    bool FrameHooks = false;
    bool VideoStatistics = false;
    bool SizeLimit = false;
    bool JoinInputs = false; // several inputs joined into one output
    bool OneThread = false;  // the task asked for one thread
    bool SeekableSource = false; // a regular file several readers can seek in
    int64_t Length = 0;      // µs the run converts
};

struct TSegmentDecision {
    bool Segment = false;
    std::string Reason; // why not, for the log; empty when segmenting
};

TSegmentDecision DecideSegmenting(const TSegmentConditions& Conditions, const TSegmentLengths& Lengths = {});

} // namespace segments
