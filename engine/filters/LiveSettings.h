// The two settings of the equaliser stages ("nativeeq": brightness and
// contrast, "nativehue": hue and saturation). Each is a value in -100..100
// kept either by the stage or in an integer of the host, which may change it
// from another thread while pictures flow: the stage reads it again for
// every picture.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "VideoStage.h"

class TLiveSettings {
public:
    struct TValues {
        int First = 0;
        int Second = 0;
        bool operator==(const TValues&) const = default;
    };

    // The names are used in the log lines ("Invalid <name> value ...").
    TLiveSettings(const char* AFirstName, const char* ASecondName);
    // The addresses may point into the object itself.
    TLiveSettings(const TLiveSettings&) = delete;
    TLiveSettings& operator=(const TLiveSettings&) = delete;

    // Takes "first:second:first address:second address": ':'-separated
    // fields, trimmed, an empty one keeping its default; values are decimal
    // integers (default 0), an address is the decimal address of an int of
    // the host (0: none), which then replaces the own value. The host keeps
    // that int alive while the stage lives. False for any other text. On
    // success the values are read as Refresh does and logged at debug level.
    bool Parse(std::string_view AArgs);
    // Whether the stage works on pictures at all: a value was non-zero at
    // the start or a host address was given.
    bool Active() const { return FActive; }
    // Both values, each read once through its address; one outside
    // -100..100 is clamped, logged at error level and written back. A pair
    // that differs from the last one is logged at debug level.
    TValues Refresh();

private:
    int Read(int AIndex) const;
    void LogValues() const;

    std::array<const char*, 2> FNames;
    std::array<int, 2> FOwn{};
    std::array<int*, 2> FAddress{};
    TValues FLast;
    bool FActive = false;
};

// A stage that works on pictures in place with the two settings: Apply is
// called for every picture while the stage is active and a value is not 0.
class TLiveSettingsStage : public TVideoStage {
public:
    std::span<const AVPixelFormat> PixelFormats() const override { return PlanarYuvFormats(); }
    int Process(TFramePtr& AFrame) override;

    // The factory of a stage of this kind.
    template <class TStage> static std::unique_ptr<TVideoStage> Make(const std::string& AArgs, std::string& AReason)
    {
        auto stage = std::make_unique<TStage>();
        if (!stage->FSettings.Parse(AArgs))
            return RejectArguments(AArgs, AReason);
        return stage;
    }

protected:
    TLiveSettingsStage(const char* AFirstName, const char* ASecondName) : FSettings(AFirstName, ASecondName) {}
    // AFrame is writable.
    virtual void Apply(AVFrame& AFrame, TLiveSettings::TValues AValues) const = 0;

private:
    TLiveSettings FSettings;
};
