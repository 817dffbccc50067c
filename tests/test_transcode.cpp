// Whole conversions: small generated sources through the job's main loop,
// the outputs read back packet by packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"
#include "support/UnchangedFiles.h"

namespace {

using TOptionList = std::vector<std::pair<std::string, std::string>>;

TOptionList Joined(TOptionList AFirst, const TOptionList& ASecond)
{
    AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
    return AFirst;
}

struct TOutcome {
    std::string Failure; // empty when the run succeeded
    bool Finished = false;
    TFailureCause Cause;
};

// Every case runs in both modes of a run: everything on the run's thread
// ("threads" 1), and with the encoders and the writing on threads of their
// own ("threads" 2, which the codecs take as well), unless the case sets
// "threads" itself.
class TranscodeTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg(); }

    // Converts the inputs into AOutput with the output options (AInputOptions
    // before the inputs), in the calling thread.
    TOutcome Convert(const std::vector<std::string>& AInputs, const std::string& AOutput, const TOptionList& AOptions,
                     const std::function<void(TFFmpeg&)>& ASetup = {}, bool AJoin = false,
                     const TOptionList& AInputOptions = {})
    {
        TUnchangedFiles sources;
        for (const std::string& input : AInputs)
            sources.Record(input);
        const auto setsThreads = [](const TOptionList& AList) {
            return std::any_of(AList.begin(), AList.end(), [](const auto& AOption) { return AOption.first == "threads"; });
        };
        const TOptionList mode =
            setsThreads(AOptions) || setsThreads(AInputOptions) ? TOptionList{} : TOptionList{{"threads", GetParam()}};
        TFFmpeg job(4);
        for (const auto& [name, value] : Joined(mode, AInputOptions))
            job.SetExtOption(name, value);
        for (const std::string& input : AInputs)
            if (!job.OpenInputFile(input))
                return {"input: " + job.LastErrMsg(), false, job.LastErrCause()};
        for (const auto& [name, value] : Joined(mode, AOptions))
            job.SetExtOption(name, value);
        if (job.OpenOutputFile(AOutput, AJoin) < 0)
            return {"output: " + job.LastErrMsg(), false, job.LastErrCause()};
        job.SetupJoinMode();
        if (ASetup)
            ASetup(job);
        job.StartConvert(false);
        // A conversion never writes its sources.
        sources.ExpectUnchanged();
        return {job.FatalMessage(), job.Finished(), job.FatalCause()};
    }

    // Convert with one input, expecting the run to finish.
    void ConvertFully(const std::string& AInput, const std::string& AOutput, const TOptionList& AOptions)
    {
        const TOutcome run = Convert({AInput}, AOutput, AOptions);
        EXPECT_EQ(run.Failure, "");
        EXPECT_TRUE(run.Finished);
    }

    // Hooks and progress events run where the run does, whatever runs the
    // encoders; StartConvert(false) runs it on the test's thread.
    void ExpectRunThread() const { EXPECT_EQ(std::this_thread::get_id(), FRunThread); }

    media::TTempDir Dir;
    TLogCapture Log;

private:
    const std::thread::id FRunThread = std::this_thread::get_id();
};

// A clip of two seconds: 176x144 at 25 fps, AAC stereo at 44.1 kHz.
media::TMediaRecipe TwoSeconds()
{
    media::TMediaRecipe recipe = media::MovRecipe(176, 144);
    recipe.Duration = 2000000;
    return recipe;
}

// The application's kinds of output: each opens, has the codecs, size and
// rates asked for, every source picture (every stage drained), and the
// source's audio within one encoder frame.
TEST_P(TranscodeTest, EveryKindOfOutputConvertsCompletely)
{
    const struct {
        std::string File;
        TOptionList Options;
        std::string Video, Audio; // codecs; empty: no such stream
        int Width, Height, SampleRate, Channels;
        int AudioFrame; // samples per encoder frame
    } cases[] = {
        {"out.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, "mpeg4", "aac", 176, 144, 44100, 2, 1024},
        {"out.avi", {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}, "mpeg4", "mp3", 176, 144, 44100, 2, 1152},
        {"out.3gp",
         {{"vcodec", "mpeg4"}, {"s", "176x144"}, {"acodec", "libopencore_amrnb"}, {"ar", "8000"}, {"ac", "1"}},
         "mpeg4", "amr_nb", 176, 144, 8000, 1, 160},
        {"out.wmv", {{"vcodec", "wmv2"}, {"acodec", "wmav2"}}, "wmv2", "wmav2", 176, 144, 44100, 2, 2048},
        {"vcd.mpg", {{"target", "vcd"}}, "mpeg1video", "mp2", 352, 288, 44100, 2, 1152},
        {"dvd.mpg", {{"target", "dvd"}}, "mpeg2video", "ac3", 720, 576, 48000, 2, 1536},
        {"out.flv", {{"vcodec", "flv"}, {"acodec", "libmp3lame"}}, "flv1", "mp3", 176, 144, 44100, 2, 1152},
        {"out.ogg", {{"vn", "1"}, {"acodec", "libvorbis"}}, "", "vorbis", 0, 0, 44100, 2, 2048},
        {"out.wav", {{"acodec", "pcm_s16le"}}, "", "pcm_s16le", 0, 0, 44100, 2, 1},
        {"out.m4a", {{"vn", "1"}, {"acodec", "aac"}}, "", "aac", 0, 0, 44100, 2, 1024},
        {"out.rm", {{"vcodec", "rv10"}, {"acodec", "ac3"}}, "rv10", "ac3", 176, 144, 44100, 2, 1536},
    };
    const std::string input = Dir.Media("in.mov", TwoSeconds());
    const media::TFileSummary source = media::ReadBack(input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string output = Dir.File(c.File);
        const TOutcome run = Convert({input}, output, c.Options);
        ASSERT_EQ(run.Failure, "");
        EXPECT_TRUE(run.Finished);
        const media::TFileSummary out = media::ReadBack(output);
        const media::TStreamSummary* video = out.First(AVMEDIA_TYPE_VIDEO);
        const media::TStreamSummary* audio = out.First(AVMEDIA_TYPE_AUDIO);
        if (c.Video.empty()) {
            EXPECT_FALSE(video);
        } else {
            ASSERT_TRUE(video);
            EXPECT_EQ(video->Codec, c.Video);
            EXPECT_EQ(video->Width, c.Width);
            EXPECT_EQ(video->Height, c.Height);
            EXPECT_EQ(video->Packets, source.First(AVMEDIA_TYPE_VIDEO)->Packets);
        }
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->Codec, c.Audio);
        EXPECT_EQ(audio->SampleRate, c.SampleRate);
        EXPECT_EQ(audio->Channels, c.Channels);
        // Packet times include what each codec adds at either end (priming,
        // a padded last frame): up to a frame of the source's decoder and
        // one of the encoder.
        const double frames = 1e6 * 1024 / 44100 + 1e6 * c.AudioFrame / c.SampleRate;
        EXPECT_NEAR(double(audio->Duration()), double(source.First(AVMEDIA_TYPE_AUDIO)->Duration()), frames);
    }
}


// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

constexpr AVRational Microseconds{1, 1000000};

int64_t ToMicroseconds(int64_t AValue, AVRational ABase)
{
    return ff::av_rescale_q(AValue, ABase, Microseconds);
}

// One frame of the stream in µs: a picture at its average rate, or ASamples
// samples of audio.
double VideoFrame(const media::TStreamSummary& AStream)
{
    return 1e6 / av_q2d(AStream.FrameRate);
}

double AudioFrame(const media::TStreamSummary& AStream, int ASamples)
{
    return 1e6 * ASamples / AStream.SampleRate;
}

// The first stream of the kind in the file, or none.
std::optional<media::TStreamSummary> StreamOf(const std::string& AFile, AVMediaType AKind)
{
    const media::TFileSummary summary = media::ReadBack(AFile);
    const media::TStreamSummary* stream = summary.First(AKind);
    return stream ? std::optional<media::TStreamSummary>(*stream) : std::nullopt;
}

std::set<int64_t> StepsInMicroseconds(const media::TStreamSummary& AStream)
{
    std::set<int64_t> steps;
    for (int64_t step : AStream.Steps)
        steps.insert(ToMicroseconds(step, AStream.TimeBase));
    return steps;
}

// The average level of the windows from AFirst to ALast (exclusive).
double MeanLevel(const std::vector<double>& ALevels, size_t AFirst, size_t ALast)
{
    ALast = std::min(ALast, ALevels.size());
    if (AFirst >= ALast)
        return -1;
    double sum = 0;
    for (size_t i = AFirst; i < ALast; ++i)
        sum += ALevels[i];
    return sum / double(ALast - AFirst);
}

// The last progress line logged; empty when there is none.
std::string LastProgressLine(const TLogCapture& ALog)
{
    std::string line;
    for (const auto& [level, text] : ALog.Lines())
        if (text.rfind("frame=", 0) == 0)
            line = text;
    return line;
}

// A sine at half scale has this level.
constexpr double ToneLevel = 0.5 / 1.4142135623730951;

// ---------------------------------------------------------------------------
// Stream copy
// ---------------------------------------------------------------------------

// A copy keeps the packets it takes unchanged and starts at a key frame
// unless told otherwise; with a start time it drops everything before it.
TEST_P(TranscodeTest, StreamCopyKeepsPacketsFromAKeyFrame)
{
    const media::TMediaRecipe recipe = TwoSeconds(); // 25 fps, a key frame every 12 pictures
    const std::string input = Dir.Media("in.mov", recipe);
    const media::TFileSummary source = media::ReadBack(input);
    const int frames = source.First(AVMEDIA_TYPE_VIDEO)->Packets;
    const int gop = recipe.Video[0].GopSize;
    const int startFrame = 15; // at 0.6 s
    const int nextKey = (startFrame + gop - 1) / gop * gop;
    const struct {
        std::string Name;
        TOptionList Options;
        int Packets;
        bool FirstIsKey;
    } cases[] = {
        {"whole", {}, frames, true},
        {"late", {{"ss", "0.6"}}, frames - nextKey, true},
        {"late with non-key start", {{"ss", "0.6"}, {"copyinkf", "1"}}, frames - startFrame, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string output = Dir.File("copy.mp4");
        ConvertFully(input, output, Joined({{"vcodec", "copy"}, {"acodec", "copy"}}, c.Options));
        const media::TFileSummary out = media::ReadBack(output);
        const media::TStreamSummary* video = out.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->Codec, "mpeg4");
        EXPECT_EQ(video->Packets, c.Packets);
        EXPECT_EQ(video->FirstIsKey, c.FirstIsKey);
        EXPECT_TRUE(video->DtsRising);
        if (c.Options.empty()) {
            const media::TStreamSummary* audio = out.First(AVMEDIA_TYPE_AUDIO);
            ASSERT_TRUE(audio);
            EXPECT_EQ(audio->Packets, source.First(AVMEDIA_TYPE_AUDIO)->Packets);
            EXPECT_EQ(video->Hash, source.First(AVMEDIA_TYPE_VIDEO)->Hash);
            EXPECT_EQ(audio->Hash, source.First(AVMEDIA_TYPE_AUDIO)->Hash);
        }
    }
}

// ---------------------------------------------------------------------------
// Join mode
// ---------------------------------------------------------------------------

// Two inputs follow each other in one output: every picture of both, the
// summed length, times that keep rising and no gap where they meet.
TEST_P(TranscodeTest, JoinedInputsFollowEachOtherWithoutAGap)
{
    media::TMediaRecipe recipe = TwoSeconds();
    recipe.Duration = 1000000;
    const std::string first = Dir.Media("first.mov", recipe);
    const std::string second = Dir.Media("second.mov", recipe);
    const media::TFileSummary source = media::ReadBack(first);
    const media::TStreamSummary& sourceVideo = *source.First(AVMEDIA_TYPE_VIDEO);
    const media::TStreamSummary& sourceAudio = *source.First(AVMEDIA_TYPE_AUDIO);

    const std::string output = Dir.File("joined.mp4");
    const TOutcome run = Convert({first, second}, output, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, {}, true);
    ASSERT_EQ(run.Failure, "");
    EXPECT_TRUE(run.Finished);
    const media::TFileSummary out = media::ReadBack(output);
    const media::TStreamSummary* video = out.First(AVMEDIA_TYPE_VIDEO);
    const media::TStreamSummary* audio = out.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video);
    ASSERT_TRUE(audio);
    // The first input's last picture stays until the second starts, after
    // its sound, which runs on a fraction of a picture.
    EXPECT_NEAR(video->Packets, 2 * sourceVideo.Packets, 1);
    EXPECT_NEAR(double(video->Duration()), 2.0 * double(sourceVideo.Duration()), VideoFrame(sourceVideo));
    EXPECT_NEAR(double(audio->Duration()), 2.0 * double(sourceAudio.Duration()), VideoFrame(sourceVideo));
    EXPECT_TRUE(video->DtsRising);
    EXPECT_TRUE(audio->DtsRising);
    EXPECT_LE(video->LargestGap, 0);
    EXPECT_LE(audio->LargestGap, 0);
    // One set of counters: the pictures of the second input continue the
    // first's at the output's constant rate.
    EXPECT_EQ(StepsInMicroseconds(*video), std::set<int64_t>{40000});
}

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------

