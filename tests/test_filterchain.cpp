#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"
#include "LoaderHooks.h"
#include "VideoFilterChain.h"
#include "support/FixtureEntries.h"

namespace {

constexpr AVRational Microseconds{1, 1000000};

// Luma rises by 3 a column, so every input value is 16 + 3k: a scaler that
// only picks samples keeps that, one that blends neighbours leaves it.
int InputLuma(int X)
{
    return 16 + 3 * X;
}

bool IsInputLuma(int Value)
{
    return Value >= 16 && Value <= InputLuma(63) && (Value - 16) % 3 == 0;
}

int Luma(const AVFrame& AFrame, int X, int Y)
{
    return AFrame.data[0][Y * AFrame.linesize[0] + X];
}

// Every luma sample of the picture that AAccept refuses, as "x,y=value".
std::vector<std::string> LumaMismatches(const AVFrame& AFrame, const std::function<bool(int X, int Y, int V)>& AAccept)
{
    std::vector<std::string> bad;
    for (int y = 0; y < AFrame.height; ++y)
        for (int x = 0; x < AFrame.width; ++x)
            if (const int v = Luma(AFrame, x, y); !AAccept(x, y, v))
                bad.push_back(std::to_string(x) + "," + std::to_string(y) + "=" + std::to_string(v));
    return bad;
}

TVideoChainSettings To420(const std::string& ADescription = {})
{
    TVideoChainSettings s;
    s.Description = ADescription;
    s.OutPixFmt = AV_PIX_FMT_YUV420P;
    s.SwsFlags = SWS_BICUBIC;
    return s;
}

class FilterChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallLoaderHooks(); // the engine's "rotate" comes with the filter library
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        fx::Bind();
    }

    static constexpr TVideoFormat Input444{64, 48, AV_PIX_FMT_YUV444P, {1, 1}};

    // A yuv444p picture with the luma ramp, chroma by row.
    static TFramePtr Picture(int AWidth, int AHeight, int64_t APts)
    {
        TFramePtr f(ff::av_frame_alloc());
        f->format = AV_PIX_FMT_YUV444P;
        f->width = AWidth;
        f->height = AHeight;
        f->pts = APts;
        f->sample_aspect_ratio = {1, 1};
        EXPECT_EQ(ff::av_frame_get_buffer(f.get(), 0), 0);
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x) {
                f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(InputLuma(x % 64));
                f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(64 + y);
                f->data[2][y * f->linesize[2] + x] = 128;
            }
        return f;
    }
};

