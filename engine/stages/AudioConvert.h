// The audio path between decoder and encoder: volume, packed samples for
// hooks, and conversion into the encoder's format with a queue that hands
// the encoder frames of the size it takes. Needs the utility and resampling
// libraries loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"

// Sample format, rate and channel layout of a stream. The layout is kept as
// a channel count and a native-order mask (0 when the order is unknown), so
// the type copies freely and never owns library memory.
struct TAudioFormat {
    AVSampleFormat SampleFmt = AV_SAMPLE_FMT_NONE;
    int SampleRate = 0;
    int Channels = 0;
    uint64_t ChannelMask = 0;

    bool operator==(const TAudioFormat&) const = default;
    bool Valid() const;
    // The library's form; it owns nothing and needs no uninit.
    AVChannelLayout Layout() const;
};

// A layout in another than the native order (or none) counts as the default
// layout for its channel count.
TAudioFormat AudioFormat(AVSampleFormat AFormat, int ASampleRate, const AVChannelLayout& ALayout);
TAudioFormat AudioFormatOf(const AVFrame& AFrame);
TAudioFormat AudioFormatOf(const AVCodecContext& AContext);

// Scales every sample of the frame by AVolume / 256, rounding to nearest
// and clipping to the format's range (-1..1 for floating point); 256 leaves
// the frame untouched. Makes the frame writable first; throws FFmpegException
// when that fails.
void ScaleVolume(AVFrame& AFrame, int AVolume);

// The frame's samples interleaved into AOut; returns the packed sample
// format they are in.
AVSampleFormat PackSamples(const AVFrame& AFrame, std::vector<uint8_t>& AOut);
// The reverse: AIn, as PackSamples made it from a frame of this shape, back
// into the frame's own layout. Makes the frame writable first (throws
// FFmpegException when that fails); std::logic_error when the sizes differ.
void UnpackSamples(const std::vector<uint8_t>& AIn, AVFrame& AFrame);

// Converts one output stream's decoded audio into its encoder's format and
// queues it until the encoder takes a frame. Library failures throw
// FFmpegException; use before the first Configure throws std::logic_error.
class TAudioConverter {
public:
    // A resampler is built when the formats differ, or always when asked
    // (drift compensation needs one). Calling again with another input
    // rebuilds it after moving what the old one still holds into the queue;
    // another output starts an empty queue. Throws FFmpegException "Can not
    // resample ..." for a format the library refuses.
    void Configure(const TAudioFormat& AIn, const TAudioFormat& AOut, bool AAlwaysResample);
    bool Resampling() const { return FResampler != nullptr; }
    const TAudioFormat& Input() const { return FIn; }
    const TAudioFormat& Output() const { return FOut; }

    // Queues the frame's samples from ASkip on (ASkip is clamped to the
    // frame); a frame in another format than the input reconfigures first.
    void Convert(const AVFrame& AFrame, int ASkip = 0);
    void AppendSilence(int ASamples);
    // Spreads ASampleDelta samples more (or fewer) over the next ADistance
    // output samples. False, changing nothing, without a resampler or when
    // the library refuses the values.
    bool Compensate(int ASampleDelta, int ADistance);
    // Pushes out what the resampler still holds; at the end of the input.
    void Flush();

    // Samples per channel waiting.
    int Queued() const;
    // Replaces AFrame by the next ASamples queued samples in the output
    // format; false, leaving AFrame and the queue as they were, when fewer
    // are queued or ASamples is not positive.
    bool Take(AVFrame& AFrame, int ASamples);

private:
    void RequireConfigured() const;
    // Resamples ACount samples (none to drain) into the queue; the number of
    // samples queued.
    int Resample(const uint8_t** AIn, int ACount);
    void Append(uint8_t** AData, int ASamples);
    // A buffer for at least ASamples samples in the output format.
    AVFrame& Scratch(int ASamples);
    // Replaces AFrame by ASamples samples in the output format from the pool.
    void PooledSamples(AVFrame& AFrame, int ASamples);

    TLibraryUse FLibraryUse;
    TAudioFormat FIn;
    TAudioFormat FOut;
    bool FAlwaysResample = false;
    TSwrContextPtr FResampler;
    TAudioFifoPtr FQueue;
    TFramePtr FScratch;
    TBufferPoolPtr FFramePool;
    int FFramePoolSize = 0; // bytes per plane
};