TEST_P(TranscodeTest, LimitsEndOrStartTheOutput)
{
    media::TMediaRecipe recipe = TwoSeconds();
    recipe.Duration = 3000000;
    const std::string input = Dir.Media("in.mov", recipe);
    const media::TFileSummary source = media::ReadBack(input);
    const media::TStreamSummary& sourceVideo = *source.First(AVMEDIA_TYPE_VIDEO);
    const double frame = VideoFrame(sourceVideo);
    const TOptionList codecs = {{"vcodec", "mpeg4"}, {"acodec", "aac"}};
    const auto limited = [&](const std::string& AFile, const std::string& AName, const std::string& AValue) {
        ConvertFully(input, Dir.File(AFile), Joined(codecs, {{AName, AValue}}));
        return media::ReadBack(Dir.File(AFile));
    };
    // The encoder's priming and its padded last frame come on top.
    const auto audioLength = [&](const media::TFileSummary& AOut) {
        const media::TStreamSummary& audio = *AOut.First(AVMEDIA_TYPE_AUDIO);
        return std::pair{double(audio.Duration()), 2 * AudioFrame(audio, 1024) + frame};
    };
    {
        SCOPED_TRACE("t");
        const media::TFileSummary out = limited("t.mp4", "t", "2");
        EXPECT_NEAR(double(out.First(AVMEDIA_TYPE_VIDEO)->Duration()), 2e6, frame);
        const auto [length, slack] = audioLength(out);
        EXPECT_NEAR(length, 2e6, slack);
    }
    {
        SCOPED_TRACE("vframes");
        EXPECT_EQ(limited("vframes.mp4", "vframes", "10").First(AVMEDIA_TYPE_VIDEO)->Packets, 10);
    }
    {
        SCOPED_TRACE("fs");
        const std::string whole = Dir.File("whole.avi");
        ASSERT_EQ(Convert({input}, whole, codecs).Failure, "");
        const int64_t limit = int64_t(std::filesystem::file_size(whole) / 2);
        const int pictures = limited("fs.avi", "fs", std::to_string(limit)).First(AVMEDIA_TYPE_VIDEO)->Packets;
        const auto size = int64_t(std::filesystem::file_size(Dir.File("fs.avi")));
        EXPECT_GE(size, limit);
        // The writer's buffer and the index written at the end.
        EXPECT_LT(size, limit + 64 * 1024);
        EXPECT_GT(pictures, 0);
        EXPECT_LT(pictures, sourceVideo.Packets * 3 / 4);
    }
    {
        SCOPED_TRACE("ss");
        const media::TFileSummary out = limited("ss.mp4", "ss", "1");
        const media::TStreamSummary* video = out.First(AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(video->Packets, sourceVideo.Packets - 25);
        EXPECT_NEAR(double(video->FirstPts), 0.0, frame);
        const auto [length, slack] = audioLength(out);
        EXPECT_NEAR(length, 2e6, slack);
    }
}

// ---------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------

struct TProgressEvent {
    int File, Frame, Fps;
    float Quality, BitRate;
    int64_t Size, Duration, Total;
};

// With a video stream the first report waits for its first picture, even
// when the audio comes first; the last one describes the finished output.
TEST_P(TranscodeTest, ProgressEventsStartWithTheFirstPictureAndEndWithTheOutput)
{
    media::TMediaRecipe recipe = TwoSeconds();
    recipe.Video[0].Start = 500000;
    const std::string input = Dir.Media("late-video.mov", recipe);
    const std::string output = Dir.File("out.mp4");
    std::vector<TProgressEvent> events;
    int64_t total = 0;
    const TOutcome run = Convert({input}, output, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, [&](TFFmpeg& job) {
        job.ReportInterval = 0;
        total = job.TotalOutputDuration();
        job.OnProgress = [&](TCustomFFmpeg*, int file, int frame, int fps, float q, float rate, int64_t size,
                             int64_t duration, int64_t all) {
            ExpectRunThread();
            events.push_back({file, frame, fps, q, rate, size, duration, all});
        };
    });
    ASSERT_EQ(run.Failure, "");
    ASSERT_GE(events.size(), 2u);
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(events[i].Frame, 1);
        EXPECT_EQ(events[i].Total, total);
        if (i > 0) {
            EXPECT_GE(events[i].Frame, events[i - 1].Frame);
            EXPECT_GE(events[i].Size, events[i - 1].Size);
        }
    }
    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].File, 0);
    const media::TFileSummary out = media::ReadBack(output);
    const TProgressEvent& last = events.back();
    EXPECT_EQ(last.File, -1);
    EXPECT_EQ(last.Frame, out.First(AVMEDIA_TYPE_VIDEO)->Packets);
    EXPECT_EQ(last.Size, int64_t(std::filesystem::file_size(output)));
    // The container rounds the last audio packet to its own clock.
    EXPECT_NEAR(double(last.Duration),
                double(std::min(out.First(AVMEDIA_TYPE_VIDEO)->End, out.First(AVMEDIA_TYPE_AUDIO)->End)), 1000.0);
    EXPECT_GT(total, 0);
}