// Output size and aspect are known from Configure on; the picture that comes
// out has the encoder's format, that size, the input's time and the pixels
// the settings call for.
TEST_F(FilterChainTest, OutputFollowsTheSettings)
{
    using TCheck = std::function<bool(int X, int Y, int V)>;
    const TCheck unchanged = [](int x, int, int v) { return v == InputLuma(x); };
    const TCheck flipped = [](int x, int, int v) { return v == InputLuma(63 - x); };
    const TCheck picked = [](int, int, int v) { return IsInputLuma(v); };
    constexpr AVPixelFormat Out = AV_PIX_FMT_YUV420P;
    struct TCase {
        const char* Name;
        TVideoChainSettings Settings;
        int Width, Height;
        AVRational SampleAspect;
        TCheck Check; // null: only the interior is checked for blending
    };
    const TCase cases[] = {
        {"format only", {.OutPixFmt = Out, .SwsFlags = SWS_BICUBIC}, 64, 48, {1, 1}, unchanged},
        {"pre-scale, point", {.OutPixFmt = Out, .ScaleWidth = 32, .ScaleHeight = 24, .SwsFlags = SWS_POINT},
         32, 24, {1, 1}, picked},
        {"pre-scale, bilinear", {.OutPixFmt = Out, .ScaleWidth = 32, .ScaleHeight = 24, .SwsFlags = SWS_BILINEAR},
         32, 24, {1, 1}, nullptr},
        {"pre-scale to the input size",
         {.OutPixFmt = Out, .ScaleWidth = 64, .ScaleHeight = 48, .SwsFlags = SWS_BICUBIC},
         64, 48, {1, 1}, unchanged},
        {"pre-scale of the height only",
         {.OutPixFmt = Out, .ScaleWidth = 64, .ScaleHeight = 24, .SwsFlags = SWS_BICUBIC},
         64, 24, {1, 2}, unchanged},
        // The graph's scaler flags reach the scalers of the user's chain too.
        {"user scaler", {.Description = "scale=32:24", .OutPixFmt = Out, .SwsFlags = SWS_POINT},
         32, 24, {1, 1}, picked},
        {"hflip", {.Description = "hflip", .OutPixFmt = Out, .SwsFlags = SWS_BICUBIC}, 64, 48, {1, 1}, flipped},
        {"crop", {.Description = "crop=32:24:0:0", .OutPixFmt = Out, .SwsFlags = SWS_BICUBIC},
         32, 24, {1, 1}, unchanged},
        {"pre-scale then the chain",
         {.Description = "hflip", .OutPixFmt = Out, .ScaleWidth = 32, .ScaleHeight = 24, .SwsFlags = SWS_POINT},
         32, 24, {1, 1}, picked},
        {"exact size after a crop",
         {.Description = "crop=32:24:0:0",
          .OutPixFmt = Out,
          .ExactWidth = 64,
          .ExactHeight = 48,
          .SwsFlags = SWS_BICUBIC},
         64, 48, {1, 1}, nullptr},
        {"exact size the chain already has",
         {.Description = "hflip", .OutPixFmt = Out, .ExactWidth = 64, .ExactHeight = 48, .SwsFlags = SWS_BICUBIC},
         64, 48, {1, 1}, flipped},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVideoFilterChain chain;
        std::string reason;
        ASSERT_EQ(chain.Configure(Input444, c.Settings, reason), 0) << reason;
        EXPECT_EQ(reason, "");
        EXPECT_TRUE(chain.Configured());
        EXPECT_EQ(chain.OutputWidth(), c.Width);
        EXPECT_EQ(chain.OutputHeight(), c.Height);
        EXPECT_EQ(av_cmp_q(chain.OutputSampleAspect(), c.SampleAspect), 0)
            << chain.OutputSampleAspect().num << "/" << chain.OutputSampleAspect().den;
        EXPECT_EQ(av_cmp_q(chain.OutputTimeBase(), Microseconds), 0);

        const TFramePtr in = Picture(64, 48, 40000);
        ASSERT_EQ(chain.Push(in.get()), 0);
        TFramePtr out(ff::av_frame_alloc());
        ASSERT_EQ(chain.Pull(out.get()), 0);
        EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(out->width, c.Width);
        EXPECT_EQ(out->height, c.Height);
        EXPECT_EQ(out->pts, 40000);
        if (c.Check) {
            EXPECT_EQ(LumaMismatches(*out, c.Check), std::vector<std::string>{});
        } else {
            // A blending scaler leaves few of the input's values inside the picture.
            int picks = 0;
            for (int x = 2; x < out->width - 2; ++x)
                picks += IsInputLuma(Luma(*out, x, out->height / 2));
            EXPECT_LT(picks, (out->width - 4) / 2);
        }
    }
}

// A chain that cannot be built leaves the chain unconfigured, whatever it
// held before, and says why.
TEST_F(FilterChainTest, FailuresAreReported)
{
    const std::string EinvalText = "Invalid argument / Invalid data found when processing input";
    constexpr AVPixelFormat In = Input444.PixFmt, Out = AV_PIX_FMT_YUV420P, None = AV_PIX_FMT_NONE;
    const struct {
        std::string Description;
        AVPixelFormat InPixFmt, OutPixFmt;
        std::string Reason;
    } cases[] = {
        {"nosuch", In, Out, "No such filter: 'nosuch'"},
        {"hflip, [mid] nosuch@one=1:2 [end]", In, Out, "No such filter: 'nosuch'"},
        // The comma inside the quotes does not start a filter.
        {"scale='min(iw,32)':-1,nosuch", In, Out, "No such filter: 'nosuch'"},
        {"hflip=nonsense=1", In, Out, "Invalid video filters \"hflip=nonsense=1\": Option not found"},
        {"split", In, Out, "Cannot configure the video filters: " + EinvalText},
        // The equalisers exist once the task builder registers them, which
        // this suite never does.
        {"hflip,nativeeq=10:10", In, Out, "No such filter: 'nativeeq'"},
        // The engine's stages run between graphs: they take no link labels
        // and stand in a single chain.
        {"[a] rotate=90 [b]", In, Out,
         "Invalid video filters \"[a] rotate=90 [b]\": the rotate filter must be a link of a single chain"},
        {"hflip;rotate", In, Out,
         "Invalid video filters \"hflip;rotate\": the rotate filter must be a link of a single chain"},
        {"", In, None, "Invalid output pixel format: " + EinvalText},
        {"", None, Out, "Cannot create the buffer filter: " + EinvalText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason);
        TVideoFilterChain chain;
        std::string reason;
        ASSERT_EQ(chain.Configure(Input444, To420(), reason), 0) << reason;

        TVideoChainSettings settings = To420(c.Description);
        settings.OutPixFmt = c.OutPixFmt;
        TVideoFormat input = Input444;
        input.PixFmt = c.InPixFmt;
        EXPECT_LT(chain.Configure(input, settings, reason), 0);
        EXPECT_EQ(reason, c.Reason);
        EXPECT_FALSE(chain.Configured());
        EXPECT_EQ(chain.OutputWidth(), 0);
        EXPECT_EQ(chain.Input().PixFmt, AV_PIX_FMT_NONE);
        const TFramePtr in = Picture(64, 48, 0);
        EXPECT_FALSE(chain.Accepts(*in));
        EXPECT_EQ(chain.Push(in.get()), AVERROR(EINVAL));
    }
}

