/*
 * Carries decoded audio from the decoder's format into the encoder's. TAudioFormat describes a
 * stream, and the free functions scale volume in place or interleave and de-interleave samples. In
 * TAudioConverter, Configure must come first, since Convert and AppendSilence throw without a
 * queue. Convert hands a frame's planes either to Resample, which converts into the shared scratch
 * frame, or straight to Append, which writes them to the FIFO. Take later reads the FIFO into
 * frames whose buffers come from a pool. The scratch frame is shared by Resample and AppendSilence
 * and is dropped whenever the output format changes.
 */
#include "AudioConvert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "FFUtils.h"
#include "RunFailures.h"

// ---- Formats ---------------------------------------------------------------

bool TAudioFormat::Valid() const
{
    // A mask of 0 means the order is unknown. Any other mask must name exactly Channels channels:
    // mask 0x3 passes with 2 channels and fails with 6.
    return SampleFmt > AV_SAMPLE_FMT_NONE && SampleFmt < AV_SAMPLE_FMT_NB && SampleRate > 0 && Channels > 0 &&
           (ChannelMask == 0 || std::popcount(ChannelMask) == Channels);
}

AVChannelLayout TAudioFormat::Layout() const
{
    AVChannelLayout layout{};
    layout.nb_channels = Channels;
    if (ChannelMask != 0) {
        layout.order = AV_CHANNEL_ORDER_NATIVE;
        layout.u.mask = ChannelMask;
    } else {
        layout.order = AV_CHANNEL_ORDER_UNSPEC;
    }
    return layout;
}

TAudioFormat AudioFormat(AVSampleFormat AFormat, int ASampleRate, const AVChannelLayout& ALayout)
{
    // The mask starts at 0 and stays 0 when neither the layout nor the default for its count is in
    // native order.
    TAudioFormat result{AFormat, ASampleRate, ALayout.nb_channels, 0};
    if (ALayout.order == AV_CHANNEL_ORDER_NATIVE) {
        result.ChannelMask = ALayout.u.mask;
    } else {
        // Without named channels the resampler cannot mix between counts.
        AVChannelLayout fallback{};
        // For a count with a standard layout this gives its native mask; for 2 channels that is
        // stereo.
        ff::av_channel_layout_default(&fallback, ALayout.nb_channels);
        if (fallback.order == AV_CHANNEL_ORDER_NATIVE)
            result.ChannelMask = fallback.u.mask;
    }
    return result;
}

TAudioFormat AudioFormatOf(const AVFrame& AFrame)
{
    return AudioFormat(static_cast<AVSampleFormat>(AFrame.format), AFrame.sample_rate, AFrame.ch_layout);
}

TAudioFormat AudioFormatOf(const AVCodecContext& AContext)
{
    return AudioFormat(AContext.sample_fmt, AContext.sample_rate, AContext.ch_layout);
}

// ---- Sample buffers ----------------------------------------------------------

