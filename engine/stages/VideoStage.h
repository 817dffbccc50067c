// The engine's own picture stages ("nativeeq", "nativehue", "rotate"). The
// filter library offers no way to add filters from outside, so a video
// filter chain runs these between graphs of the library: a description names
// them like library filters and the chain builder takes them out.
//
// A stage is registered once per process under its name; every chain that
// names it gets an instance of its own, made from the text after "=".
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"

struct TVideoFormat {
    int Width = 0;
    int Height = 0;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    AVRational SampleAspect{0, 1};
};

class TVideoStage {
public:
    virtual ~TVideoStage() = default;

    // The pixel formats the stage works on; the graph before it converts to
    // one of them.
    virtual std::span<const AVPixelFormat> PixelFormats() const = 0;
    // Prepares for pictures of AInput (a format of PixelFormats()) and says
    // what the stage delivers for them.
    virtual TVideoFormat Configure(const TVideoFormat& AInput) = 0;
    // Works on one picture of the configured input, which AFrame holds; on
    // return AFrame holds the result. 0 or a negative library error.
    virtual int Process(TFramePtr& AFrame) = 0;
};

// Makes a stage from its arguments (the text after "=", trimmed; empty when
// there is none); null with AReason set when they are not understood.
using TVideoStageFactory = std::unique_ptr<TVideoStage> (*)(const std::string& AArgs, std::string& AReason);

// Adds a stage under AName unless the name is taken; true when it was added.
// Any thread; cheap once the name is known.
bool RegisterVideoStage(std::string_view AName, TVideoStageFactory AFactory);
// The factory registered under AName, or null.
TVideoStageFactory FindVideoStage(std::string_view AName);

// ---- Helpers for the stages ---------------------------------------------------

// The planar 8-bit YUV formats every stage of the engine works on.
std::span<const AVPixelFormat> PlanarYuvFormats();

// log2 of the chroma subsampling of a pixel format, across and down.
struct TChromaShift {
    int Horizontal = 0;
    int Vertical = 0;
};
TChromaShift ChromaShiftOf(AVPixelFormat APixFmt);

// The fields of AArgs between ':' separators, each trimmed.
std::vector<std::string> ArgumentFields(std::string_view AArgs);

// Logs "failed to parsing parameters: <AArgs>" at error level, makes it the
// reason and returns null: the factories' answer to arguments they do not
// understand.
std::unique_ptr<TVideoStage> RejectArguments(const std::string& AArgs, std::string& AReason);

// The value clipped to a byte.
constexpr uint8_t ClipByte(int AValue)
{
    return static_cast<uint8_t>(AValue < 0 ? 0 : AValue > 255 ? 255 : AValue);
}
