// The engine's own video filters "nativeeq", "nativehue" and "rotate": their
// pixel arithmetic, arguments and live values, their place between the
// library's graphs of a chain, and a whole conversion through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FFLog.h"
#include "FFLoad.h"
#include "FFOwners.h"
#include "FFmpeg.h"
#include "LiveFilters.h"
#include "LoaderHooks.h"
#include "VideoFilterChain.h"
#include "VideoStage.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/UnchangedFiles.h"

namespace {

constexpr uint8_t BackgroundLuma = 16;
constexpr uint8_t BackgroundChroma = 128;

struct TSize {
    int Width, Height;
};

TSize PlaneSize(const AVFrame& AFrame, int APlane)
{
    int hs = 0, vs = 0;
    if (APlane > 0)
        ff::av_pix_fmt_get_chroma_sub_sample(static_cast<AVPixelFormat>(AFrame.format), &hs, &vs);
    return {AV_CEIL_RSHIFT(AFrame.width, hs), AV_CEIL_RSHIFT(AFrame.height, vs)};
}

uint8_t& Sample(const AVFrame& AFrame, int APlane, int AX, int AY)
{
    return AFrame.data[APlane][AY * AFrame.linesize[APlane] + AX];
}

using TSampleFn = std::function<int(int APlane, int AX, int AY)>;

// A planar YUV picture whose samples are AValue(plane, x, y).
TFramePtr Picture(AVPixelFormat AFormat, int AWidth, int AHeight, const TSampleFn& AValue)
{
    TFramePtr f(ff::av_frame_alloc());
    f->format = AFormat;
    f->width = AWidth;
    f->height = AHeight;
    f->sample_aspect_ratio = {1, 1};
    EXPECT_EQ(ff::av_frame_get_buffer(f.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const TSize size = PlaneSize(*f, plane);
        for (int y = 0; y < size.Height; ++y)
            for (int x = 0; x < size.Width; ++x)
                Sample(*f, plane, x, y) = static_cast<uint8_t>(AValue(plane, x, y));
    }
    return f;
}

// The samples of one plane that AAccept refuses, as "x,y=value"; at most a
// few, so that a failure stays readable.
std::vector<std::string> Mismatches(const AVFrame& AFrame, int APlane,
                                    const std::function<bool(int AX, int AY, int AValue)>& AAccept)
{
    std::vector<std::string> bad;
    const TSize size = PlaneSize(AFrame, APlane);
    for (int y = 0; y < size.Height && bad.size() < 5; ++y)
        for (int x = 0; x < size.Width && bad.size() < 5; ++x)
            if (const int v = Sample(AFrame, APlane, x, y); !AAccept(x, y, v))
                bad.push_back(std::to_string(x) + "," + std::to_string(y) + "=" + std::to_string(v));
    return bad;
}

std::vector<std::string> NotEqual(const AVFrame& AFrame, int APlane, const std::function<int(int AX, int AY)>& AWant)
{
    return Mismatches(AFrame, APlane, [&](int x, int y, int v) { return v == AWant(x, y); });
}

int Clip(int AValue)
{
    return std::clamp(AValue, 0, 255);
}

TVideoChainSettings Keeping(AVPixelFormat AFormat, const std::string& ADescription)
{
    return {.Description = ADescription, .OutPixFmt = AFormat, .SwsFlags = SWS_POINT};
}

TVideoFormat FormatOf(const AVFrame& AFrame)
{
    return {AFrame.width, AFrame.height, static_cast<AVPixelFormat>(AFrame.format), AFrame.sample_aspect_ratio};
}

// AIn through a configured chain; null (with a failure recorded) when the
// chain gives nothing.
TFramePtr Filtered(TVideoFilterChain& AChain, const AVFrame& AIn)
{
    if (AChain.Push(&AIn) != 0) {
        ADD_FAILURE() << "push";
        return nullptr;
    }
    TFramePtr out(ff::av_frame_alloc());
    if (const int r = AChain.Pull(out.get()); r != 0) {
        ADD_FAILURE() << "pull " << r;
        return nullptr;
    }
    return out;
}

// AIn through a chain of ASettings built for it.
TFramePtr Filtered(const AVFrame& AIn, const TVideoChainSettings& ASettings)
{
    TVideoFilterChain chain;
    std::string reason;
    if (chain.Configure(FormatOf(AIn), ASettings, reason) != 0) {
        ADD_FAILURE() << ASettings.Description << ": " << reason;
        return nullptr;
    }
    return Filtered(chain, AIn);
}

class CustomFiltersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallLoaderHooks(); // the engine's "rotate" comes with the filter library
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        RegisterNativeEqFilter();
        RegisterNativeHueFilter();
    }
};

