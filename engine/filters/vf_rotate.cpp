#include "vf_rotate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "FFUtils.h"
#include "VideoStage.h"

namespace {

constexpr int DefaultAngle = 45;
constexpr uint8_t Background[3] = {16, 128, 128};

// The turn of a picture of a given size: sine and cosine of the angle, the
// offset of the turned picture in the output (TransX, TransY) and the size
// of the output, which holds all of it.
struct TTurn {
    float Sin = 0;
    float Cos = 1;
    float TransX = 0;
    float TransY = 0;
    int Width = 0;
    int Height = 0;

    TTurn(int ADegrees, int AWidth, int AHeight)
        : Sin(static_cast<float>(std::sin(ADegrees * std::numbers::pi / 180))),
          Cos(static_cast<float>(std::cos(ADegrees * std::numbers::pi / 180)))
    {
        const double w = AWidth, h = AHeight;
        TransX = static_cast<float>(std::max(0.0, h * Sin) + std::max(0.0, -w * Cos));
        TransY = static_cast<float>(std::max(0.0, -h * Cos) + std::max(0.0, -w * Sin));
        Width = static_cast<int>(std::floor(std::max(0.0, w * Cos) + std::max(0.0, -h * Sin) + TransX));
        Height = static_cast<int>(std::floor(std::max(0.0, h * Cos) + std::max(0.0, w * Sin) + TransY));
    }

    struct TPoint {
        double X, Y;
    };
    // The input point under the centre of the output luma sample at AColumn,
    // ARow, in luma samples: with i, j the centre less the offset,
    // sin * i + cos * j across and cos * i - sin * j down. The input sample
    // at column c, row r covers c .. c + 1 across and r .. r + 1 down.
    // Sampling at centres maps the quarter turns onto the input exactly.
    TPoint Source(int AColumn, int ARow) const
    {
        const double i = ARow + 0.5 - TransY;
        const double j = AColumn + 0.5 - TransX;
        return {Sin * i + Cos * j, Cos * i - Sin * j};
    }
};

// One plane of a picture.
struct TPlane {
    uint8_t* Data;
    int Stride;
    int Width;
    int Height;

    static TPlane Of(const AVFrame& AFrame, int AIndex, TChromaShift AShift)
    {
        return {AFrame.data[AIndex], AFrame.linesize[AIndex], AV_CEIL_RSHIFT(AFrame.width, AShift.Horizontal),
                AV_CEIL_RSHIFT(AFrame.height, AShift.Vertical)};
    }
    uint8_t& At(int AColumn, int ARow) const { return Data[ptrdiff_t(ARow) * Stride + AColumn]; }
};

class TRotate final : public TVideoStage {
public:
    explicit TRotate(int ADegrees) : FDegrees(ADegrees) {}

    std::span<const AVPixelFormat> PixelFormats() const override { return PlanarYuvFormats(); }

    TVideoFormat Configure(const TVideoFormat& AInput) override
    {
        FShift = ChromaShiftOf(AInput.PixFmt);
        FTurn = TTurn(FDegrees, AInput.Width, AInput.Height);
        TVideoFormat out = AInput;
        out.Width = FTurn.Width;
        out.Height = FTurn.Height;
        out.SampleAspect = Turned(AInput.SampleAspect);
        return out;
    }

    int Process(TFramePtr& AFrame) override
    {
        TFramePtr out(ff::av_frame_alloc());
        if (!out)
            return AVERROR(ENOMEM);
        out->format = AFrame->format;
        out->width = FTurn.Width;
        out->height = FTurn.Height;
        int r = ff::av_frame_get_buffer(out.get(), 0);
        if (r >= 0)
            r = ff::av_frame_copy_props(out.get(), AFrame.get());
        if (r < 0)
            return r;
        out->sample_aspect_ratio = Turned(AFrame->sample_aspect_ratio);
        TurnLuma(*AFrame, *out);
        for (int plane = 1; plane <= 2; ++plane)
            TurnChroma(*AFrame, *out, plane);
        AFrame = std::move(out);
        return 0;
    }

private:
    // Width and height of a sample trade places.
    static AVRational Turned(AVRational AAspect)
    {
        return AAspect.num ? AVRational{AAspect.den, AAspect.num} : AAspect;
    }

    void TurnLuma(const AVFrame& AIn, const AVFrame& AOut) const
    {
        const TPlane in = TPlane::Of(AIn, 0, {});
        const TPlane out = TPlane::Of(AOut, 0, {});
        for (int i = 0; i < out.Height; ++i)
            for (int j = 0; j < out.Width; ++j) {
                const TTurn::TPoint p = FTurn.Source(j, i);
                const int x = static_cast<int>(std::floor(p.X));
                const int y = static_cast<int>(std::floor(p.Y));
                const bool inside = x >= 0 && x < in.Width && y >= 0 && y < in.Height;
                out.At(j, i) = inside ? in.At(x, y) : Background[0];
            }
    }

    // A chroma sample shows the input chroma at the point under the luma
    // sample ((j + s / 2) << s, (i + t / 2) << t) of the output, s and t the
    // chroma shifts across and down; the point is rounded toward zero, so one
    // less than a sample before the input's first column or row still takes
    // it. With four luma samples to a chroma sample (shift 2) that luma
    // sample is the first of the next chroma sample, and the input chroma
    // sample taken, (x + 1) >> 2, may lie one past the plane's last one,
    // which then stands in for it.
    void TurnChroma(const AVFrame& AIn, const AVFrame& AOut, int APlane) const
    {
        const TPlane in = TPlane::Of(AIn, APlane, FShift);
        const TPlane out = TPlane::Of(AOut, APlane, FShift);
        const int hs = FShift.Horizontal, vs = FShift.Vertical;
        for (int i = 0; i < out.Height; ++i)
            for (int j = 0; j < out.Width; ++j) {
                const TTurn::TPoint p = FTurn.Source((j + hs / 2) << hs, (i + vs / 2) << vs);
                const int x = static_cast<int>(p.X);
                const int y = static_cast<int>(p.Y);
                const bool inside = x >= 0 && x < AIn.width && y >= 0 && y < AIn.height;
                out.At(j, i) = inside ? in.At(std::min((x + hs / 2) >> hs, in.Width - 1),
                                              std::min((y + vs / 2) >> vs, in.Height - 1))
                                      : Background[APlane];
            }
    }

    int FDegrees;
    TChromaShift FShift;
    TTurn FTurn{0, 0, 0};
};

std::unique_ptr<TVideoStage> MakeRotate(const std::string& AArgs, std::string& AReason)
{
    int degrees = DefaultAngle;
    if (!AArgs.empty() && !TryParseInteger(AArgs, degrees))
        return RejectArguments(AArgs, AReason);
    return std::make_unique<TRotate>(degrees);
}

} // namespace

void RegisterRotateFilter()
{
    RegisterVideoStage("rotate", MakeRotate);
}
