/*
 * Tests how a decoder probes media files and then decodes pictures and sound from them. The suite
 * writes its fixture clips once into a temporary directory. Each test opens them with a TFFDecoder
 * of its own and checks stream counts, first-of-kind indices, per-stream records, container tags,
 * error texts and log lines. SetUp routes the shared logger's callback into the fixture's Logged
 * list, and LoggedBy filters that list by sender so a test can look at one decoder's reports. Many
 * checks expect reset values (-1, empty text) after a failure, and ExpectClosed bundles that
 * closed state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FFDecode.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "FrameHook.h"
#include "Threading.h"
#include "UnicodeProtocol.h"
#include "support/MediaFixtures.h"

namespace {

// One captured log call. Sender is compared with a decoder's address to tell whose line it is, and
// the pointer is not dereferenced here.
struct TLogged {
    const void* Sender;
    TLogLevel Level;
    std::string Text;
};

// Fixture files are written once for the whole suite; every test probes
// them with a decoder of its own.
class ProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Every fixture below is written through these libraries, so a failed load stops the setup
        // before any file is made.
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        // Lives until TearDownTestSuite; File() resolves fixture names inside it, so File must not
        // be called before this line runs.
        Dir = std::make_unique<media::TTempDir>();

        // Used by several tests: 12 frames at 30000/1001 fps, key frames at 0, 5 and 10 from the
        // GOP of 5, and a 4:3 sample aspect, so the display aspect is 320*4/3/240 = 1.777….
        media::TMediaRecipe mov = media::MovRecipe(320, 240, {30000, 1001});
        mov.Video[0].GopSize = 5;
        mov.Video[0].SampleAspect = {4, 3};
        mov.Video[0].Language = "fra";
        mov.Audio[0].Language = "eng";
        media::WriteMediaFile(File("clip.mov"), mov);

        // The plain reference clip: no tags, no turn, square pixels, 25 fps.
        media::WriteMediaFile(File("clip.mp4"), media::Mp4Recipe(176, 144, {25, 1}));

        media::TMediaRecipe m4a = media::M4aRecipe();
        m4a.Audio[0].Channels = 1;
        m4a.Audio[0].SampleRate = 22050;
        // The tag test reads these back: the year comes from "date", the track number from "3/12",
        // and the time stamp from creation_time with its fraction of a second dropped.
        m4a.Tags = {{"title", "Morning Run"}, {"artist", "The Testers"}, {"album", "Fixtures"},
                    {"comment", "made by the suite"}, {"genre", "Ambient"}, {"copyright", "(c) nobody"},
                    {"date", "2011-05-01"}, {"track", "3/12"}, {"creation_time", "2011-05-01T12:00:00.250000Z"}};
        media::WriteMediaFile(File("song.m4a"), m4a);

        // Two pictures of different sizes, then sound, then timed text.
        media::TMediaRecipe multi = media::MovRecipe(160, 120, {25, 1});
        // Appended after the first picture track, so the expected layout is video 0, video 1,
        // audio 2, subtitle 3. With square pixels its aspect is 96/64 = 1.5.
        media::TVideoTrack second;
        second.Width = 96;
        second.Height = 64;
        second.FrameRate = {15, 1};
        multi.Video.push_back(second);
        multi.Subtitles.push_back({"spa"});
        media::WriteMediaFile(File("multi.mov"), multi);

        // A raw elementary stream: its container knows no duration.
        media::TMediaRecipe raw = media::MovRecipe(160, 120, {25, 1});
        // Without audio this file holds a single stream, and no duration is reported for it.
        raw.Format = "m4v";
        raw.Audio.clear();
        media::WriteMediaFile(File("raw.m4v"), raw);

        // Headerless PCM: detection takes it for something else.
        media::TMediaRecipe pcm = media::M4aRecipe();
        // Mono 16-bit samples with no header, so the forced-format test can check its size as
        // samples times two bytes.
        pcm.Format = "s16le";
        pcm.Audio[0].Codec = "pcm_s16le";
        pcm.Audio[0].Channels = 1;
        media::WriteMediaFile(File("sound.pcm"), pcm);

        // Phone clips stored landscape with a display matrix that turns them.
        for (const int degrees : {90, 180, 270}) {
            media::TMediaRecipe turned = media::MovRecipe(320, 180, {25, 1});
            turned.Video[0].Rotation = degrees;
            turned.Video[0].SampleAspect = {4, 3};
            media::WriteMediaFile(File("turned" + std::to_string(degrees) + ".mov"), turned);
        }

        // Cover art: a picture attached to music, and to a film.
        media::TMediaRecipe song = media::M4aRecipe();
        // Adds an attached picture as the last stream of the file, which the cover-art test looks
        // for by index StreamCount()-1.
        song.CoverArt = true;
        media::WriteMediaFile(File("cover.m4a"), song);
        media::TMediaRecipe film = media::Mp4Recipe(160, 120, {25, 1});
        film.CoverArt = true;
        media::WriteMediaFile(File("cover.mp4"), film);

        // Both files fail to open with AVERROR_INVALIDDATA; the text file also shows that a forced
        // "mov" still fails.
        media::WriteTextFile(File("notes.mov"), "This is not a movie, only a text file.\n");
        media::WriteEmptyFile(File("empty.mov"));
    }

    static void TearDownTestSuite() { Dir.reset(); }

    void SetUp() override
    {
        // Each test starts at info level with an empty capture list. The lambda captures this, so
        // TearDown must clear OnLog before the fixture object is destroyed.
        FFLogger().SetLogLevel(TLogLevel::llInfo);
        FFLogger().OnLog = [this](const void* sender, uint32_t, TLogLevel level, const std::string& msg) {
            Logged.push_back({sender, level, msg});
        };
    }
    void TearDown() override { FFLogger().OnLog = nullptr; }

    static std::string File(const std::string& Name) { return Dir->File(Name); }

    // Keeps the order of the calls; used to count exactly how many lines one decoder wrote since
    // the last Logged.clear().
    std::vector<TLogged> LoggedBy(const void* Sender) const
    {
        std::vector<TLogged> out;
        std::copy_if(Logged.begin(), Logged.end(), std::back_inserter(out),
                     [Sender](const TLogged& l) { return l.Sender == Sender; });
        return out;
    }

    // The state of a decoder with no file: null handle, size -1, -1 for each count and first
    // index, and no forced format. Several failure paths are expected to end here.
    static void ExpectClosed(TCustomDecoder& d)
    {
        EXPECT_EQ(d.FileHandle(), nullptr);
        EXPECT_EQ(d.FileSize(), -1);
        for (int n : {d.StreamCount(), d.ProgramCount(), d.VideoStreamCount(), d.AudioStreamCount(),
                      d.SubtitleStreamCount(), d.FirstVideoStreamIndex(), d.FirstAudioStreamIndex(),
                      d.FirstSubtitleStreamIndex()})
            EXPECT_EQ(n, -1);
        EXPECT_EQ(d.ForceFormat(), "");
    }

    // Static inline, so one directory is shared by every test of the suite.
    static inline std::unique_ptr<media::TTempDir> Dir;
    std::vector<TLogged> Logged;
};

// Row example: multi.mov has 2+1+1 = 4 streams with first indices 0, 2 and 3; song.m4a has no
// video, so its size and rate columns hold the reset -1 values.
TEST_F(ProbeTest, StreamLayoutSizeRateAndDurationOfEachFixture)
{
    const struct {
        const char* File;
        int Video, Audio, Subtitle;
        int FirstVideo, FirstAudio, FirstSubtitle;
        int Width, Height;
        AVRational Rate;
        int64_t MinDuration, MaxDuration; // container duration, microseconds; -1 for none
    } cases[] = {
        {"clip.mov", 1, 1, 0, 0, 1, -1, 320, 240, {30000, 1001}, 400000, 450000},
        {"clip.mp4", 1, 1, 0, 0, 1, -1, 176, 144, {25, 1}, 400000, 450000},
        {"song.m4a", 0, 1, 0, -1, 0, -1, -1, -1, {-1, -1}, 400000, 450000},
        {"multi.mov", 2, 1, 1, 0, 2, 3, 160, 120, {25, 1}, 400000, 1000000},
        {"raw.m4v", 1, 0, 0, 0, -1, -1, 160, 120, {25, 1}, -1, -1},
    };
    TFFDecoder d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        ASSERT_TRUE(d.LoadFile(File(c.File))) << d.LastErrMsg();
        EXPECT_EQ(d.StreamCount(), c.Video + c.Audio + c.Subtitle);
        EXPECT_EQ(d.ProgramCount(), 0);
        EXPECT_EQ(d.VideoStreamCount(), c.Video);
        EXPECT_EQ(d.AudioStreamCount(), c.Audio);
        EXPECT_EQ(d.SubtitleStreamCount(), c.Subtitle);
        EXPECT_EQ(d.FirstVideoStreamIndex(), c.FirstVideo);
        EXPECT_EQ(d.FirstAudioStreamIndex(), c.FirstAudio);
        EXPECT_EQ(d.FirstSubtitleStreamIndex(), c.FirstSubtitle);
        EXPECT_EQ(d.FileSize(), static_cast<int64_t>(std::filesystem::file_size(File(c.File))));
        EXPECT_EQ(d.FileName(), File(c.File));

        // What the file list does: the first video stream, or the reset
        // record when there is none.
        int i = 0;
        // When no stream is video, i ends at StreamCount(), an invalid index, and
        // GetVideoStreamInfo leaves the record reset; that is what the -1 columns check.
        while (i < d.StreamCount() && !d.IsVideoStream(i))
            ++i;
        TVideoStreamInfo v;
        d.GetVideoStreamInfo(i, v);
        EXPECT_EQ(v.Width, c.Width);
        EXPECT_EQ(v.Height, c.Height);
        EXPECT_EQ(v.FrameRate.num, c.Rate.num);
        EXPECT_EQ(v.FrameRate.den, c.Rate.den);

        const TFileStreamInfo info = d.FileStreamInfo();
        // A negative minimum marks the raw stream, whose container reports -1 instead of a
        // duration.
        if (c.MinDuration < 0) {
            EXPECT_EQ(info.Duration, -1);
        } else {
            EXPECT_GE(info.Duration, c.MinDuration);
            EXPECT_LE(info.Duration, c.MaxDuration);
        }
    }
}

TEST_F(ProbeTest, VideoAudioAndSubtitleDetails)
{
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(File("clip.mov"))) << d.LastErrMsg();
    // The demuxer's name is a comma list of the formats it covers, so clip.mov reports the whole
    // family.
    EXPECT_EQ(d.FormatName(), "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(d.FormatLongName(), "QuickTime / MOV");

    const TVideoStreamInfo v = d.FirstVideoStreamInfo();
    EXPECT_EQ(v.CodecName, GetCodecName(AV_CODEC_ID_MPEG4, 0, false));
    EXPECT_EQ(v.Language, "fra");
    EXPECT_EQ(v.PixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_GT(v.BitRate, 0);
    EXPECT_FLOAT_EQ(v.AspectRatio, 320.0f * 4 / 3 / 240); // pixels four thirds wide
    EXPECT_EQ(v.StartTime, 0);
    EXPECT_EQ(v.StartTimeScaled, 0);
    // 12 frames of 1001/30000 s.
    EXPECT_EQ(v.DurationScaled, 400400);
    // Duration is in stream ticks and DurationScaled in microseconds, so their ratio times 1e6
    // gives ticks per second: 12 frames are 12012 ticks, and 12012*1000000/400400 = 30000.
    EXPECT_EQ(v.Duration * 1000000 / v.DurationScaled, 30000) << "stream time base";

    const TAudioStreamInfo a = d.FirstAudioStreamInfo();
    EXPECT_EQ(a.CodecName, GetCodecName(AV_CODEC_ID_AAC, 0, false));
    EXPECT_EQ(a.Language, "eng");
    EXPECT_EQ(a.Channels, 2);
    EXPECT_EQ(a.SampleRate, 44100);
    // Planar float is what the AAC decoder gives, before any conversion to 16 bits.
    EXPECT_EQ(a.SampleFormat, AV_SAMPLE_FMT_FLTP);
    EXPECT_GT(a.BitRate, 0);
    EXPECT_GE(a.DurationScaled, 400000);

    ASSERT_TRUE(d.LoadFile(File("multi.mov"))) << d.LastErrMsg();
    TVideoStreamInfo second;
    // Index 1 is the second picture track; it is asked for by index because FirstVideoStreamInfo
    // would return track 0.
    d.GetVideoStreamInfo(1, second);
    EXPECT_EQ(second.Width, 96);
    EXPECT_EQ(second.Height, 64);
    EXPECT_EQ(second.FrameRate.num, 15);
    EXPECT_EQ(second.FrameRate.den, 1);
    EXPECT_FLOAT_EQ(second.AspectRatio, 1.5f); // square pixels
    const TSubtitleStreamInfo s = d.FirstSubtitleStreamInfo();
    EXPECT_EQ(s.Language, "spa");
    EXPECT_EQ(s.CodecName, GetCodecName(AV_CODEC_ID_MOV_TEXT, 0, false));
    // Audio and subtitle indices follow both video tracks in the layout written by the setup.
    EXPECT_TRUE(d.IsSubtitleStream(3));
    EXPECT_TRUE(d.IsAudioStream(2));
    EXPECT_FALSE(d.IsVideoStream(2));

    // The text summary must name the file, the second track's size, the audio rate, the subtitle
    // language and the last stream number.
    const std::string text = d.FileInfoText();
    for (const char* part : {"multi.mov", "96x64", "44100 Hz", "(spa)", "Stream #3"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
}

// The stored size stays as it is; the upright size is what the pictures
// show, and what a conversion makes of them.
TEST_F(ProbeTest, TurnedPicturesReportTheirTurnAndUprightSize)
{
    // For 90 and 270 degrees width and height swap: stored 320x180 shows as 180x320; 0 and 180
    // keep the stored size.
    const struct {
        const char* File;
        int Rotation;
        int UprightWidth, UprightHeight;
    } cases[] = {
        {"clip.mp4", 0, 176, 144},
        {"turned90.mov", 90, 180, 320},
        {"turned180.mov", 180, 320, 180},
        {"turned270.mov", 270, 180, 320},
    };
    TFFDecoder d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        ASSERT_TRUE(d.LoadFile(File(c.File))) << d.LastErrMsg();
        const TVideoStreamInfo v = d.FirstVideoStreamInfo();
        EXPECT_EQ(v.Rotation, c.Rotation);
        EXPECT_EQ(v.UprightWidth(), c.UprightWidth);
        EXPECT_EQ(v.UprightHeight(), c.UprightHeight);
        if (c.Rotation != 0) {
            EXPECT_EQ(v.Width, 320);
            EXPECT_EQ(v.Height, 180);
            // The display aspect of the stored pictures, pixel shape included.
            EXPECT_FLOAT_EQ(v.AspectRatio, 320.0f * 4 / 3 / 180);
        }
    }
    // A default record reports -1 for the upright width, not a swap of its -1 fields.
    EXPECT_EQ(TVideoStreamInfo{}.UprightWidth(), -1) << "the reset record";
}

// An attached picture is cover art: no video to count, to find first or to
// describe as video.
TEST_F(ProbeTest, CoverArtIsNoVideoStream)
{
    const struct {
        const char* File;
        int Video, Audio;
        int FirstVideo;
        int Width; // of the first video stream, -1 for none
    } cases[] = {
        {"cover.m4a", 0, 1, -1, -1},
        {"cover.mp4", 1, 1, 0, 160},
    };
    TFFDecoder d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        ASSERT_TRUE(d.LoadFile(File(c.File))) << d.LastErrMsg();
        // The attached picture is counted in StreamCount but in neither the video nor the audio
        // count.
        ASSERT_EQ(d.StreamCount(), c.Video + c.Audio + 1) << "the cover art is a stream of the file";
        const int cover = d.StreamCount() - 1;
        // Reads the library context directly to show the stream is video by codec type and is
        // excluded only because of its disposition flag.
        ASSERT_EQ(d.FileHandle()->streams[cover]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(d.FileHandle()->streams[cover]->disposition & AV_DISPOSITION_ATTACHED_PIC);
        EXPECT_EQ(d.VideoStreamCount(), c.Video);
        EXPECT_EQ(d.AudioStreamCount(), c.Audio);
        EXPECT_EQ(d.FirstVideoStreamIndex(), c.FirstVideo);
        EXPECT_FALSE(d.IsVideoStream(cover));
        EXPECT_FALSE(d.IsAudioStream(cover));
        EXPECT_EQ(d.FirstVideoStreamInfo().Width, c.Width);

        TVideoStreamInfo art;
        // Asking for the cover's video record is refused with the same message as any non-video
        // stream, and the record stays reset.
        d.GetVideoStreamInfo(cover, art);
        EXPECT_EQ(art.Width, -1);
        EXPECT_EQ(d.LastErrMsg(), "stream #" + std::to_string(cover) + " is not video stream.");
        const std::string text = d.FileInfoText();
        EXPECT_NE(text.find("Stream #" + std::to_string(cover) + ": Attachment"), std::string::npos) << text;
        EXPECT_EQ(text.find("64x48"), std::string::npos) << text;
    }
}

TEST_F(ProbeTest, ContainerTagsAndCreationTime)
{
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(File("song.m4a"))) << d.LastErrMsg();
    const TFileStreamInfo info = d.FileStreamInfo();
    EXPECT_EQ(info.Title, "Morning Run");
    EXPECT_EQ(info.Author, "The Testers");
    EXPECT_EQ(info.Album, "Fixtures");
    EXPECT_EQ(info.Comment, "made by the suite");
    EXPECT_EQ(info.Genre, "Ambient");
    EXPECT_EQ(info.Copyright, "(c) nobody");
    // Year and Track are numbers taken from the leading part of the tag texts, e.g. 3 from "3/12".
    EXPECT_EQ(info.Year, 2011);
    EXPECT_EQ(info.Track, 3);
    // 2011-05-01 12:00:00 UTC; the container keeps whole seconds.
    EXPECT_EQ(info.TimeStamp, int64_t{1304251200} * 1000000);
    EXPECT_EQ(info.StartTime, 0);
    EXPECT_GT(info.BitRate, 0);

    const TAudioStreamInfo a = d.FirstAudioStreamInfo();
    EXPECT_EQ(a.Channels, 1);
    EXPECT_EQ(a.SampleRate, 22050);

    // No tags at all: empty texts and zero numbers.
    ASSERT_TRUE(d.LoadFile(File("clip.mp4"))) << d.LastErrMsg();
    const TFileStreamInfo bare = d.FileStreamInfo();
    EXPECT_EQ(bare.Title, "");
    EXPECT_EQ(bare.Author, "");
    EXPECT_EQ(bare.Year, 0);
    EXPECT_EQ(bare.Track, 0);
    EXPECT_EQ(bare.TimeStamp, 0);
}

TEST_F(ProbeTest, ForcedFormatOverridesDetection)
{
    TFFDecoder d;
    // Detection finds no raw samples: it fails or takes the file for
    // something else.
    if (d.LoadFile(File("sound.pcm"))) {
        // Only checked when detection happens to succeed, since failing is allowed as well.
        EXPECT_NE(d.FormatName(), "s16le");
    }

    ASSERT_TRUE(d.LoadFile(File("sound.pcm"), "s16le")) << d.LastErrMsg();
    EXPECT_EQ(d.FormatName(), "s16le");
    // The forced name is kept on the decoder until the file is closed.
    EXPECT_EQ(d.ForceFormat(), "s16le");
    const TAudioStreamInfo a = d.FirstAudioStreamInfo();
    EXPECT_EQ(a.CodecName, GetCodecName(AV_CODEC_ID_PCM_S16LE, 0, false));
    EXPECT_EQ(a.SampleRate, 44100);
    EXPECT_EQ(a.Channels, 1);
    // Raw samples carry no start time.
    EXPECT_EQ(d.FileStreamInfo().StartTime, -1);
    // 400 ms of mono 16-bit samples at 44100 Hz.
    EXPECT_EQ(d.FileSize(), 17640 * 2);

    // A forced container that does not fit the file fails like any other.
    EXPECT_FALSE(d.LoadFile(File("notes.mov"), "mov"));
    // The failed forced load also closes the PCM file opened before it and clears the forced name.
    ExpectClosed(d);
}

TEST_F(ProbeTest, UnknownFormatNameFailsWithoutLogging)
{
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(File("clip.mov"))) << d.LastErrMsg();
    // An unknown name is rejected before any open is tried, so the earlier file is closed and
    // nothing is logged for this decoder.
    EXPECT_FALSE(d.LoadFile(File("clip.mov"), "nosuchformat"));
    EXPECT_EQ(d.LastErrMsg(), "Unknown input format: nosuchformat");
    EXPECT_TRUE(LoggedBy(&d).empty());
    ExpectClosed(d);
}

TEST_F(ProbeTest, FilesThatCannotBeOpenedReportTheLibraryErrorAndCloseThePreviousFile)
{
    const struct {
        const char* File;
        int Code;
    } cases[] = {
        {"notes.mov", AVERROR_INVALIDDATA},
        {"empty.mov", AVERROR_INVALIDDATA},
        {"missing.mov", AVERROR(ENOENT)},
    };
    TFFDecoder d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        // Each case first loads a good file, to show that a failed load also closes the previous
        // one.
        ASSERT_TRUE(d.LoadFile(File("clip.mp4"))) << d.LastErrMsg();
        // Clears earlier lines so the count below sees only what the failing load wrote.
        Logged.clear();
        EXPECT_FALSE(d.LoadFile(File(c.File)));
        // The expected text is built by the same helper the decoder uses, from the path and the
        // library code, so one error line and LastErrMsg must both match it.
        const std::string expected = FormatError(File(c.File), c.Code);
        EXPECT_EQ(d.LastErrMsg(), expected);
        const std::vector<TLogged> lines = LoggedBy(&d);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Level, TLogLevel::llError);
        EXPECT_EQ(lines[0].Text, expected);
        ExpectClosed(d);
        // The queries of ExpectClosed on the closed decoder replace the load error, so afterwards
        // LastErrMsg holds the closed-state text.
        EXPECT_EQ(d.FileName(), "");
        EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
    }
}

TEST_F(ProbeTest, QueriesWithoutAFileGiveResetValuesAndWarn)
{
    TFFDecoder d;
    ExpectClosed(d);
    EXPECT_FALSE(d.IsVideoStream(0));
    EXPECT_EQ(d.LastErrMsg(), "file not loaded.");

    // Fields are filled with stale values first, to show that GetFileStreamInfo overwrites them
    // with reset values rather than leaving them.
    TFileStreamInfo info;
    info.Duration = 5;
    info.Title = "stale";
    d.GetFileStreamInfo(info);
    EXPECT_EQ(info.Duration, -1);
    EXPECT_EQ(info.StartTime, -1);
    EXPECT_EQ(info.Year, -1);
    EXPECT_EQ(info.Title, "");

    TVideoStreamInfo v;
    v.Width = 7;
    d.GetVideoStreamInfo(-1, v);
    EXPECT_EQ(v.Width, -1);

    EXPECT_EQ(d.FormatName(), "");
    EXPECT_EQ(d.FormatLongName(), "");
    EXPECT_EQ(d.FileInfoText(), "");
    // Every query on a closed decoder warns; none of them logs at error level.
    const std::vector<TLogged> lines = LoggedBy(&d);
    ASSERT_FALSE(lines.empty());
    for (const TLogged& l : lines) {
        EXPECT_EQ(l.Level, TLogLevel::llWarning);
        EXPECT_EQ(l.Text, "file not loaded.");
    }
}

TEST_F(ProbeTest, StreamQueriesOfTheWrongKindOrIndexLeaveTheRecordReset)
{
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(File("multi.mov"))) << d.LastErrMsg();
    // The count itself is one past the last stream, the first invalid index.
    const int count = d.StreamCount();
    const struct {
        int Index;
        std::string Message;
    } video[] = {
        {count, "stream index #" + std::to_string(count) + " is invalid."},
        {2, "stream #2 is not video stream."},
        {3, "stream #3 is not video stream."},
    };
    for (const auto& c : video) {
        SCOPED_TRACE(c.Index);
        Logged.clear();
        TVideoStreamInfo v;
        // Stale values prove the record is reset even when the request is refused.
        v.Width = v.Height = 1;
        v.CodecName = "stale";
        d.GetVideoStreamInfo(c.Index, v);
        EXPECT_EQ(d.LastErrMsg(), c.Message);
        EXPECT_EQ(v.Width, -1);
        EXPECT_EQ(v.Height, -1);
        EXPECT_EQ(v.FrameRate.num, -1);
        EXPECT_EQ(v.FrameRate.den, -1);
        EXPECT_FLOAT_EQ(v.AspectRatio, -1.0f);
        EXPECT_EQ(v.CodecName, "");
        // Each refused request logs exactly one error line.
        const std::vector<TLogged> lines = LoggedBy(&d);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Level, TLogLevel::llError);
    }

    TAudioStreamInfo a;
    d.GetAudioStreamInfo(0, a);
    EXPECT_EQ(d.LastErrMsg(), "stream #0 is not audio stream.");
    EXPECT_EQ(a.SampleRate, -1);
    TSubtitleStreamInfo s;
    d.GetSubtitleStreamInfo(1, s);
    EXPECT_EQ(d.LastErrMsg(), "stream #1 is not subtitle stream.");

    // A negative index is reported as invalid, not as a wrong kind.
    EXPECT_FALSE(d.IsAudioStream(-1));
    EXPECT_EQ(d.LastErrMsg(), "stream index #-1 is invalid.");

    // Missing kinds.
    ASSERT_TRUE(d.LoadFile(File("song.m4a"))) << d.LastErrMsg();
    for (int i = 0; i < d.StreamCount(); ++i)
        EXPECT_FALSE(d.IsVideoStream(i));
    // The return value is ignored; only the message set on a missing kind is checked.
    d.FirstVideoStreamInfo();
    EXPECT_EQ(d.LastErrMsg(), "no video stream.");
    d.FirstSubtitleStreamInfo();
    EXPECT_EQ(d.LastErrMsg(), "no subtitle stream.");
    ASSERT_TRUE(d.LoadFile(File("raw.m4v"))) << d.LastErrMsg();
    d.FirstAudioStreamInfo();
    EXPECT_EQ(d.LastErrMsg(), "no audio stream.");
    // The raw stream knows no duration of its own either.
    const TVideoStreamInfo v = d.FirstVideoStreamInfo();
    // Both the tick and the microsecond durations fall back to -1 when the stream has none.
    EXPECT_EQ(v.Duration, -1);
    EXPECT_EQ(v.DurationScaled, -1);
}

TEST_F(ProbeTest, UnicodeSchemeNamesOpenTheSameFile)
{
    TFFDecoder d;
    // A "unicode:" prefix before the path opens the same bytes, so the size and picture width
    // match the plain file.
    ASSERT_TRUE(d.LoadFile("unicode:" + File("clip.mp4"))) << d.LastErrMsg();
    EXPECT_EQ(d.FileSize(), static_cast<int64_t>(std::filesystem::file_size(File("clip.mp4"))));
    EXPECT_EQ(d.FirstVideoStreamInfo().Width, 176);
    EXPECT_FALSE(d.LoadFile("unicode:" + File("missing.mov")));
    // The error text keeps the name as given, prefix included.
    EXPECT_EQ(d.LastErrMsg(), FormatError("unicode:" + File("missing.mov"), AVERROR(ENOENT)));
}

TEST_F(ProbeTest, AdoptedContextIsDescribedButNeverClosed)
{
    AVFormatContext* raw = nullptr;
    // The context is opened and analysed outside the decoder and owned by TInputContextPtr, so the
    // decoder only describes it.
    ASSERT_GE(OpenInputContext(&raw, File("clip.mov"), nullptr, nullptr), 0);
    TInputContextPtr context(raw);
    ASSERT_GE(ff::avformat_find_stream_info(context.get(), nullptr), 0);
    {
        TFFDecoder d;
        d.SetFileHandle(context.get());
        EXPECT_EQ(d.FileHandle(), context.get());
        EXPECT_EQ(d.StreamCount(), 2);
        EXPECT_EQ(d.FirstVideoStreamInfo().Width, 320);
        // Loading another file lets go of the adopted one.
        ASSERT_TRUE(d.LoadFile(File("song.m4a"))) << d.LastErrMsg();
        EXPECT_EQ(d.StreamCount(), 1);
        d.SetFileHandle(context.get());
        EXPECT_EQ(d.StreamCount(), 2);
        // Giving null lets go of the adopted context and leaves the decoder in the closed state.
        d.SetFileHandle(nullptr);
        ExpectClosed(d);
        // The decoder is destroyed while it still holds the context; the packet read after the
        // block shows the context stays open.
        d.SetFileHandle(context.get());
    }
    // Still open: packets can be read.
    TPacketPtr packet(ff::av_packet_alloc());
    EXPECT_GE(ff::av_read_frame(context.get(), packet.get()), 0);
}

TEST_F(ProbeTest, BeforeFindStreamInfoRunsOnTheAskedThread)
{
    const struct {
        bool Trigger;
        bool FromWorker;
        bool ExpectMain;
    } cases[] = {{true, false, true}, {true, true, true}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "trigger " << c.Trigger << " worker " << c.FromWorker);
        TFFDecoder d;
        d.TriggerEventInMainThread = c.Trigger;
        int calls = 0;
        std::optional<bool> onMain;
        unsigned streamsSeen = 0;
        d.OnBeforeFindStreamInfo = [&](TCustomDecoder* sender, AVFormatContext* ctx) {
            ++calls;
            onMain = IsMainThread();
            EXPECT_EQ(sender, &d);
            streamsSeen = ctx->nb_streams;
        };
        bool ok = false;
        if (c.FromWorker) {
            TEvent done;
            std::thread worker([&] {
                ok = d.LoadFile(File("clip.mp4"));
                done.Set();
            });
            // The main thread pumps its queue while waiting, because a handler sent to the main
            // thread could not run if the main thread only blocked in join.
            WaitPumping(done);
            worker.join();
        } else {
            ok = d.LoadFile(File("clip.mp4"));
        }
        EXPECT_TRUE(ok) << d.LastErrMsg();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(onMain, c.ExpectMain);
        // clip.mp4 holds video and audio, and the count is already known from the header when the
        // handler runs.
        EXPECT_EQ(streamsSeen, 2u); // the header is read, the streams not yet analysed
    }
}

TEST_F(ProbeTest, FailingBeforeFindStreamInfoHandlerLeavesTheProbeClosed)
{
    TFFDecoder d;
    d.OnBeforeFindStreamInfo = [](TCustomDecoder*, AVFormatContext*) { throw std::runtime_error("refused"); };
    // The handler's exception passes out of LoadFile unchanged, and the decoder must still be
    // closed afterwards.
    EXPECT_THROW(d.LoadFile(File("clip.mp4")), std::runtime_error);
    ExpectClosed(d);
    d.OnBeforeFindStreamInfo = nullptr;
    // Once the handler is removed the same decoder loads normally, so the throw left nothing half
    // open.
    EXPECT_TRUE(d.LoadFile(File("clip.mp4"))) << d.LastErrMsg();
}

TEST_F(ProbeTest, MissingLibrariesAreNamedInCheckOrder)
{
    const struct {
        std::vector<TLibrary> Unload;
        const char* Message;
    } cases[] = {
        {{TLibrary::avCodec, TLibrary::avFormat}, "LibAVCodec not loaded."},
        {{TLibrary::avFormat, TLibrary::swScale}, "LibAVFormat not loaded."},
        {{TLibrary::avUtil, TLibrary::swScale}, "LibAVUtil not loaded."},
        {{TLibrary::swScale}, "LibSwScale not loaded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        // Libraries stay loaded while a decoder exists, so they go first.
        for (TLibrary l : c.Unload)
            FFLoader().Unload(l);
        TFFDecoder d;
        EXPECT_FALSE(d.AVLibLoaded());
        try {
            d.LoadFile(File("clip.mp4"));
            ADD_FAILURE() << "no exception";
        } catch (const FFmpegException& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        // The pointer is not a real context; the call is expected to throw on the library check.
        EXPECT_THROW(d.SetFileHandle(reinterpret_cast<AVFormatContext*>(&d)), FFmpegException);
        EXPECT_EQ(d.StreamCount(), -1);
        // Reloads the libraries through the decoder so the next row starts from a full set.
        ASSERT_TRUE(d.LoadAVLib("")) << d.LastErrMsg();
        EXPECT_TRUE(d.AVLibLoaded());
    }
    // The probe's set leaves out libraries the encoder set has.
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
}

// ---------------------------------------------------------------------------
// Decoding side

TEST_F(ProbeTest, PicturesDecodeInOrderAndStepBackByFrameAndKeyFrame)
{
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(File("clip.mov"))) << d.LastErrMsg();
    EXPECT_EQ(d.Picture(), nullptr);
    // 12 frames of 1001/30000 s, a key frame every fifth.
    const auto time = [](int frame) { return (int64_t{frame} * 1001 * 1000000 + 15000) / 30000; };

    std::vector<int64_t> times;
    std::vector<bool> keys;
    while (d.Decode())
        times.push_back(d.FrameInfo().PTS), keys.push_back(d.FrameInfo().KeyFrame);
    ASSERT_EQ(times.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(times[i], time(i)) << i;
        EXPECT_EQ(keys[i], i % 5 == 0) << i;
    }
    // The end keeps the last picture.
    EXPECT_EQ(d.FrameInfo().PTS, time(11));
    ASSERT_NE(d.Picture(), nullptr);
    EXPECT_EQ(d.Picture()->width, 320);

    ASSERT_TRUE(d.Seek(0));
    ASSERT_TRUE(d.Decode());
    EXPECT_EQ(d.FrameInfo().PTS, 0);
    EXPECT_EQ(d.FrameInfo().PictureType, 'I');
    EXPECT_EQ(d.FrameInfo().Width, 320);
    EXPECT_EQ(d.FrameInfo().Height, 240);
    EXPECT_EQ(d.FrameInfo().PixFmt, AV_PIX_FMT_YUV420P);

    // From frame 0, the next key frame is frame 5, given the GOP of 5 written by the setup.
    ASSERT_TRUE(d.DecodeNextKeyFrame());
    EXPECT_EQ(d.FrameInfo().PTS, time(5));
    ASSERT_TRUE(d.DecodePreviousFrame());
    EXPECT_EQ(d.FrameInfo().PTS, time(4));
    EXPECT_EQ(d.FrameInfo().PictureType, 'P');
    // Decoding goes on right after the picture stepped back to.
    ASSERT_TRUE(d.Decode());
    EXPECT_EQ(d.FrameInfo().PTS, time(5));
    // Two more decodes make frame 7 current, so the first step back by key frame lands on 5 and
    // the second on 0.
    ASSERT_TRUE(d.Decode());
    ASSERT_TRUE(d.Decode());
    ASSERT_TRUE(d.DecodePreviousKeyFrame());
    EXPECT_EQ(d.FrameInfo().PTS, time(5));
    ASSERT_TRUE(d.DecodePreviousKeyFrame());
    EXPECT_EQ(d.FrameInfo().PTS, 0);

    // Nothing before the first picture: it stays current.
    EXPECT_FALSE(d.DecodePreviousFrame());
    EXPECT_EQ(d.FrameInfo().PTS, 0);
    EXPECT_FALSE(d.DecodePreviousKeyFrame());
    EXPECT_EQ(d.FrameInfo().PTS, 0);
    ASSERT_TRUE(d.Decode());
    EXPECT_EQ(d.FrameInfo().PTS, time(1));

    // Closing drops the picture and resets its time to -1.
    d.CloseFile();
    EXPECT_EQ(d.Picture(), nullptr);
    EXPECT_EQ(d.FrameInfo().PTS, -1);
}

TEST_F(ProbeTest, CurrentPictureConvertsToBitmapsOfTheChosenDepth)
{
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(File("clip.mov"))) << d.LastErrMsg();
    // Before the first Decode there is no picture to convert, and the message says so.
    EXPECT_EQ(d.GetBitmapPtr(), nullptr);
    EXPECT_EQ(d.LastErrMsg(), "no current picture.");
    ASSERT_TRUE(d.Decode());
    EXPECT_EQ(d.BitsPixel(), 24);
    const TBitmap* bitmap = d.GetBitmapPtr();
    ASSERT_NE(bitmap, nullptr) << d.LastErrMsg();
    EXPECT_EQ(bitmap->Width(), 320);
    EXPECT_EQ(bitmap->Height(), 240);
    // 24 bits per pixel: 320*3 = 960 bytes per row, with no padding at this width.
    EXPECT_EQ(bitmap->Stride(), 960);
    // The first fixture picture at (100, 20) has Y 120, U 138, V 114: a
    // greyish blue in BGR byte order.
    const uint8_t* px = bitmap->ScanLine(20) + 100 * 3;
    EXPECT_NEAR(px[0], 141, 10); // B
    EXPECT_NEAR(px[1], 128, 10); // G
    EXPECT_NEAR(px[2], 99, 10);  // R
    // Kept to check that the 32-bit copy has the same channel order: B at byte 0 and R at byte 2.
    const uint8_t blue = px[0], red = px[2];

    d.SetBitsPixel(32);
    TBitmap copy;
    ASSERT_TRUE(d.CopyToBitmap(copy)) << d.LastErrMsg();
    // 320*4 = 1280 bytes per row at 32 bits per pixel.
    EXPECT_EQ(copy.Stride(), 1280);
    EXPECT_EQ(copy.BitsPixel(), 32);
    const uint8_t* px32 = copy.ScanLine(20) + 100 * 4;
    EXPECT_EQ(px32[0], blue);
    EXPECT_EQ(px32[2], red);
    // 12 is not an accepted depth and is refused with an exception.
    EXPECT_THROW(d.SetBitsPixel(12), FFmpegException);
}

TEST_F(ProbeTest, PictureDecodingOfTheWrongStreamReports)
{
    TFFDecoder d;
    EXPECT_FALSE(d.Decode());
    EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
    ASSERT_TRUE(d.LoadFile(File("song.m4a"))) << d.LastErrMsg();
    EXPECT_FALSE(d.Decode());
    EXPECT_EQ(d.LastErrMsg(), "no video stream.");
    // An explicit index is checked for kind, just like the stream-info queries.
    EXPECT_FALSE(d.Decode(0));
    EXPECT_EQ(d.LastErrMsg(), "stream #0 is not video stream.");
    ASSERT_TRUE(d.LoadFile(File("clip.mp4"))) << d.LastErrMsg();
    // Stepping back needs a current picture, and a freshly loaded file has none.
    EXPECT_FALSE(d.DecodePreviousFrame());
    EXPECT_EQ(d.LastErrMsg(), "no current picture.");
}

TEST_F(ProbeTest, AudioComesOutAsSixteenBitSamplesAtTheWishedLayout)
{
    TFFDecoder d;
    // The wished layout is set before loading, so the audio is converted to one channel at 11025
    // Hz.
    d.WishedChannels = 1;
    d.WishedSampleRate = 11025;
    ASSERT_TRUE(d.LoadFile(File("clip.mov"))) << d.LastErrMsg();
    const int64_t streamDuration = d.FirstAudioStreamInfo().DurationScaled;

    std::vector<int16_t> samples;
    int16_t chunk[300]; // an odd size, to cut across decoded frames
    int n;
    // n is a byte count; 300 samples are 600 bytes, which does not match a decoded frame, so reads
    // cut across frames.
    while ((n = d.ReadAudio(reinterpret_cast<uint8_t*>(chunk), sizeof chunk)) > 0) {
        ASSERT_EQ(n % 2, 0);
        samples.insert(samples.end(), chunk, chunk + n / 2);
    }
    EXPECT_EQ(d.WaveInfo().Channels, 1);
    EXPECT_EQ(d.WaveInfo().SampleRate, 11025);
    EXPECT_EQ(d.WaveInfo().BitsPerSample, 16);
    // Index 1 is clip.mov's audio stream, and after reading to the end nothing is left buffered.
    EXPECT_EQ(d.WaveInfo().StreamIndex, 1);
    EXPECT_EQ(d.WaveInfo().BufferedBytes, 0);
    // As long as the stream, to within one coded frame.
    const int64_t expected = streamDuration * 11025 / 1000000;
    EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(expected), 1024.0 * 11025 / 44100);
    // The half-scale tone survives coding and conversion.
    int peak = 0;
    for (int16_t s : samples)
        peak = std::max(peak, std::abs(int{s}));
    // Half of full scale is about 16384, which lies between these bounds.
    EXPECT_GT(peak, 12000);
    EXPECT_LT(peak, 21000);

    // After a seek the audio starts again.
    ASSERT_TRUE(d.Seek(0));
    // After the seek, one DecodeAudio fills the buffer again with samples from the first 50 ms.
    ASSERT_TRUE(d.DecodeAudio());
    EXPECT_GT(d.WaveInfo().BufferedBytes, 0);
    EXPECT_GE(d.WaveInfo().PTS, 0);
    EXPECT_LT(d.WaveInfo().PTS, 50000);
}

TEST_F(ProbeTest, AudioNeedsTheResamplingLibrary)
{
    // Probing does not need the resampler, so the file still loads; only audio decoding fails.
    FFLoader().Unload(TLibrary::swResample);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(File("song.m4a"))) << d.LastErrMsg();
    EXPECT_FALSE(d.DecodeAudio());
    EXPECT_EQ(d.LastErrMsg(), "LibSwResample not loaded.");
    // Reloading the library lets the same decoder decode audio without opening the file again.
    ASSERT_TRUE(FFLoader().Load(TLibrary::swResample)) << FFLoader().LastErrMsg();
    EXPECT_TRUE(d.DecodeAudio()) << d.LastErrMsg();
}

} // namespace