// ---- Equaliser arithmetic -------------------------------------------------------

struct TYuv {
    int Y, U, V;
};

// Every value of each component once: Y = 16y + x, U = 16x + y, V = 255 - Y.
TFramePtr AllValues()
{
    return Picture(AV_PIX_FMT_YUV444P, 16, 16, [](int plane, int x, int y) {
        const int luma = 16 * y + x;
        return plane == 0 ? luma : plane == 1 ? 16 * x + y : 255 - luma;
    });
}

TYuv AllValuesAt(int AX, int AY)
{
    return {16 * AY + AX, 16 * AX + AY, 255 - (16 * AY + AX)};
}

using TExpect = std::function<TYuv(TYuv)>;

// Every sample of AOut against what AExpect makes of the AllValues() sample.
void ExpectFromAllValues(const AVFrame& AOut, const TExpect& AExpect)
{
    for (int plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE(plane);
        EXPECT_EQ(NotEqual(AOut, plane,
                           [&](int x, int y) {
                               const TYuv want = AExpect(AllValuesAt(x, y));
                               return plane == 0 ? want.Y : plane == 1 ? want.U : want.V;
                           }),
                  std::vector<std::string>{});
    }
}

TEST_F(CustomFiltersTest, EqualisersChangeEverySampleAsSet)
{
    const TExpect same = [](TYuv p) { return p; };
    const struct {
        std::string Description;
        TExpect Expected;
        std::string ErrorLine; // logged while the chain is set up; empty: none
    } cases[] = {
        {"nativeeq=0:0", same, ""},
        {"nativeeq", same, ""},
        {"nativeeq=100:0", [](TYuv p) { return TYuv{255, p.U, p.V}; }, ""},
        {"nativeeq=1:0", [](TYuv p) { return TYuv{Clip(p.Y + 2), p.U, p.V}; }, ""},
        // No contrast at all: ((0 + 100) * 511) / 200 - 128.
        {"nativeeq=0:-100", [](TYuv p) { return TYuv{127, p.U, p.V}; }, ""},
        {"nativeeq=150:0", [](TYuv p) { return TYuv{255, p.U, p.V}; }, "Invalid brightness value 150, force to 100"},
        {"nativeeq=0:-101", [](TYuv p) { return TYuv{127, p.U, p.V}; }, "Invalid contrast value -101, force to -100"},
        {"nativeeq@named = 100 ", [](TYuv p) { return TYuv{255, p.U, p.V}; }, ""},
        {"nativehue=0:0", same, ""},
        {"nativehue=0:-100", [](TYuv p) { return TYuv{p.Y, 128, 128}; }, ""},
        // An empty field keeps its default.
        {"nativehue= : -100", [](TYuv p) { return TYuv{p.Y, 128, 128}; }, ""},
        // Half a turn: 256 - U, clipped where U or V is 0.
        {"nativehue=100:0", [](TYuv p) { return TYuv{p.Y, Clip(256 - p.U), Clip(256 - p.V)}; }, ""},
        {"nativehue=-250:0", [](TYuv p) { return TYuv{p.Y, Clip(256 - p.U), Clip(256 - p.V)}; },
         "Invalid hue value -250, force to -100"},
        // A quarter turn: (U, V) becomes (256 - V, U).
        {"nativehue=50:0", [](TYuv p) { return TYuv{p.Y, Clip(256 - p.V), p.U}; }, ""},
        // Twice the saturation: 2 (U - 128) + 128.
        {"nativehue=0:300", [](TYuv p) { return TYuv{p.Y, Clip(2 * p.U - 128), Clip(2 * p.V - 128)}; },
         "Invalid saturation value 300, force to 100"},
        // Stages back to back, with an empty graph between them.
        {"nativeeq=100:0,nativehue=0:-100", [](TYuv) { return TYuv{255, 128, 128}; }, ""},
    };
    const TFramePtr in = AllValues();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        TLogCapture log(TLogLevel::llError);
        const TFramePtr out = Filtered(*in, Keeping(AV_PIX_FMT_YUV444P, c.Description));
        ASSERT_TRUE(out);
        ExpectFromAllValues(*out, c.Expected);
        if (c.ErrorLine.empty())
            EXPECT_EQ(log.Lines().size(), 0u) << log.Lines().front().second;
        else
            EXPECT_TRUE(log.Logged(c.ErrorLine, TLogLevel::llError));
    }
}

