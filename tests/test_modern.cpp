// Today's outputs through the job: HDR phone video made viewable in 8-bit
// outputs or kept HDR where the output can carry it, the colour description
// of every encoded picture stream, and streams kept whole without
// re-encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "FFmpeg.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"

namespace {

using TOptionList = std::vector<std::pair<std::string, std::string>>;

// The filters the reference program is given for the same tone mapping.
const char* const PeerToneMap = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                                "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

bool PeerAvailable()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

class ModernOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg(); }

    // AOptions before the output opens, AAdded after it (the extra streams).
    void Convert(const std::string& AInput, const std::string& AOutput, const TOptionList& AOptions,
                 const TOptionList& AAdded = {})
    {
        TFFmpeg job(1);
        ASSERT_TRUE(job.OpenInputFile(AInput)) << job.LastErrMsg();
        for (const auto& [name, value] : AOptions)
            job.SetExtOption(name, value);
        ASSERT_EQ(job.OpenOutputFile(AOutput, false), 1) << job.LastErrMsg();
        for (const auto& [name, value] : AAdded)
            job.SetExtOption(name, value);
        job.StartConvert(false);
        EXPECT_EQ(job.FatalMessage(), "");
        EXPECT_TRUE(job.Finished());
    }

    media::TTempDir Dir;
    TLogCapture Log;
};

struct TColours {
    AVColorPrimaries Primaries;
    AVColorTransferCharacteristic Transfer;
    AVColorSpace Matrix;
    AVColorRange Range;
};

void ExpectColours(const media::TStreamSummary& AStream, const TColours& AExpected)
{
    EXPECT_EQ(AStream.Primaries, AExpected.Primaries);
    EXPECT_EQ(AStream.Transfer, AExpected.Transfer);
    EXPECT_EQ(AStream.Matrix, AExpected.Matrix);
    EXPECT_EQ(AStream.Range, AExpected.Range);
}

constexpr TColours Bt709{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
constexpr TColours Hlg{AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG};

} // namespace

// An HLG clip into an 8-bit output is tone-mapped to BT.709 and as bright
// as the reference program's tone mapping makes it; into a 10-bit output it
// keeps its HDR description.
TEST_F(ModernOutputTest, HdrBecomesSdrInEightBitsAndStaysHdrInTenBits)
{
    const std::string input = Dir.Media("hlg.mp4", media::HlgRecipe());
    const double sourceLuma = media::MeanLuma(input);
    const TOptionList x264{{"vcodec", "libx264"}, {"preset", "ultrafast"}, {"crf", "18"}, {"acodec", "aac"}};
    const TOptionList x265{{"vcodec", "libx265"}, {"preset", "ultrafast"}, {"x265-params", "log-level=error"},
                           {"acodec", "aac"}};
    const struct {
        std::string File;
        TOptionList Options;
        AVPixelFormat PixFmt;
        TColours Colours;
        bool ToneMapped;
    } cases[] = {
        {"sdr.mp4", x264, AV_PIX_FMT_YUV420P, Bt709, true},
        {"hdr.mp4", x265, AV_PIX_FMT_YUV420P10LE, Hlg, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string output = Dir.File(c.File);
        TOptionList options = c.Options;
        options.emplace_back("pix_fmt", ff::av_get_pix_fmt_name(c.PixFmt));
        Convert(input, output, options);
        const media::TFileSummary out = media::ReadBack(output);
        const media::TStreamSummary* video = out.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->Format, c.PixFmt);
        ExpectColours(*video, c.Colours);
        // Tone mapping moves the picture's levels; a kept HDR picture keeps them.
        const double luma = media::MeanLuma(output);
        if (c.ToneMapped)
            EXPECT_GT(std::abs(luma - sourceLuma), 5.0);
        else
            EXPECT_NEAR(luma, sourceLuma, 1.5);
    }

    if (!PeerAvailable())
        GTEST_SKIP() << "no ffmpeg program to compare the tone mapping with";
    const std::string peer = Dir.File("peer.mp4");
    const std::string command = "ffmpeg -v error -y -i '" + input + "' -vf '" + PeerToneMap +
                                "' -c:v libx264 -preset ultrafast -crf 18 -an '" + peer + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_NEAR(media::MeanLuma(Dir.File("sdr.mp4")), media::MeanLuma(peer), 2.0);
}

