/*
 * Keeps the two values of a picture stage, each read through a pointer that starts at the object's
 * own slot and that Parse may point at an int of the host. Refresh rereads both for each picture,
 * clamping and logging them, and Process skips the picture when the stage is inactive or both
 * values are 0; otherwise it makes the frame writable before Apply.
 */
#include "LiveSettings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "FFUtils.h"

namespace {

constexpr int Lowest = -100;
constexpr int Highest = 100;
constexpr size_t FieldCount = 4;

} // namespace

TLiveSettings::TLiveSettings(const char* AFirstName, const char* ASecondName)
    : FNames{AFirstName, ASecondName}, FAddress{&FOwn[0], &FOwn[1]}
{
}

bool TLiveSettings::Parse(std::string_view AArgs)
{
    const std::vector<std::string> fields = ArgumentFields(AArgs);
    if (fields.size() > FieldCount)
        return false;
    bool hostAddress = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].empty())
            continue;
        // Fields 0 and 1 are the values; fields 2 and 3 are the addresses of values 0 and 1.
        if (i < 2) {
            if (!TryParseInteger(fields[i], FOwn[i]))
                return false;
            continue;
        }
        int64_t address = 0;
        if (!TryParseInteger(fields[i], address) || address < 0)
            return false;
        // Address 0 leaves the pointer on the own slot.
        if (address != 0) {
            // The text comes from the application's own code, which owns
            // the int at that address.
            FAddress[i - 2] = reinterpret_cast<int*>(static_cast<uintptr_t>(address));
            hostAddress = true;
        }
    }
    // Read clamps here too: "150:0" gives First 100, and 100 is written back into the own slot.
    FLast = {Read(0), Read(1)};
    // A host address keeps the stage active even while both values start at 0, since the host may
    // change them later.
    FActive = hostAddress || FLast.First != 0 || FLast.Second != 0;
    LogValues();
    return true;
}

TLiveSettings::TValues TLiveSettings::Refresh()
{
    const TValues now{Read(0), Read(1)};
    if (now != FLast) {
        FLast = now;
        LogValues();
    }
    return now;
}

int TLiveSettings::Read(int AIndex) const
{
    // Read atomically, because the host may store into the int from another thread while pictures
    // flow.
    std::atomic_ref<int> value(*FAddress[AIndex]);
    const int read = value.load(std::memory_order_relaxed);
    const int clamped = std::clamp(read, Lowest, Highest);
    if (clamped != read) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Invalid %s value %d, force to %d\n", FNames[AIndex], read, clamped);
        // Only the value read is replaced: one the host has stored since
        // then stays for the next picture.
        int expected = read;
        value.compare_exchange_strong(expected, clamped, std::memory_order_relaxed);
    }
    return clamped;
}

void TLiveSettings::LogValues() const
{
    ff::av_log(nullptr, AV_LOG_DEBUG, "%s:%d, %s:%d\n", FNames[0], FLast.First, FNames[1], FLast.Second);
}

int TLiveSettingsStage::Process(TFramePtr& AFrame)
{
    const TLiveSettings::TValues now = FSettings.Refresh();
    // With both values 0 the picture is passed on as it is, without even being made writable.
    if (!FSettings.Active() || now == TLiveSettings::TValues{})
        return 0;
    if (const int r = ff::av_frame_make_writable(AFrame.get()); r < 0)
        return r;
    Apply(*AFrame, now);
    return 0;
}