// Brightness and contrast worked out by hand: ((b + 100) * 511) / 200 +
// (k * p) / 65536 - k / 512 - 128 with k = ((c + 100) * 65536) / 100.
TEST_F(CustomFiltersTest, BrightnessAndContrastFollowTheIntegerFormula)
{
    const struct {
        int Brightness, Contrast, In, Out;
    } cases[] = {
        {20, 10, 0, 38},    // 306 + 0 - 140 - 128
        {20, 10, 50, 92},   // 306 + 54 - 140 - 128
        {20, 10, 100, 147}, // 306 + 109 - 140 - 128
        {20, 10, 200, 255}, // 257, clipped
        {-50, 0, 100, 0},   // 127 + 100 - 128 - 128, clipped
        {-50, 0, 200, 71},  // 127 + 200 - 128 - 128
        {0, 50, 100, 85},   // 255 + 150 - 192 - 128
        {0, 50, 200, 235},  // 255 + 300 - 192 - 128
    };
    for (const auto& c : cases) {
        const std::string description = "nativeeq=" + std::to_string(c.Brightness) + ":" + std::to_string(c.Contrast);
        SCOPED_TRACE(description + " on " + std::to_string(c.In));
        const TFramePtr in = Picture(AV_PIX_FMT_YUV420P, 8, 8, [&](int plane, int, int) { return plane ? 90 : c.In; });
        const TFramePtr out = Filtered(*in, Keeping(AV_PIX_FMT_YUV420P, description));
        ASSERT_TRUE(out);
        EXPECT_EQ(NotEqual(*out, 0, [&](int, int) { return c.Out; }), std::vector<std::string>{});
        EXPECT_EQ(NotEqual(*out, 1, [](int, int) { return 90; }), std::vector<std::string>{});
    }
}

// ---- Live values ------------------------------------------------------------------

std::string Address(const int& AValue)
{
    return std::to_string(reinterpret_cast<uintptr_t>(&AValue));
}

// The host's integers are read for every picture: a change applies to the
// next one, an invalid value is clamped and written back, each new pair is
// logged once at debug level.
TEST_F(CustomFiltersTest, HostValuesApplyToTheNextPicture)
{
    int brightness = 0;
    TLogCapture log(TLogLevel::llDebug);
    TVideoFilterChain chain;
    std::string reason;
    const TFramePtr in = AllValues();
    ASSERT_EQ(chain.Configure(FormatOf(*in), Keeping(AV_PIX_FMT_YUV444P, "nativeeq=0:0:" + Address(brightness)),
                              reason),
              0)
        << reason;
    const struct {
        int Host; // set before the picture
        std::function<int(int)> Luma;
        int HostAfter;
    } steps[] = {
        {0, [](int p) { return p; }, 0},
        {100, [](int) { return 255; }, 100},
        {150, [](int) { return 255; }, 100},
        {1, [](int p) { return Clip(p + 2); }, 1},
        {0, [](int p) { return p; }, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Host);
        brightness = s.Host;
        const TFramePtr out = Filtered(chain, *in);
        ASSERT_TRUE(out);
        EXPECT_EQ(NotEqual(*out, 0, [&](int x, int y) { return s.Luma(AllValuesAt(x, y).Y); }),
                  std::vector<std::string>{});
        EXPECT_EQ(brightness, s.HostAfter);
    }
    std::vector<std::pair<TLogLevel, std::string>> lines;
    for (const auto& line : log.Lines())
        if (line.second.starts_with("brightness:") || line.second.starts_with("Invalid"))
            lines.push_back(line);
    using L = TLogLevel;
    EXPECT_EQ(lines, (std::vector<std::pair<TLogLevel, std::string>>{
                         {L::llDebug, "brightness:0, contrast:0"},
                         {L::llDebug, "brightness:100, contrast:0"},
                         {L::llError, "Invalid brightness value 150, force to 100"},
                         {L::llDebug, "brightness:1, contrast:0"},
                         {L::llDebug, "brightness:0, contrast:0"},
                     }));
}

