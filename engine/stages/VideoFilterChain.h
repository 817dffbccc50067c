// The video filter chain of one output stream: decoded pictures in, pictures
// of the encoder's pixel format and size out. The chain runs filter graphs of
// the filter library and, where the description names them, the engine's own
// stages between them (VideoStage.h): "scale=320:240,nativeeq=10:20,hflip"
// is the graph "scale=320:240", the stage "nativeeq" and the graph "hflip".
// Each graph ends in the pixel formats the stage after it takes and starts
// from what the stage before it delivers. One thread uses a chain at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"
#include "VideoStage.h"

struct TVideoChainSettings {
    // The user's chain in the library's syntax, which may name the engine's
    // stages; may be empty.
    std::string Description{};
    AVPixelFormat OutPixFmt = AV_PIX_FMT_NONE; // the only format the chain delivers
    // Scales right after the source when both are set and differ from the
    // input size.
    int ScaleWidth = 0;
    int ScaleHeight = 0;
    // When both are set the output has exactly this size, whatever the
    // user's chain does: an open encoder cannot take another.
    int ExactWidth = 0;
    int ExactHeight = 0;
    int SwsFlags = 0; // scaler flags, also for the scalers the library inserts
};

class TVideoFilterChain {
public:
    TVideoFilterChain() = default;
    TVideoFilterChain(const TVideoFilterChain&) = delete;
    TVideoFilterChain& operator=(const TVideoFilterChain&) = delete;
    // The moved-from chain is left unconfigured.
    TVideoFilterChain(TVideoFilterChain&& AOther) noexcept;
    TVideoFilterChain& operator=(TVideoFilterChain&& AOther) noexcept;

    // Builds the chain for pictures of AInput, replacing any chain built
    // before. 0 or a negative library error; on failure the chain is left
    // unconfigured and AReason says why.
    int Configure(const TVideoFormat& AInput, const TVideoChainSettings& ASettings, std::string& AReason);
    bool Configured() const { return !FState.Segments.empty(); }
    // What the chain was built for; default values while unconfigured.
    const TVideoFormat& Input() const { return FState.Input; }
    // Whether the picture fits the input the chain was built for; a picture
    // that does not needs a new Configure first.
    bool Accepts(const AVFrame& AFrame) const;

    // Known from Configure on, before any picture; 0 while unconfigured.
    int OutputWidth() const { return FState.Width; }
    int OutputHeight() const { return FState.Height; }
    AVRational OutputSampleAspect() const { return FState.SampleAspect; }
    AVRational OutputTimeBase() const { return FState.TimeBase; }

    // Adds a picture with its pts in microseconds; the chain takes a
    // reference of its own. Null marks the end of the stream. 0 or a
    // negative library error (AVERROR(EINVAL) while unconfigured).
    int Push(const AVFrame* AFrame);
    // The next filtered picture, pts in OutputTimeBase(); AFrame is
    // unreferenced first. 0, AVERROR(EAGAIN) while the chain needs more
    // input, AVERROR_EOF once the end was pushed and everything taken.
    int Pull(AVFrame* AFrame);
    // Frees the graphs and stages.
    void Reset() { FState = {}; }

private:
    // A graph of the filter library and the stage that takes its pictures.
    struct TSegment {
        TFilterGraphPtr Graph;
        AVFilterContext* Source = nullptr; // owned by Graph
        AVFilterContext* Sink = nullptr;   // owned by Graph
        std::unique_ptr<TVideoStage> Stage; // null for the last segment
        bool Ended = false; // the end of the stream went on to the next segment
    };
    struct TState {
        std::vector<TSegment> Segments; // in picture order; the last one delivers
        TFramePtr Passing;                // a picture between two segments
        TVideoFormat Input;
        int Width = 0;
        int Height = 0;
        AVRational SampleAspect{0, 1};
        AVRational TimeBase{0, 1};
    };

    // Builds the segments; fills FState.
    int Build(const TVideoFormat& AInput, const TVideoChainSettings& ASettings, std::string& AReason);
    // Takes what each segment but the last has ready through its stage into
    // the next segment.
    int Forward();

    // First, so it outlives the graph.
    TLibraryUse FLibraryUse;
    TState FState;
};