// The last progress line and the statistics line of a run with a fixed
// quantiser, built from the finished output; only the speed varies.
TEST_P(TranscodeTest, ProgressAndStatisticsLinesHaveTheirExactText)
{
    const std::string input = Dir.Media("in.mov", TwoSeconds());
    const std::string output = Dir.File("out.mp4");
    const TOutcome run = Convert({input}, output, {{"vcodec", "mpeg4"}, {"qscale", "4"}, {"acodec", "aac"}});
    ASSERT_EQ(run.Failure, "");
    const media::TFileSummary out = media::ReadBack(output);
    const media::TStreamSummary& video = *out.First(AVMEDIA_TYPE_VIDEO);
    const media::TStreamSummary& audio = *out.First(AVMEDIA_TYPE_AUDIO);
    const auto size = double(std::filesystem::file_size(output));

    const std::string line = LastProgressLine(Log);
    std::smatch fps;
    ASSERT_TRUE(std::regex_search(line, fps, std::regex("^frame=[ 0-9]{5} fps=([ 0-9]{3}) ")));
    const int64_t time = std::min(video.End, audio.End);
    const int64_t hundredths = time / 10000;
    const std::string expected =
        Format("frame=%5d fps=%3d q=%3.1f Lsize=%8.0fkB time=%02d:%02d:%02d.%02d bitrate=%6.1fkbits/s", video.Packets,
               std::stoi(fps[1].str()), 4.0, size / 1024, int(hundredths / 360000), int(hundredths / 6000 % 60),
               int(hundredths / 100 % 60), int(hundredths % 100), size * 8 / (double(time) / 1000.0));
    EXPECT_EQ(line, expected);

    const double payload = double(video.Bytes + audio.Bytes + video.ExtradataSize + audio.ExtradataSize);
    const std::string statistics =
        Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n", video.Bytes / 1024.0,
               audio.Bytes / 1024.0, (video.ExtradataSize + audio.ExtradataSize) / 1024.0,
               100.0 * (size - payload) / payload);
    EXPECT_TRUE(Log.Logged(statistics)) << statistics;
}

// ---------------------------------------------------------------------------
// Sync
// ---------------------------------------------------------------------------

// Audio that starts half a second late (and ends as late): with audio sync
// the gap becomes silence at the start of the output (also where the
// resampler absorbs small drifts); without, the output's audio starts late.
TEST_P(TranscodeTest, AudioSyncFillsALateStartWithSilence)
{
    media::TMediaRecipe recipe = TwoSeconds();
    recipe.Audio[0].Start = 500000;
    const std::string input = Dir.Media("late-audio.mov", recipe);
    const media::TStreamSummary source = StreamOf(input, AVMEDIA_TYPE_AUDIO).value();
    for (const int method : {0, 1, 100}) {
        SCOPED_TRACE(method);
        const bool sync = method > 0;
        const std::string output = Dir.File("async.mp4");
        const TOutcome run =
            Convert({input}, output, {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"async", std::to_string(method)}});
        ASSERT_EQ(run.Failure, "");
        const media::TFileSummary out = media::ReadBack(output);
        const media::TStreamSummary& audio = *out.First(AVMEDIA_TYPE_AUDIO);
        // The encoder's priming comes before the first sample, its padded
        // last frame after the last.
        const double frame = AudioFrame(audio, 1024) + 1000;
        const std::vector<double> levels = media::AudioLevels(output, 100000);
        EXPECT_NEAR(double(audio.End), double(source.End), 2 * frame);
        if (sync) {
            EXPECT_NEAR(double(audio.FirstPts), 0.0, frame);
            EXPECT_LT(MeanLevel(levels, 0, 4), 0.01);
        } else {
            EXPECT_NEAR(double(audio.FirstPts), double(source.FirstPts), frame);
            EXPECT_GT(MeanLevel(levels, 1, 4), 0.9 * ToneLevel);
        }
        EXPECT_NEAR(MeanLevel(levels, 7, 12), ToneLevel, 0.1 * ToneLevel);
        EXPECT_TRUE(audio.DtsRising);
        EXPECT_LE(audio.LargestGap, 0);
        EXPECT_EQ(Log.IndexStarting("Can not compensate"), -1);
    }
}

// Pictures at irregular times: constant-rate sync duplicates and drops
// them into a steady rate and counts both in the progress line; variable
// sync keeps them as they are.
TEST_P(TranscodeTest, VideoSyncMakesAConstantRateOrPassesPicturesThrough)
{
    media::TMediaRecipe recipe = TwoSeconds();
    recipe.Video[0].Variable = true;
    const std::string input = Dir.Media("vfr.mov", recipe);
    const media::TFileSummary source = media::ReadBack(input);
    const media::TStreamSummary& sourceVideo = *source.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_GT(StepsInMicroseconds(sourceVideo).size(), 2u);
    {
        SCOPED_TRACE("vsync 1");
        const std::string output = Dir.File("cfr.mp4");
        ASSERT_EQ(Convert({input}, output, {{"vcodec", "mpeg4"}, {"r", "25"}, {"vsync", "1"}}).Failure, "");
        const media::TStreamSummary video = StreamOf(output, AVMEDIA_TYPE_VIDEO).value();
        EXPECT_EQ(StepsInMicroseconds(video), std::set<int64_t>{40000});
        const std::string line = LastProgressLine(Log);
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(line, counts, std::regex("kbits/s dup=([0-9]+) drop=([0-9]+)$"))) << line;
        const int dup = std::stoi(counts[1].str());
        const int drop = std::stoi(counts[2].str());
        EXPECT_GT(dup, 0);
        EXPECT_GT(drop, 0);
        EXPECT_EQ(video.Packets, sourceVideo.Packets + dup - drop);
    }
    Log.Clear();
    {
        SCOPED_TRACE("vsync 2");
        const std::string output = Dir.File("vfr.mp4");
        ASSERT_EQ(Convert({input}, output, {{"vcodec", "mpeg4"}, {"vsync", "2"}}).Failure, "");
        const media::TStreamSummary video = StreamOf(output, AVMEDIA_TYPE_VIDEO).value();
        EXPECT_EQ(video.Packets, sourceVideo.Packets);
        EXPECT_EQ(StepsInMicroseconds(video), StepsInMicroseconds(sourceVideo));
        for (const auto& [level, text] : Log.Lines())
            EXPECT_EQ(text.find(" dup="), std::string::npos) << text;
    }
}

// ---------------------------------------------------------------------------
// Audio conversions
// ---------------------------------------------------------------------------