// Either value may come from the host, the other staying the stage's own.
TEST_F(CustomFiltersTest, EitherValueMayLiveInTheHost)
{
    int host = 0;
    const struct {
        std::string Description;
        int Host; // set after the set-up
        TExpect Expected;
    } cases[] = {
        {"nativeeq=100:0:0:" + Address(host), -100, [](TYuv p) { return TYuv{255, p.U, p.V}; }},
        {"nativeeq=0:0:0:" + Address(host), -100, [](TYuv p) { return TYuv{127, p.U, p.V}; }},
        {"nativehue=0:0:" + Address(host), 100, [](TYuv p) { return TYuv{p.Y, Clip(256 - p.U), Clip(256 - p.V)}; }},
        {"nativehue=0:50:0:" + Address(host), -100, [](TYuv p) { return TYuv{p.Y, 128, 128}; }},
    };
    const TFramePtr in = AllValues();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        TVideoFilterChain chain;
        std::string reason;
        host = 0;
        ASSERT_EQ(chain.Configure(FormatOf(*in), Keeping(AV_PIX_FMT_YUV444P, c.Description), reason), 0) << reason;
        host = c.Host;
        const TFramePtr out = Filtered(chain, *in);
        ASSERT_TRUE(out);
        ExpectFromAllValues(*out, c.Expected);
    }
}

// Arguments that are not decimal numbers fail the set-up of the chain with
// the stage's text, also logged.
TEST_F(CustomFiltersTest, BadArgumentsFailTheSetUp)
{
    const struct {
        std::string Description;
        std::string Arguments;
    } cases[] = {
        {"nativeeq=x", "x"},
        {"nativeeq=1.5:0", "1.5:0"},
        {"nativeeq=1:2:0:0:5", "1:2:0:0:5"},
        {"nativeeq=0:0:-8", "0:0:-8"},
        {"hflip,nativehue=0:saturated", "0:saturated"},
        {"rotate=ninety", "ninety"},
        {"rotate=90:1", "90:1"},
    };
    const TFramePtr in = AllValues();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        TLogCapture log(TLogLevel::llError);
        TVideoFilterChain chain;
        std::string reason;
        EXPECT_LT(chain.Configure(FormatOf(*in), Keeping(AV_PIX_FMT_YUV444P, c.Description), reason), 0);
        EXPECT_EQ(reason, "failed to parsing parameters: " + c.Arguments);
        EXPECT_TRUE(log.Logged(reason, TLogLevel::llError));
        EXPECT_FALSE(chain.Configured());
    }
}

TEST_F(CustomFiltersTest, RegistrationIsOncePerName)
{
    // "rotate" came with the filter library, the equalisers with SetUp.
    for (const char* name : {"rotate", "nativeeq", "nativehue"}) {
        SCOPED_TRACE(name);
        const TVideoStageFactory registered = FindVideoStage(name);
        ASSERT_NE(registered, nullptr);
        EXPECT_FALSE(RegisterVideoStage(name, [](const std::string&, std::string&) {
            return std::unique_ptr<TVideoStage>();
        }));
        EXPECT_EQ(FindVideoStage(name), registered);
    }
    RegisterNativeEqFilter();
    RegisterNativeHueFilter();
    EXPECT_EQ(FindVideoStage("nosuch"), nullptr);
}

// ---- Rotation ---------------------------------------------------------------------

// Samples that differ from their neighbours and never are the background's:
// luma 20 .. 219, U 30 .. 119, V 140 .. 239.
int Textured(int APlane, int AX, int AY)
{
    switch (APlane) {
    case 0:
        return 20 + (7 * AX + 13 * AY) % 200;
    case 1:
        return 30 + (AX + 3 * AY) % 90;
    default:
        return 140 + (3 * AX + AY) % 100;
    }
}

