/*
 * Keeps a run's places in a vector, each owning a TFileConversion whose encoder is connected once
 * when the place is made. Places are found by their encoder or by not being busy, and pausing,
 * resuming and stopping go to every place in turn.
 */
#include "RunPlaces.h"

#include <algorithm>
#include <thread>
#include <utility>

int CodecThreadsPerFile(int AFilesAtOnce, std::size_t AFiles)
{
    // The number of files at once is at least one and at most the batch size. Example: 4 at once
    // for a 2-file batch on 8 hardware threads gives 2 at once, so 4 codec threads each.
    const int atOnce =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(AFilesAtOnce, 1)), AFiles));
    if (atOnce <= 1)
        return 0;
    // A hardware_concurrency of 0 still gives one thread per file.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / atOnce);
}

TRunPlaces::TRunPlaces(std::function<void(TFFEncoder&)> AConnect, TFFEncoder* AFirstEncoder)
    : FConnect(std::move(AConnect)), FFirstEncoder(AFirstEncoder)
{
    Resize(1);
}

void TRunPlaces::Resize(int ACount)
{
    const std::size_t count = static_cast<std::size_t>(std::max(ACount, 1));
    if (FPlaces.size() > count)
        FPlaces.erase(FPlaces.begin() + static_cast<std::ptrdiff_t>(count), FPlaces.end());
    while (FPlaces.size() < count) {
        // Only the first place made, when the vector is empty, uses the given encoder.
        auto conversion = FPlaces.empty() && FFirstEncoder ? std::make_unique<TFileConversion>(*FFirstEncoder)
                                                           : std::make_unique<TFileConversion>();
        FConnect(conversion->Encoder());
        FPlaces.emplace_back(std::move(conversion));
    }
}

TRunPlace* TRunPlaces::Of(const TCustomEncoder* ASender)
{
    const auto place = std::find_if(FPlaces.begin(), FPlaces.end(), [ASender](const TRunPlace& APlace) {
        return &APlace.Conversion->Encoder() == ASender;
    });
    return place == FPlaces.end() ? nullptr : &*place;
}

TRunPlace* TRunPlaces::Free()
{
    const auto place = std::find_if(FPlaces.begin(), FPlaces.end(),
                                    [](const TRunPlace& APlace) { return !APlace.Conversion->Busy(); });
    return place == FPlaces.end() ? nullptr : &*place;
}

bool TRunPlaces::AnyBusy() const
{
    return std::any_of(FPlaces.begin(), FPlaces.end(),
                       [](const TRunPlace& APlace) { return APlace.Conversion->Busy(); });
}

void TRunPlaces::Pause()
{
    for (const TRunPlace& place : FPlaces)
        place.Conversion->Encoder().Pause();
}

void TRunPlaces::Resume()
{
    for (const TRunPlace& place : FPlaces)
        place.Conversion->Encoder().Resume();
}

void TRunPlaces::StopAll(bool AWait)
{
    // All places are asked without waiting first, so none waits for another's stop before the rest
    // have been asked.
    for (const TRunPlace& place : FPlaces)
        place.Conversion->Stop(false);
    if (AWait)
        for (const TRunPlace& place : FPlaces)
            place.Conversion->Stop(true);
}
