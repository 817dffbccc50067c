#include "ConversionRun.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "FailureReason.h"
#include "Interrupt.h"
#include "Report.h"

namespace {

// How long the run sleeps between looks at the signal flag and the display
// when no conversion ends.
constexpr std::chrono::milliseconds PollInterval(100);

// The files converted at once share the cores: a file alone has a thread
// per core for its codecs and its stages, files side by side divide the
// cores among them, down to one thread each, which keeps a conversion on
// one thread and spares the memory of the codecs' threads.
int CodecThreads(int AJobs, std::size_t AFiles)
{
    const int atOnce = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(AJobs), AFiles));
    if (atOnce <= 1)
        return 0;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / atOnce);
}

} // namespace

TConversionRun::TConversionRun(TRunSettings ASettings, TProgressDisplay& ADisplay)
    : FSettings(std::move(ASettings)), FDisplay(ADisplay)
{
    for (int i = 0; i < FSettings.Jobs; ++i)
        FSlots.push_back(std::make_unique<TFileConversion>(FWake));
    FSlotFile.assign(FSlots.size(), 0);
}

bool TConversionRun::LoadLibraries(std::string& AError)
{
    for (const auto& slot : FSlots)
        if (!slot->LoadLibraries(AError))
            return false;
    return true;
}

void TConversionRun::Record(std::size_t AIndex, TFileResult AResult)
{
    AResult.Input = FInputs[AIndex];
    FResults[AIndex] = std::move(AResult);
    SetReportLine(AIndex, ResultLine(FResults[AIndex]));
}

bool TConversionRun::StartFile(TFileConversion& ASlot, std::size_t AIndex)
{
    const auto fail = [&](const std::string& AReason) {
        // A file cut short by Ctrl-C did not fail: it was not converted.
        if (InterruptSignal() == 0) {
            TFileResult result;
            result.Outcome = TOutcome::Fail;
            result.Reason = AReason;
            Record(AIndex, std::move(result));
        }
        return false;
    };
    if (const std::optional<std::string> reason = ASlot.Open(FInputs[AIndex], FCodecThreads))
        return fail(*reason);
    TOutputOptions options;
    try {
        options = BuildOutputOptions(WithSource(FSettings.Choices, ASlot.Source(), FSettings.Format->FormatId));
    } catch (const TChoiceError& e) {
        ASlot.Close();
        return fail(e.what());
    }
    if (const std::optional<std::string> reason =
            NothingToConvert(!options.DisableVideo, ASlot.Source().HasVideo, ASlot.Source().HasAudio)) {
        ASlot.Close();
        return fail(*reason);
    }
    if (const std::optional<std::string> reason = ASlot.Start(FNames->Claim(FInputs[AIndex]), FNames->Sources(), options))
        return fail(*reason);
    SetReportTemporary(AIndex, ASlot.TempPath());
    return true;
}

void TConversionRun::StartPending()
{
    for (std::size_t s = 0; s < FSlots.size(); ++s) {
        while (!FSlots[s]->Busy() && FNext < FInputs.size() && InterruptSignal() == 0) {
            const std::size_t index = FNext++;
            if (StartFile(*FSlots[s], index))
                FSlotFile[s] = index;
        }
    }
}

void TConversionRun::StopAll()
{
    // Every running file is asked first, so they stop together.
    for (const auto& slot : FSlots)
        slot->Stop(false);
    for (const auto& slot : FSlots)
        slot->Stop(true);
}

void TConversionRun::SettleEnded()
{
    for (std::size_t s = 0; s < FSlots.size(); ++s) {
        TFileConversion& slot = *FSlots[s];
        if (!slot.Busy() || !slot.Ended())
            continue;
        FDisplay.Ended(slot.Progress());
        Record(FSlotFile[s], slot.Settle(FStopSignal != 0));
        SetReportTemporary(FSlotFile[s], {});
    }
}

std::vector<const TProgressState*> TConversionRun::Running() const
{
    std::vector<const TProgressState*> running;
    for (const auto& slot : FSlots)
        if (slot->Busy())
            running.push_back(&slot->Progress());
    return running;
}

std::vector<TFileResult> TConversionRun::Run(const std::vector<std::string>& AInputs)
{
    FInputs = AInputs;
    FNames = std::make_unique<TOutputNames>(FSettings.OutputDir, FSettings.Format->FormatId, FSettings.Overwrite,
                                            AInputs);
    FResults.assign(AInputs.size(), TFileResult{});
    PrepareReport(AInputs.size());
    for (std::size_t i = 0; i < AInputs.size(); ++i) {
        FResults[i].Input = AInputs[i];
        SetReportLine(i, ResultLine(FResults[i]));
    }
    FNext = 0;
    FCodecThreads = CodecThreads(FSettings.Jobs, AInputs.size());
    for (;;) {
        if (FStopSignal == 0 && (FStopSignal = InterruptSignal()) != 0)
            StopAll();
        if (FStopSignal == 0)
            StartPending();
        if (Running().empty())
            break;
        FDisplay.Show(Running());
        WaitPumping(FWake, PollInterval);
        FWake.Reset();
        SettleEnded();
    }
    FDisplay.Close();
    for (std::size_t i = 0; i < FResults.size(); ++i)
        if (FResults[i].Outcome == TOutcome::Pending)
            Record(i, TFileResult{FInputs[i], {}, TOutcome::Abort, {}});
    return FResults;
}