// Quarter turns move every luma sample (and with full chroma every chroma
// sample) to its place; nothing of the background shows.
TEST_F(CustomFiltersTest, QuarterTurnsMapEverySample)
{
    constexpr int W = 12, H = 8;
    using TSource = std::function<std::pair<int, int>(int X, int Y, int AW, int AH)>;
    const struct {
        const char* Description;
        int Width, Height;
        TSource Source; // the input sample an output sample shows
    } cases[] = {
        {"rotate=0", W, H, [](int x, int y, int, int) { return std::pair{x, y}; }},
        {"rotate=90", H, W, [](int x, int y, int, int h) { return std::pair{y, h - 1 - x}; }},
        {"rotate=180", W, H, [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; }},
        {"rotate=270", H, W, [](int x, int y, int w, int) { return std::pair{w - 1 - y, x}; }},
        {"rotate=-90", H, W, [](int x, int y, int w, int) { return std::pair{w - 1 - y, x}; }},
    };
    const TFramePtr in = Picture(AV_PIX_FMT_YUV444P, W, H, Textured);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        const TFramePtr out = Filtered(*in, Keeping(AV_PIX_FMT_YUV444P, c.Description));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width, c.Width);
        ASSERT_EQ(out->height, c.Height);
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_EQ(NotEqual(*out, plane,
                               [&](int x, int y) {
                                   const auto [sx, sy] = c.Source(x, y, W, H);
                                   return Textured(plane, sx, sy);
                               }),
                      std::vector<std::string>{})
                << plane;
    }
}

// Every accepted format runs through every stage and keeps its format: the
// equalisers reach every sample of their planes, a quarter turn leaves no
// background, 45 degrees (the default) leave black corners.
TEST_F(CustomFiltersTest, EveryAcceptedFormatRunsThroughEveryStage)
{
    constexpr int W = 64, H = 48;
    const std::function<bool(int, int, int)> any = [](int, int, int) { return true; };
    const auto is = [](int AValue) { return [AValue](int, int, int v) { return v == AValue; }; };
    const auto isNot = [](int AValue) { return [AValue](int, int, int v) { return v != AValue; }; };
    const struct {
        const char* Description;
        int Width, Height; // 45 degrees: (64 + 48) / sqrt(2) = 79.2
        std::function<bool(int, int, int)> Luma, Chroma;
        bool QuarterTurn;
        bool Corners; // background in the four corners
    } cases[] = {
        {"nativeeq=100:0", W, H, is(255), any, false, false},
        {"nativehue=0:-100", W, H, any, is(128), false, false},
        {"rotate=90", H, W, isNot(BackgroundLuma), isNot(BackgroundChroma), true, false},
        {"rotate=-90", H, W, isNot(BackgroundLuma), isNot(BackgroundChroma), true, false},
        {"rotate", 79, 79, any, any, false, true},
        {"rotate=", 79, 79, any, any, false, true},
    };
    for (const AVPixelFormat format : PlanarYuvFormats()) {
        SCOPED_TRACE(ff::av_get_pix_fmt_name(format));
        int hs = 0, vs = 0;
        ff::av_pix_fmt_get_chroma_sub_sample(format, &hs, &vs);
        // With four luma samples to a chroma sample, each chroma sample
        // shows the luma point of the next one, so one chroma row or column
        // at an edge may show the background.
        const bool fourToOne = hs == 2 || vs == 2;
        const TFramePtr in = Picture(format, W, H, Textured);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Description);
            const TFramePtr out = Filtered(*in, Keeping(format, c.Description));
            ASSERT_TRUE(out);
            EXPECT_EQ(out->format, format);
            EXPECT_EQ(out->width, c.Width);
            EXPECT_EQ(out->height, c.Height);
            EXPECT_EQ(Mismatches(*out, 0, c.Luma), std::vector<std::string>{});
            for (int plane = 1; plane < 3 && !(c.QuarterTurn && fourToOne); ++plane)
                EXPECT_EQ(Mismatches(*out, plane, c.Chroma), std::vector<std::string>{}) << plane;
            if (!c.Corners)
                continue;
            for (int plane = 0; plane < 3; ++plane) {
                const TSize size = PlaneSize(*out, plane);
                const int background = plane ? BackgroundChroma : BackgroundLuma;
                for (const auto& [x, y] : {std::pair{0, 0}, {size.Width - 1, 0}, {0, size.Height - 1},
                                           {size.Width - 1, size.Height - 1}})
                    EXPECT_EQ(Sample(*out, plane, x, y), background) << plane << " at " << x << "," << y;
            }
        }
    }
}

