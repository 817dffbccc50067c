// Conversions judged by what the output holds: pictures shown at the shape
// the user asked for (or the source's), every picture and sound at its
// time, the output ending where the source ends. Sources paint their
// picture number into each picture and beep at known times, so the test
// can tell which picture is shown when and where each beep landed. The
// expected frame counts are the ffmpeg program's on the same settings
// (-r, -s, -aspect, -target), checked by hand with it.
#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FFEncode.h"
#include "OutputProfiles.h"
#include "TaskBuilder.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"

namespace {

constexpr int64_t Second = 1000000;
// A beep is where it belongs when it is off by less than one AAC frame.
constexpr int64_t AudioFrame = 1024 * Second / 44100;

const char* const Mp4 = "MP4 - MPEG4 Video (*.mp4)";

double Ratio(AVRational A)
{
    return A.den ? double(A.num) / A.den : 0;
}

// What a case's output must show. Zero or empty: not checked.
struct TExpected {
    double Aspect = 0;       // display aspect
    int Frames = 0;          // pictures in the output
    int Width = 0;           // picture size
    int Height = 0;
    int64_t VideoEnd = 0;    // µs
    int64_t AudioEnd = 0;    // µs
    bool BeepsInPlace = false;
};

struct TCase {
    const char* Name;
    media::TMediaRecipe Source;
    const char* Entry;
    std::function<void(TTaskChoices&)> Change;
    TExpected Expected;
};

media::TMediaRecipe Numbered(int AWidth, int AHeight, AVRational ARate, int64_t ADuration)
{
    media::TMediaRecipe recipe = media::MovRecipe(AWidth, AHeight, ARate);
    recipe.Video[0].Numbered = true;
    recipe.Duration = ADuration;
    return recipe;
}

media::TMediaRecipe WithBeeps(media::TMediaRecipe ARecipe, std::vector<int64_t> ABeeps)
{
    ARecipe.Audio[0].Beeps = std::move(ABeeps);
    return ARecipe;
}

auto Rate(const char* AText)
{
    return [=](TTaskChoices& AChoices) { AChoices.VideoFramerate = AText; };
}

auto Size(const char* AText)
{
    return [=](TTaskChoices& AChoices) { AChoices.VideoSize = AText; };
}

std::vector<TCase> TimingCases()
{
    std::vector<TCase> cases;
    {
        // A camera stall: the picture before the gap stays until the next.
        media::TMediaRecipe source = Numbered(160, 120, {25, 1}, 4 * Second);
        source.Video[0].GapAt = 1500000;
        source.Video[0].GapLength = Second;
        cases.push_back({"gap in the video, fixed rate", source, Mp4, Rate("25.0 fps"),
                         {.Frames = 100, .VideoEnd = 4 * Second, .AudioEnd = 4 * Second}});
        cases.push_back({"gap in the video, own rate", source, Mp4, {},
                         {.Frames = 100, .VideoEnd = 4 * Second, .AudioEnd = 4 * Second}});
    }
    {
        media::TMediaRecipe source = WithBeeps(Numbered(160, 120, {25, 1}, 4 * Second), {500000, 1500000, 3000000, 3500000});
        source.Audio[0].GapAt = 2 * Second;
        source.Audio[0].GapLength = Second;
        cases.push_back({"gap in the sound", source, Mp4, Rate("25.0 fps"),
                         {.Frames = 100, .VideoEnd = 4 * Second, .AudioEnd = 4 * Second, .BeepsInPlace = true}});
    }
    cases.push_back({"23.976 to 25 fps",
                     WithBeeps(Numbered(160, 120, {24000, 1001}, 6 * Second), {1000000, 4000000}), Mp4,
                     Rate("25.0 fps"), {.Frames = 150, .VideoEnd = 6 * Second, .BeepsInPlace = true}});
    cases.push_back({"25 to 29.97 fps", Numbered(160, 120, {25, 1}, 6 * Second), Mp4, Rate("29.97 fps"),
                     {.Frames = 180, .VideoEnd = 6 * Second}});
    cases.push_back({"DVD at 29.97 fps", Numbered(160, 120, {25, 1}, 6 * Second), "DVD - DVD Mpeg2 Format (*.mpg)",
                     {}, {.Aspect = 4.0 / 3, .Frames = 180, .VideoEnd = 6 * Second}});
    {
        media::TMediaRecipe source = Numbered(160, 120, {25, 1}, 6 * Second);
        source.Video[0].Variable = true;
        // The last picture ends at 5.92 s; the ffmpeg program stretches it
        // to the sound's end (150 pictures).
        cases.push_back({"variable rate", source, Mp4, Rate("25.0 fps"), {.Frames = 148, .VideoEnd = 5920000}});
    }
    {
        // The edit list starts the track 0.2 s into its pictures.
        media::TMediaRecipe source = Numbered(160, 120, {25, 1}, 4 * Second);
        source.Video[0].Start = -200000;
        cases.push_back({"edit-list cut", source, Mp4, Rate("25.0 fps"), {.Frames = 95}});
    }
    {
        media::TMediaRecipe source = Numbered(160, 120, {1, 5}, 20 * Second);
        source.Video[0].GopSize = 1;
        cases.push_back({"slides to a fixed rate", source, "AVI - Audio Video Interleave (*.avi)", Rate("25.0 fps [PAL]"),
                         {.Frames = 500, .VideoEnd = 20 * Second}});
        cases.push_back({"slides at their own rate", source, Mp4, {},
                         {.Frames = 4, .VideoEnd = 20 * Second, .AudioEnd = 20 * Second}});
    }
    {
        media::TMediaRecipe source = Numbered(160, 120, {25, 1}, 2 * Second);
        source.Audio[0].Duration = Second;
        cases.push_back({"sound shorter than the video", source, Mp4, {},
                         {.Frames = 50, .VideoEnd = 2 * Second, .AudioEnd = Second}});
    }
    return cases;
}

std::vector<TCase> ShapeCases()
{
    const media::TMediaRecipe wide = Numbered(320, 180, {25, 1}, Second);
    media::TMediaRecipe anamorphic = Numbered(720, 576, {25, 1}, Second / 2);
    anamorphic.Video[0].SampleAspect = {64, 45};
    media::TMediaRecipe turned = Numbered(320, 180, {25, 1}, Second);
    turned.Video[0].Rotation = 90;
    const auto aspect = [](int AIndex) { return [=](TTaskChoices& AChoices) { AChoices.AspectRatioIndex = AIndex; }; };
    return {
        {"16:9 into a 4:3 size", wide, "Apple iPhone (*.mp4)", {}, {.Aspect = 16.0 / 9, .Width = 640, .Height = 480}},
        {"16:9 chosen into a 4:3 size", wide, "Apple iPod (*.mp4)", aspect(2), {.Aspect = 16.0 / 9}},
        {"4:3 chosen for a 16:9 source", wide, Mp4, aspect(1), {.Aspect = 4.0 / 3, .Width = 320, .Height = 180}},
        {"16:9 onto a DVD", wide, "DVD - DVD Mpeg2 Format (*.mpg)", {}, {.Aspect = 16.0 / 9, .Width = 720}},
        {"16:9 onto a Super Video CD", wide, "Super Video CD (*.mpg)", {}, {.Aspect = 16.0 / 9}},
        {"16:9 into 3GP", wide, "3GP - Mobile Video Format (*.3gp)", {}, {.Aspect = 16.0 / 9}},
        {"anamorphic at its own size", anamorphic, Mp4, {}, {.Aspect = 16.0 / 9, .Width = 720, .Height = 576}},
        {"anamorphic to a square size", anamorphic, Mp4, Size("640 x 480"), {.Aspect = 16.0 / 9}},
        {"turned phone clip", turned, Mp4, {}, {.Aspect = 9.0 / 16, .Width = 180, .Height = 320}},
    };
}

class FaithfulTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Encoder.LoadAVLib("")) << Encoder.LastErrMsg();
        Encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
            if (AInfo.TaskIndex >= 0)
                Ends.push_back(AInfo);
        };
    }

    // One thread, or the encoders and the writing on threads of their own.
    int CodecThreads() const { return GetParam() ? 1 : 0; }

    // Converts ASource with the entry's choices as changed by AChange; the
    // output file, or empty after a recorded failure.
    std::string Convert(const std::string& ASource, const char* AEntry, const std::function<void(TTaskChoices&)>& AChange)
    {
        const TOutputFormat* format = FindOutputFormat(AEntry);
        if (!format) {
            ADD_FAILURE() << "no entry " << AEntry;
            return {};
        }
        TTaskChoices choices = DefaultTaskChoices(*format);
        if (AChange)
            AChange(choices);
        const std::string output =
            OutputPathFor(QString::fromStdString(ASource), QString::fromStdString(Dir.File("out")), format->FormatId, true)
                .toStdString();
        std::filesystem::create_directories(Dir.File("out"));
        const TOutputOptions options = BuildOutputOptions(choices);
        Ends.clear();
        Encoder.ClearTasks();
        const TInputOptions input = BuildInputOptions(QString::fromStdString(ASource), CodecThreads());
        const int index = Encoder.AddTask(ASource, &input);
        EXPECT_GE(index, 0) << Encoder.LastErrMsg();
        EXPECT_TRUE(Encoder.SetOutputFile(index, output, &options)) << Encoder.LastErrMsg();
        Encoder.Start(0);
        const bool finished = Ends.size() == 1 && Ends[0].Finished;
        if (!finished)
            ADD_FAILURE() << AEntry << ": " << (Ends.empty() ? std::string("no end") : Ends[0].ExceptionMsg);
        return finished ? output : std::string();
    }

    std::string Source(const std::string& AName, const media::TMediaRecipe& ARecipe)
    {
        return Dir.Media(AName + ".mov", ARecipe);
    }

    media::TTempDir Dir;
    TLogCapture Log{TLogLevel::llError};
    TFFEncoder Encoder;
    std::vector<TTerminateInfo> Ends;
};

