/*
 * Tests the audio converter and the free functions ScaleVolume and PackSamples against sample
 * helpers of their own, which read and write frames without the engine's code for walking planes.
 * Each test builds frames with MakeFrame or the 441 Hz ToneFrame, calls Configure before Convert,
 * AppendSilence or Compensate, then drains the queue with Flush and Take and checks sample counts,
 * peaks or exact bytes. Level and SetLevel map every integer format onto -1..1, so one threshold
 * such as a peak above 0.3 works across formats. The fixture loads the FFmpeg libraries before
 * each test, since every ff:: call needs them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "AudioConvert.h"
#include "FFLoad.h"
#include "FFOwners.h"

namespace {

// Channel masks from FFmpeg. Fmt takes the channel count from the number of bits set, so Mono
// gives 1, Stereo 2 and 5.1 gives 6.
constexpr uint64_t Mono = AV_CH_LAYOUT_MONO;
constexpr uint64_t Stereo = AV_CH_LAYOUT_STEREO;
constexpr uint64_t Surround51 = AV_CH_LAYOUT_5POINT1;

TAudioFormat Fmt(AVSampleFormat AFormat, int ARate, uint64_t AMask)
{
    // The count comes from std::popcount of the mask. For example, Stereo has two bits set and
    // gives 2 channels, which keeps Channels and Layout in step.
    return {AFormat, ARate, std::popcount(AMask), AMask};
}

std::string Describe(const TAudioFormat& AFormat)
{
    // When the library has no name for the format, "none" is used, so the trace text is never
    // built from a null pointer.
    const char* name = ff::av_get_sample_fmt_name(AFormat.SampleFmt);
    return std::string(name ? name : "none") + " " + std::to_string(AFormat.Channels) + "ch @ " +
           std::to_string(AFormat.SampleRate);
}

TFramePtr MakeFrame(const TAudioFormat& AFormat, int ASamples)
{
    TFramePtr frame(ff::av_frame_alloc());
    frame->format = AFormat.SampleFmt;
    frame->sample_rate = AFormat.SampleRate;
    frame->ch_layout = AFormat.Layout();
    frame->nb_samples = ASamples;
    // An alignment of 0 lets the library choose. If allocation fails, a failure is recorded but
    // the frame is still returned, so the test goes on with a logged failure.
    EXPECT_GE(ff::av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// Sample access written independently of the engine's own walking of
// planes, so the two check each other.
uint8_t* SampleAt(const AVFrame& AFrame, int AChannel, int AIndex)
{
    // The offset is the byte address of one sample. Planar frames keep each channel in its own
    // plane at index*bytes. Packed frames interleave all channels in plane 0 at
    // (index*channels+channel)*bytes. For example, channel 1 of sample 3 in stereo S16 sits at
    // (3*2+1)*2 = 14.
    const auto format = static_cast<AVSampleFormat>(AFrame.format);
    const int bytes = ff::av_get_bytes_per_sample(format);
    if (ff::av_sample_fmt_is_planar(format))
        return AFrame.extended_data[AChannel] + static_cast<size_t>(AIndex) * bytes;
    return AFrame.extended_data[0] + (static_cast<size_t>(AIndex) * AFrame.ch_layout.nb_channels + AChannel) * bytes;
}

// The raw value of one sample of a packed format.
double Load(const uint8_t* AData, AVSampleFormat APacked)
{
    // Callers pass the packed form of the frame's format, so a planar format reads with the same
    // per-sample encoding as its packed twin. A format it does not handle records a failure and
    // reads as 0.
    switch (APacked) {
    case AV_SAMPLE_FMT_U8: return *AData;
    case AV_SAMPLE_FMT_S16: return *reinterpret_cast<const int16_t*>(AData);
    case AV_SAMPLE_FMT_S32: return *reinterpret_cast<const int32_t*>(AData);
    case AV_SAMPLE_FMT_FLT: return *reinterpret_cast<const float*>(AData);
    case AV_SAMPLE_FMT_DBL: return *reinterpret_cast<const double*>(AData);
    default: ADD_FAILURE() << "no test access to format " << APacked; return 0;
    }
}

void Store(uint8_t* AData, AVSampleFormat APacked, double AValue)
{
    switch (APacked) {
    // The casts truncate toward zero; SetLevel rounds before it calls this.
    case AV_SAMPLE_FMT_U8: *AData = static_cast<uint8_t>(AValue); break;
    case AV_SAMPLE_FMT_S16: *reinterpret_cast<int16_t*>(AData) = static_cast<int16_t>(AValue); break;
    case AV_SAMPLE_FMT_S32: *reinterpret_cast<int32_t*>(AData) = static_cast<int32_t>(AValue); break;
    case AV_SAMPLE_FMT_FLT: *reinterpret_cast<float*>(AData) = static_cast<float>(AValue); break;
    case AV_SAMPLE_FMT_DBL: *reinterpret_cast<double*>(AData) = AValue; break;
    default: ADD_FAILURE() << "no test access to format " << APacked; break;
    }
}

AVSampleFormat PackedOf(const AVFrame& AFrame)
{
    return ff::av_get_packed_sample_fmt(static_cast<AVSampleFormat>(AFrame.format));
}

double Raw(const AVFrame& AFrame, int AChannel, int AIndex)
{
    return Load(SampleAt(AFrame, AChannel, AIndex), PackedOf(AFrame));
}

void SetRaw(AVFrame& AFrame, int AChannel, int AIndex, double AValue)
{
    Store(SampleAt(AFrame, AChannel, AIndex), PackedOf(AFrame), AValue);
}

// Full scale of integer formats maps to -1..1.
double FullScale(AVSampleFormat APacked)
{
    // These are the divisors that bring integer ranges to -1..1. For example, S16 -32768 gives
    // -1.0. Float formats return 1 because their samples are already in that scale.
    switch (APacked) {
    case AV_SAMPLE_FMT_U8: return 128;
    case AV_SAMPLE_FMT_S16: return 32768;
    case AV_SAMPLE_FMT_S32: return 2147483648.0;
    default: return 1;
    }
}

double Level(const AVFrame& AFrame, int AChannel, int AIndex)
{
    const AVSampleFormat packed = PackedOf(AFrame);
    const double raw = Raw(AFrame, AChannel, AIndex);
    // U8 is offset binary with 128 as zero, so a byte of 0x80 reads as level 0 and a byte of 0
    // reads as -1.
    return (packed == AV_SAMPLE_FMT_U8 ? raw - 128 : raw) / FullScale(packed);
}

void SetLevel(AVFrame& AFrame, int AChannel, int AIndex, double ALevel)
{
    const AVSampleFormat packed = PackedOf(AFrame);
    // Float formats store the level unchanged, with no rounding or range limit.
    if (packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL)
        return SetRaw(AFrame, AChannel, AIndex, ALevel);
    // Scaling by FullScale-1 puts +1.0 on the largest positive value, 32767 for S16, instead of
    // one past it. For example, 0.5 in S16 becomes round(16383.5) = 16384.
    const double raw = std::round(ALevel * (FullScale(packed) - 1));
    // U8 adds the 128 offset back, so level 0 is stored as 0x80.
    SetRaw(AFrame, AChannel, AIndex, packed == AV_SAMPLE_FMT_U8 ? raw + 128 : raw);
}

// A 441 Hz tone at half scale, continuing across frames from AStart.
TFramePtr ToneFrame(const TAudioFormat& AFormat, int ASamples, int64_t AStart, const std::vector<int>& AChannels)
{
    TFramePtr frame = MakeFrame(AFormat, ASamples);
    for (int c = 0; c < AFormat.Channels; ++c) {
        const bool sounding = std::find(AChannels.begin(), AChannels.end(), c) != AChannels.end();
        for (int i = 0; i < ASamples; ++i) {
            // Time is counted from AStart+i, so frames fed with AStart = f*ASamples continue the
            // sine with no jump in phase.
            const double t = static_cast<double>(AStart + i) / AFormat.SampleRate;
            // Channels not listed get level 0.0, which is true silence in every format, including
            // 0x80 for U8.
            SetLevel(*frame, c, i, sounding ? 0.5 * std::sin(2 * std::numbers::pi * 441 * t) : 0.0);
        }
    }
    return frame;
}

std::vector<int> AllChannels(const TAudioFormat& AFormat)
{
    // Fills the list with 0..Channels-1, so every channel sounds.
    std::vector<int> channels(AFormat.Channels);
    std::iota(channels.begin(), channels.end(), 0);
    return channels;
}

// Feeds AFrames frames of ASamples tone samples each.
void FeedTone(TAudioConverter& AConverter, const TAudioFormat& AFormat, int AFrames, int ASamples,
              const std::vector<int>& AChannels)
{
    // Each frame starts where the one before it ended, so the tone runs on without a break across
    // frames.
    for (int f = 0; f < AFrames; ++f)
        AConverter.Convert(*ToneFrame(AFormat, ASamples, static_cast<int64_t>(f) * ASamples, AChannels));
}

// All sample bytes in interleaved order.
std::vector<uint8_t> Interleaved(const AVFrame& AFrame)
{
    const size_t bytes = ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(AFrame.format));
    const int channels = AFrame.ch_layout.nb_channels;
    std::vector<uint8_t> result;
    // This walks through SampleAt, so planar and packed frames of the same samples give the same
    // bytes. The size is nb_samples*channels*bytes.
    for (int i = 0; i < AFrame.nb_samples; ++i)
        for (int ch = 0; ch < channels; ++ch)
            result.insert(result.end(), SampleAt(AFrame, ch, i), SampleAt(AFrame, ch, i) + bytes);
    return result;
}

void SetInterleaved(AVFrame& AFrame, const std::vector<uint8_t>& ABytes)
{
    const size_t bytes = ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(AFrame.format));
    const int channels = AFrame.ch_layout.nb_channels;
    // This is the inverse of Interleaved. ABytes must hold at least nb_samples*channels*bytes
    // bytes.
    for (int i = 0; i < AFrame.nb_samples; ++i)
        for (int ch = 0; ch < channels; ++ch)
            std::memcpy(SampleAt(AFrame, ch, i), ABytes.data() + (static_cast<size_t>(i) * channels + ch) * bytes,
                        bytes);
}

double Peak(const AVFrame& AFrame, int AChannel)
{
    double peak = 0;
    // The peak is the largest absolute Level, so it is in full-scale units whatever the format.
    for (int i = 0; i < AFrame.nb_samples; ++i)
        peak = std::max(peak, std::abs(Level(AFrame, AChannel, i)));
    return peak;
}

TFramePtr TakeAll(TAudioConverter& AConverter)
{
    TFramePtr frame(ff::av_frame_alloc());
    // Asks for exactly Queued() samples. The queue test shows that Take refuses a request of 0, so
    // calling this on an empty converter records a failure.
    EXPECT_TRUE(AConverter.Take(*frame, AConverter.Queued()));
    return frame;
}

class AudioConvertTest : public ::testing::Test {
protected:
    // ASSERT in SetUp skips the test body when the libraries do not load, and prints the loader's
    // message.
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg(); }
};

// ---- Conversion ------------------------------------------------------------------

TEST_F(AudioConvertTest, ConversionKeepsTheDurationAndTheSound)
{
    // Always forces a resampler even when the formats match. Resampling is the state the converter
    // must then report. Tolerance is the allowed difference in output samples.
    const struct {
        TAudioFormat In;
        TAudioFormat Out;
        bool Always;
        bool Resampling;
        int Tolerance;
    } cases[] = {
        {Fmt(AV_SAMPLE_FMT_FLTP, 44100, Stereo), Fmt(AV_SAMPLE_FMT_S16, 48000, Stereo), false, true, 2},
        {Fmt(AV_SAMPLE_FMT_S16, 48000, Mono), Fmt(AV_SAMPLE_FMT_FLT, 22050, Stereo), false, true, 2},
        {Fmt(AV_SAMPLE_FMT_S16, 48000, Mono), Fmt(AV_SAMPLE_FMT_S16, 48000, Stereo), false, true, 0},
        {Fmt(AV_SAMPLE_FMT_FLTP, 48000, Surround51), Fmt(AV_SAMPLE_FMT_FLTP, 48000, Stereo), false, true, 0},
        {Fmt(AV_SAMPLE_FMT_U8, 32000, Stereo), Fmt(AV_SAMPLE_FMT_S32P, 32000, Stereo), false, true, 0},
        {Fmt(AV_SAMPLE_FMT_FLTP, 44100, Stereo), Fmt(AV_SAMPLE_FMT_FLTP, 44100, Stereo), false, false, 0},
        {Fmt(AV_SAMPLE_FMT_FLTP, 44100, Stereo), Fmt(AV_SAMPLE_FMT_FLTP, 44100, Stereo), true, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.In) + " to " + Describe(c.Out) + (c.Always ? " always" : ""));
        TAudioConverter converter;
        converter.Configure(c.In, c.Out, c.Always);
        EXPECT_EQ(converter.Resampling(), c.Resampling);
        FeedTone(converter, c.In, 10, 1000, AllChannels(c.In));
        converter.Flush();
        // The total input of 10*1000 samples scales by the ratio of the rates. For example, 44100
        // to 48000 expects 10000*48000/44100 ≈ 10884.4, which must be met within 2 samples.
        const double expected = 10000.0 * c.Out.SampleRate / c.In.SampleRate;
        EXPECT_NEAR(converter.Queued(), expected, c.Tolerance);
        TFramePtr out = TakeAll(converter);
        for (int ch = 0; ch < c.Out.Channels; ++ch)
            EXPECT_GT(Peak(*out, ch), 0.3) << "channel " << ch;
    }
}

TEST_F(AudioConvertTest, ChannelsAreMixedByTheirPlace)
{
    // Sounding is the one input channel that carries the tone. Carries says, for each stereo
    // output channel, whether sound must reach it.
    const struct {
        const char* Name;
        uint64_t In;
        int Sounding;
        std::vector<bool> Carries;
    } cases[] = {
        {"mono to stereo", Mono, 0, {true, true}},
        {"5.1 front left to stereo", Surround51, 0, {true, false}},
        {"5.1 front right to stereo", Surround51, 1, {false, true}},
        {"5.1 centre to stereo", Surround51, 2, {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TAudioFormat in = Fmt(AV_SAMPLE_FMT_FLTP, 48000, c.In);
        TAudioConverter converter;
        converter.Configure(in, Fmt(AV_SAMPLE_FMT_FLTP, 48000, Stereo), false);
        // There are 4800 samples, a tenth of a second at 48000 Hz, and only the Sounding channel
        // carries tone.
        FeedTone(converter, in, 1, 4800, {c.Sounding});
        TFramePtr out = TakeAll(converter);
        for (int ch = 0; ch < 2; ++ch) {
            if (c.Carries[ch])
                EXPECT_GT(Peak(*out, ch), 0.25) << "channel " << ch;
            else
                EXPECT_LT(Peak(*out, ch), 1e-6) << "channel " << ch;
        }
        if (c.Carries[0] && c.Carries[1]) {
            // FLTP is planar, so planes 0 and 1 are left and right. When both carry the sound, all
            // 4800 floats must be byte-identical.
            EXPECT_EQ(std::memcmp(out->extended_data[0], out->extended_data[1], 4800 * sizeof(float)), 0);
        }
    }
}

TEST_F(AudioConvertTest, MatchingFormatsPassThroughBitExact)
{
    // The fixed seed makes the random bytes the same on every run.
    std::mt19937 random(7);
    for (const TAudioFormat format :
         {Fmt(AV_SAMPLE_FMT_FLTP, 44100, Stereo), Fmt(AV_SAMPLE_FMT_S16, 48000, Surround51)}) {
        SCOPED_TRACE(Describe(format));
        TAudioConverter converter;
        converter.Configure(format, format, false);
        EXPECT_FALSE(converter.Resampling());
        // Any bit pattern, not-a-number floats included, must arrive unchanged.
        TFramePtr in = MakeFrame(format, 1000);
        // The buffer size comes from an empty frame: 1000 samples * channels * bytes per sample.
        std::vector<uint8_t> sent(Interleaved(*in).size());
        std::generate(sent.begin(), sent.end(), [&] { return static_cast<uint8_t>(random()); });
        SetInterleaved(*in, sent);
        converter.Convert(*in);
        converter.Flush();
        // The comparison is by bytes, not by values, so random patterns that form NaN floats must
        // also survive unchanged.
        EXPECT_EQ(Interleaved(*TakeAll(converter)), sent);
    }
}

// ---- The queue ---------------------------------------------------------------------

TEST_F(AudioConvertTest, TakeHandsOutExactSizesInOrderAndKeepsTheRest)
{
    const TAudioFormat format = Fmt(AV_SAMPLE_FMT_S16, 48000, Stereo);
    TAudioConverter converter;
    converter.Configure(format, format, false);
    TFramePtr in = MakeFrame(format, 3000);
    // Channel 0 counts up and channel 1 counts down, so any value read back shows which input
    // sample it was and in what order it came.
    for (int i = 0; i < 3000; ++i) {
        SetRaw(*in, 0, i, i);
        SetRaw(*in, 1, i, -i);
    }
    converter.Convert(*in);

    // Trace of the steps: from 3000 queued, taking 1024 leaves 1976 and taking 1152 leaves 824.
    // Asking 1024 of 824 is refused and the queue keeps 824. Asking 0 is refused. Taking 824
    // empties the queue, and 1 more is then refused.
    const struct {
        int Asked;
        bool Taken;
        int Left;
    } steps[] = {{1024, true, 1976}, {1152, true, 824}, {1024, false, 824}, {0, false, 824}, {824, true, 0},
                 {1, false, 0}};
    TFramePtr out(ff::av_frame_alloc());
    int next = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("take " + std::to_string(s.Asked) + " of " + std::to_string(converter.Queued()));
        ASSERT_EQ(converter.Take(*out, s.Asked), s.Taken);
        EXPECT_EQ(converter.Queued(), s.Left);
        if (!s.Taken)
            continue;
        EXPECT_EQ(out->nb_samples, s.Asked);
        EXPECT_EQ(out->format, AV_SAMPLE_FMT_S16);
        EXPECT_EQ(out->sample_rate, 48000);
        EXPECT_EQ(out->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);
        EXPECT_EQ(out->ch_layout.u.mask, Stereo);
        // The first sample of each frame taken must equal the running count next. Channel 1's last
        // sample must be its negative end, so the second take runs from 1024 to -2175.
        EXPECT_EQ(Raw(*out, 0, 0), next);
        EXPECT_EQ(Raw(*out, 1, s.Asked - 1), -(next + s.Asked - 1));
        next += s.Asked;
    }
}

// Frames handed to an encoder come back to the converter's pool once the
// encoder lets go of them; one still held keeps its samples.
TEST_F(AudioConvertTest, TakenFramesReuseBuffersOnlyOnceTheyAreGivenBack)
{
    for (const AVSampleFormat sampleFormat : {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLTP}) {
        SCOPED_TRACE(ff::av_get_sample_fmt_name(sampleFormat));
        const TAudioFormat format = Fmt(sampleFormat, 48000, Stereo);
        TAudioConverter converter;
        converter.Configure(format, format, false);
        TFramePtr in = MakeFrame(format, 4096);
        for (int i = 0; i < 4096; ++i) {
            SetRaw(*in, 0, i, i);
            SetRaw(*in, 1, i, -i);
        }
        converter.Convert(*in);

        TFramePtr first(ff::av_frame_alloc());
        TFramePtr held(ff::av_frame_alloc());
        ASSERT_TRUE(converter.Take(*first, 1024));
        // The extra reference stands in for an encoder that still holds the frame after the
        // converter's frame is unreferenced.
        ASSERT_EQ(ff::av_frame_ref(held.get(), first.get()), 0);
        // The buffer's address is kept so it can be recognised later if it is reused.
        const uint8_t* firstData = first->data[0];
        ff::av_frame_unref(first.get());
        // Still held: the next frame gets a buffer of its own.
        ASSERT_TRUE(converter.Take(*first, 1024));
        // While the old buffer is held, the second frame must not share it.
        EXPECT_NE(first->data[0], firstData);
        // The held frame still holds samples 0..1023, although a newer frame has been taken since.
        EXPECT_EQ(Raw(*held, 0, 0), 0);
        EXPECT_EQ(Raw(*held, 1, 1023), -1023);
        EXPECT_EQ(Raw(*first, 0, 0), 1024);
        // Given back: its buffer carries a later frame.
        ff::av_frame_unref(held.get());
        ff::av_frame_unref(first.get());
        ASSERT_TRUE(converter.Take(*first, 1024));
        TFramePtr second(ff::av_frame_alloc());
        ASSERT_TRUE(converter.Take(*second, 1024));
        bool reused = false;
        // The buffer may come back in either frame. For planar data it may not come back as plane
        // 0, so every data pointer of both frames is searched.
        for (const AVFrame* f : {first.get(), second.get()})
            for (int p = 0; p < AV_NUM_DATA_POINTERS; ++p)
                reused = reused || f->data[p] == firstData;
        EXPECT_TRUE(reused);
        // The fourth take covers samples 3072..4095, so the last sample of channel 1 is -4095.
        EXPECT_EQ(Raw(*second, 1, 1023), -4095);
    }
}

TEST_F(AudioConvertTest, SkipDropsSamplesFromTheFront)
{
    // Skip is how many samples to drop from the front of the 200 fed. Queued is what must remain.
    // A skip of 500 leaves nothing, and -5 drops nothing.
    const struct {
        AVSampleFormat Format;
        int Skip;
        int Queued;
    } cases[] = {
        {AV_SAMPLE_FMT_FLTP, 0, 200}, {AV_SAMPLE_FMT_FLTP, 50, 150}, {AV_SAMPLE_FMT_S16, 50, 150},
        {AV_SAMPLE_FMT_U8, 199, 1},   {AV_SAMPLE_FMT_S16, 200, 0},   {AV_SAMPLE_FMT_S16, 500, 0},
        {AV_SAMPLE_FMT_S16, -5, 200},
    };
    for (const auto& c : cases) {
        const TAudioFormat format = Fmt(c.Format, 48000, Stereo);
        SCOPED_TRACE(Describe(format) + " skipping " + std::to_string(c.Skip));
        TAudioConverter converter;
        converter.Configure(format, format, false);
        TFramePtr in = MakeFrame(format, 200);
        for (int i = 0; i < 200; ++i) {
            // Levels of i/256 stay below 1 for all 200 samples, so no format clips them.
            SetLevel(*in, 0, i, i / 256.0);
            SetLevel(*in, 1, i, -i / 256.0);
        }
        converter.Convert(*in, c.Skip);
        ASSERT_EQ(converter.Queued(), c.Queued);
        if (c.Queued == 0)
            continue;
        TFramePtr out = TakeAll(converter);
        // The first input sample kept is 200-Queued. For example, a skip of 50 keeps 150, starting
        // at input index 50.
        const int first = 200 - c.Queued;
        // The format is unchanged, so raw values must match exactly, with no conversion tolerance.
        EXPECT_EQ(Raw(*out, 0, 0), Raw(*in, 0, first));
        EXPECT_EQ(Raw(*out, 1, 0), Raw(*in, 1, first));
        EXPECT_EQ(Raw(*out, 1, c.Queued - 1), Raw(*in, 1, 199));
    }
}

TEST_F(AudioConvertTest, SilenceIsAppendedInTheOutputFormat)
{
    // Silence is the byte that fills a silent sample: 0x80 for unsigned 8-bit, whose zero is 128,
    // and 0 for the other formats.
    const struct {
        AVSampleFormat Format;
        uint8_t Silence;
    } cases[] = {
        {AV_SAMPLE_FMT_S16, 0}, {AV_SAMPLE_FMT_U8, 0x80}, {AV_SAMPLE_FMT_U8P, 0x80}, {AV_SAMPLE_FMT_FLTP, 0},
        {AV_SAMPLE_FMT_DBL, 0},
    };
    for (const auto& c : cases) {
        const TAudioFormat out = Fmt(c.Format, 44100, Stereo);
        SCOPED_TRACE(Describe(out));
        TAudioConverter converter;
        // The mono FLTP 48000 Hz input differs from the output, so a resampler is in use.
        converter.Configure(Fmt(AV_SAMPLE_FMT_FLTP, 48000, Mono), out, false);
        // The silence is queued before any input arrives, and it is already in the output format.
        converter.AppendSilence(100);
        EXPECT_EQ(converter.Queued(), 100);
        // Ahead of converted sound, the resampler's delay does not delay it.
        FeedTone(converter, Fmt(AV_SAMPLE_FMT_FLTP, 48000, Mono), 1, 4800, {0});
        // Flush drains the resampler first, so the 50 samples of silence appended next come after
        // all the sound.
        converter.Flush();
        converter.AppendSilence(50);
        TFramePtr taken = TakeAll(converter);
        const std::vector<uint8_t> bytes = Interleaved(*taken);
        // This is the number of bytes in one sample across all channels, so sample positions can
        // be turned into byte ranges.
        const size_t sampleBytes = bytes.size() / taken->nb_samples;
        const auto silent = [&](int AFrom, int ATo) {
            return std::all_of(bytes.begin() + AFrom * sampleBytes, bytes.begin() + ATo * sampleBytes,
                               [&](uint8_t b) { return b == c.Silence; });
        };
        EXPECT_TRUE(silent(0, 100));
        // The middle must hold sound, not only silence bytes.
        EXPECT_FALSE(silent(100, taken->nb_samples - 50));
        EXPECT_TRUE(silent(taken->nb_samples - 50, taken->nb_samples));
        // A peak on channel 1 shows the mono tone reached the right channel as well.
        EXPECT_GT(Peak(*taken, 1), 0.3);
    }
}

// ---- Drift compensation --------------------------------------------------------------

TEST_F(AudioConvertTest, CompensationSpreadsTheDeltaOverTheDistance)
{
    const TAudioFormat format = Fmt(AV_SAMPLE_FMT_FLTP, 48000, Stereo);
    // Before is the number of 1000-sample frames fed ahead of Compensate. Delta is the number of
    // samples to add or drop over Distance output samples. Change is the expected shift of the
    // final count. Zero over zero is accepted. A non-zero delta over a distance of 0 or less is
    // refused, and so is any compensation without a forced resampler.
    const struct {
        bool Always;
        int Before;
        int Delta;
        int Distance;
        bool Accepted;
        int Change;
    } cases[] = {
        {true, 0, 480, 48000, true, 480}, {true, 0, -480, 48000, true, -480}, {true, 10, 480, 48000, true, 480},
        {true, 0, 0, 0, true, 0},         {true, 0, 10, -1, false, 0},        {true, 0, 10, 0, false, 0},
        {false, 0, 480, 48000, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Delta) + " over " + std::to_string(c.Distance) + " after " +
                     std::to_string(c.Before) + " frames" + (c.Always ? " with a resampler" : " without"));
        TAudioConverter converter;
        converter.Configure(format, format, c.Always);
        FeedTone(converter, format, c.Before, 1000, AllChannels(format));
        EXPECT_EQ(converter.Compensate(c.Delta, c.Distance), c.Accepted);
        // The distance counts output samples: give enough input to cover it.
        FeedTone(converter, format, 60, 1000, AllChannels(format));
        converter.Flush();
        // For example, with Before 10 and Delta 480 the count must be (10+60)*1000+480 = 70480,
        // within 2 when a resampler is running.
        EXPECT_NEAR(converter.Queued(), (c.Before + 60) * 1000 + c.Change, c.Always ? 2 : 0);
    }
}

// ---- Configuration -------------------------------------------------------------------

TEST_F(AudioConvertTest, ANewInputRebuildsTheResamplerWithoutLosingSamples)
{
    const TAudioFormat out = Fmt(AV_SAMPLE_FMT_S16, 48000, Stereo);
    const struct {
        TAudioFormat In;
        bool Explicit;
        // Explicit steps call Configure. The other steps only meet the new format in the frame
        // that is fed, and the converter must adapt to it.
        bool Resampling;
    } steps[] = {
        {Fmt(AV_SAMPLE_FMT_FLTP, 44100, Stereo), true, true},
        {out, true, false},
        {Fmt(AV_SAMPLE_FMT_FLTP, 22050, Mono), false, true},
        {Fmt(AV_SAMPLE_FMT_S16, 48000, Surround51), false, true},
        {out, false, false},
    };
    TAudioConverter converter;
    // The first Configure sets the fixed S16 stereo 48000 Hz output. Later steps change only the
    // input.
    converter.Configure(steps[0].In, out, false);
    double expected = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(Describe(s.In) + (s.Explicit ? " configured" : " met in a frame"));
        if (s.Explicit)
            converter.Configure(s.In, out, false);
        // A tenth of a second at the input's rate.
        FeedTone(converter, s.In, 1, s.In.SampleRate / 10, AllChannels(s.In));
        EXPECT_EQ(converter.Resampling(), s.Resampling);
        // Input() must follow the format of the latest frame, even when that format was never
        // announced through Configure.
        EXPECT_TRUE(converter.Input() == s.In);
        // Each step feeds a tenth of a second, which is 4800 samples at the 48000 Hz output.
        expected += 4800;
    }
    converter.Flush();
    // Five steps should give 24000 samples within 4. This shows that no samples were lost when the
    // resampler was rebuilt.
    EXPECT_NEAR(converter.Queued(), expected, 4);
    EXPECT_GT(Peak(*TakeAll(converter), 0), 0.3);
}

TEST_F(AudioConvertTest, RefusedFormatsThrowAndKeepTheConverterAsItWas)
{
    const TAudioFormat good = Fmt(AV_SAMPLE_FMT_FLTP, 44100, Stereo);
    const struct {
        TAudioFormat In;
        TAudioFormat Out;
        const char* Message;
    } cases[] = {
        {{AV_SAMPLE_FMT_FLTP, 44100, 0, 0}, Fmt(AV_SAMPLE_FMT_S16, 48000, Stereo),
         "Can not resample 0 channels @ 44100 Hz to 2 channels @ 48000 Hz"},
        {good, Fmt(AV_SAMPLE_FMT_S16, 0, Stereo), "Can not resample 2 channels @ 44100 Hz to 2 channels @ 0 Hz"},
        {good, Fmt(AV_SAMPLE_FMT_NONE, 48000, Stereo),
         "Can not resample 2 channels @ 44100 Hz to 2 channels @ 48000 Hz"},
        {{AV_SAMPLE_FMT_FLTP, 44100, 3, Stereo}, good,
         "Can not resample 3 channels @ 44100 Hz to 2 channels @ 44100 Hz"},
        // Refused by the library itself.
        {{AV_SAMPLE_FMT_FLTP, 44100, 65, 0}, good, "Can not resample 65 channels @ 44100 Hz to 2 channels @ 44100 Hz"},
        {Fmt(AV_SAMPLE_FMT_FLTP, 1, Stereo), Fmt(AV_SAMPLE_FMT_FLTP, std::numeric_limits<int>::max(), Stereo),
         "Can not resample 2 channels @ 1 Hz to 2 channels @ 2147483647 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        TAudioConverter converter;
        converter.Configure(good, good, false);
        // Before the bad Configure, 100 samples are queued, so the check after the refusal can see
        // that the queue survived.
        FeedTone(converter, good, 1, 100, {0, 1});
        try {
            converter.Configure(c.In, c.Out, false);
            ADD_FAILURE() << "accepted";
        } catch (const FFmpegException& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        // After the throw, both formats, the resampling state and the queued samples must be as
        // they were before the call.
        EXPECT_TRUE(converter.Input() == good);
        EXPECT_TRUE(converter.Output() == good);
        EXPECT_FALSE(converter.Resampling());
        EXPECT_EQ(converter.Queued(), 100);
    }
}

TEST_F(AudioConvertTest, UseBeforeConfigureIsAnError)
{
    TAudioConverter converter;
    TFramePtr frame = MakeFrame(Fmt(AV_SAMPLE_FMT_S16, 48000, Stereo), 10);
    // Before any Configure, Convert and AppendSilence throw std::logic_error, while Take and
    // Compensate report false and the queue reads 0.
    EXPECT_THROW(converter.Convert(*frame), std::logic_error);
    EXPECT_THROW(converter.AppendSilence(10), std::logic_error);
    EXPECT_FALSE(converter.Take(*frame, 1));
    EXPECT_EQ(converter.Queued(), 0);
    EXPECT_FALSE(converter.Compensate(1, 100));
}

// ---- Volume and packing ----------------------------------------------------------------

template <typename T>
struct TScaleCase {
    AVSampleFormat Format;
    int Channels;
    // Volume is a factor in which 256 leaves samples unchanged, 512 doubles them, 128 halves them
    // and 0 silences them, as the cases below show.
    int Volume;
    std::vector<T> In;
    std::vector<T> Expected;
};

// The values fill the planes one after the other, whatever the layout.
template <typename T>
void ExpectScaled(const std::vector<TScaleCase<T>>& ACases)
{
    for (const auto& c : ACases) {
        SCOPED_TRACE(std::string(ff::av_get_sample_fmt_name(c.Format)) + " volume " + std::to_string(c.Volume));
        AVChannelLayout layout{};
        ff::av_channel_layout_default(&layout, c.Channels);
        // The default layout for the channel count is used, and the frame length is the number of
        // values divided by channels.
        TFramePtr frame = MakeFrame(AudioFormat(c.Format, 48000, layout), static_cast<int>(c.In.size()) / c.Channels);
        const bool planar = ff::av_sample_fmt_is_planar(c.Format);
        // Planar frames hold In.size()/Channels values in each plane. Packed frames hold all
        // values in plane 0.
        const size_t perPlane = planar ? c.In.size() / c.Channels : c.In.size();
        // The loop copies one plane for packed formats and Channels planes for planar ones. For
        // example, 8 values in 2 planar channels give two copies of 4.
        for (size_t p = 0; p * perPlane < c.In.size(); ++p)
            std::memcpy(frame->extended_data[p], c.In.data() + p * perPlane, perPlane * sizeof(T));
        // ScaleVolume changes the frame in place, and the planes are then read back in the same
        // order.
        ScaleVolume(*frame, c.Volume);
        std::vector<T> out(c.In.size());
        for (size_t p = 0; p * perPlane < out.size(); ++p)
            std::memcpy(out.data() + p * perPlane, frame->extended_data[p], perPlane * sizeof(T));
        EXPECT_EQ(out, c.Expected);
    }
}

TEST_F(AudioConvertTest, VolumeRoundsAndClipsInEveryFormat)
{
    // Doubling 20000 clips to 32767 and -20000 clips to -32768. The extremes stay pinned, and -1
    // becomes -2.
    const std::vector<int16_t> s16 = {0, 1000, -1000, 20000, -20000, 32767, -32768, -1};
    const std::vector<int16_t> s16Doubled = {0, 2000, -2000, 32767, -32768, 32767, -32768, -2};
    // At volume 128, 3 becomes 1.5 and rounds to 2, while -3 becomes -1.5 and rounds to -1.
    // Likewise -1001 becomes -500, and -1 becomes -0.5 and rounds to 0.
    ExpectScaled<int16_t>({
        {AV_SAMPLE_FMT_S16, 2, 512, s16, s16Doubled},
        {AV_SAMPLE_FMT_S16P, 2, 512, s16, s16Doubled},
        // Halves round to the next higher value.
        {AV_SAMPLE_FMT_S16, 2, 128, {3, -3, 1000, -1001, 1, -1}, {2, -1, 500, -500, 1, 0}},
        {AV_SAMPLE_FMT_S16P, 1, 256, s16, s16},
    });
    // U8 scales around 0x80. 0x90 is +16 and becomes +32, giving 0xA0. 0xF0 is +112 and becomes
    // 224, which clips to 0xFF. 0x10 is -112 and clips to 0x00.
    const std::vector<uint8_t> u8 = {0x80, 0x90, 0x70, 0xF0, 0x10, 0xFF, 0x00, 0x81};
    const std::vector<uint8_t> u8Doubled = {0x80, 0xA0, 0x60, 0xFF, 0x00, 0xFF, 0x00, 0x82};
    ExpectScaled<uint8_t>({
        {AV_SAMPLE_FMT_U8, 2, 512, u8, u8Doubled},
        {AV_SAMPLE_FMT_U8P, 4, 512, u8, u8Doubled},
        {AV_SAMPLE_FMT_U8, 1, 0, u8, std::vector<uint8_t>(u8.size(), 0x80)},
    });
    constexpr int32_t Max32 = std::numeric_limits<int32_t>::max(), Min32 = std::numeric_limits<int32_t>::min();
    // A volume of 256*4096 multiplies by 4096. Max32/4096 = 524287 gives 2147479552, which is
    // Max32-4095. -1 gives -4096. 1<<20 gives 2^32, which clips to Max32.
    const std::vector<int32_t> s32 = {12345, -12345, 1 << 30, -(1 << 30), Max32, Min32};
    const std::vector<int32_t> s32Doubled = {24690, -24690, Max32, Min32, Max32, Min32};
    ExpectScaled<int32_t>({
        {AV_SAMPLE_FMT_S32, 2, 512, s32, s32Doubled},
        {AV_SAMPLE_FMT_S32P, 3, 512, s32, s32Doubled},
        {AV_SAMPLE_FMT_S32, 1, 256 * 4096, {Max32 / 4096, -1, 1 << 20}, {Max32 - 4095, -4096, Max32}},
    });
    constexpr int64_t Max64 = std::numeric_limits<int64_t>::max(), Min64 = std::numeric_limits<int64_t>::min();
    constexpr auto Bit64 = [](int AShift) { return int64_t(1) << AShift; };
    // Doubling 2^62 needs 2^63, which clips to Max64. In the second case, 2^50*4096 is exactly
    // 2^62, and (2^50-1)*4096 is 2^62-4096.
    ExpectScaled<int64_t>({
        {AV_SAMPLE_FMT_S64P, 2, 512, {Bit64(40), -Bit64(40), Bit64(62), -Bit64(62), Max64, Min64},
         {Bit64(41), -Bit64(41), Max64, Min64, Max64, Min64}},
        // The product needs more than 64 bits, the result does not.
        {AV_SAMPLE_FMT_S64, 1, 256 * 4096, {Bit64(50), -Bit64(50), Bit64(50) - 1},
         {Bit64(62), -Bit64(62), Bit64(62) - 4096}},
    });
    const std::vector<float> flt = {0.25f, -0.25f, 0.75f, -0.75f, 1.0f, -1.0f};
    const std::vector<float> fltDoubled = {0.5f, -0.5f, 1.0f, -1.0f, 1.0f, -1.0f};
    // Doubling 0.75 clips to 1.0, and volume 64 is a quarter, so 1.0 becomes 0.25.
    ExpectScaled<float>({
        {AV_SAMPLE_FMT_FLTP, 2, 512, flt, fltDoubled},
        {AV_SAMPLE_FMT_FLT, 2, 512, flt, fltDoubled},
        {AV_SAMPLE_FMT_FLT, 2, 64, {1.0f, -0.5f}, {0.25f, -0.125f}},
        // Out of range samples stay as they are at the unit volume.
        {AV_SAMPLE_FMT_FLTP, 3, 256, {1.5f, -2.0f, 0.1f}, {1.5f, -2.0f, 0.1f}},
    });
    // Doubles clip at ±1 in the same way as floats: 0.75 doubled becomes 1.0.
    ExpectScaled<double>({
        {AV_SAMPLE_FMT_DBL, 2, 512, {0.25, -0.25, 0.75, -0.75}, {0.5, -0.5, 1.0, -1.0}},
    });
}

TEST_F(AudioConvertTest, PackSamplesInterleavesIntoThePackedFormat)
{
    // Packed is the format PackSamples must return. Formats that are already packed return
    // themselves. AV_CH_LAYOUT_SURROUND adds a three-channel case.
    const struct {
        AVSampleFormat Format;
        uint64_t Layout;
        AVSampleFormat Packed;
    } cases[] = {
        {AV_SAMPLE_FMT_FLTP, Stereo, AV_SAMPLE_FMT_FLT}, {AV_SAMPLE_FMT_S16P, AV_CH_LAYOUT_SURROUND, AV_SAMPLE_FMT_S16},
        {AV_SAMPLE_FMT_U8P, Mono, AV_SAMPLE_FMT_U8},      {AV_SAMPLE_FMT_DBLP, Surround51, AV_SAMPLE_FMT_DBL},
        {AV_SAMPLE_FMT_S16, Stereo, AV_SAMPLE_FMT_S16},   {AV_SAMPLE_FMT_S32, Surround51, AV_SAMPLE_FMT_S32},
    };
    for (const auto& c : cases) {
        const TAudioFormat format = Fmt(c.Format, 48000, c.Layout);
        SCOPED_TRACE(Describe(format));
        TFramePtr frame = MakeFrame(format, 7);
        for (int ch = 0; ch < format.Channels; ++ch)
            for (int i = 0; i < 7; ++i)
                SetRaw(*frame, ch, i, (ch + 1) * 10 + i);
        // The vector starts with 3 bytes, so the size check below shows that PackSamples replaces
        // the contents rather than appending to them.
        std::vector<uint8_t> packed{1, 2, 3};
        EXPECT_EQ(PackSamples(*frame, packed), c.Packed);
        const size_t bytes = ff::av_get_bytes_per_sample(c.Packed);
        // The result must hold exactly 7 samples * channels * bytes, with no padding.
        ASSERT_EQ(packed.size(), 7 * format.Channels * bytes);
        for (int i = 0; i < 7; ++i)
            for (int ch = 0; ch < format.Channels; ++ch)
                EXPECT_EQ(Load(packed.data() + (i * format.Channels + ch) * bytes, c.Packed), (ch + 1) * 10 + i)
                    << "sample " << i << " channel " << ch;
    }
}

} // namespace