// With four luma samples to a chroma sample, the chroma sample a turned
// picture takes may lie one past the input's last one; the last one stands
// in for it. What the output shows is input chroma or background, never
// what lies beyond the input's planes.
TEST_F(CustomFiltersTest, ChromaPastTheEdgeTakesTheLastSample)
{
    const struct {
        AVPixelFormat Format;
        const char* Description;
        int ChromaWidth, ChromaHeight; // of the 16x16 input
    } cases[] = {
        {AV_PIX_FMT_YUV411P, "rotate=90", 4, 16},  {AV_PIX_FMT_YUV411P, "rotate=270", 4, 16},
        {AV_PIX_FMT_YUV410P, "rotate=90", 4, 4},   {AV_PIX_FMT_YUV410P, "rotate=270", 4, 4},
        {AV_PIX_FMT_YUV410P, "rotate=0", 4, 4},    {AV_PIX_FMT_YUV410P, "rotate=30", 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ff::av_get_pix_fmt_name(c.Format)) + " " + c.Description);
        // 200 in the last chroma column and row, 60 elsewhere.
        const TFramePtr in = Picture(c.Format, 16, 16, [&](int plane, int x, int y) {
            return plane == 0 ? 100 : x == c.ChromaWidth - 1 || y == c.ChromaHeight - 1 ? 200 : 60;
        });
        const TFramePtr out = Filtered(*in, Keeping(c.Format, c.Description));
        ASSERT_TRUE(out);
        for (int plane = 1; plane < 3; ++plane)
            EXPECT_EQ(Mismatches(*out, plane,
                                 [](int, int, int v) { return v == 200 || v == 60 || v == BackgroundChroma; }),
                      std::vector<std::string>{})
                << plane;
    }
}

// The turned picture keeps its time; width and height of its samples trade
// places.
TEST_F(CustomFiltersTest, RotationKeepsTimeAndTurnsTheSampleAspect)
{
    TFramePtr in = Picture(AV_PIX_FMT_YUV420P, 32, 24, Textured);
    in->sample_aspect_ratio = {4, 3};
    in->pts = 40000;
    for (const char* description : {"rotate=90", "rotate=45"}) {
        SCOPED_TRACE(description);
        TVideoFilterChain chain;
        std::string reason;
        ASSERT_EQ(chain.Configure(FormatOf(*in), Keeping(AV_PIX_FMT_YUV420P, description), reason), 0) << reason;
        EXPECT_EQ(av_cmp_q(chain.OutputSampleAspect(), AVRational{3, 4}), 0);
        const TFramePtr out = Filtered(chain, *in);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->pts, 40000);
        EXPECT_EQ(av_cmp_q(out->sample_aspect_ratio, AVRational{3, 4}), 0);
    }
}

// ---- Chains -------------------------------------------------------------------------

// Graphs and stages in one chain: each graph converts to what the stage
// after it takes, and the size a stage delivers is what the next graph and
// the chain's output see.
TEST_F(CustomFiltersTest, GraphsAndStagesShareOneChain)
{
    constexpr AVPixelFormat Out = AV_PIX_FMT_YUV420P;
    const auto is = [](int AValue) { return [AValue](int, int, int v) { return v == AValue; }; };
    const auto any = [](int, int, int) { return true; };
    const struct {
        const char* Name;
        AVPixelFormat In;
        TVideoChainSettings Settings;
        int Width, Height;
        std::function<bool(int, int, int)> Luma, Chroma;
    } cases[] = {
        {"library filters around the stages",
         AV_PIX_FMT_YUV444P,
         {.Description = "scale=32:24,nativeeq=100:0,hflip,rotate=90", .OutPixFmt = Out},
         24, 32, is(255), any},
        {"a format the stages do not take", AV_PIX_FMT_NV12, {.Description = "nativehue=0:-100", .OutPixFmt = Out},
         64, 48, any, is(128)},
        {"packed RGB in and out", AV_PIX_FMT_RGB24, {.Description = "nativeeq=100:0", .OutPixFmt = AV_PIX_FMT_GRAY8},
         64, 48, is(255), any},
        {"the turned size reaches the next graph", AV_PIX_FMT_YUV444P,
         {.Description = "rotate=90,scale=iw/2:ih/2", .OutPixFmt = Out}, 24, 32, any, any},
        {"the library's own options stay apart", AV_PIX_FMT_YUV444P,
         {.Description = "rotate=90 , crop = 40 : 30 : 0 : 0", .OutPixFmt = Out}, 40, 30, any, any},
        {"pre-scale before a stage", AV_PIX_FMT_YUV444P,
         {.Description = "rotate=90", .OutPixFmt = Out, .ScaleWidth = 32, .ScaleHeight = 24}, 24, 32, any, any},
        {"exact size after a stage", AV_PIX_FMT_YUV444P,
         {.Description = "rotate=90", .OutPixFmt = Out, .ExactWidth = 64, .ExactHeight = 48}, 64, 48, any, any},
        // The library's "rotate" would keep the size and take radians.
        {"rotate is the engine's", AV_PIX_FMT_YUV444P, {.Description = "rotate", .OutPixFmt = Out}, 79, 79, any, any},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFramePtr in(ff::av_frame_alloc());
        in->format = c.In;
        in->width = 64;
        in->height = 48;
        ASSERT_EQ(ff::av_frame_get_buffer(in.get(), 0), 0);
        for (const AVBufferRef* buf : in->buf)
            if (buf)
                std::fill_n(buf->data, buf->size, uint8_t(90));
        TVideoFilterChain chain;
        std::string reason;
        ASSERT_EQ(chain.Configure(FormatOf(*in), c.Settings, reason), 0) << reason;
        EXPECT_EQ(chain.OutputWidth(), c.Width);
        EXPECT_EQ(chain.OutputHeight(), c.Height);
        const TFramePtr out = Filtered(chain, *in);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->format, c.Settings.OutPixFmt);
        EXPECT_EQ(out->width, c.Width);
        EXPECT_EQ(out->height, c.Height);
        EXPECT_EQ(Mismatches(*out, 0, c.Luma), std::vector<std::string>{});
        for (int plane = 1; plane < 3 && out->format == Out; ++plane)
            EXPECT_EQ(Mismatches(*out, plane, c.Chroma), std::vector<std::string>{});
    }
}

