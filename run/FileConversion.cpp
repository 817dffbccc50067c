#include "FileConversion.h"

#include <exception>
#include <stdexcept>

#include "FailureReason.h"
#include "OutputCheck.h"

TFileConversion::TFileConversion() : FOwnEncoder(std::make_unique<TFFEncoder>()), FEncoder(*FOwnEncoder) {}

TFileConversion::TFileConversion(TFFEncoder& AEncoder) : FEncoder(AEncoder) {}

bool TFileConversion::LoadLibraries(std::string& AError)
{
    if (FEncoder.AVLibLoaded() || FEncoder.LoadAVLib({}))
        return true;
    AError = FEncoder.LastErrMsg();
    return false;
}

// The task's own probe reads the input it opened: the source is opened and
// analysed once.
std::optional<std::string> TFileConversion::Open(const std::string& AInput, int ACodecThreads)
{
    Close();
    FSource = TSourceFacts();
    const TInputOptions input = BuildInputOptions(AInput, ACodecThreads);
    FInput = input.FileName;
    FProgress = TProgressState{.Name = AInput, .Started = TClock::now()};
    if (std::optional<std::string> fault = InputFileFault(FInput))
        return fault;
    try {
        const int task = FEncoder.AddTask(FInput, &input);
        if (task < 0)
            return FailureReason(FEncoder.LastErrMsg(), {FInput, {}});
        FTask = task;
        if (TFFDecoder* const probe = FEncoder.TaskProbe(task))
            FSource = SourceFacts(*probe);
    } catch (const std::exception& e) {
        Close();
        return FailureReason(e.what(), {FInput, {}});
    }
    return std::nullopt;
}

void TFileConversion::Close()
{
    FEncoder.ClearTasks();
    FTask = -1;
}

std::optional<std::string> TFileConversion::Refused(const std::string& AReason)
{
    FOutput.reset();
    Close();
    return AReason;
}

std::optional<std::string> TFileConversion::Start(const TTaskChoices& AChoices, const TOutputClaim& AOutput,
                                                  const std::vector<TFileId>& ASources)
{
    if (FTask < 0)
        throw std::logic_error("No input is open");
    FTaskEnd.reset();
    FRunEnded = false;
    FLengthRead = -1;
    FJob = nullptr;
    FProgress.Started = TClock::now();
    try {
        FOptions = BuildOutputOptions(WithSource(AChoices, FSource));
    } catch (const TChoiceError& e) {
        return Refused(e.what());
    }
    if (const std::optional<std::string> reason =
            NothingToConvert(!FOptions.DisableVideo, FSource.HasVideo, FSource.HasAudio))
        return Refused(*reason);
    FOutput = std::make_unique<TOutputFile>(AOutput.Name, AOutput.Number, AOutput.Replace, ASources);
    if (!FOutput->Error().empty())
        return Refused(CannotWriteReason(FOutput->FinalPath(), FOutput->Error()));
    const std::string temp = FOutput->TempPath();
    try {
        if (!FEncoder.SetOutputFile(FTask, temp, &FOptions))
            return Refused(FailureReason(FEncoder.LastErrMsg(), {FInput, temp}));
        FBusy = true;
        FEncoder.Start(1);
    } catch (const std::exception& e) {
        if (FBusy)
            FEncoder.Stop(true);
        FBusy = false;
        FOutput.reset();
        return FailureReason(e.what(), {FInput, temp});
    }
    return std::nullopt;
}

void TFileConversion::Stop(bool AWait)
{
    if (FBusy)
        FEncoder.Stop(AWait);
}

void TFileConversion::NoteProgress(const TProgressInfo& AInfo)
{
    FProgress.Frames = AInfo.FrameNumber;
    FProgress.Size = AInfo.CurrentSize;
    FProgress.Position = AInfo.CurrentDuration;
    FProgress.Total = AInfo.TotalDuration;
}

bool TFileConversion::NoteEnd(const TTerminateInfo& AInfo)
{
    if (AInfo.TaskIndex < 0) {
        FRunEnded = true;
        return true;
    }
    FTaskEnd = AInfo;
    FLengthRead = FEncoder.TaskInputRead(AInfo.TaskIndex);
    FJob = FEncoder.TaskJob(AInfo.TaskIndex);
    return false;
}

std::string TFileConversion::Outcome(TFileResult& AResult, bool AStopped) const
{
    const std::string temp = FOutput ? FOutput->TempPath() : std::string();
    if (FTaskEnd && FTaskEnd->Finished) {
        const TOutputExpectation expected =
            ExpectationOf(FOptions, FSource.HasVideo, FSource.HasAudio, FLengthRead);
        const std::optional<std::string> fault = CheckOutput(temp, expected);
        AResult.Outcome = fault ? TOutcome::Fail : TOutcome::Done;
        return fault.value_or(std::string());
    }
    if (AStopped) {
        AResult.Outcome = TOutcome::Abort;
        return CheckStoppedOutput(temp).value_or(std::string());
    }
    AResult.Outcome = TOutcome::Fail;
    if (FTaskEnd && FTaskEnd->Exception)
        return FailureReason(FTaskEnd->ExceptionMsg, {FInput, temp}, LibraryReasons().Take(FJob));
    return "the conversion ended before the end of the input";
}

TFileResult TFileConversion::Settle(bool AStopped)
{
    TFileResult result;
    result.Reason = Outcome(result, AStopped);
    // A stopped output stays when it plays; the reason says why it did not.
    const bool keep = FOutput && result.Outcome != TOutcome::Fail && result.Reason.empty();
    if (keep) {
        if (const std::optional<std::string> error = FOutput->Publish()) {
            result.Outcome = TOutcome::Fail;
            result.Reason = CannotWriteReason(FOutput->FinalPath(), *error);
        } else {
            result.Output = FOutput->FinalPath();
        }
    }
    FOutput.reset();
    FBusy = false;
    FRunEnded = false;
    FTaskEnd.reset();
    return result;
}
