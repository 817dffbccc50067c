#include "ConversionRun.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Interrupt.h"

namespace {

// How long the run sleeps between looks at the signal flag and the display
// when no conversion ends.
constexpr std::chrono::milliseconds PollInterval(100);

// The files converted at once share the cores: a file alone has a thread
// per core for its codecs and its stages, files side by side divide the
// cores among them, down to one thread each, which keeps a conversion on
// one thread and spares the memory of the codecs' threads.
int CodecThreads(int AJobs, qsizetype AFiles)
{
    const int atOnce = static_cast<int>(std::min<qsizetype>(AJobs, AFiles));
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

bool TConversionRun::StartFile(TFileConversion& ASlot, std::size_t AIndex)
{
    TFileResult& result = FResults[AIndex];
    if (const std::optional<std::string> reason = ASlot.Open(result.Input, FCodecThreads)) {
        result.Outcome = TOutcome::Fail;
        result.Reason = *reason;
        return false;
    }
    TOutputOptions options;
    try {
        options = BuildOutputOptions(WithSource(FSettings.Choices, ASlot.Source(), FSettings.Format->FormatId));
    } catch (const TChoiceError& e) {
        ASlot.Close();
        result.Outcome = TOutcome::Fail;
        result.Reason = e.what();
        return false;
    }
    const std::string output = FNames->Claim(FInputs[static_cast<qsizetype>(AIndex)]).toStdString();
    if (const std::optional<std::string> reason = ASlot.Start(output, options)) {
        result.Outcome = TOutcome::Fail;
        result.Reason = *reason;
        return false;
    }
    return true;
}

void TConversionRun::StartPending(const QStringList& AInputs)
{
    for (std::size_t s = 0; s < FSlots.size(); ++s) {
        while (!FSlots[s]->Busy() && FNext < static_cast<std::size_t>(AInputs.size())) {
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
        FResults[FSlotFile[s]] = slot.Settle(FStopSignal != 0);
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

std::vector<TFileResult> TConversionRun::Run(const QStringList& AInputs)
{
    FInputs = AInputs;
    FNames = std::make_unique<TOutputNames>(FSettings.OutputDir, FSettings.Format->FormatId, FSettings.Overwrite,
                                            AInputs);
    FResults.assign(static_cast<std::size_t>(AInputs.size()), TFileResult{});
    for (qsizetype i = 0; i < AInputs.size(); ++i)
        FResults[static_cast<std::size_t>(i)].Input = AInputs[i].toStdString();
    FNext = 0;
    FCodecThreads = CodecThreads(FSettings.Jobs, AInputs.size());
    for (;;) {
        if (FStopSignal == 0 && (FStopSignal = InterruptSignal()) != 0)
            StopAll();
        if (FStopSignal == 0)
            StartPending(AInputs);
        if (Running().empty())
            break;
        FDisplay.Show(Running());
        WaitPumping(FWake, PollInterval);
        FWake.Reset();
        SettleEnded();
    }
    FDisplay.Close();
    for (TFileResult& result : FResults)
        if (result.Outcome == TOutcome::Pending)
            result.Outcome = TOutcome::Abort;
    return FResults;
}