// Pictures pass graphs and stages in order; the end of the stream reaches
// the output once everything went through.
TEST_F(CustomFiltersTest, TheEndFollowsEveryPictureThroughTheStages)
{
    TVideoFilterChain chain;
    std::string reason;
    const TFramePtr first = Picture(AV_PIX_FMT_YUV420P, 32, 24, Textured);
    ASSERT_EQ(chain.Configure(FormatOf(*first),
                              Keeping(AV_PIX_FMT_YUV420P, "nativeeq=10:0,rotate=90,hflip,nativehue=0:-100"), reason),
              0)
        << reason;
    for (int i = 0; i < 5; ++i) {
        TFramePtr in = Picture(AV_PIX_FMT_YUV420P, 32, 24, Textured);
        in->pts = i * 40000;
        ASSERT_EQ(chain.Push(in.get()), 0);
    }
    ASSERT_EQ(chain.Push(nullptr), 0);
    TFramePtr out(ff::av_frame_alloc());
    std::vector<int64_t> times;
    int r;
    while ((r = chain.Pull(out.get())) == 0) {
        times.push_back(out->pts);
        EXPECT_EQ(out->width, 24);
        EXPECT_EQ(Mismatches(*out, 1, [](int, int, int v) { return v == 128; }), std::vector<std::string>{});
    }
    EXPECT_EQ(r, AVERROR_EOF);
    EXPECT_EQ(times, (std::vector<int64_t>{0, 40000, 80000, 120000, 160000}));
}

// ---- Conversions --------------------------------------------------------------------

struct TDecodedVideo {
    int Width = 0;
    int Height = 0;
    std::vector<double> LumaMeans; // per picture, in order
};

