#include "OutputCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "FFDecode.h"
#include "FailureReason.h"

namespace {

// The output opened with the probe, or null with the reason in AFault.
std::unique_ptr<TFFDecoder> OpenOutput(const std::string& AFileName, std::string& AFault)
{
    auto probe = std::make_unique<TFFDecoder>();
    probe->TriggerEventInMainThread = false;
    if (!probe->AVLibLoaded() && !probe->LoadAVLib({})) {
        AFault = "the media libraries cannot be loaded: " + probe->LastErrMsg();
        return nullptr;
    }
    if (!probe->LoadFile(AFileName)) {
        AFault = "output cannot be read back: " + FailureReason(probe->LastErrMsg(), probe->LastErrCause(), {AFileName, {}});
        return nullptr;
    }
    return probe;
}

constexpr const char* StoppedEarly = "stopped before anything was written";

std::string Seconds(int64_t AMicroseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(AMicroseconds) / 1e6);
    return text;
}

// Encoders pad their last frame and some start with a delay: an audio
// frame at a low sample rate or a picture at a low frame rate is up to a
// tenth of a second long, so a short clip may come out that much longer or
// shorter than its source as a whole.
constexpr int64_t FramingSlack = 250000; // µs

// Nothing when ALength is within 5 % of AExpected (or within the framing
// slack, for short clips).
std::optional<std::string> CheckLength(int64_t ALength, int64_t AExpected)
{
    if (ALength < 0)
        return "output has no timed data";
    if (std::llabs(ALength - AExpected) <= std::max(AExpected / 20, FramingSlack))
        return std::nullopt;
    if (ALength < AExpected)
        return "output incomplete: " + Seconds(ALength) + " of " + Seconds(AExpected);
    return "output too long: " + Seconds(ALength) + " instead of " + Seconds(AExpected);
}

} // namespace

TOutputExpectation ExpectationOf(const TOutputOptions& AOptions, bool ASourceHasVideo, bool ASourceHasAudio,
                                 int64_t ALengthRead)
{
    TOutputExpectation expectation;
    expectation.Video = ASourceHasVideo && !AOptions.DisableVideo;
    expectation.Audio = ASourceHasAudio && !AOptions.DisableAudio;
    const bool limited = AOptions.TimeLength != AV_NOPTS_VALUE && AOptions.TimeLength > 0;
    expectation.Duration = limited ? AOptions.TimeLength : -1;
    return WithLengthRead(expectation, ALengthRead);
}

TOutputExpectation WithLengthRead(TOutputExpectation AExpected, int64_t ALengthRead)
{
    if (ALengthRead > 0 && (AExpected.Duration <= 0 || ALengthRead < AExpected.Duration))
        AExpected.Duration = ALengthRead;
    return AExpected;
}

std::optional<std::string> CheckOutput(const std::string& AFileName, const TOutputExpectation& AExpected)
{
    std::string fault;
    const std::unique_ptr<TFFDecoder> probe = OpenOutput(AFileName, fault);
    if (!probe)
        return fault;
    if (AExpected.Video && probe->VideoStreamCount() <= 0)
        return std::string("output has no video");
    if (AExpected.Audio && probe->AudioStreamCount() <= 0)
        return std::string("output has no audio");
    if (AExpected.Duration <= 0)
        return std::nullopt;
    return CheckLength(probe->PlayingLength(), AExpected.Duration);
}

std::optional<std::string> CheckStoppedOutput(const std::string& AFileName)
{
    std::string fault;
    const std::unique_ptr<TFFDecoder> probe = OpenOutput(AFileName, fault);
    if (probe && probe->HoldsPackets())
        return std::nullopt;
    return std::string(StoppedEarly);
}