namespace {

// How a frame's samples lie in memory: Planes planes of Samples * Stride
// values of Bytes bytes each.
struct TSampleShape {
    AVSampleFormat Packed;
    int Bytes;
    int Planes;
    int Stride;
    int Samples;
};

// A planar format has one plane per channel with stride 1, and a packed one has a single
// interleaved plane with stride equal to the channel count. Stereo S16P gives Planes 2 and Stride
// 1, while S16 gives Planes 1 and Stride 2. Packed is the packed counterpart of the format, such
// as FLT for FLTP, and negative sample counts become 0.
TSampleShape ShapeOf(const AVFrame& AFrame)
{
    const auto format = static_cast<AVSampleFormat>(AFrame.format);
    const int channels = AFrame.ch_layout.nb_channels;
    const bool planar = ff::av_sample_fmt_is_planar(format) != 0;
    return {ff::av_get_packed_sample_fmt(format), ff::av_get_bytes_per_sample(format), planar ? channels : 1,
            planar ? 1 : channels, std::max(AFrame.nb_samples, 0)};
}

// The frame's planes from sample ASkip on.
std::vector<uint8_t*> PlanesFrom(const AVFrame& AFrame, int ASkip)
{
    const TSampleShape shape = ShapeOf(AFrame);
    // Skipping 10 samples of packed stereo S16 moves 10*2*2 = 40 bytes into the single plane; in
    // planar form it moves 10*1*2 = 20 bytes into each plane.
    const size_t offset = static_cast<size_t>(ASkip) * shape.Stride * shape.Bytes;
    std::vector<uint8_t*> planes(shape.Planes);
    for (int p = 0; p < shape.Planes; ++p)
        planes[p] = AFrame.extended_data[p] + offset;
    return planes;
}

void Check(int AResult, const char* AWhat)
{
    // Only negative results are errors; the code is kept in the exception with no file role.
    if (AResult < 0)
        throw FFmpegException(FormatError(AWhat, AResult), {AResult, TFileRole::frNone});
}

// Gives AFrame a buffer for ASamples samples in AFormat, dropping what it held.
void AllocateSamples(AVFrame& AFrame, const TAudioFormat& AFormat, int ASamples)
{
    // Unref releases the old buffers before the fields describing the new ones are set, because
    // av_frame_get_buffer sizes its buffers from those fields.
    ff::av_frame_unref(&AFrame);
    AFrame.format = AFormat.SampleFmt;
    AFrame.sample_rate = AFormat.SampleRate;
    AFrame.ch_layout = AFormat.Layout();
    AFrame.nb_samples = ASamples;
    Check(ff::av_frame_get_buffer(&AFrame, 0), "Can not allocate audio samples");
}

// ---- Volume --------------------------------------------------------------------

// 64-bit samples times a 32-bit volume need more than 64 bits.
__extension__ using TInt128 = __int128;

// Unsigned formats are scaled around their midpoint. TWide holds a sample
// times any volume.
template <typename T, typename TWide>
void ScaleIntegers(uint8_t* AData, int ACount, int AVolume, TWide AMidpoint)
{
    constexpr TWide Low = std::numeric_limits<T>::min();
    constexpr TWide High = std::numeric_limits<T>::max();
    T* samples = reinterpret_cast<T*>(AData);
    for (int i = 0; i < ACount; ++i) {
        // AVolume is in units of 1/256, and adding 128 before the shift rounds to nearest. S16
        // sample 1001 at volume 384 gives (384384+128)>>8 = 1502 for an exact 1501.5. U8 sample
        // 200 at volume 128 gives ((72*128+128)>>8)+128 = 164. The clamp then caps the result, so
        // S16 30000 at volume 512 becomes 32767.
        const TWide scaled = (((TWide(samples[i]) - AMidpoint) * AVolume + 128) >> 8) + AMidpoint;
        samples[i] = static_cast<T>(std::clamp(scaled, Low, High));
    }
}

template <typename T>
void ScaleReals(uint8_t* AData, int ACount, int AVolume)
{
    // A volume of 128 gives a factor of 0.5. Results are clipped to -1..1, so raising the volume
    // cannot push samples past full scale.
    const T factor = static_cast<T>(AVolume) / 256;
    T* samples = reinterpret_cast<T*>(AData);
    for (int i = 0; i < ACount; ++i)
        samples[i] = std::clamp(samples[i] * factor, T(-1), T(1));
}

void ScalePlane(AVSampleFormat APacked, uint8_t* AData, int ACount, int AVolume)
{
    // Switching on the packed format lets planar and packed variants share one case. Any format
    // outside these six is left unscaled.
    switch (APacked) {
    case AV_SAMPLE_FMT_U8: ScaleIntegers<uint8_t, int64_t>(AData, ACount, AVolume, 128); break;
    case AV_SAMPLE_FMT_S16: ScaleIntegers<int16_t, int64_t>(AData, ACount, AVolume, 0); break;
    case AV_SAMPLE_FMT_S32: ScaleIntegers<int32_t, int64_t>(AData, ACount, AVolume, 0); break;
    case AV_SAMPLE_FMT_S64: ScaleIntegers<int64_t, TInt128>(AData, ACount, AVolume, 0); break;
    case AV_SAMPLE_FMT_FLT: ScaleReals<float>(AData, ACount, AVolume); break;
    case AV_SAMPLE_FMT_DBL: ScaleReals<double>(AData, ACount, AVolume); break;
    default: break;
    }
}

} // namespace