// Rates, channel layouts and sample formats change on the way; encoders
// with a fixed frame size get whole frames, PCM gets each decoded chunk.
TEST_P(TranscodeTest, AudioIsConvertedIntoWhatTheEncoderTakes)
{
    const struct {
        std::string Name;
        int SourceChannels;
        std::string File;
        TOptionList Options;
        std::string Codec;
        int SampleRate, Channels;
        int Step; // samples between packets; 0: not checked
        double Level; // of the first output channel, for the source's tone
    } cases[] = {
        {"44.1 to 48 kHz", 2, "48k.m4a", {{"acodec", "aac"}, {"ar", "48000"}}, "aac", 48000, 2, 1024, ToneLevel},
        // The resampler's standard mix: the centre at -3 dB on either side...
        {"mono to stereo", 1, "stereo.m4a", {{"acodec", "aac"}, {"ac", "2"}}, "aac", 44100, 2, 1024,
         ToneLevel * 0.7071},
        // ... and the left channels with the centre at -3 dB: louder than
        // full scale for a tone on every channel (a float encoder keeps it).
        {"5.1 to stereo", 6, "downmix.m4a", {{"acodec", "aac"}, {"ac", "2"}}, "aac", 44100, 2, 1024,
         ToneLevel * (1 + 2 * 0.7071)},
        {"planar float out", 2, "vorbis.ogg", {{"acodec", "libvorbis"}}, "vorbis", 44100, 2, 0, ToneLevel},
        {"packed float out", 2, "float.nut", {{"acodec", "pcm_f32le"}}, "pcm_f32le", 44100, 2, 1024, ToneLevel},
        {"fixed frames of 1152", 2, "mp2.nut", {{"acodec", "mp2"}}, "mp2", 44100, 2, 1152, ToneLevel},
        // The decoder's chunks are the source's AAC frames.
        {"whole chunks", 2, "pcm.nut", {{"acodec", "pcm_s16le"}}, "pcm_s16le", 44100, 2, 1024, ToneLevel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        media::TMediaRecipe recipe = media::M4aRecipe();
        recipe.Duration = 2000000;
        recipe.Audio[0].Channels = c.SourceChannels;
        const std::string input = Dir.Media(std::to_string(c.SourceChannels) + "ch.m4a", recipe);
        const media::TStreamSummary source = StreamOf(input, AVMEDIA_TYPE_AUDIO).value();
        const std::string output = Dir.File(c.File);
        ConvertFully(input, output, c.Options);
        const std::optional<media::TStreamSummary> audio = StreamOf(output, AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->Codec, c.Codec);
        EXPECT_EQ(audio->SampleRate, c.SampleRate);
        EXPECT_EQ(audio->Channels, c.Channels);
        EXPECT_NEAR(double(audio->Duration()), double(source.Duration()), 2 * AudioFrame(*audio, 2048));
        if (c.Step) {
            // Every packet but the last (which may be short) is one frame.
            std::set<int64_t> steps = audio->Steps;
            EXPECT_EQ(*steps.begin(), ff::av_rescale_q(c.Step, AVRational{1, c.SampleRate}, audio->TimeBase));
            EXPECT_EQ(*steps.rbegin(), *steps.begin());
        }
        const std::vector<double> levels = media::AudioLevels(output, 100000);
        EXPECT_NEAR(MeanLevel(levels, 5, 15), c.Level, 0.1 * c.Level);
    }
}

// The volume scales every sample format: planar float from the decoder,
// doubled at 512 and clipped at full scale beyond.
TEST_P(TranscodeTest, VolumeScalesAndClips)
{
    media::TMediaRecipe recipe = media::M4aRecipe();
    recipe.Duration = 1000000;
    const std::string input = Dir.Media("in.m4a", recipe);
    const struct {
        int Volume;
        double Low, High;
    } cases[] = {
        {512, 1.9 * ToneLevel, 2.1 * ToneLevel},
        // A sine at twice full scale, clipped, stays below full scale.
        {1024, 0.85, 0.99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Volume);
        const std::string output = Dir.File("vol.wav");
        ASSERT_EQ(Convert({input}, output, {{"acodec", "pcm_s16le"}, {"vol", std::to_string(c.Volume)}}).Failure, "");
        const double level = MeanLevel(media::AudioLevels(output, 100000), 2, 8);
        EXPECT_GT(level, c.Low);
        EXPECT_LT(level, c.High);
    }
}

// ---------------------------------------------------------------------------
// Video
// ---------------------------------------------------------------------------

// Deinterlacing comes before the input hooks: they see whole pictures.
TEST_P(TranscodeTest, InputHooksSeeDeinterlacedPictures)
{
    media::TMediaRecipe recipe = TwoSeconds();
    recipe.Video[0].Combed = true;
    recipe.Video[0].BitRate = 2000000;
    const std::string input = Dir.Media("fields.mov", recipe);
    const auto combing = [](const TAVPicture& APicture, int AWidth, int AHeight) {
        // Mean difference between neighbouring lines, over the luma plane.
        double sum = 0;
        for (int y = 1; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x)
                sum += std::abs(APicture.data[0][y * APicture.linesize[0] + x] -
                                APicture.data[0][(y - 1) * APicture.linesize[0] + x]);
        return sum / (double(AWidth) * (AHeight - 1));
    };
    for (const bool deinterlace : {false, true}) {
        SCOPED_TRACE(deinterlace ? "deinterlaced" : "as decoded");
        std::vector<double> seen;
        TOptionList options{{"vcodec", "mpeg4"}, {"an", "1"}};
        if (deinterlace)
            options.push_back({"deinterlace", "1"});
        const TOutcome run = Convert({input}, Dir.File("out.mp4"), options, [&](TFFmpeg& AJob) {
            AJob.OnInputFrameHook = [&](TCustomFFmpeg*, TAVPicture& APicture, AVPixelFormat, int, int AWidth,
                                        int AHeight, int64_t) { seen.push_back(combing(APicture, AWidth, AHeight)); };
        });
        ASSERT_EQ(run.Failure, "");
        ASSERT_EQ(seen.size(), 50u);
        for (const double level : seen)
            EXPECT_EQ(level < 40, deinterlace) << level;
    }
}

// The statistics file has a line per encoded picture, counted as the
// encoder gives them (B-pictures come out late), with the totals so far.
TEST_P(TranscodeTest, VideoStatisticsHaveALinePerEncodedPicture)
{
    const std::string input = Dir.Media("in.mov", TwoSeconds());
    const std::string output = Dir.File("out.mp4");
    const std::string stats = Dir.File("vstats.log");
    ConvertFully(input, output, {{"vcodec", "mpeg4"}, {"bf", "2"}, {"an", "1"}, {"vstats_file", stats}});
    const media::TStreamSummary video = StreamOf(output, AVMEDIA_TYPE_VIDEO).value();
    const std::regex line(R"(frame= +(\d+) q= .* f_size= +(\d+) s_size= +(\d+)kB time= ([0-9.]+) .*type= [IPB])");
    std::istringstream text(media::FileBytes(stats));
    int lines = 0;
    int64_t bytes = 0;
    double lastTime = 0;
    for (std::string l; std::getline(text, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        EXPECT_EQ(std::stoi(m[1]), ++lines);
        bytes += std::stoll(m[2]);
        EXPECT_NEAR(std::stod(m[3]), double(bytes) / 1024, 0.5) << l;
        EXPECT_GT(std::stod(m[4]), 0.0);
        lastTime = std::max(lastTime, std::stod(m[4]));
    }
    EXPECT_EQ(lines, video.Packets);
    EXPECT_EQ(bytes, video.Bytes);
    EXPECT_NEAR(lastTime, 2.0, 0.041);
}

TEST_P(TranscodeTest, PicturesAreScaledAndConvertedForTheEncoder)
{
    const struct {
        std::string Name;
        media::TMediaRecipe Recipe;
        std::string Input;
        TOptionList Options;
        int Width, Height;
    } cases[] = {
        {"scaled", TwoSeconds(), "in.mov", {{"s", "88x72"}}, 88, 72},
        {"odd size", TwoSeconds(), "in.mov", {{"s", "87x71"}}, 87, 71},
        {"4:4:4 source",
         [] {
             media::TMediaRecipe r = TwoSeconds();
             r.Format = "matroska";
             r.Video[0].Codec = "ffv1";
             r.Video[0].PixFmt = AV_PIX_FMT_YUV444P;
             return r;
         }(),
         "444.mkv", {}, 176, 144},
        {"size change",
         [] {
             media::TMediaRecipe r = TwoSeconds();
             r.Format = "avi";
             r.Video[0].ChangeWidth = 88;
             r.Video[0].ChangeHeight = 72;
             return r;
         }(),
         "change.avi", {}, 176, 144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string input = Dir.Media(c.Input, c.Recipe);
        const media::TStreamSummary source = StreamOf(input, AVMEDIA_TYPE_VIDEO).value();
        const std::string output = Dir.File("out.mp4");
        ConvertFully(input, output, Joined({{"vcodec", "mpeg4"}, {"an", "1"}}, c.Options));
        const std::optional<media::TStreamSummary> video = StreamOf(output, AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->Width, c.Width);
        EXPECT_EQ(video->Height, c.Height);
        EXPECT_EQ(video->Format, AV_PIX_FMT_YUV420P);
        // The AVI source's decoded times leave out one tick after its first
        // picture, which that picture fills.
        EXPECT_NEAR(video->Packets, source.Packets, c.Input == "change.avi" ? 1 : 0);
    }
    EXPECT_TRUE(Log.Logged("Input stream #0.0 frame changed from size:176x144 fmt:yuv420p to size:88x72 fmt:yuv420p",
                           TLogLevel::llInfo));
}

// The stream's scaler flags reach the scaler: another method gives other
// pictures, the same one the same.
TEST_P(TranscodeTest, ScalingUsesTheStreamsScalerFlags)
{
    const std::string input = Dir.Media("in.mov", TwoSeconds());
    const auto scaled = [&](const std::string& AFlags) {
        const std::string output = Dir.File("scaled.avi");
        const TOutcome run =
            Convert({input}, output, {{"vcodec", "mpeg4"}, {"an", "1"}, {"sws_flags", AFlags}, {"s", "88x72"}});
        EXPECT_EQ(run.Failure, "");
        return media::ReadBack(output).First(AVMEDIA_TYPE_VIDEO)->Hash;
    };
    const uint64_t neighbor = scaled("neighbor");
    EXPECT_NE(neighbor, scaled("bicubic"));
    EXPECT_EQ(neighbor, scaled("neighbor"));
}

// ---------------------------------------------------------------------------
// Hooks and preview
// ---------------------------------------------------------------------------

// The audio hook gets interleaved samples and what it leaves is encoded.
TEST_P(TranscodeTest, AudioHookGetsPackedSamplesAndItsChangesAreKept)
{
    media::TMediaRecipe recipe = media::M4aRecipe();
    recipe.Duration = 1000000;
    const std::string input = Dir.Media("in.m4a", recipe);
    const std::string output = Dir.File("out.wav");
    int calls = 0;
    int64_t samples = 0;
    bool packed = true;
    const TOutcome run = Convert({input}, output, {{"acodec", "pcm_s16le"}}, [&](TFFmpeg& job) {
        job.OnAudioHook = [&](TCustomFFmpeg*, int64_t, uint8_t* data, int size, int rate, int channels,
                              AVSampleFormat format) {
            ExpectRunThread();
            ++calls;
            packed = packed && !ff::av_sample_fmt_is_planar(format) && rate == 44100 && channels == 2;
            const int bytes = ff::av_get_bytes_per_sample(format);
            samples += size / (bytes * channels);
            std::fill(data, data + size, uint8_t{0});
        };
    });
    ASSERT_EQ(run.Failure, "");
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(packed);
    EXPECT_NEAR(double(samples), 44100.0, 2048);
    const std::vector<double> levels = media::AudioLevels(output, 100000);
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(*std::max_element(levels.begin(), levels.end()), 0.0);
    // The hook's samples go on in the decoder's own layout.
    EXPECT_EQ(Log.IndexStarting("Input stream #0.0 frame changed"), -1);
}

// Hooks of both sides see every picture; one that asks to stop is not
// called again; the preview comes at most once per interval.
TEST_P(TranscodeTest, VideoHooksSeeEveryPicture)
{
    const std::string input = Dir.Media("in.mov", TwoSeconds());
    const int frames = media::ReadBack(input).First(AVMEDIA_TYPE_VIDEO)->Packets;
    int inputVideo = 0, outputVideo = 0, inputFrame = 0, outputFrame = 0, stopping = 0;
    std::vector<int> numbers;
    TOutcome run = Convert({input}, Dir.File("hooks.mp4"), {{"vcodec", "mpeg4"}, {"an", "1"}}, [&](TFFmpeg& job) {
        job.OnInputVideoHook = [&](TCustomFFmpeg*, TBitmap&, int, int64_t, bool&, bool&) {
            ExpectRunThread();
            ++inputVideo;
        };
        job.OnOutputVideoHook = [&](TCustomFFmpeg*, TBitmap&, int number, int64_t, bool&, bool&) {
            ExpectRunThread();
            ++outputVideo;
            numbers.push_back(number);
        };
        job.OnInputFrameHook = [&](TCustomFFmpeg*, TAVPicture&, AVPixelFormat, int, int, int, int64_t) {
            ExpectRunThread();
            ++inputFrame;
        };
        job.OnOutputFrameHook = [&](TCustomFFmpeg*, TAVPicture&, AVPixelFormat, int, int, int, int64_t) {
            ExpectRunThread();
            ++outputFrame;
        };
    });
    ASSERT_EQ(run.Failure, "");
    EXPECT_EQ(inputVideo, frames);
    EXPECT_EQ(outputVideo, frames);
    EXPECT_EQ(inputFrame, frames);
    EXPECT_EQ(outputFrame, frames);
    ASSERT_EQ(numbers.size(), size_t(frames));
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), frames);

    run = Convert({input}, Dir.File("stop.mp4"), {{"vcodec", "mpeg4"}, {"an", "1"}}, [&](TFFmpeg& job) {
        job.OnOutputVideoHook = [&](TCustomFFmpeg*, TBitmap&, int, int64_t, bool&, bool& stop) {
            ++stopping;
            stop = true;
        };
    });
    ASSERT_EQ(run.Failure, "");
    EXPECT_EQ(stopping, 1);

    for (const int64_t interval : {int64_t(0), int64_t(3600) * 1000000}) {
        SCOPED_TRACE(interval);
        int previews = 0;
        run = Convert({input}, Dir.File("preview.mp4"), {{"vcodec", "mpeg4"}, {"an", "1"}}, [&](TFFmpeg& job) {
            job.PreviewInterval = interval;
            job.SetPostHooks(TPostHooks{TPostHook::phBitmap});
            job.OnPreviewBitmap = [&](TCustomFFmpeg*, TBitmap& bitmap, int, int64_t) {
                ++previews;
                EXPECT_EQ(bitmap.Width(), 176);
            };
        });
        ASSERT_EQ(run.Failure, "");
        EXPECT_EQ(previews, interval == 0 ? frames : 1);
    }
}

// ---------------------------------------------------------------------------
// Subtitles, passes, damaged input
// ---------------------------------------------------------------------------

TEST_P(TranscodeTest, TimedTextIsEncodedAsTimedText)
{
    media::TMediaRecipe recipe = TwoSeconds();
    recipe.Subtitles.push_back({});
    const std::string input = Dir.Media("subs.mov", recipe);
    const std::string output = Dir.File("subs.mp4");
    const TOutcome run = Convert({input}, output, {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"scodec", "mov_text"}});
    ASSERT_EQ(run.Failure, "");
    const std::optional<media::TStreamSummary> subtitles = StreamOf(output, AVMEDIA_TYPE_SUBTITLE);
    ASSERT_TRUE(subtitles);
    EXPECT_EQ(subtitles->Codec, "mov_text");
    EXPECT_EQ(subtitles->Packets, media::ReadBack(input).First(AVMEDIA_TYPE_SUBTITLE)->Packets);
}

