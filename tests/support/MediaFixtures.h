// Small media files for the test suites, written with the engine's library
// binding and the fixtures' own entry points (the encoder set must be loaded
// first, e.g. through FFLoader().Load(EncoderLibraries)). Every writer
// throws std::runtime_error with the library's text when a step fails, so a
// broken fixture stops the test that asked for it instead of surfacing later
// as a probing fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace media {

struct TVideoTrack {
    int Width = 160;
    int Height = 120;
    AVRational FrameRate{25, 1};
    std::string Codec = "mpeg4";
    int GopSize = 12;
    // Sample aspect ratio of the stream; 0/1 writes none (the MPEG-4
    // encoder then still signals square pixels).
    AVRational SampleAspect{0, 1};
    std::string Language; // empty: no language tag
    AVPixelFormat PixFmt = AV_PIX_FMT_YUV420P;
    int64_t BitRate = 200000;
    // µs before the first picture. Negative in a QuickTime file: the first
    // pictures lie before the start and the file's edit list cuts them.
    int64_t Start = 0;
    // Length of this track in µs; -1 takes the recipe's Duration.
    int64_t Duration = -1;
    // No pictures from GapAt for GapLength µs (a stall of the camera); the
    // pictures after it keep their times.
    int64_t GapAt = 0;
    int64_t GapLength = 0;
    // Each picture shows its own number (counted from 0 over the pictures
    // written) as vertical stripes, read back with media::PictureNumber.
    bool Numbered = false;
    // Every other line black, the others white: a picture of two fields
    // that differ as much as they can, which deinterlacing smooths out.
    bool Combed = false;
    // Frames at irregular distances (half a frame to three frames of
    // FrameRate, one on average) instead of a constant rate.
    bool Variable = false;
    // From half the duration on, pictures of this size, announced in band;
    // needs a container without global headers (e.g. "avi").
    int ChangeWidth = 0;
    int ChangeHeight = 0;
    // A track with its stream declared and not one picture written.
    bool NoPictures = false;
    // Degrees the picture is to be turned clockwise for display, written as
    // the stream's display matrix (as phones do); 0 writes none.
    int Rotation = 0;
    // The colour description written with the pictures (phones tag their
    // HDR video BT.2020 with the HLG transfer); unspecified writes none.
    AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
    // Private options of the encoder ("preset", "x265-params", ...).
    std::map<std::string, std::string> EncoderOptions;
};

struct TAudioTrack {
    int SampleRate = 44100;
    int Channels = 2;
    std::string Codec = "aac";
    int64_t BitRate = 64000; // ignored by codecs without a rate control
    std::string Language;
    int64_t Start = 0; // µs before the first sample
    // Length of this track in µs; -1 takes the recipe's Duration.
    int64_t Duration = -1;
    // No sound from GapAt for GapLength µs; the samples after it keep their
    // times.
    int64_t GapAt = 0;
    int64_t GapLength = 0;
    // When not empty: silence with a short 1 kHz beep (BeepLength µs) at
    // each of these times (µs on the track's time line) instead of the tone.
    std::vector<int64_t> Beeps;
    // A packet in the middle (at half the duration) is overwritten with
    // bytes its decoder refuses.
    bool CorruptPacket = false;
};

// A timed-text track of the QuickTime family (mov, mp4): one cue per second.
struct TSubtitleTrack {
    std::string Language;
};

// A chapter of the container, times in microseconds.
struct TChapter {
    int64_t Start = 0;
    int64_t End = 0;
    std::string Title;
};

struct TMediaRecipe {
    // Muxer name: "mov", "mp4", "ipod" (.m4a), "m4v" (raw MPEG-4 video),
    // "s16le" (raw PCM), ...
    std::string Format = "mov";
    std::vector<TVideoTrack> Video{TVideoTrack{}};
    std::vector<TAudioTrack> Audio{TAudioTrack{}};
    std::vector<TSubtitleTrack> Subtitles;
    // Length of every track, in microseconds (video gets at least one frame).
    int64_t Duration = 400000;
    // Container tags, written as given (key as the muxer knows it).
    std::map<std::string, std::string> Tags;
    // Options of the muxer (e.g. "movflags" "faststart": the index first).
    std::map<std::string, std::string> MuxerOptions;
    // Chapters, for the muxers that write them (mov, mp4).
    std::vector<TChapter> Chapters;
    // A small PNG picture attached as cover art (a stream with the attached
    // picture disposition), for the muxers that keep one (mov, mp4, ipod).
    bool CoverArt = false;
};

// Length of each fixture beep and the number of stripes of a numbered picture.
constexpr int64_t BeepLength = 40000;
constexpr int PictureNumberBits = 10;

// Ready-made recipes for the common cases.
TMediaRecipe MovRecipe(int Width = 160, int Height = 120, AVRational FrameRate = {25, 1}); // video + audio
TMediaRecipe M4aRecipe();                                                                 // audio only
TMediaRecipe Mp4Recipe(int Width = 176, int Height = 144, AVRational FrameRate = {30, 1}); // video + audio
// A phone's HDR clip in small: 1 s of 10-bit HEVC (libx265) at 320x180,
// tagged BT.2020 with the HLG transfer, and sound.
TMediaRecipe HlgRecipe();

// Writes a media file from its recipe (replacing any file of that name).
void WriteMediaFile(const std::filesystem::path& FileName, const TMediaRecipe& Recipe);
// The number a Numbered picture shows, read from its luma plane (any size
// the picture was scaled to, not turned); -1 when the stripes are unreadable.
int PictureNumber(const uint8_t* Luma, int LineSize, int Width, int Height);

// Non-media files for the failure paths.
void WriteTextFile(const std::filesystem::path& FileName, const std::string& Text);
void WriteEmptyFile(const std::filesystem::path& FileName);
// The file's bytes as they are on disk; empty when it cannot be read.
std::string FileBytes(const std::filesystem::path& FileName);

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // Path() / Name as a UTF-8 string, the form the engine takes.
    std::string File(const std::string& Name) const;
    // File(Name), written from Recipe the first time it is asked for.
    std::string Media(const std::string& Name, const TMediaRecipe& Recipe) const;

private:
    std::filesystem::path FPath;
};

} // namespace media