void ScaleVolume(AVFrame& AFrame, int AVolume)
{
    // Unity volume and empty frames return before make_writable, so shared buffers are not copied
    // for nothing.
    if (AVolume == 256 || AFrame.nb_samples <= 0)
        return;
    Check(ff::av_frame_make_writable(&AFrame), "Can not change the audio volume");
    const TSampleShape shape = ShapeOf(AFrame);
    for (int p = 0; p < shape.Planes; ++p)
        ScalePlane(shape.Packed, AFrame.extended_data[p], shape.Samples * shape.Stride, AVolume);
}

namespace {

// Calls ACopy(plane address, offset in the interleaved buffer, bytes) for
// every run of bytes that lies together in both layouts.
template <class TCopy>
void ForEachInterleaved(const AVFrame& AFrame, TCopy ACopy)
{
    const TSampleShape shape = ShapeOf(AFrame);
    const size_t bytes = shape.Bytes;
    const size_t channels = std::max(AFrame.ch_layout.nb_channels, 0);
    const size_t samples = shape.Samples;
    // A packed frame is already interleaved, so it is copied in one run.
    if (shape.Planes == 1) {
        ACopy(AFrame.extended_data[0], size_t{0}, samples * channels * bytes);
        return;
    }
    // A planar frame is copied one sample at a time. Sample s of channel c lands at (s*channels +
    // c)*bytes, so in stereo S16P sample 3 of channel 1 lands at byte 14.
    for (size_t c = 0; c < channels; ++c)
        for (size_t s = 0; s < samples; ++s)
            ACopy(AFrame.extended_data[c] + s * bytes, (s * channels + c) * bytes, bytes);
}

size_t InterleavedSize(const AVFrame& AFrame)
{
    const TSampleShape shape = ShapeOf(AFrame);
    return static_cast<size_t>(shape.Samples) * std::max(AFrame.ch_layout.nb_channels, 0) * shape.Bytes;
}

} // namespace

AVSampleFormat PackSamples(const AVFrame& AFrame, std::vector<uint8_t>& AOut)
{
    // Resizing also shrinks AOut. The copy is skipped when the size is 0, so the empty vector's
    // data pointer is never used.
    AOut.resize(InterleavedSize(AFrame));
    if (!AOut.empty())
        ForEachInterleaved(AFrame, [&AOut](const uint8_t* APlane, size_t AAt, size_t ABytes) {
            std::memcpy(AOut.data() + AAt, APlane, ABytes);
        });
    // The packed format tells the caller how to read the interleaved bytes.
    return ShapeOf(AFrame).Packed;
}

void UnpackSamples(const std::vector<uint8_t>& AIn, AVFrame& AFrame)
{
    const size_t needed = InterleavedSize(AFrame);
    // The size is checked before make_writable, so a mismatch leaves the frame untouched.
    if (AIn.size() != needed)
        throw std::logic_error("Interleaved samples of another size than the frame's");
    // An empty frame returns before being made writable.
    if (needed == 0)
        return;
    Check(ff::av_frame_make_writable(&AFrame), "Can not change the audio samples");
    ForEachInterleaved(AFrame, [&AIn](uint8_t* APlane, size_t AAt, size_t ABytes) {
        std::memcpy(APlane, AIn.data() + AAt, ABytes);
    });
}

// ---- Converter -------------------------------------------------------------------

namespace {

FFmpegException Refused(const TAudioFormat& AIn, const TAudioFormat& AOut)
{
    return FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", AIn.Channels,
                                  AIn.SampleRate, AOut.Channels, AOut.SampleRate));
}

// At equal rates the library adds its resampling stage only when drift
// compensation is first asked for, restarting a context that holds no
// samples then, since each conversion is given room for all its output.
TSwrContextPtr MakeResampler(const TAudioFormat& AIn, const TAudioFormat& AOut)
{
    // The layouts are built locally because swr_alloc_set_opts2 takes them by pointer.
    AVChannelLayout inLayout = AIn.Layout();
    AVChannelLayout outLayout = AOut.Layout();
    SwrContext* raw = nullptr;
    int ret = ff::swr_alloc_set_opts2(&raw, &outLayout, AOut.SampleFmt, AOut.SampleRate, &inLayout, AIn.SampleFmt,
                                      AIn.SampleRate, 0, nullptr);
    // The context is owned at once, so it is freed when a failing swr_init throws. A failure of
    // either call becomes the "Can not resample" error rather than a library error.
    TSwrContextPtr resampler(raw);
    if (ret >= 0)
        ret = ff::swr_init(raw);
    if (ret < 0)
        throw Refused(AIn, AOut);
    return resampler;
}