// The first pass writes the statistics the second one reads.
TEST_P(TranscodeTest, TwoPassesShareTheirStatistics)
{
    const std::string input = Dir.Media("in.mov", TwoSeconds());
    const std::string prefix = Dir.File("stats");
    const std::string log = prefix + "-0.log";
    const auto pass = [&](const std::string& APass) {
        return Convert({input}, Dir.File("pass" + APass + ".avi"),
                       {{"vcodec", "mpeg4"}, {"b", "100000"}, {"an", "1"}, {"pass", APass}, {"passlogfile", prefix}});
    };
    TOutcome run = pass("1");
    ASSERT_EQ(run.Failure, "");
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_GT(std::filesystem::file_size(log), 0u);
    run = pass("2");
    ASSERT_EQ(run.Failure, "");
    EXPECT_TRUE(run.Finished);
    EXPECT_EQ(media::ReadBack(Dir.File("pass2.avi")).First(AVMEDIA_TYPE_VIDEO)->Packets, 50);
    std::filesystem::remove(log);
    EXPECT_NE(pass("2").Failure.find("Error reading log file"), std::string::npos);
}

// A packet the decoder refuses is reported and dropped; the run goes on,
// unless errors are to end it.
TEST_P(TranscodeTest, ADamagedPacketIsSkippedOrEndsTheRun)
{
    media::TMediaRecipe recipe = TwoSeconds();
    recipe.Audio[0].CorruptPacket = true;
    const std::string input = Dir.Media("damaged.mov", recipe);
    const std::string message = "Error while decoding stream #0.1 (Audio)";
    TOutcome run = Convert({input}, Dir.File("out.mp4"), {{"vcodec", "mpeg4"}, {"acodec", "aac"}});
    EXPECT_EQ(run.Failure, "");
    EXPECT_TRUE(run.Finished);
    EXPECT_TRUE(Log.Logged(message));
    const media::TFileSummary out = media::ReadBack(Dir.File("out.mp4"));
    EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->Packets, 50);

    run = Convert({input}, Dir.File("strict.mp4"), {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"xerror", "1"}});
    EXPECT_EQ(run.Failure, message);
    EXPECT_FALSE(run.Finished);
}

