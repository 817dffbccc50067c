/*
 * Registers "nativehue", a stage that turns every (U, V) chroma pair of a picture about the
 * neutral point 128 by the hue angle and scales it by saturation, in place and in 16-bit fixed
 * point. Configure records the chroma subsampling of the input format, which Apply needs to size
 * the chroma planes, so Configure must run before any picture.
 */
#include "LiveFilters.h"

#include <cmath>
#include <numbers>

#include "LiveSettings.h"

namespace {

// The chroma turned by an angle and scaled, in 16-bit fixed point.
struct TChromaTurn {
    int Sin = 0;
    int Cos = 0;

    static TChromaTurn Of(int AHue, int ASaturation)
    {
        // Hue 100 gives pi, half a circle. Saturation -100 gives scale 0, so Sin and Cos are both
        // 0 and every U and V becomes Offset / 65536 = 128.
        const double angle = AHue * std::numbers::pi / 100;
        const double scale = (ASaturation + 100) / 100.0;
        return {static_cast<int>(std::floor(std::sin(angle) * 65536 * scale + 0.5)),
                static_cast<int>(std::floor(std::cos(angle) * 65536 * scale + 0.5))};
    }

    // 128 back on and rounded: 128 * 65536 + 32768.
    static constexpr int Offset = 8421376;

    void Apply(uint8_t& AU, uint8_t& AV) const
    {
        const int u = AU - 128;
        const int v = AV - 128;
        // Cos * u - Sin * v and Sin * u + Cos * v rotate the pair; with hue 50, Sin is 65536 and
        // Cos is 0, so U takes about -v and V takes u.
        AU = ClipByte((Cos * u - Sin * v + Offset) / 65536);
        AV = ClipByte((Sin * u + Cos * v + Offset) / 65536);
    }
};

class TNativeHue final : public TLiveSettingsStage {
public:
    TNativeHue() : TLiveSettingsStage("hue", "saturation") {}

    TVideoFormat Configure(const TVideoFormat& AInput) override
    {
        FShift = ChromaShiftOf(AInput.PixFmt);
        return AInput;
    }

private:
    void Apply(AVFrame& AFrame, TLiveSettings::TValues AValues) const override
    {
        const TChromaTurn turn = TChromaTurn::Of(AValues.First, AValues.Second);
        // A chroma plane is the luma size shifted down and rounded up: width 101 with shift 1
        // gives 51.
        const int width = AV_CEIL_RSHIFT(AFrame.width, FShift.Horizontal);
        const int height = AV_CEIL_RSHIFT(AFrame.height, FShift.Vertical);
        for (int y = 0; y < height; ++y) {
            uint8_t* u = AFrame.data[1] + ptrdiff_t(y) * AFrame.linesize[1];
            uint8_t* v = AFrame.data[2] + ptrdiff_t(y) * AFrame.linesize[2];
            for (int x = 0; x < width; ++x)
                turn.Apply(u[x], v[x]);
        }
    }

    TChromaShift FShift;
};

} // namespace

void RegisterNativeHueFilter()
{
    RegisterVideoStage("nativehue", TLiveSettingsStage::Make<TNativeHue>);
}