// Pictures come out in order and the end is delivered once everything was
// taken; a picture of another size needs a rebuild, which may be held to the
// size the encoder was opened with.
TEST_F(FilterChainTest, DrainsAndRebuildsForNewInput)
{
    TVideoFilterChain chain;
    std::string reason;
    ASSERT_EQ(chain.Configure(Input444, To420(), reason), 0) << reason;
    TFramePtr out(ff::av_frame_alloc());
    EXPECT_EQ(chain.Pull(out.get()), AVERROR(EAGAIN));

    constexpr int Count = 5;
    for (int i = 0; i < Count; ++i) {
        const TFramePtr in = Picture(64, 48, i * 40000);
        ASSERT_TRUE(chain.Accepts(*in));
        ASSERT_EQ(chain.Push(in.get()), 0);
        // The caller's picture stays as it was.
        EXPECT_NE(in->buf[0], nullptr);
        EXPECT_EQ(in->pts, i * 40000);
    }
    ASSERT_EQ(chain.Push(nullptr), 0);
    std::vector<int64_t> times;
    int r;
    while ((r = chain.Pull(out.get())) == 0)
        times.push_back(out->pts);
    EXPECT_EQ(r, AVERROR_EOF);
    EXPECT_EQ(times, (std::vector<int64_t>{0, 40000, 80000, 120000, 160000}));
    EXPECT_EQ(chain.Pull(out.get()), AVERROR_EOF);

    const TFramePtr larger = Picture(80, 60, 200000);
    EXPECT_FALSE(chain.Accepts(*larger));
    TFramePtr other = Picture(64, 48, 0);
    other->format = AV_PIX_FMT_YUV420P;
    EXPECT_FALSE(chain.Accepts(*other));

    const struct {
        int ExactWidth, ExactHeight;
        int Width, Height;
    } rebuilds[] = {{0, 0, 80, 60}, {64, 48, 64, 48}};
    for (const auto& c : rebuilds) {
        SCOPED_TRACE(c.ExactWidth);
        TVideoChainSettings settings = To420();
        settings.ExactWidth = c.ExactWidth;
        settings.ExactHeight = c.ExactHeight;
        const TVideoFormat input{80, 60, AV_PIX_FMT_YUV444P, {1, 1}};
        ASSERT_EQ(chain.Configure(input, settings, reason), 0) << reason;
        EXPECT_EQ(chain.Input().Width, 80);
        EXPECT_TRUE(chain.Accepts(*larger));
        EXPECT_EQ(chain.OutputWidth(), c.Width);
        EXPECT_EQ(chain.OutputHeight(), c.Height);
        ASSERT_EQ(chain.Push(larger.get()), 0);
        ASSERT_EQ(chain.Pull(out.get()), 0);
        EXPECT_EQ(out->width, c.Width);
        EXPECT_EQ(out->height, c.Height);
        EXPECT_EQ(out->pts, 200000);
    }

    TVideoFilterChain moved(std::move(chain));
    EXPECT_TRUE(moved.Configured());
    EXPECT_FALSE(chain.Configured());
    moved.Reset();
    EXPECT_FALSE(moved.Configured());
    EXPECT_EQ(moved.Pull(out.get()), AVERROR(EINVAL));
}

} // namespace