// A failure names the library's error and the file it is about, whether the
// file would not open or the run failed on it (also on the writer's thread).
TEST_P(TranscodeTest, FailuresCarryTheirCodeAndTheFileTheyAreAbout)
{
    const std::string good = Dir.Media("good.mov", TwoSeconds());
    const std::string text = Dir.File("text.mov");
    media::WriteTextFile(text, "not a movie at all, just some words\n");
    const struct {
        const char* Name;
        std::string Input;
        std::string Output;
        std::string Failure; // its start
        TFailureCause Cause;
    } cases[] = {
        {"text named .mov", text, Dir.File("a.mp4"), "input: ", {AVERROR_INVALIDDATA, TFileRole::frInput}},
        {"missing input", Dir.File("missing.mov"), Dir.File("b.mp4"), "input: ", {AVERROR(ENOENT), TFileRole::frInput}},
        {"output in a missing folder", good, Dir.File("none/c.mp4"), "output: ",
         {AVERROR(ENOENT), TFileRole::frOutput}},
        {"full device", good, "/dev/full", "", {AVERROR(ENOSPC), TFileRole::frOutput}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome run = Convert({c.Input}, c.Output, {{"f", "mp4"}, {"vcodec", "mpeg4"}, {"acodec", "aac"}});
        EXPECT_FALSE(run.Finished);
        EXPECT_EQ(run.Failure.rfind(c.Failure, 0), 0u) << run.Failure;
        EXPECT_EQ(run.Cause.Code, c.Cause.Code) << run.Failure;
        EXPECT_EQ(run.Cause.Role, c.Cause.Role) << run.Failure;
    }
    // A run that succeeds has no cause.
    const TOutcome run = Convert({good}, Dir.File("good.mp4"), {{"vcodec", "mpeg4"}, {"acodec", "aac"}});
    EXPECT_EQ(run.Failure, "");
    EXPECT_EQ(run.Cause.Code, 0);
    EXPECT_EQ(run.Cause.Role, TFileRole::frNone);
}

// ---------------------------------------------------------------------------
// Stop and threads
// ---------------------------------------------------------------------------

// A run stopped on its worker thread still drains and closes its output.
TEST_P(TranscodeTest, AStoppedRunLeavesAPlayableOutput)
{
    media::TMediaRecipe recipe = TwoSeconds();
    recipe.Duration = 4000000;
    const std::string input = Dir.Media("long.mov", recipe);
    const std::string output = Dir.File("stopped.mp4");
    TFFmpeg job(4);
    ASSERT_TRUE(job.OpenInputFile(input));
    job.SetExtOption("vcodec", "mpeg4");
    job.SetExtOption("acodec", "aac");
    ASSERT_GE(job.OpenOutputFile(output, false), 0);
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool stopping = false;
    job.ReportInterval = 0;
    job.OnProgress = [&](TCustomFFmpeg*, int file, int frame, int, float, float, int64_t, int64_t, int64_t) {
        std::unique_lock<std::mutex> guard(lock);
        if (file < 0 || frame < 10)
            return;
        reached = true;
        changed.notify_all();
        // Holds the run until the stop is on its way.
        changed.wait(guard, [&] { return stopping; });
    };
    TConvertThread* thread = job.StartConvert(true);
    ASSERT_TRUE(thread);
    thread->Start();
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return reached; });
        stopping = true;
        changed.notify_all();
    }
    job.Stop(true);
    EXPECT_FALSE(job.Finished());
    EXPECT_EQ(job.FatalMessage(), "");
    const media::TFileSummary out = media::ReadBack(output);
    const media::TStreamSummary* video = out.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_GE(video->Packets, 10);
    EXPECT_LT(video->Packets, 100);
    EXPECT_TRUE(video->DtsRising);
}

int ThreadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// "threads" 1 keeps the codecs on the run's thread; 0 lets them use one
// thread per core.
TEST_P(TranscodeTest, CodecThreadsFollowTheThreadsOption)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core";
    const std::string input = Dir.Media("in.mov", TwoSeconds());
    const auto threadsDuringRun = [&](const std::string& AThreads) {
        int most = 0;
        const auto watch = [&](TFFmpeg& job) {
            job.ReportInterval = 0;
            job.OnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int64_t, int64_t) {
                most = std::max(most, ThreadCount());
            };
        };
        const TOptionList threads = {{"threads", AThreads}};
        const TOutcome run = Convert({input}, Dir.File("threads.mp4"),
                                     Joined(threads, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}), watch, false, threads);
        EXPECT_EQ(run.Failure, "");
        return most;
    };
    const int single = threadsDuringRun("1");
    EXPECT_GT(single, 0);
    EXPECT_GT(threadsDuringRun("0"), single);
}

// A phone's upright video is stored sideways with a display matrix: turned
// upright when re-encoded (no matrix left, so every player agrees), kept
// with its matrix when copied.
TEST_P(TranscodeTest, TurnedSourcesComeOutUpright)
{
    const struct {
        int Rotation;
        std::string File;
        TOptionList Options;
        int Width, Height, OutputRotation;
    } cases[] = {
        {90, "turned.avi", {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}, 120, 160, 0},
        {90, "turned.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, 120, 160, 0},
        {270, "asked.mp4", {{"vcodec", "mpeg4"}, {"s", "96x128"}, {"acodec", "aac"}}, 96, 128, 0},
        {180, "upside.mp4", {{"vcodec", "libx264"}, {"acodec", "aac"}}, 160, 120, 0},
        {90, "copied.mp4", {{"vcodec", "copy"}, {"acodec", "copy"}}, 160, 120, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        media::TMediaRecipe recipe = media::MovRecipe(160, 120);
        recipe.Video[0].Rotation = c.Rotation;
        const std::string input = Dir.Media("turned" + std::to_string(c.Rotation) + ".mov", recipe);
        ASSERT_EQ(media::ReadBack(input).First(AVMEDIA_TYPE_VIDEO)->Rotation, c.Rotation);
        const std::string output = Dir.File(c.File);
        const TOutcome run = Convert({input}, output, c.Options);
        ASSERT_EQ(run.Failure, "");
        const media::TFileSummary out = media::ReadBack(output);
        const media::TStreamSummary* video = out.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->Width, c.Width);
        EXPECT_EQ(video->Height, c.Height);
        EXPECT_EQ(video->Rotation, c.OutputRotation);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TranscodeTest, ::testing::Values("1", "2"),
                         [](const ::testing::TestParamInfo<const char*>& AInfo) {
                             return std::string(AInfo.param) == "1" ? "OneThread" : "Stages";
                         });

} // namespace
