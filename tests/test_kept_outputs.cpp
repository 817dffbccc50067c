// Outputs that hold all of their input are kept and "Done", judged as the
// window and the command line judge them (the task's probe, the options and
// what the conversion read): sound shorter than the pictures to every
// audio-only entry, a header that declares ten hours for a file of a second
// and a half, MPEG-TS segments whose time stamps start again in each one,
// and music with cover art, whose picture is never taken for
// video and is kept as the cover where the container has a place for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "EncoderTasks.h"
#include "FFDecode.h"
#include "FFEncode.h"
#include "FFLoad.h"
#include "FFOwners.h"
#include "OutputCheck.h"
#include "OutputProfiles.h"
#include "TaskBuilder.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t Second = 1000000; // µs
constexpr int64_t Length = 3 * Second / 2;

// ---------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------

// Pictures for twice as long as the sound, as a camera left running.
media::TMediaRecipe SoundShorterThanVideo()
{
    media::TMediaRecipe recipe = media::MovRecipe(160, 120);
    recipe.Duration = 2 * Length;
    recipe.Audio[0].Duration = Length;
    return recipe;
}

media::TMediaRecipe MusicWithCover()
{
    media::TMediaRecipe recipe = media::M4aRecipe();
    recipe.Duration = Length;
    recipe.CoverArt = true;
    return recipe;
}

media::TMediaRecipe MovieWithCover()
{
    media::TMediaRecipe recipe = media::Mp4Recipe(176, 144);
    recipe.Duration = Length;
    recipe.CoverArt = true;
    return recipe;
}

// Writes the QuickTime movie header's duration (version 0: 32 bits at 16
// bytes after its type) as ten hours of its time scale, the rest untouched.
void DeclareTenHours(const std::string& AFileName)
{
    std::string bytes = media::FileBytes(AFileName);
    const size_t type = bytes.find("mvhd");
    ASSERT_NE(type, std::string::npos);
    ASSERT_EQ(bytes[type + 4], 0) << "a version 1 header";
    const auto field = [&](size_t AOffset) { return reinterpret_cast<unsigned char*>(&bytes[type + AOffset]); };
    const unsigned char* scale = field(16);
    const uint32_t timescale = uint32_t(scale[0]) << 24 | uint32_t(scale[1]) << 16 | uint32_t(scale[2]) << 8 | scale[3];
    const uint32_t duration = timescale * 36000;
    unsigned char* length = field(20);
    for (int i = 0; i < 4; ++i)
        length[i] = static_cast<unsigned char>(duration >> (24 - 8 * i));
    media::WriteTextFile(AFileName, bytes);
}

// Three copies of one MPEG-TS segment one after another, as recordings are
// joined: the stamps start again twice and the file declares one segment.
void WriteRestartingSegments(const std::string& AFileName)
{
    media::TMediaRecipe segment = media::MovRecipe(160, 120);
    segment.Format = "mpegts";
    segment.Duration = Length;
    segment.Video[0].Codec = "mpeg2video";
    segment.Audio[0].Codec = "mp2";
    segment.Audio[0].BitRate = 128000;
    media::WriteMediaFile(AFileName, segment);
    const std::string bytes = media::FileBytes(AFileName);
    media::WriteTextFile(AFileName, bytes + bytes + bytes);
}

// ---------------------------------------------------------------------------
// What an output holds
// ---------------------------------------------------------------------------

struct TStreamCount {
    int Pictures = 0; // video streams that are no cover
    int Covers = 0;   // attached pictures
    int Sounds = 0;
};

TStreamCount StreamsOf(const std::string& AFileName)
{
    AVFormatContext* raw = nullptr;
    if (ff::avformat_open_input(&raw, AFileName.c_str(), nullptr, nullptr) < 0)
        return {};
    const TInputContextPtr context(raw);
    ff::avformat_find_stream_info(context.get(), nullptr);
    TStreamCount count;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream& stream = *context->streams[i];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            ++count.Sounds;
        else if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ++((stream.disposition & AV_DISPOSITION_ATTACHED_PIC) ? count.Covers : count.Pictures);
    }
    return count;
}

// ---------------------------------------------------------------------------
// The cases
// ---------------------------------------------------------------------------

enum class TSource { SoundShorter, TenHourHeader, Segments, Music, Movie };

struct TKeptCase {
    const char* Entry;
    TSource Source;
    TStreamCount Streams;
    int64_t PictureLength; // µs the output's pictures last; 0 without pictures
    int64_t SoundLength;   // µs its sound lasts
};

