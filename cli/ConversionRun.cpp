/*
 * Converts every input of the command line on a set of run places, one file per place at a time.
 * Run gives each input a result slot and then loops. Each pass notices the first interrupt signal
 * and stops every place, starts the next inputs on free places, shows the running files, waits on
 * FWake or the poll interval while pumping, and settles the places whose conversion ended. Every
 * result change goes through Record, which also refreshes the report line that a second signal may
 * print. Files the run never reached end as Abort.
 */
#include "ConversionRun.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "FailureReason.h"
#include "Interrupt.h"
#include "Report.h"

namespace {

// How long the run sleeps between looks at the signal flag and the display
// when no conversion ends.
constexpr std::chrono::milliseconds PollInterval(100);

// The result of a file without an output.
TFileResult Unconverted(TOutcome AOutcome, std::string AReason = {})
{
    TFileResult result;
    result.Outcome = AOutcome;
    result.Reason = std::move(AReason);
    return result;
}

} // namespace

TConversionRun::TConversionRun(TRunSettings ASettings, TProgressDisplay& ADisplay)
    : FSettings(std::move(ASettings)), FDisplay(ADisplay), FPlaces([this](TFFEncoder& AEncoder) {
          AEncoder.OnProgress = [this](TCustomEncoder* ASender, TProgressInfo* AInfo) {
              if (TRunPlace* place = FPlaces.Of(ASender))
                  place->Conversion->NoteProgress(*AInfo);
          };
          AEncoder.OnTerminate = [this](TCustomEncoder* ASender, const TTerminateInfo& AInfo) {
              if (TRunPlace* place = FPlaces.Of(ASender); place && place->Conversion->NoteEnd(AInfo))
                  FWake.Set();
          };
      })
{
    FSettings.Choices.RowOutput = FSettings.Format->FormatId;
    // Jobs places: at most that many files convert at once.
    FPlaces.Resize(FSettings.Jobs);
}

bool TConversionRun::LoadLibraries(std::string& AError)
{
    // Stops at the first place whose libraries fail; AError holds that place's reason.
    for (std::size_t p = 0; p < FPlaces.Count(); ++p)
        if (!FPlaces[p].Conversion->LoadLibraries(AError))
            return false;
    return true;
}

void TConversionRun::Record(std::size_t AIndex, TFileResult AResult, bool AFinal)
{
    // Input is filled here, so callers pass results without it. A non-final record only prepares
    // the line for the interrupt handler. A final one in JSON mode is written at once; text lines
    // wait for the end.
    AResult.Input = FInputs[AIndex];
    FResults[AIndex] = std::move(AResult);
    SetReportLine(AIndex, FSettings.Json ? ResultJson(AIndex, FResults[AIndex]) : ResultLine(FResults[AIndex]));
    if (AFinal && FSettings.Json)
        WriteReportLine(AIndex);
}

bool TConversionRun::StartFile(TRunPlace& APlace, std::size_t AIndex)
{
    TFileConversion& conversion = *APlace.Conversion;
    // Open first, then claim the output name. A claim whose Start fails is released, so a later
    // input may take that name.
    std::optional<std::string> reason = conversion.Open(FInputs[AIndex], FCodecThreads);
    if (!reason) {
        const TOutputClaim claim = FNames->Claim(FInputs[AIndex]);
        reason = conversion.Start(FSettings.Choices, claim, FNames->Sources());
        if (reason)
            FNames->Release(claim);
    }
    if (!reason) {
        // The place remembers the input index, and the temporary is registered so a second signal
        // removes it.
        APlace.Item = static_cast<int>(AIndex);
        SetReportTemporary(AIndex, conversion.TempPath());
        return true;
    }
    // A file cut short by Ctrl-C did not fail: it was not converted.
    if (InterruptSignal() == 0)
        Record(AIndex, Unconverted(TOutcome::Fail, *reason));
    return false;
}

void TConversionRun::StartPending()
{
    while (FNext < FInputs.size() && InterruptSignal() == 0) {
        TRunPlace* const place = FPlaces.Free();
        if (!place)
            return;
        // FNext advances even when StartFile fails at once, so a failed input is never retried;
        // the loop goes on to the next free place.
        StartFile(*place, FNext++);
    }
}

void TConversionRun::SettleEnded()
{
    for (std::size_t p = 0; p < FPlaces.Count(); ++p) {
        TFileConversion& conversion = *FPlaces[p].Conversion;
        if (!conversion.Busy() || !conversion.Ended())
            continue;
        // Item is cleared and the temporary unregistered before Record, so a second signal no
        // longer removes a path that Settle has already published or dropped.
        const auto file = static_cast<std::size_t>(FPlaces[p].Item);
        FPlaces[p].Item = -1;
        // A nonzero FStopSignal makes a stopped file an Abort whose playable output may be kept.
        TFileResult result = conversion.Settle(FStopSignal != 0);
        SetReportTemporary(file, {});
        FDisplay.Ended({file, &conversion.Progress()}, result.Outcome == TOutcome::Done);
        Record(file, std::move(result));
    }
}

std::vector<TFileProgress> TConversionRun::Running() const
{
    std::vector<TFileProgress> running;
    // Entries follow place order, not input order.
    for (std::size_t p = 0; p < FPlaces.Count(); ++p)
        if (FPlaces[p].Conversion->Busy())
            running.push_back({static_cast<std::size_t>(FPlaces[p].Item), &FPlaces[p].Conversion->Progress()});
    return running;
}

std::vector<TFileResult> TConversionRun::Run(const std::vector<std::string>& AInputs)
{
    FInputs = AInputs;
    FNames = std::make_unique<TOutputNames>(FSettings.OutputDir, FSettings.Format->FormatId, FSettings.Overwrite,
                                            AInputs);
    FResults.assign(AInputs.size(), TFileResult{});
    PrepareReport(AInputs.size());
    // Until a file has its result, a second signal reports it as an Abort.
    for (std::size_t i = 0; i < AInputs.size(); ++i)
        Record(i, TFileResult{}, false);
    FNext = 0;
    FCodecThreads = CodecThreadsPerFile(FSettings.Jobs, AInputs.size());
    for (;;) {
        // FStopSignal latches the first signal only once, so StopAll runs a single time; after it
        // no file starts and the loop only drains the running ones.
        if (FStopSignal == 0 && (FStopSignal = InterruptSignal()) != 0)
            FPlaces.StopAll(true);
        if (FStopSignal == 0)
            StartPending();
        // Example: three inputs and Jobs 2. Inputs 0 and 1 start; when 0 settles, the next pass
        // starts 2. The loop ends once no place is busy.
        if (Running().empty())
            break;
        FDisplay.Show(Running());
        WaitPumping(FWake, PollInterval);
        FWake.Reset();
        SettleEnded();
    }
    FDisplay.Close();
    // Inputs left Pending were never started, or failed to start after the stop.
    for (std::size_t i = 0; i < FResults.size(); ++i)
        if (FResults[i].Outcome == TOutcome::Pending)
            Record(i, Unconverted(TOutcome::Abort));
    return FResults;
}
