// Reads a media file back packet by packet, for tests that check what a
// conversion wrote. Needs the encoder library set loaded; throws
// std::runtime_error when the file cannot be opened.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace media {

struct TStreamSummary {
    AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
    std::string Codec;
    int Width = 0;
    int Height = 0;
    int Rotation = 0; // degrees clockwise its display matrix asks for
    int SampleRate = 0;
    int Channels = 0;
    AVRational FrameRate{0, 1}; // the stream's average rate
    AVRational TimeBase{0, 1};
    int Format = -1; // pixel or sample format
    // The colour description the stream declares.
    AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
    std::string Language;
    int ExtradataSize = 0;
    int Packets = 0;
    int64_t Bytes = 0;  // of every packet
    uint64_t Hash = 0;  // of every packet's data, in order
    // Distances between consecutive packet times, in TimeBase units.
    std::set<int64_t> Steps;
    int64_t FirstPts = 0; // µs
    int64_t End = 0;      // µs: the last packet's time plus its duration
    bool FirstIsKey = false;
    bool DtsRising = true; // every packet's dts after the one before
    int64_t LargestGap = 0; // µs between the end of one packet and the next one's start
    int64_t Duration() const { return End - FirstPts; }
};

struct TFileSummary {
    std::string Format;
    int64_t Duration = 0; // µs, as the container says
    std::vector<TStreamSummary> Streams;
    std::map<std::string, std::string> Tags; // of the container
    std::vector<std::string> Chapters;       // their titles, in order
    // The first stream of a kind, or null.
    const TStreamSummary* First(AVMediaType AKind) const;
    int Count(AVMediaType AKind) const;
};

TFileSummary ReadBack(const std::string& AFileName);

// The first video stream decoded: each picture's time (µs from the start of
// the file's time line) and the number a
// Numbered fixture picture shows (-1 when unreadable), and the shape the
// pictures are shown at as the container and as the pictures themselves say
// (0/1 when unsaid).
struct TShownPicture {
    int64_t Time = 0; // µs
    int Number = -1;
};
struct TDecodedVideo {
    int Width = 0;
    int Height = 0;
    AVRational StreamAspect{0, 1};  // display aspect from the container's pixel shape
    AVRational PictureAspect{0, 1}; // display aspect from the first picture's pixel shape
    std::vector<TShownPicture> Pictures;
    int64_t End = 0; // µs: the last packet's time plus its duration, from the file's start
};
TDecodedVideo DecodeVideo(const std::string& AFileName);

// Where the beeps of a Beeps fixture start in the first audio stream, in µs
// from the start of the file's time line: a loud sample after at least 20 ms of quiet.
std::vector<int64_t> BeepTimes(const std::string& AFileName);

// The mean of the first video stream's luma samples over every picture, on
// the 8-bit scale (deeper samples scaled down).
double MeanLuma(const std::string& AFileName);

// The first audio stream decoded: the root mean square of its first
// channel (full scale 1) over consecutive windows of AWindow µs, from its
// first sample on.
std::vector<double> AudioLevels(const std::string& AFileName, int64_t AWindow);

} // namespace media