std::string CaseFileName(const char* AName)
{
    std::string name;
    for (const char* c = AName; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '-';
    return name;
}

// Each shown picture no earlier than its time in the source (half a tick
// of the output's rate for rounding), and the pictures in their order.
void ExpectPicturesInTime(const media::TDecodedVideo& ASource, const media::TDecodedVideo& AOutput, int64_t ATick)
{
    std::map<int, int64_t> sourceTimes;
    for (const media::TShownPicture& p : ASource.Pictures)
        sourceTimes.emplace(p.Number, p.Time);
    int last = -1;
    int early = 0;
    for (const media::TShownPicture& p : AOutput.Pictures) {
        ASSERT_GE(p.Number, 0) << "unreadable picture at " << p.Time;
        ASSERT_TRUE(sourceTimes.count(p.Number)) << "picture " << p.Number << " is not in the source";
        EXPECT_GE(p.Number, last) << "pictures out of order at " << p.Time;
        last = p.Number;
        if (p.Time + ATick / 2 < sourceTimes[p.Number]) {
            if (++early <= 3)
                ADD_FAILURE() << "picture " << p.Number << " of " << sourceTimes[p.Number] << " µs shown at "
                              << p.Time << " µs";
        }
    }
    EXPECT_EQ(early, 0) << "pictures shown before their time";
}

void ExpectBeepsInPlace(const std::string& ASource, const std::string& AOutput)
{
    const std::vector<int64_t> expected = media::BeepTimes(ASource);
    const std::vector<int64_t> found = media::BeepTimes(AOutput);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(found[i], expected[i], AudioFrame) << "beep " << i;
}

TEST_P(FaithfulTest, PicturesAndSoundKeepTheirTimes)
{
    for (const TCase& c : TimingCases()) {
        SCOPED_TRACE(c.Name);
        const std::string source = Source(CaseFileName(c.Name), c.Source);
        const std::string output = Convert(source, c.Entry, c.Change);
        if (output.empty())
            continue;
        const media::TDecodedVideo in = media::DecodeVideo(source);
        const media::TDecodedVideo out = media::DecodeVideo(output);
        const media::TFileSummary file = media::ReadBack(output);
        const media::TStreamSummary* video = file.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(int(out.Pictures.size()), c.Expected.Frames);
        const int64_t tick = video->FrameRate.num > 0 ? int64_t(Second / Ratio(video->FrameRate)) : Second / 25;
        ExpectPicturesInTime(in, out, tick);
        if (c.Expected.VideoEnd) {
            EXPECT_NEAR(double(out.End), double(c.Expected.VideoEnd), double(tick)) << "video end";
        }
        if (c.Expected.Aspect) {
            EXPECT_NEAR(Ratio(out.PictureAspect), c.Expected.Aspect, 0.02);
        }
        const media::TStreamSummary* audio = file.First(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        if (c.Expected.AudioEnd) {
            EXPECT_NEAR(double(audio->End), double(c.Expected.AudioEnd), double(AudioFrame)) << "audio end";
        }
        if (c.Expected.BeepsInPlace)
            ExpectBeepsInPlace(source, output);
    }
}

TEST_P(FaithfulTest, PicturesKeepTheirShape)
{
    for (const TCase& c : ShapeCases()) {
        SCOPED_TRACE(c.Name);
        const std::string output = Convert(Source(CaseFileName(c.Name), c.Source), c.Entry, c.Change);
        if (output.empty())
            continue;
        const media::TDecodedVideo out = media::DecodeVideo(output);
        if (c.Expected.Width) {
            EXPECT_EQ(out.Width, c.Expected.Width);
        }
        if (c.Expected.Height) {
            EXPECT_EQ(out.Height, c.Expected.Height);
        }
        // The pictures say their shape; a container that stores one agrees.
        EXPECT_NEAR(Ratio(out.PictureAspect), c.Expected.Aspect, 0.02);
        if (out.StreamAspect.num) {
            EXPECT_NEAR(Ratio(out.StreamAspect), c.Expected.Aspect, 0.02);
        }
    }
}

// Every entry that makes video shows a 16:9 source at 16:9, whatever size
// it makes; the entries whose picture coding stores no pixel shape (Flash
// video, RealVideo, SWF) are the only ones left out.
TEST_P(FaithfulTest, EveryVideoEntryKeepsAWideSourceWide)
{
    const std::string source = Source("wide", Numbered(320, 180, {25, 1}, 400000));
    const std::set<QString> shapeless = {"FLV - Flash Video (*.flv)", "RM - Real Video (*.rm)", "SWF - Flash Swf (*.swf)"};
    int checked = 0;
    for (const TOutputFormat& format : OutputFormatTable) {
        if (DefaultTaskChoices(format).VideoCodec.isEmpty() || shapeless.count(format.Caption))
            continue;
        SCOPED_TRACE(format.Caption.toStdString());
        const std::string output = Convert(source, format.Caption.toUtf8().constData(), {});
        if (output.empty())
            continue;
        // Where both the container and the pictures store a shape, they
        // agree; MPEG-1 pictures store the nearest of a fixed set (1.74 for
        // 16:9 at 352x240).
        const media::TDecodedVideo out = media::DecodeVideo(output);
        EXPECT_TRUE(out.StreamAspect.num || out.PictureAspect.num) << "no shape stored";
        for (const AVRational stored : {out.StreamAspect, out.PictureAspect})
            if (stored.num) {
                EXPECT_NEAR(Ratio(stored), 16.0 / 9, 0.05);
            }
        ++checked;
    }
    EXPECT_EQ(checked, 38);
}

INSTANTIATE_TEST_SUITE_P(RunModes, FaithfulTest, ::testing::Values(true, false),
                         [](const auto& AInfo) { return AInfo.param ? "OneThread" : "Stages"; });

} // namespace
