// The colour description of pictures (primaries, transfer, matrix, range)
// and what a video chain makes of it: HDR pictures (HLG or PQ transfer)
// going into an output of 8 bits per component are tone-mapped to SDR
// BT.709, since such an output cannot carry them and shows them dull and
// washed out otherwise; every other chain keeps the source's description.
#pragma once

#include <string>

#include "FFLoad.h"

struct TColourDescription {
    AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;

    bool operator==(const TColourDescription&) const = default;
};

// What a codec context says (a decoder's: its source; an encoder's: what it
// writes into the stream).
TColourDescription ColoursOf(const AVCodecContext& AContext);
void SetColours(AVCodecContext& AContext, const TColourDescription& AColours);

// Bits of the first component of a pixel format; 0 when unknown.
int PixelDepth(AVPixelFormat AFormat);

// HLG or PQ.
bool IsHdrTransfer(AVColorTransferCharacteristic ATransfer);

// Whether pictures of ASource become SDR on their way into AOutput.
bool NeedsToneMapping(const TColourDescription& ASource, AVPixelFormat AOutput);

// The filters that turn HDR pictures of ASource into SDR BT.709 of limited
// range: to linear light, BT.709 primaries, Hable's curve without
// desaturation, back to the BT.709 transfer and matrix. What the source
// leaves unsaid is taken as BT.2020 of limited range, as HDR video is.
std::string ToneMapFilters(const TColourDescription& ASource);

// The source's pictures: their description, pixel format and size.
struct TColourSource {
    TColourDescription Colours;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    int Width = 0;
    int Height = 0;
};

// What a chain delivers from pictures of ASource as AOutput: BT.709 after
// tone mapping; otherwise the source's description, filled in where it is
// unsaid as players take such pictures (BT.709 from 1280 columns or more
// than 576 lines on, BT.601 below; sRGB for RGB pictures), with the matrix
// and range the conversion into AOutput gives.
TColourDescription DeliveredColours(const TColourSource& ASource, AVPixelFormat AOutput);