TAudioFifoPtr MakeQueue(const TAudioFormat& AFormat)
{
    // The FIFO starts with room for 1 sample; av_audio_fifo_write enlarges it as samples arrive.
    TAudioFifoPtr queue(ff::av_audio_fifo_alloc(AFormat.SampleFmt, AFormat.Channels, 1));
    if (!queue)
        throw OutOfMemory("Can not allocate the audio queue");
    return queue;
}

} // namespace

void TAudioConverter::Configure(const TAudioFormat& AIn, const TAudioFormat& AOut, bool AAlwaysResample)
{
    // Before the first call there is no queue, so that call always counts as a new output.
    const bool newOutput = !FQueue || AOut != FOut;
    // Identical settings return at once, which lets Convert call this for every frame.
    if (!newOutput && AIn == FIn && AAlwaysResample == FAlwaysResample)
        return;
    if (!AIn.Valid() || !AOut.Valid())
        throw Refused(AIn, AOut);
    // The resampler and queue are built before any member changes, so a refused format throws with
    // the converter as it was.
    TSwrContextPtr resampler = AAlwaysResample || AIn != AOut ? MakeResampler(AIn, AOut) : nullptr;
    TAudioFifoPtr queue = newOutput ? MakeQueue(AOut) : nullptr;
    // When only the input or the resample flag changes, the old resampler's buffered samples are
    // drained into the kept queue before the resampler is replaced.
    if (!newOutput)
        Flush();
    FResampler = std::move(resampler);
    if (queue) {
        FQueue = std::move(queue);
        // The scratch frame is in the output format, so it is dropped with the old queue and made
        // again by Scratch when next needed.
        FScratch.reset();
    }
    FIn = AIn;
    FOut = AOut;
    FAlwaysResample = AAlwaysResample;
}

void TAudioConverter::Convert(const AVFrame& AFrame, int ASkip)
{
    RequireConfigured();
    // This rebuilds the resampler only when the frame's format differs from the current input; the
    // output and flag are kept.
    Configure(AudioFormatOf(AFrame), FOut, FAlwaysResample);
    // Skip is clamped to 0..nb_samples. With 1024 samples and a skip of 2000, skip becomes 1024
    // and count becomes 0, so nothing is queued.
    const int skip = std::clamp(ASkip, 0, std::max(AFrame.nb_samples, 0));
    const int count = AFrame.nb_samples - skip;
    if (count <= 0)
        return;
    std::vector<uint8_t*> planes = PlanesFrom(AFrame, skip);
    // Without a resampler the formats are equal, so the planes go straight into the queue.
    if (FResampler)
        Resample(const_cast<const uint8_t**>(planes.data()), count);
    else
        Append(planes.data(), count);
}

void TAudioConverter::AppendSilence(int ASamples)
{
    RequireConfigured();
    if (ASamples <= 0)
        return;
    // The silence goes straight into the queue, after what is already queued and ahead of anything
    // the resampler still holds.
    AVFrame& buffer = Scratch(ASamples);
    Check(ff::av_samples_set_silence(buffer.extended_data, 0, ASamples, FOut.Channels, FOut.SampleFmt),
          "Can not make audio silence");
    Append(buffer.extended_data, ASamples);
}

bool TAudioConverter::Compensate(int ASampleDelta, int ADistance)
{
    // Configure with AAlwaysResample makes sure a resampler exists even when the formats are
    // equal.
    return FResampler && ff::swr_set_compensation(FResampler.get(), ASampleDelta, ADistance) >= 0;
}

void TAudioConverter::Flush()
{
    // Null input drains the resampler, and the loop ends at the first call that yields no output.
    if (FResampler)
        while (Resample(nullptr, 0) > 0) {
        }
}

int TAudioConverter::Queued() const
{
    return FQueue ? ff::av_audio_fifo_size(FQueue.get()) : 0;
}

