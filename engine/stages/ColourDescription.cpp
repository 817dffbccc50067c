#include "ColourDescription.h"

#include "FFUtils.h"

namespace {

const AVPixFmtDescriptor* Descriptor(AVPixelFormat AFormat)
{
    for (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_next(nullptr); d; d = ff::av_pix_fmt_desc_next(d))
        if (ff::av_pix_fmt_desc_get_id(d) == AFormat)
            return d;
    return nullptr;
}

bool IsRgb(AVPixelFormat AFormat)
{
    const AVPixFmtDescriptor* d = Descriptor(AFormat);
    return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// The formats whose samples use the full range by definition.
bool IsFullRangeYuv(AVPixelFormat AFormat)
{
    switch (AFormat) {
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P: return true;
    default: return false;
    }
}

// Unsaid standard-definition pictures: the 625-line family at 576 and 288
// lines, the 525-line one otherwise.
bool Is625Lines(int AHeight)
{
    return AHeight == 576 || AHeight == 288;
}

} // namespace

TColourDescription ColoursOf(const AVCodecContext& AContext)
{
    return {AContext.color_primaries, AContext.color_trc, AContext.colorspace, AContext.color_range};
}

void SetColours(AVCodecContext& AContext, const TColourDescription& AColours)
{
    AContext.color_primaries = AColours.Primaries;
    AContext.color_trc = AColours.Transfer;
    AContext.colorspace = AColours.Matrix;
    AContext.color_range = AColours.Range;
}

int PixelDepth(AVPixelFormat AFormat)
{
    const AVPixFmtDescriptor* d = Descriptor(AFormat);
    return d ? d->comp[0].depth : 0;
}

bool IsHdrTransfer(AVColorTransferCharacteristic ATransfer)
{
    return ATransfer == AVCOL_TRC_ARIB_STD_B67 || ATransfer == AVCOL_TRC_SMPTE2084;
}

bool NeedsToneMapping(const TColourDescription& ASource, AVPixelFormat AOutput)
{
    const int depth = PixelDepth(AOutput);
    return IsHdrTransfer(ASource.Transfer) && depth > 0 && depth <= 8;
}

std::string ToneMapFilters(const TColourDescription& ASource)
{
    // The first scaler reads the description each picture carries; only
    // what it leaves unsaid is named.
    std::string input;
    if (ASource.Primaries == AVCOL_PRI_UNSPECIFIED)
        input += "pin=2020:";
    if (ASource.Matrix == AVCOL_SPC_UNSPECIFIED)
        input += "min=2020_ncl:";
    if (ASource.Range == AVCOL_RANGE_UNSPECIFIED)
        input += "rin=limited:";
    // 100 cd/m² is SDR white, so that HDR's diffuse white lands there.
    return "zscale=" + input +
           "t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
           "zscale=t=bt709:m=bt709:r=limited";
}

TColourDescription DeliveredColours(const TColourSource& ASource, AVPixelFormat AOutput)
{
    if (NeedsToneMapping(ASource.Colours, AOutput))
        return {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
    TColourDescription out = ASource.Colours;
    const AVPixelFormat input = ASource.PixFmt;
    const int height = ASource.Height;
    const bool rgbIn = IsRgb(input);
    const bool hd = ASource.Width >= 1280 || height > 576;
    if (out.Primaries == AVCOL_PRI_UNSPECIFIED)
        out.Primaries = rgbIn || hd ? AVCOL_PRI_BT709 : Is625Lines(height) ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
    if (out.Transfer == AVCOL_TRC_UNSPECIFIED)
        out.Transfer = rgbIn ? AVCOL_TRC_IEC61966_2_1 : hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    if (IsRgb(AOutput)) {
        out.Matrix = AVCOL_SPC_RGB;
        out.Range = AVCOL_RANGE_JPEG;
        return out;
    }
    // The scaler turns RGB into YUV with the BT.601 matrix; between YUV
    // formats it keeps the matrix.
    if (rgbIn || out.Matrix == AVCOL_SPC_RGB)
        out.Matrix = AVCOL_SPC_SMPTE170M;
    else if (out.Matrix == AVCOL_SPC_UNSPECIFIED)
        out.Matrix = hd ? AVCOL_SPC_BT709 : Is625Lines(height) ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
    // A change of format brings full-range samples into the limited range
    // unless the output format is a full-range one.
    const bool fullIn = IsFullRangeYuv(input) || (!rgbIn && ASource.Colours.Range == AVCOL_RANGE_JPEG);
    if (IsFullRangeYuv(AOutput))
        out.Range = AVCOL_RANGE_JPEG;
    else
        out.Range = fullIn && input == AOutput ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return out;
}
