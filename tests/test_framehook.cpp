/*
 * Tests conversion of YUV pictures into bitmaps of several depths and back, the chain of
 * frame-hook plug-ins loaded from shared libraries, and the preview window that a worker thread
 * paints through the main thread. FrameHookTest loads the libraries once per suite and collects
 * error-level log messages in Errors for each test. TTestFrame supplies real frames and the
 * quadrant picture helpers supply expected colours. Each converter test follows the path picture,
 * RGB picture, bitmap and back. PreviewTest adds a window factory whose windows log every call,
 * and runs work on a worker thread while the main thread pumps the calls that thread posts.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "FFLoad.h"
#include "FFLog.h"
#include "FFOwners.h"
#include "FrameHook.h"
#include "Threading.h"

namespace {

// A real frame over a buffer of its own, rows aligned to AAlign bytes.
class TTestFrame {
public:
    // Allocates the frame, sizes FBuffer for the format, size and row alignment, then points data
    // and linesize into FBuffer, so the frame is usable only while this object lives; e.g. BGR24
    // at 641 wide with AAlign 4 gets rows of 1923 bytes padded to 1924.
    TTestFrame(AVPixelFormat AFormat, int AWidth, int AHeight, int AAlign = 32) : FFrame(ff::av_frame_alloc())
    {
        FFrame->format = AFormat;
        FFrame->width = AWidth;
        FFrame->height = AHeight;
        FBuffer.resize(ff::av_image_get_buffer_size(AFormat, AWidth, AHeight, AAlign));
        ff::av_image_fill_arrays(FFrame->data, FFrame->linesize, FBuffer.data(), AFormat, AWidth, AHeight, AAlign);
    }
    AVFrame* operator->() const { return FFrame.get(); }
    // Goes through linesize, so callers skip each row's padding bytes.
    uint8_t* Row(int APlane, int AY) const { return FFrame->data[APlane] + AY * FFrame->linesize[APlane]; }
    TAVPicture Picture() const { return PictureOf(*FFrame); }

private:
    // Declared before FBuffer, so the frame exists before the body fills its arrays from the
    // buffer.
    TFramePtr FFrame;
    std::vector<uint8_t> FBuffer;
};

// Channels are ints so that differences and the -1 returned for an unknown layout fit.
struct TRGB {
    int R, G, B;
};

// The test picture: four quadrants of distinct colours, so swapped channels,
// flipped rows or a wrong row size all move a colour to the wrong place.
constexpr TRGB Quadrants[4] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {230, 230, 60}};
constexpr int PicWidth = 161; // odd: RGB rows need padding to the bitmap's row size
constexpr int PicHeight = 120;

// Index is 2 for the lower half plus 1 for the right half: (100, 70) gives quadrant 3; column 80
// and row 60 already belong to the right and lower halves.
const TRGB& ColourAt(int AX, int AY)
{
    return Quadrants[(AY >= PicHeight / 2 ? 2 : 0) + (AX >= PicWidth / 2 ? 1 : 0)];
}

// Away from the quadrant borders, where chroma subsampling and the bicubic
// filter blend neighbouring colours.
bool Interior(int AX, int AY, int AMargin = 6)
{
    // True only when v is at least AMargin from every border; the picture edges count as borders
    // too.
    auto far = [AMargin](int v, std::initializer_list<int> borders) {
        for (int b : borders)
            if (std::abs(v - b) < AMargin)
                return false;
        return true;
    };
    // With the default margin 6 this keeps columns 6..74 and 86..155 and rows 6..53 and 66..114.
    return far(AX, {0, PicWidth / 2, PicWidth}) && far(AY, {0, PicHeight / 2, PicHeight});
}

// Limited-range BT.601, what the scaler assumes for YUV pictures.
int LumaOf(const TRGB& c)
{
    // Worked value: {200, 40, 40} gives 16 + 19236.96 / 255 = 91.44, rounded to 91.
    return static_cast<int>(std::lround(16 + (65.481 * c.R + 128.553 * c.G + 24.966 * c.B) / 255));
}
int CbOf(const TRGB& c)
{
    // The three weights sum to zero, so any grey gives 128.
    return static_cast<int>(std::lround(128 + (-37.797 * c.R - 74.203 * c.G + 112.0 * c.B) / 255));
}
int CrOf(const TRGB& c)
{
    return static_cast<int>(std::lround(128 + (112.0 * c.R - 93.786 * c.G - 18.214 * c.B) / 255));
}

// Chroma planes are half size rounded up (81 by 60 here); each chroma sample takes the colour of
// the top-left pixel of its 2x2 block, so chroma column 40 reads pixel 80, already in the right
// quadrant.
void FillQuadrants(const TTestFrame& AFrame)
{
    for (int y = 0; y < PicHeight; ++y)
        for (int x = 0; x < PicWidth; ++x)
            AFrame.Row(0, y)[x] = static_cast<uint8_t>(LumaOf(ColourAt(x, y)));
    for (int y = 0; y < (PicHeight + 1) / 2; ++y)
        for (int x = 0; x < (PicWidth + 1) / 2; ++x) {
            AFrame.Row(1, y)[x] = static_cast<uint8_t>(CbOf(ColourAt(2 * x, 2 * y)));
            AFrame.Row(2, y)[x] = static_cast<uint8_t>(CrOf(ColourAt(2 * x, 2 * y)));
        }
}

// Stretches an ABits-wide channel to 0..255 with integer division: 5-bit 31 gives 255, 16 gives
// 131; 2-bit 3 gives 255.
int Expand(int AValue, int ABits)
{
    return AValue * 255 / ((1 << ABits) - 1);
}

// A bitmap pixel as 8-bit R, G, B.
TRGB PixelAt(const TBitmap& ABitmap, int AX, int AY)
{
    // BitsPixel / 8 bytes per pixel; the 15-bit layout reports 16 bits, so its pixels are 2 bytes
    // like 16-bit ones; v16 reads them little-endian.
    const uint8_t* p = ABitmap.ScanLine(AY) + AX * ABitmap.BitsPixel() / 8;
    const int v16 = p[0] | p[1] << 8;
    switch (ABitmap.PixelFormat()) {
    // The packed layouts hold red in the low bits and blue in the high bits; 24 and 32 bits store
    // blue, green, red in byte order, so p[2] is red.
    case TBMPPixelFormat::pf8bit: return {Expand(p[0] & 7, 3), Expand(p[0] >> 3 & 7, 3), Expand(p[0] >> 6, 2)};
    case TBMPPixelFormat::pf15bit: return {Expand(v16 & 31, 5), Expand(v16 >> 5 & 31, 5), Expand(v16 >> 10 & 31, 5)};
    case TBMPPixelFormat::pf16bit: return {Expand(v16 & 31, 5), Expand(v16 >> 5 & 63, 6), Expand(v16 >> 11, 5)};
    case TBMPPixelFormat::pf24bit:
    case TBMPPixelFormat::pf32bit: return {p[2], p[1], p[0]};
    }
    return {-1, -1, -1};
}

// Largest single-channel difference: {200, 40, 40} against {190, 45, 40} is 10.
int Distance(const TRGB& a, const TRGB& b)
{
    return std::max({std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B)});
}

class FrameHookTest : public ::testing::Test {
protected:
    // Runs once for the suite; a failed load stops the suite with the loader's message.
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg(); }
    void SetUp() override
    {
        // Keeps only error-level messages; the handler captures this, so TearDown must remove it
        // before the fixture is destroyed.
        FFLogger().OnLog = [this](const void*, uint32_t, TLogLevel ALevel, const std::string& AMsg) {
            if (ALevel == TLogLevel::llError)
                Errors.push_back(AMsg);
        };
    }
    void TearDown() override { FFLogger().OnLog = nullptr; }
    // Substring match, because logged messages may carry more text than the test expects.
    bool ErrorLogged(const std::string& AText) const
    {
        return std::any_of(Errors.begin(), Errors.end(),
                           [&](const std::string& e) { return e.find(AText) != std::string::npos; });
    }

    std::vector<std::string> Errors;
};

// ---------------------------------------------------------------------------
// Picture conversion
// ---------------------------------------------------------------------------

struct TDepthCase {
    int Bits;
    int PixelTolerance;     // bitmap colour against the picture's colour
    int RoundTripTolerance; // Y, Cb, Cr after picture -> bitmap -> picture
};

// Tolerances cover YUV rounding and, at the lower depths, one quantisation
// step of the coarsest channel (dithering may pick the neighbouring level).
// The faults they guard against (swapped channels, flipped rows, a wrong row
// size) move a value by 150 or more in this picture.
const TDepthCase Depths[] = {{8, 85, 36}, {15, 12, 10}, {16, 12, 10}, {24, 4, 3}, {32, 4, 3}};

// For each depth: picture to bitmap, compare colours, paint a white box into the bitmap, bitmap
// back to RGB and to a YUV picture, then compare planes with the source away from borders and the
// box.
TEST_F(FrameHookTest, BitmapRoundTripKeepsThePictureAtEverySupportedDepth)
{
    TTestFrame source(AV_PIX_FMT_YUV420P, PicWidth, PicHeight);
    FillQuadrants(source);
    const TAVPicture in = source.Picture();
    // An edit made in the bitmap: a white box inside the top-left quadrant.
    constexpr int BoxX = 10, BoxY = 10, BoxSize = 12;
    // A negative margin shrinks the box (-2 keeps 12..19), a positive one grows it (6 covers
    // 4..27).
    auto inBox = [](int x, int y, int margin) {
        return x >= BoxX - margin && x < BoxX + BoxSize + margin && y >= BoxY - margin && y < BoxY + BoxSize + margin;
    };

    for (const TDepthCase& c : Depths) {
        SCOPED_TRACE("bits " + std::to_string(c.Bits));
        TFormatConverter converter;
        // Set before PictureToRGB so the bitmap is built at this depth.
        converter.SetBitsPixel(c.Bits);
        // Height is passed before width, here and in RGBToPicture.
        ASSERT_TRUE(converter.PictureToRGB(in, AV_PIX_FMT_YUV420P, true, PicHeight, PicWidth))
            << converter.LastErrMsg();
        const TBitmap& bitmap = converter.Bitmap();
        ASSERT_EQ(bitmap.Width(), PicWidth);
        ASSERT_EQ(bitmap.Height(), PicHeight);
        // Bitmap rows round up to whole 4-byte words: at 24 bits, 161 pixels need 483 bytes and
        // the stride is 484; at 8 bits, 161 becomes 164.
        EXPECT_EQ(bitmap.Stride(), (PicWidth * converter.BitsPixel() + 31) / 32 * 4);
        // A YUV source cannot be used in place, so the RGB picture is the converter's own.
        EXPECT_EQ(converter.RGBPictureRef(), converter.GetRGBPicture());
        EXPECT_EQ(converter.GetDIB().RowBytes, bitmap.Stride());
        EXPECT_EQ(converter.GetDIB().Bits, converter.GetRGBPicture()->data[0]);

        int worst = 0;
        for (int y = 0; y < PicHeight; ++y)
            for (int x = 0; x < PicWidth; ++x)
                if (Interior(x, y))
                    worst = std::max(worst, Distance(PixelAt(bitmap, x, y), ColourAt(x, y)));
        EXPECT_LE(worst, c.PixelTolerance);

        // The 15-bit layout still uses 2 bytes a pixel; 0xFF in every byte sets all channel bits
        // in each layout, which is white.
        const int bytes = c.Bits == 15 ? 2 : c.Bits / 8;
        for (int y = BoxY; y < BoxY + BoxSize; ++y)
            std::memset(converter.Bitmap().ScanLine(y) + BoxX * bytes, 0xFF, BoxSize * bytes);
        // Copies the bitmap edit into the RGB picture that RGBToPicture reads.
        converter.BitmapToRGB();
        TTestFrame back(AV_PIX_FMT_YUV420P, PicWidth, PicHeight);
        TAVPicture out = back.Picture();
        ASSERT_TRUE(converter.RGBToPicture(out, AV_PIX_FMT_YUV420P, PicHeight, PicWidth)) << converter.LastErrMsg();

        // whiteLuma starts at the top and takes the minimum over the box core; luma comparisons
        // skip the box plus 6 pixels around it.
        int worstLuma = 0, worstChroma = 0, whiteLuma = 255;
        for (int y = 0; y < PicHeight; ++y)
            for (int x = 0; x < PicWidth; ++x) {
                if (inBox(x, y, -2))
                    whiteLuma = std::min<int>(whiteLuma, back.Row(0, y)[x]);
                else if (Interior(x, y) && !inBox(x, y, 6))
                    worstLuma = std::max(worstLuma, std::abs(back.Row(0, y)[x] - source.Row(0, y)[x]));
            }
        // Chroma sample (x, y) comes from pixel (2x, 2y); the wider margin 8 allows for blending
        // across the 2x2 block and the scaler's filter.
        for (int y = 0; y < PicHeight / 2; ++y)
            for (int x = 0; x < PicWidth / 2; ++x)
                if (Interior(2 * x, 2 * y, 8) && !inBox(2 * x, 2 * y, 8))
                    for (int plane : {1, 2})
                        worstChroma = std::max(worstChroma, std::abs(back.Row(plane, y)[x] - source.Row(plane, y)[x]));
        EXPECT_LE(worstLuma, c.RoundTripTolerance);
        EXPECT_LE(worstChroma, c.RoundTripTolerance);
        // 235 is white in limited-range luma; at 8 bits the floor is 235 - 36 = 199.
        EXPECT_GE(whiteLuma, 235 - c.RoundTripTolerance);
    }
}

struct TInPlaceCase {
    const char* Name;
    AVPixelFormat Format;
    int Width, Height, Align;
    bool InPlace;
};

TEST_F(FrameHookTest, PictureInTheBitmapLayoutIsUsedInPlaceOnlyAtEvenSizeAndBitmapRowSize)
{
    // 640 by 3 bytes is 1920, already a multiple of 4, so align 1 matches the bitmap; 642 by 3 is
    // 1926 while the bitmap needs 1928.
    const TInPlaceCase cases[] = {
        {"even size, rows of the bitmap's size", AV_PIX_FMT_BGR24, 640, 480, 1, true},
        {"odd width", AV_PIX_FMT_BGR24, 641, 480, 4, false}, // rows of 1924 bytes, the bitmap's size
        {"odd height", AV_PIX_FMT_BGR24, 640, 481, 1, false},
        {"rows shorter than the bitmap's", AV_PIX_FMT_BGR24, 642, 480, 1, false},
        {"another layout", AV_PIX_FMT_BGRA, 640, 480, 1, false},
    };
    for (const TInPlaceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestFrame frame(c.Format, c.Width, c.Height, c.Align);
        const int bpp = c.Format == AV_PIX_FMT_BGRA ? 4 : 3;
        // The cast wraps the pattern at 256, giving varied bytes without padding-sensitive values.
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width * bpp; ++x)
                frame.Row(0, y)[x] = static_cast<uint8_t>(x * 7 + y * 13);

        TFormatConverter converter;
        ASSERT_TRUE(converter.PictureToRGB(frame.Picture(), c.Format, true, c.Height, c.Width))
            << converter.LastErrMsg();
        const TAVPicture* rgb = converter.RGBPictureRef();
        ASSERT_NE(rgb, nullptr);
        // In place means the RGB picture reuses the caller's data; otherwise the converter's own
        // RGB picture holds a copy.
        EXPECT_EQ(rgb->data[0] == frame->data[0], c.InPlace);
        EXPECT_EQ(rgb == converter.GetRGBPicture(), !c.InPlace);
        EXPECT_EQ(converter.GetDIB().Bits, rgb->data[0]);
        EXPECT_EQ(converter.GetDIB().RowBytes, converter.Bitmap().Stride());

        TBitmap& bitmap = converter.Bitmap();
        bool same = true;
        // Compares only 3 bytes a pixel: the default bitmap is 24-bit, so the BGRA input's fourth
        // byte has no place in it.
        for (int y = 0; y < c.Height && same; ++y)
            for (int x = 0; x < c.Width && same; ++x)
                same = std::memcmp(bitmap.ScanLine(y) + 3 * x, frame.Row(0, y) + bpp * x, 3) == 0;
        EXPECT_TRUE(same);

        // Written back in place, the caller's picture is the RGB picture.
        const uint8_t before = frame.Row(0, 5)[3 * 7];
        bitmap.ScanLine(5)[3 * 7] = static_cast<uint8_t>(before + 1);
        converter.BitmapToRGB();
        EXPECT_EQ(frame.Row(0, 5)[3 * 7] != before, c.InPlace);
        EXPECT_EQ(rgb->data[0][5 * rgb->linesize[0] + 3 * 7], static_cast<uint8_t>(before + 1));
    }
}

TEST_F(FrameHookTest, BitsPixelSelectsTheBitmapLayout)
{
    const struct {
        int Bits;
        TBMPPixelFormat Format;
        int Reported;
        AVPixelFormat AVFormat;
    } cases[] = {{8, TBMPPixelFormat::pf8bit, 8, AV_PIX_FMT_BGR8},
                 {15, TBMPPixelFormat::pf15bit, 16, AV_PIX_FMT_BGR555LE},
                 {16, TBMPPixelFormat::pf16bit, 16, AV_PIX_FMT_BGR565LE},
                 {24, TBMPPixelFormat::pf24bit, 24, AV_PIX_FMT_BGR24},
                 {32, TBMPPixelFormat::pf32bit, 32, AV_PIX_FMT_BGRA}};
    // The picture's content does not matter here; its buffer is zero bytes.
    TTestFrame frame(AV_PIX_FMT_YUV420P, 32, 16);
    TFormatConverter converter; // switched from each layout to the next, from 24 bits
    EXPECT_EQ(converter.BMPPixFmt(), TBMPPixelFormat::pf24bit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        // Converting first gives the layout change an RGB picture to drop.
        ASSERT_TRUE(converter.PictureToRGB(frame.Picture(), AV_PIX_FMT_YUV420P, true, 16, 32));
        converter.SetBitsPixel(c.Bits);
        EXPECT_EQ(converter.BMPPixFmt(), c.Format);
        // The 15-bit layout reports 16 bits, as its pixels take two bytes.
        EXPECT_EQ(converter.BitsPixel(), c.Reported);
        EXPECT_EQ(converter.AVPixFmt(), c.AVFormat);
        EXPECT_EQ(converter.Bitmap().PixelFormat(), c.Format);
        EXPECT_EQ(converter.Bitmap().BitsPixel(), c.Reported);
        // A change of layout forgets the RGB picture, the same value again keeps it.
        EXPECT_EQ(converter.RGBPictureRef(), nullptr);
        EXPECT_EQ(converter.GetDIB().Bits, nullptr);
        ASSERT_TRUE(converter.PictureToRGB(frame.Picture(), AV_PIX_FMT_YUV420P, true, 16, 32));
        converter.SetBitsPixel(c.Bits);
        EXPECT_NE(converter.RGBPictureRef(), nullptr);
    }
}

// Refused values throw FFmpegException and leave the layout at its 24-bit default.
TEST_F(FrameHookTest, InvalidBitmapLayoutsAreRefused)
{
    TFormatConverter converter;
    try {
        converter.SetBitsPixel(12);
        FAIL() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
    }
    try {
        converter.SetBMPPixFmt(static_cast<TBMPPixelFormat>(7));
        FAIL() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Invalid PixelFormat 7");
    }
    EXPECT_EQ(converter.BMPPixFmt(), TBMPPixelFormat::pf24bit);
}

TEST_F(FrameHookTest, ConversionFailuresReportAndForgetTheRGBPicture)
{
    TFormatConverter converter;
    // With no RGB picture yet, both directions throw instead of returning false.
    EXPECT_THROW(converter.RGBToBitmap(), std::logic_error);
    EXPECT_THROW(converter.BitmapToRGB(), std::logic_error);

    TTestFrame frame(AV_PIX_FMT_YUV420P, 64, 48);
    ASSERT_TRUE(converter.PictureToRGB(frame.Picture(), AV_PIX_FMT_YUV420P, true, 48, 64));
    TAVPicture out = frame.Picture();
    // The scaler cannot open a context for a hardware format, so the call returns false with a
    // message.
    EXPECT_FALSE(converter.RGBToPicture(out, AV_PIX_FMT_VAAPI, 48, 64));
    EXPECT_EQ(converter.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
    // A size other than the RGB picture's (66 against 64) throws rather than returning false.
    EXPECT_THROW(converter.RGBToPicture(out, AV_PIX_FMT_YUV420P, 48, 66), std::logic_error);

    // A failed PictureToRGB also drops the earlier RGB picture, which is why BitmapToRGB then
    // throws.
    EXPECT_FALSE(converter.PictureToRGB(frame.Picture(), AV_PIX_FMT_VAAPI, true, 48, 64));
    EXPECT_EQ(converter.LastErrMsg(), "Cannot initialize the toRGB conversion context");
    EXPECT_EQ(converter.RGBPictureRef(), nullptr);
    EXPECT_THROW(converter.BitmapToRGB(), std::logic_error);
}

// ---------------------------------------------------------------------------
// Frame hook chain
// ---------------------------------------------------------------------------

// Probes of the test plug-in, reached in the module the chain loaded.
template <typename TProc>
TProc PluginProbe(const char* APath, const char* AName)
{
    // RTLD_NOLOAD only finds a module that is already loaded, so a probe never loads the plug-in
    // itself and yields null when the chain has not.
    void* module = dlopen(APath, RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return nullptr;
    auto proc = reinterpret_cast<TProc>(dlsym(module, AName));
    dlclose(module); // the chain's own reference keeps it loaded
    return proc;
}

// -1 marks a plug-in that is not loaded, unlike 0 live contexts.
int LiveContexts()
{
    auto probe = PluginProbe<int (*)()>(HOOK_PLUGIN_PATH, "HookLiveContexts");
    return probe ? probe() : -1;
}

// Luma reaches at most 39 * 3 + 29 = 146 at 40 by 30, so no value wraps; only the Cb plane is set
// to 77.
void FillLuma(const TTestFrame& AFrame, int AWidth, int AHeight)
{
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            AFrame.Row(0, y)[x] = static_cast<uint8_t>(x * 3 + y);
    std::memset(AFrame->data[1], 77, AFrame->linesize[1] * AHeight / 2);
}

TEST_F(FrameHookTest, PluginProcessChangesThePictureItIsGiven)
{
    constexpr int W = 40, H = 30;
    TTestFrame frame(AV_PIX_FMT_YUV420P, W, H);
    FillLuma(frame, W, H);
    {
        TFrameHookChain chain;
        chain.AddFromOption(HOOK_PLUGIN_PATH); // no words: inverts the luma
        EXPECT_EQ(LiveContexts(), 1);
        TAVPicture picture = frame.Picture();
        // Arguments are picture, format, pts, then height before width.
        chain.RunFrameHooks(picture, AV_PIX_FMT_YUV420P, 1234567, H, W);

        bool inverted = true;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                inverted = inverted && frame.Row(0, y)[x] == static_cast<uint8_t>(255 - (x * 3 + y));
        EXPECT_TRUE(inverted);
        EXPECT_EQ(frame.Row(1, 3)[5], 77);

        int pixFmt = 0, width = 0, height = 0;
        int64_t pts = 0;
        // The plug-in's record of its last Process call, reached in the loaded module.
        PluginProbe<void (*)(int*, int*, int*, int64_t*)>(HOOK_PLUGIN_PATH, "HookLastCall")(&pixFmt, &width, &height,
                                                                                           &pts);
        EXPECT_EQ(pixFmt, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(width, W);
        EXPECT_EQ(height, H);
        EXPECT_EQ(pts, 1234567);
    }
    EXPECT_EQ(LiveContexts(), 0); // released with the chain
}

// Each case loads the plug-in once per entry; the options split on spaces or on '|', and
// surrounding spaces are ignored.
TEST_F(FrameHookTest, ChainRunsItsEntriesInOrderEachWithItsOwnContext)
{
    constexpr int W = 16, H = 8;
    const std::string path = HOOK_PLUGIN_PATH;
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        int Expected; // for luma 100
    } cases[] = {
        {"add, then invert", {path + "|add|30", path + " invert"}, 255 - 130},
        {"invert, then add", {path + "  invert ", path + " add 30"}, 155 + 30},
        {"same plug-in added three times", {path + "|add|100", path + "|add|100", path}, 255 - 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestFrame frame(AV_PIX_FMT_GRAY8, W, H);
        // Covers the padding too, so every byte starts at 100.
        std::memset(frame->data[0], 100, frame->linesize[0] * H);
        TFrameHookChain chain;
        for (const std::string& option : c.Options)
            chain.AddFromOption(option);
        // One context per entry, even when the same library appears several times.
        EXPECT_EQ(LiveContexts(), static_cast<int>(c.Options.size()));
        TAVPicture picture = frame.Picture();
        chain.RunFrameHooks(picture, AV_PIX_FMT_GRAY8, 0, H, W);
        // For the third case 100 + 100 gives 200, the next add gives 255 rather than wrapping, and
        // the invert gives 0.
        EXPECT_EQ(frame.Row(0, H - 1)[W - 1], c.Expected);
        // Clearing releases every entry's context.
        chain.Clear();
        EXPECT_TRUE(chain.Empty());
        EXPECT_EQ(LiveContexts(), 0);
    }
}

// Add returns 0 and keeps the entry only on success; the other results and the logged message
// depend on what is missing or failing.
TEST_F(FrameHookTest, PluginsThatCannotBeAddedAreReported)
{
    const std::string full = HOOK_PLUGIN_PATH, noConfigure = HOOK_PLUGIN_NOCONFIGURE_PATH,
                      noProcess = HOOK_PLUGIN_NOPROCESS_PATH, missing = "/nonexistent/hook_missing.so";
    const struct {
        const char* Name;
        std::vector<std::string> Words;
        int Result;
        std::string Logged;
    } cases[] = {
        {"no words", {}, -2, ""},
        {"library missing", {missing}, -1, missing},
        {"no Process", {noProcess}, -2, "Failed to find Process entrypoint in " + noProcess},
        {"no Configure, words given", {noConfigure, "invert"}, -2,
         "Failed to find Configure entrypoint in " + noConfigure},
        {"Configure fails", {full, "fail"}, -22, "Failed to Configure " + full},
        {"no Configure, no words", {noConfigure}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Errors.clear();
        TFrameHookChain chain;
        EXPECT_EQ(chain.Add(c.Words), c.Result);
        EXPECT_EQ(chain.Empty(), c.Result != 0);
        // Where nothing should be logged, the first logged error is shown on failure.
        if (c.Logged.empty())
            EXPECT_TRUE(Errors.empty()) << Errors.front();
        else
            EXPECT_TRUE(ErrorLogged(c.Logged)) << (Errors.empty() ? "nothing logged" : Errors.front());
    }
    EXPECT_EQ(LiveContexts(), 0); // the failed Configure's context was released

    // AddFromOption turns a failed add into an exception naming the whole option text.
    const std::string option = noProcess + " some words";
    try {
        TFrameHookChain chain;
        chain.AddFromOption(option);
        FAIL() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to add video hook function: " + option);
    }
}

// ---------------------------------------------------------------------------
// Preview and post hooks
// ---------------------------------------------------------------------------

struct TWindowLog {
    // Counters and thread check are updated by the window itself, so the log outlives each window.
    int Created = 0;
    int Destroyed = 0;
    std::vector<int> Frames;
    bool AllInMainThread = true;
};

// Stands in for the application's window; the user closes it after
// FCloseAfter pictures.
class TTestWindow : public TPreviewWindow {
public:
    TTestWindow(TWindowLog& ALog, size_t ACloseAfter) : FLog(ALog), FCloseAfter(ACloseAfter)
    {
        ++FLog.Created;
        FLog.AllInMainThread = FLog.AllInMainThread && IsMainThread();
    }
    ~TTestWindow() override
    {
        ++FLog.Destroyed;
        FLog.AllInMainThread = FLog.AllInMainThread && IsMainThread();
    }
    // Answers false once FCloseAfter pictures were painted: with 3, it returns true, true, false.
    bool Paint(const TBitmap&, int AFrameNumber, int64_t) override
    {
        FLog.AllInMainThread = FLog.AllInMainThread && IsMainThread();
        FLog.Frames.push_back(AFrameNumber);
        return FLog.Frames.size() < FCloseAfter;
    }

private:
    TWindowLog& FLog;
    size_t FCloseAfter;
};

class PreviewTest : public FrameHookTest {
protected:
    void UseWindows(size_t ACloseAfter)
    {
        // Each call makes a new window writing to this fixture's Log.
        SetPreviewWindowFactory([this, ACloseAfter] { return std::make_unique<TTestWindow>(Log, ACloseAfter); });
    }
    void TearDown() override
    {
        // Removed before the base TearDown so no later test sees this fixture's windows.
        SetPreviewWindowFactory(nullptr);
        FrameHookTest::TearDown();
    }
    // Runs AWork on a worker thread, pumping main-thread calls meanwhile.
    static void OnWorker(const std::function<void()>& AWork)
    {
        // The worker's main-thread calls are served by WaitPumping while it runs; the main thread
        // pumps until done is set, then joins.
        TEvent done;
        std::thread worker([&] {
            AWork();
            done.Set();
        });
        WaitPumping(done);
        worker.join();
    }

    TWindowLog Log;
    TBitmap Bitmap;
};

// One window serves frames 1 to 3; after it closes, frames 4 and 5 return false without being
// painted, and the window is destroyed once, all in the main thread.
TEST_F(PreviewTest, WorkerPaintsInTheMainThreadUntilTheUserClosesTheWindow)
{
    UseWindows(3);
    auto previewer = std::make_unique<TPreviewer>();
    std::vector<bool> results;
    OnWorker([&] {
        for (int frame = 1; frame <= 5; ++frame)
            results.push_back(previewer->PaintFrame(Bitmap, frame, frame * 40000));
        // Reset on the worker, while the window's destructor still runs in the main thread.
        previewer.reset();
    });
    EXPECT_EQ(Log.Created, 1);
    EXPECT_EQ(Log.Frames, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(results, (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(Log.Destroyed, 1);
    EXPECT_TRUE(Log.AllInMainThread);
}

TEST_F(PreviewTest, WithoutAWindowFactoryThePreviewEndsAtOnce)
{
    TPreviewer previewer;
    EXPECT_FALSE(previewer.PaintFrame(Bitmap, 1, 0));
    EXPECT_FALSE(previewer.PaintFrame(Bitmap, 2, 0));
}

TEST_F(PreviewTest, DroppingThePreviewHookFreesThePreviewer)
{
    UseWindows(100);
    TPostHookContext context;
    TPostHooks hooks;
    bool changed = false;
    // ChangePostHooks(context, hooks, changed, set) replaces the active hook set and reports a
    // change.
    ChangePostHooks(context, hooks, changed, {TPostHook::phPreview});
    EXPECT_TRUE(changed);
    context.Previewer = std::make_unique<TPreviewer>();
    ASSERT_TRUE(context.Previewer->PaintFrame(Bitmap, 1, 0));

    changed = false;
    ChangePostHooks(context, hooks, changed, {TPostHook::phPreview}); // unchanged: still marked changed
    EXPECT_TRUE(changed);
    // Adding another hook keeps the previewer and its window alive.
    ChangePostHooks(context, hooks, changed, {TPostHook::phPreview, TPostHook::phBitmap});
    EXPECT_NE(context.Previewer, nullptr);
    EXPECT_EQ(Log.Destroyed, 0);

    // Removing the preview hook frees the previewer, so its window closes.
    ChangePostHooks(context, hooks, changed, {TPostHook::phBitmap});
    EXPECT_EQ(context.Previewer, nullptr);
    EXPECT_EQ(Log.Destroyed, 1);
    EXPECT_TRUE(hooks == TPostHooks{TPostHook::phBitmap});

    context.Previewer = std::make_unique<TPreviewer>();
    ASSERT_TRUE(context.Previewer->PaintFrame(Bitmap, 2, 0));
    context.preview_last_time = 5;
    context.preview_cur_time = 6;
    // Reset frees the previewer and zeroes both preview times.
    context.Reset();
    EXPECT_EQ(context.Previewer, nullptr);
    EXPECT_EQ(Log.Destroyed, 2);
    EXPECT_EQ(context.preview_last_time, 0);
    EXPECT_EQ(context.preview_cur_time, 0);
}

TEST_F(PreviewTest, SetterInTheMainThreadWaitsWithoutBlockingAPaintUnderThePostHookLock)
{
    UseWindows(100);
    TPostHookContext context;
    TPostHooks hooks{TPostHook::phPreview};
    bool changed = false;
    TEvent locked, done;
    std::thread worker([&] {
        // The post-hook lock stays held across PaintFrame, which waits for the main thread.
        auto guard = LockPostHooks();
        locked.Set();
        context.Previewer = std::make_unique<TPreviewer>();
        context.Previewer->PaintFrame(Bitmap, 7, 0); // needs the main thread
        guard.unlock();
        done.Set();
    });
    // Waits until the worker holds the lock, so the setter below meets it taken.
    locked.Wait();
    // Runs in the main thread while the worker holds the lock and waits for a paint; it must serve
    // that paint while waiting for the lock, then empty the hooks and free the previewer.
    ChangePostHooks(context, hooks, changed, {});
    WaitPumping(done);
    worker.join();
    EXPECT_EQ(Log.Frames, std::vector<int>{7});
    EXPECT_EQ(context.Previewer, nullptr);
    EXPECT_TRUE(hooks.Empty());
}

} // namespace
