/*
 * Registers "nativeeq", a stage that builds a 256-entry lookup table from brightness and contrast
 * for each picture it works on and maps every byte of the luma plane through it in place; the
 * chroma planes are not touched.
 */
#include "LiveFilters.h"

#include <array>

#include "LiveSettings.h"

namespace {

// What a luma byte becomes at brightness ABrightness and contrast AContrast.
std::array<uint8_t, 256> LumaTable(int ABrightness, int AContrast)
{
    // Contrast as a 16-bit fixed-point gain: -100 gives 0, 0 gives 65536 (1.0) and 100 gives
    // 131072 (2.0).
    const int gain = (AContrast + 100) * 65536 / 100;
    // gain / 512 equals gain * 128 / 65536, so contrast scales the bytes around 128; the
    // brightness term runs from 0 to 511.
    const int offset = (ABrightness + 100) * 511 / 200 - gain / 512 - 128;
    std::array<uint8_t, 256> table{};
    for (int p = 0; p < 256; ++p)
        table[p] = ClipByte(offset + gain * p / 65536);
    return table;
}

class TNativeEq final : public TLiveSettingsStage {
public:
    TNativeEq() : TLiveSettingsStage("brightness", "contrast") {}

    TVideoFormat Configure(const TVideoFormat& AInput) override { return AInput; }

private:
    void Apply(AVFrame& AFrame, TLiveSettings::TValues AValues) const override
    {
        const std::array<uint8_t, 256> table = LumaTable(AValues.First, AValues.Second);
        for (int y = 0; y < AFrame.height; ++y) {
            uint8_t* row = AFrame.data[0] + ptrdiff_t(y) * AFrame.linesize[0];
            for (int x = 0; x < AFrame.width; ++x)
                row[x] = table[row[x]];
        }
    }
};

} // namespace

void RegisterNativeEqFilter()
{
    RegisterVideoStage("nativeeq", TLiveSettingsStage::Make<TNativeEq>);
}