// Decodes the first video stream of a file.
TDecodedVideo DecodeVideo(const std::string& AFileName)
{
    TDecodedVideo result;
    AVFormatContext* raw = nullptr;
    if (ff::avformat_open_input(&raw, AFileName.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << AFileName;
        return result;
    }
    TInputContextPtr input(raw);
    if (ff::avformat_find_stream_info(input.get(), nullptr) < 0)
        return result;
    const AVStream* stream = nullptr;
    for (unsigned i = 0; i < input->nb_streams && !stream; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            stream = input->streams[i];
    if (!stream)
        return result;
    TCodecContextPtr decoder(ff::avcodec_alloc_context3(ff::avcodec_find_decoder(stream->codecpar->codec_id)));
    if (ff::avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        ff::avcodec_open2(decoder.get(), decoder->codec, nullptr) < 0)
        return result;
    TPacketPtr packet(ff::av_packet_alloc());
    TFramePtr frame(ff::av_frame_alloc());
    const auto receive = [&] {
        while (ff::avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            result.Width = frame->width;
            result.Height = frame->height;
            double sum = 0;
            for (int y = 0; y < frame->height; ++y)
                for (int x = 0; x < frame->width; ++x)
                    sum += frame->data[0][y * frame->linesize[0] + x];
            result.LumaMeans.push_back(sum / (double(frame->width) * frame->height));
        }
    };
    while (ff::av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream->index && ff::avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            receive();
        ff::av_packet_unref(packet.get());
    }
    ff::avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return result;
}

double Mean(const std::vector<double>& AValues)
{
    double sum = 0;
    for (const double v : AValues)
        sum += v;
    return AValues.empty() ? 0 : sum / double(AValues.size());
}

class CustomFilterConversionTest : public CustomFiltersTest {
protected:
    // Converts the clip to an MPEG-4 file with the video filters, in the
    // calling thread; the run's fatal message (empty on success).
    std::string Convert(const std::string& AOutput, const std::string& AFilters,
                        const std::function<void(TFFmpeg&)>& ASetup = {})
    {
        media::TMediaRecipe recipe = media::MovRecipe(176, 144);
        recipe.Audio.clear();
        recipe.Duration = 1000000;
        const std::string source = Dir.Media("in.mov", recipe);
        Sources.Record(source);
        TFFmpeg job(4);
        if (!job.OpenInputFile(source))
            return "input: " + job.LastErrMsg();
        job.SetExtOption("vcodec", "mpeg4");
        job.SetExtOption("qscale", "2");
        if (!AFilters.empty())
            job.SetExtOption("vf", AFilters);
        if (job.OpenOutputFile(Dir.File(AOutput), false) < 0)
            return "output: " + job.LastErrMsg();
        if (ASetup)
            ASetup(job);
        job.StartConvert(false);
        return job.FatalMessage();
    }

    // No conversion writes its source.
    void TearDown() override { Sources.ExpectUnchanged(); }

    media::TTempDir Dir;
    TUnchangedFiles Sources;
};

TEST_F(CustomFilterConversionTest, FiltersShapeAndBrightenTheOutput)
{
    ASSERT_EQ(Convert("plain.mp4", "scale=320:240,rotate=90"), "");
    ASSERT_EQ(Convert("bright.mp4", "scale=320:240,nativeeq=20:10,rotate=90"), "");
    const TDecodedVideo plain = DecodeVideo(Dir.File("plain.mp4"));
    const TDecodedVideo bright = DecodeVideo(Dir.File("bright.mp4"));
    EXPECT_EQ(bright.Width, 240);
    EXPECT_EQ(bright.Height, 320);
    ASSERT_FALSE(bright.LumaMeans.empty());
    EXPECT_EQ(bright.LumaMeans.size(), plain.LumaMeans.size());
    // The equaliser maps p to 38 + 1.1 p (at most 255), never darker.
    EXPECT_GT(Mean(bright.LumaMeans), Mean(plain.LumaMeans) + 20);
}

// The host changes the brightness while the run goes on: the pictures that
// follow are filtered with the new value.
TEST_F(CustomFilterConversionTest, AHostValueChangedDuringTheRunApplies)
{
    int brightness = 0;
    ASSERT_EQ(Convert("live.mp4", "nativeeq=0:0:" + Address(brightness),
                      [&](TFFmpeg& AJob) {
                          AJob.OnInputFrameHook = [&](TCustomFFmpeg*, TAVPicture&, AVPixelFormat, int AFrame, int,
                                                      int, int64_t) {
                              if (AFrame == 10)
                                  std::atomic_ref<int>(brightness).store(100);
                          };
                      }),
              "");
    const TDecodedVideo out = DecodeVideo(Dir.File("live.mp4"));
    ASSERT_GT(out.LumaMeans.size(), 15u);
    EXPECT_LT(out.LumaMeans.front(), 200);
    EXPECT_GT(out.LumaMeans.back(), 250);
}

TEST_F(CustomFilterConversionTest, BadArgumentsEndTheRunWithTheFilterError)
{
    TLogCapture log(TLogLevel::llError);
    EXPECT_EQ(Convert("bad.mp4", "nativeeq=x"), "Error opening filters: failed to parsing parameters: x");
    EXPECT_TRUE(log.Logged("failed to parsing parameters: x", TLogLevel::llError));
}

} // namespace