bool TAudioConverter::Take(AVFrame& AFrame, int ASamples)
{
    // Both checks happen before AFrame is touched, which is what leaves it unchanged on false.
    if (ASamples <= 0 || Queued() < ASamples)
        return false;
    PooledSamples(AFrame, ASamples);
    const int got = ff::av_audio_fifo_read(FQueue.get(), reinterpret_cast<void**>(AFrame.extended_data), ASamples);
    Check(got, "Can not read queued audio");
    return true;
}

// The encoder's frames come and go at the rate of the audio; their buffers
// come back to the pool when the encoder lets go of them, so a run's steady
// state allocates none.
void TAudioConverter::PooledSamples(AVFrame& AFrame, int ASamples)
{
    const int channels = FOut.Channels;
    const bool planar = ff::av_sample_fmt_is_planar(FOut.SampleFmt);
    const int planes = planar ? channels : 1;
    // The pool fills only the frame's fixed plane arrays, so more planes than they hold fall back
    // to a plain allocation.
    if (planes > AV_NUM_DATA_POINTERS) {
        AllocateSamples(AFrame, FOut, ASamples);
        return;
    }
    int lineSize = 0;
    Check(ff::av_samples_get_buffer_size(&lineSize, channels, ASamples, FOut.SampleFmt, 0),
          "Can not allocate audio samples");
    // Sized for the largest frame so far: buffers of a smaller pool that
    // are still out are freed when they come back.
    if (!FFramePool || lineSize > FFramePoolSize) {
        FFramePool.reset(ff::av_buffer_pool_init(static_cast<size_t>(lineSize), nullptr));
        if (!FFramePool)
            throw OutOfMemory("Can not allocate audio samples");
        FFramePoolSize = lineSize;
    }
    ff::av_frame_unref(&AFrame);
    AFrame.format = FOut.SampleFmt;
    AFrame.sample_rate = FOut.SampleRate;
    AFrame.ch_layout = FOut.Layout();
    AFrame.nb_samples = ASamples;
    for (int p = 0; p < planes; ++p) {
        AFrame.buf[p] = ff::av_buffer_pool_get(FFramePool.get());
        // Unref releases the planes already taken from the pool before the throw.
        if (!AFrame.buf[p]) {
            ff::av_frame_unref(&AFrame);
            throw OutOfMemory("Can not allocate audio samples");
        }
        AFrame.data[p] = AFrame.buf[p]->data;
    }
    // For audio only linesize[0] is set, and it applies to every plane.
    AFrame.linesize[0] = lineSize;
    AFrame.extended_data = AFrame.data;
}

void TAudioConverter::RequireConfigured() const
{
    if (!FQueue)
        throw std::logic_error("The audio converter is used before it is configured");
}

int TAudioConverter::Resample(const uint8_t** AIn, int ACount)
{
    // This is the most output the resampler can give for ACount more input samples together with
    // what it already buffers.
    const int room = ff::swr_get_out_samples(FResampler.get(), ACount);
    Check(room, "Audio resampling failed");
    // Input is taken even when no output is due yet.
    AVFrame& buffer = Scratch(std::max(room, 1));
    const int got = ff::swr_convert(FResampler.get(), buffer.extended_data, std::max(room, 1), AIn, ACount);
    Check(got, "Audio resampling failed");
    Append(buffer.extended_data, got);
    // Flush stops when this returns 0.
    return got;
}

void TAudioConverter::Append(uint8_t** AData, int ASamples)
{
    // Counts of zero or less write nothing.
    if (ASamples > 0)
        Check(ff::av_audio_fifo_write(FQueue.get(), reinterpret_cast<void**>(AData), ASamples),
              "Can not queue audio samples");
}

AVFrame& TAudioConverter::Scratch(int ASamples)
{
    if (!FScratch) {
        FScratch.reset(ff::av_frame_alloc());
        if (!FScratch)
            throw OutOfMemory("Can not allocate audio samples");
    }
    // The scratch buffer only grows, so it may hold more than ASamples samples and callers pass
    // their own count rather than nb_samples.
    if (FScratch->nb_samples < ASamples)
        AllocateSamples(*FScratch, FOut, ASamples);
    return *FScratch;
}