// Encoded pictures say what they hold: the source's description, filled in
// as players take unsaid pictures, with the range of the output's format.
TEST_F(ModernOutputTest, EncodedPicturesCarryTheirColourDescription)
{
    media::TMediaRecipe pal = media::MovRecipe(720, 576);
    pal.Duration = 200000;
    media::TMediaRecipe hd = media::MovRecipe(1280, 720);
    hd.Duration = 200000;
    media::TMediaRecipe tagged = media::MovRecipe(320, 240);
    tagged.Duration = 200000;
    tagged.Video[0].Primaries = AVCOL_PRI_BT709;
    tagged.Video[0].Transfer = AVCOL_TRC_BT709;
    tagged.Video[0].Matrix = AVCOL_SPC_BT709;
    tagged.Video[0].Range = AVCOL_RANGE_MPEG;
    const TOptionList x264{{"vcodec", "libx264"}, {"preset", "ultrafast"}, {"an", "1"}};
    const struct {
        std::string Name;
        media::TMediaRecipe Recipe;
        TOptionList Options;
        TColours Colours;
    } cases[] = {
        {"unsaid 625 lines", pal, x264,
         {AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG}},
        {"unsaid HD", hd, x264, Bt709},
        {"said small", tagged, {{"vcodec", "mpeg4"}, {"an", "1"}}, Bt709},
        {"full-range output", tagged, {{"vcodec", "libx264"}, {"preset", "ultrafast"}, {"pix_fmt", "yuvj420p"}, {"an", "1"}},
         {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string input = Dir.Media(c.Name + ".mov", c.Recipe);
        // MP4 stores the range beside the description.
        const std::string output = Dir.File(c.Name + ".mp4");
        Convert(input, output, c.Options);
        const media::TFileSummary out = media::ReadBack(output);
        ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
        ExpectColours(*out.First(AVMEDIA_TYPE_VIDEO), c.Colours);
    }
}

// A phone clip copied into MP4 and MOV keeps its picture packets as they
// are, both sound tracks, its text subtitles, chapters, title and turn.
TEST_F(ModernOutputTest, KeptStreamsAreAllThereAndThePicturesUntouched)
{
    media::TMediaRecipe recipe = media::MovRecipe(320, 240);
    recipe.Duration = 2000000;
    recipe.Video[0].Rotation = 90;
    recipe.Audio[0].Language = "eng";
    media::TAudioTrack second;
    second.Language = "deu";
    second.Channels = 1;
    recipe.Audio.push_back(second);
    recipe.Subtitles.push_back({"eng"});
    recipe.Chapters = {{0, 1000000, "Arrival"}, {1000000, 2000000, "Beach"}};
    recipe.Tags = {{"title", "Holiday"}};
    const std::string input = Dir.Media("phone.mov", recipe);
    const media::TFileSummary source = media::ReadBack(input);
    ASSERT_EQ(source.Count(AVMEDIA_TYPE_AUDIO), 2);

    const TOptionList copy{{"vcodec", "copy"}, {"acodec", "copy"}, {"scodec", "copy"}, {"movflags", "+faststart"}};
    const TOptionList secondTrack{{"acodec", "copy"}, {"newaudio", ""}};
    for (const std::string file : {"kept.mp4", "kept.mov"}) {
        SCOPED_TRACE(file);
        const std::string output = Dir.File(file);
        Convert(input, output, copy, secondTrack);
        media::TFileSummary out = media::ReadBack(output);
        // Streams in the order of their kinds, each kind's in the source's order.
        const auto byKind = [](const media::TFileSummary& AFile) {
            std::vector<media::TStreamSummary> streams = AFile.Streams;
            std::stable_sort(streams.begin(), streams.end(),
                             [](const auto& A, const auto& B) { return A.Kind < B.Kind; });
            return streams;
        };
        const std::vector<media::TStreamSummary> kept = byKind(out), original = byKind(source);
        ASSERT_EQ(kept.size(), original.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(kept[i].Kind, original[i].Kind);
            EXPECT_EQ(kept[i].Codec, original[i].Codec);
            if (!original[i].Language.empty()) {
                EXPECT_EQ(kept[i].Language, original[i].Language);
            }
            if (original[i].Kind == AVMEDIA_TYPE_SUBTITLE) {
                // The muxer may add empty cues where the text pauses; the
                // text is the bytes after each cue's two length bytes.
                EXPECT_EQ(kept[i].Bytes - 2 * kept[i].Packets, original[i].Bytes - 2 * original[i].Packets);
            } else {
                EXPECT_EQ(kept[i].Packets, original[i].Packets);
                EXPECT_EQ(kept[i].Hash, original[i].Hash);
            }
        }
        EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->Rotation, 90);
        EXPECT_EQ(out.Chapters, source.Chapters);
        EXPECT_EQ(out.Tags["title"], "Holiday");
    }
}

// ProRes with PCM sound: MP4 holds neither, so both are converted; MOV
// holds and keeps both.
TEST_F(ModernOutputTest, WhatTheContainerCannotHoldIsConverted)
{
    media::TMediaRecipe recipe = media::MovRecipe(320, 240);
    recipe.Video[0].Codec = "prores_ks";
    recipe.Video[0].PixFmt = AV_PIX_FMT_YUV422P10LE;
    recipe.Audio[0].Codec = "pcm_s16le";
    const std::string input = Dir.Media("prores.mov", recipe);
    const media::TFileSummary source = media::ReadBack(input);

    const struct {
        std::string Muxer;
        TOptionList Options;    // the picture and the sound copied where the muxer holds them
        std::string Video, Audio; // what they become
    } cases[] = {
        {"mp4", {{"vcodec", "libx264"}, {"preset", "ultrafast"}, {"pix_fmt", "yuv420p"}, {"acodec", "aac"}}, "h264", "aac"},
        {"mov", {{"vcodec", "copy"}, {"acodec", "copy"}}, "prores", "pcm_s16le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Muxer);
        const bool holds = c.Video == "prores";
        const std::string output = Dir.File("kept." + c.Muxer);
        Convert(input, output, c.Options);
        const media::TFileSummary out = media::ReadBack(output);
        const media::TStreamSummary* video = out.First(AVMEDIA_TYPE_VIDEO);
        const media::TStreamSummary* audio = out.First(AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(video->Codec, c.Video);
        EXPECT_EQ(audio->Codec, c.Audio);
        EXPECT_EQ(video->Hash == source.First(AVMEDIA_TYPE_VIDEO)->Hash, holds);
        EXPECT_EQ(audio->Hash == source.First(AVMEDIA_TYPE_AUDIO)->Hash, holds);
    }
}