void PrintTo(const TKeptCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Entry << " from source " << static_cast<int>(ACase.Source);
}

const char* const Mp3 = "MP3 - Mpeg Layer3 Audio (*.mp3)";
const char* const M4a = "M4A - Mpeg4 Audio File (*.m4a)";
const char* const Mp4 = "MP4 - MPEG4 Video (*.mp4)";
const char* const QuickTime = "MOV - QuickTime Video (*.mov)";

const TKeptCase KeptCases[] = {
    // The sound's own length is what an audio entry keeps; the pictures
    // keep theirs.
    {Mp4, TSource::SoundShorter, {1, 0, 1}, 2 * Length, Length},
    {QuickTime, TSource::TenHourHeader, {1, 0, 1}, Length, Length},
    {Mp3, TSource::TenHourHeader, {0, 0, 1}, 0, Length},
    {Mp4, TSource::Segments, {1, 0, 1}, 3 * Length, 3 * Length},
    {Mp3, TSource::Segments, {0, 0, 1}, 0, 3 * Length},
    // Cover art is no video: video entries make sound only, and the cover
    // stays where the container keeps one (MP3, M4A, MP4; the QuickTime
    // muxer has no place for it).
    {"AVI - DivX Video (*.avi)", TSource::Music, {0, 0, 1}, 0, Length},
    {"WMV - Windows Media Video (*.wmv)", TSource::Music, {0, 0, 1}, 0, Length},
    {"FLV - Flash Video (*.flv)", TSource::Music, {0, 0, 1}, 0, Length},
    {"MPEG-1 Movie (*.mpg)", TSource::Music, {0, 0, 1}, 0, Length},
    {"3GP - Mobile Video Format (*.3gp)", TSource::Music, {0, 0, 1}, 0, Length},
    {QuickTime, TSource::Music, {0, 0, 1}, 0, Length},
    {Mp4, TSource::Music, {0, 1, 1}, 0, Length},
    {"Apple iPod (*.mp4)", TSource::Music, {0, 1, 1}, 0, Length},
    {Mp3, TSource::Music, {0, 1, 1}, 0, Length},
    {M4a, TSource::Music, {0, 1, 1}, 0, Length},
    {"WAV - Waveform Audio (*.wav)", TSource::Music, {0, 0, 1}, 0, Length},
    // A movie with a cover: its pictures are the video, the cover stays a cover.
    {Mp4, TSource::Movie, {1, 1, 1}, Length, Length},
    {"AVI - DivX Video (*.avi)", TSource::Movie, {1, 0, 1}, Length, Length},
    {Mp3, TSource::Movie, {0, 1, 1}, 0, Length},
};

class KeptOutputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        Sources = std::make_unique<media::TTempDir>();
        Files[TSource::SoundShorter] = Sources->Media("camera.mov", SoundShorterThanVideo());
        media::TMediaRecipe clip = media::MovRecipe(160, 120);
        clip.Duration = Length;
        Files[TSource::TenHourHeader] = Sources->Media("header.mov", clip);
        DeclareTenHours(Files[TSource::TenHourHeader]);
        Files[TSource::Segments] = Sources->File("joined.ts");
        WriteRestartingSegments(Files[TSource::Segments]);
        Files[TSource::Music] = Sources->Media("music.m4a", MusicWithCover());
        Files[TSource::Movie] = Sources->Media("movie.mp4", MovieWithCover());
    }
    static void TearDownTestSuite() { Sources.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(Encoder.LoadAVLib("")) << Encoder.LastErrMsg();
        Encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
            if (AInfo.TaskIndex >= 0) {
                Ends.push_back(AInfo);
                if (AInfo.TaskIndex < Encoder.TasksCount())
                    LengthRead = Encoder.Task(AInfo.TaskIndex).Job->InputRead();
            }
        };
    }

    // The task the window builds for ASource and AEntry, run in this thread
    // and judged as the front ends judge it: the output, or empty when the
    // task did not finish or its output would be removed.
    std::string ConvertAndJudge(TSource ASource, const QString& AEntry)
    {
        const std::string& source = Files[ASource];
        const TOutputFormat* format = FindOutputFormat(AEntry);
        EXPECT_NE(format, nullptr) << AEntry.toStdString();
        if (!format)
            return {};
        TTaskChoices choices = DefaultTaskChoices(*format);
        const bool sourceHasPictures = ASource != TSource::Music;
        choices.SourceVideoSize = sourceHasPictures ? QStringLiteral("160x120") : QString();
        const std::string output =
            OutputPathFor(QString::fromStdString(source), QString::fromStdString(Dir.Path().string()),
                          format->FormatId, true)
                .toStdString();
        const TOutputOptions options = BuildOutputOptions(choices);
        Ends.clear();
        LengthRead = -1;
        Encoder.ClearTasks();
        const TInputOptions input = BuildInputOptions(QString::fromStdString(source));
        const int task = Encoder.AddTask(source, &input);
        EXPECT_GE(task, 0) << Encoder.LastErrMsg();
        if (task < 0)
            return {};
        TFFDecoder& probe = *Encoder.Task(task).Decoders.front();
        EXPECT_EQ(probe.VideoStreamCount() > 0, sourceHasPictures) << "cover art counted as video";
        const TOutputExpectation expected =
            ExpectationOf(options, probe.VideoStreamCount() > 0, probe.AudioStreamCount() > 0, -1);
        EXPECT_TRUE(Encoder.SetOutputFile(task, output, &options)) << Encoder.LastErrMsg();
        Encoder.Start(0);
        if (Ends.size() != 1 || !Ends[0].Finished) {
            ADD_FAILURE() << "not finished: " << (Ends.empty() ? std::string("no end") : Ends[0].ExceptionMsg)
                          << LogText();
            return {};
        }
        if (const std::optional<std::string> fault = CheckOutput(output, WithLengthRead(expected, LengthRead))) {
            ADD_FAILURE() << "would be removed: " << *fault;
            return {};
        }
        return output;
    }

    std::string LogText() const
    {
        std::ostringstream text;
        for (const auto& [level, line] : Log.Lines())
            text << "\n  " << line;
        return text.str();
    }

    static std::unique_ptr<media::TTempDir> Sources;
    static std::map<TSource, std::string> Files;
    media::TTempDir Dir;
    TLogCapture Log{TLogLevel::llError};
    TFFEncoder Encoder;
    std::vector<TTerminateInfo> Ends;
    int64_t LengthRead = -1;
};

std::unique_ptr<media::TTempDir> KeptOutputTest::Sources;
std::map<TSource, std::string> KeptOutputTest::Files;

// Within the output check's own margin: 5 %, a quarter second for short clips.
void ExpectLength(int64_t ALength, int64_t AExpected, const char* AWhat)
{
    EXPECT_NEAR(ALength, AExpected, std::max(AExpected / 20, Second / 4)) << AWhat;
}

TEST_F(KeptOutputTest, SoundShorterThanItsPicturesIsDoneOnEveryAudioEntry)
{
    int entries = 0;
    for (const TOutputFormat& format : OutputFormatTable) {
        if (!DefaultTaskChoices(format).VideoCodec.isEmpty())
            continue;
        ++entries;
        SCOPED_TRACE(format.Caption.toStdString());
        const std::string output = ConvertAndJudge(TSource::SoundShorter, format.Caption);
        if (output.empty())
            continue;
        // What the conversion read is the sound alone, not the file's length.
        ExpectLength(LengthRead, Length, "read");
        const media::TFileSummary file = media::ReadBack(output);
        EXPECT_EQ(file.First(AVMEDIA_TYPE_VIDEO), nullptr);
        ASSERT_NE(file.First(AVMEDIA_TYPE_AUDIO), nullptr);
        ExpectLength(file.First(AVMEDIA_TYPE_AUDIO)->Duration(), Length, "sound");
    }
    EXPECT_EQ(entries, 11);
}

TEST_F(KeptOutputTest, OutputsHoldingAllTheirInputAreDone)
{
    for (const TKeptCase& c : KeptCases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        const std::string output = ConvertAndJudge(c.Source, c.Entry);
        if (output.empty())
            continue;
        const TStreamCount streams = StreamsOf(output);
        EXPECT_EQ(streams.Pictures, c.Streams.Pictures) << "pictures";
        EXPECT_EQ(streams.Covers, c.Streams.Covers) << "covers";
        EXPECT_EQ(streams.Sounds, c.Streams.Sounds) << "sounds";
        const media::TFileSummary file = media::ReadBack(output);
        if (c.PictureLength > 0) {
            ASSERT_NE(file.First(AVMEDIA_TYPE_VIDEO), nullptr);
            ExpectLength(file.First(AVMEDIA_TYPE_VIDEO)->Duration(), c.PictureLength, "pictures");
        }
        ASSERT_NE(file.First(AVMEDIA_TYPE_AUDIO), nullptr);
        ExpectLength(file.First(AVMEDIA_TYPE_AUDIO)->Duration(), c.SoundLength, "sound");
    }
}

} // namespace
