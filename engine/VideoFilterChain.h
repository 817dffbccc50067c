// The video filter chain of one output stream: decoded pictures in, pictures
// of the encoder's pixel format and size out, through a filter graph of the
// filter library. One thread uses a chain at a time.
#pragma once

#include <string>

#include "FFLoad.h"
#include "FFOwners.h"

struct TVideoFormat {
    int Width = 0;
    int Height = 0;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    AVRational SampleAspect{0, 1};
};

struct TVideoChainSettings {
    std::string Description{}; // the user's chain in the library's syntax; may be empty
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

    // Builds the chain for pictures of AInput, replacing any graph built
    // before. 0 or a negative library error; on failure the chain is left
    // unconfigured and AReason says why.
    int Configure(const TVideoFormat& AInput, const TVideoChainSettings& ASettings, std::string& AReason);
    bool Configured() const { return FState.Graph != nullptr; }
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
    // Frees the graph.
    void Reset() { FState = {}; }

private:
    struct TState {
        TFilterGraphPtr Graph;
        AVFilterContext* Source = nullptr; // owned by Graph
        AVFilterContext* Sink = nullptr;   // owned by Graph
        TVideoFormat Input;
        int Width = 0;
        int Height = 0;
        AVRational SampleAspect{0, 1};
        AVRational TimeBase{0, 1};
    };

    // One build attempt with or without the final scaler; fills FState.
    int Build(const TVideoFormat& AInput, const TVideoChainSettings& ASettings, bool AFinalScale,
              std::string& AReason);

    // First, so it outlives the graph.
    TLibraryUse FLibraryUse;
    TState FState;
};
