// Whole conversions: small generated sources through the job's main loop,
// the outputs read back packet by packet.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FFLog.h"
#include "FFmpeg.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"

namespace {

using TOptionList = std::vector<std::pair<std::string, std::string>>;

struct TOutcome {
    std::string Failure; // empty when the run succeeded
    bool Finished = false;
};

class TranscodeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg(); }

    // Converts the inputs into AOutput with the output options, in the
    // calling thread.
    TOutcome Convert(const std::vector<std::string>& AInputs, const std::string& AOutput, const TOptionList& AOptions,
                     const std::function<void(TFFmpeg&)>& ASetup = {}, bool AJoin = false)
    {
        TFFmpeg job(4);
        for (const std::string& input : AInputs)
            if (!job.OpenInputFile(input))
                return {"input: " + job.LastErrMsg(), false};
        for (const auto& [name, value] : AOptions)
            job.SetExtOption(name, value);
        if (job.OpenOutputFile(AOutput, AJoin) < 0)
            return {"output: " + job.LastErrMsg(), false};
        job.SetupJoinMode();
        if (ASetup)
            ASetup(job);
        job.StartConvert(false);
        return {job.FatalMessage(), job.Finished()};
    }

    media::TTempDir Dir;
    TLogCapture Log;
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
TEST_F(TranscodeTest, EveryKindOfOutputConvertsCompletely)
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

} // namespace
