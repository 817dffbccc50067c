/*
 * Drives one encoder through one file at a time. Open adds a task for the input and takes the
 * source facts from its first decoder. Start creates the output's temporary and starts the
 * encoder. The engine's notifications then update the progress, record the task's end and, on the
 * run's end, set Ended and wake the run. Settle judges the outcome and publishes or drops the
 * output. The calls go Open, Start, then Settle once Ended is true; the object is then ready for
 * the next file.
 */
#include "FileConversion.h"

#include <exception>
#include <stdexcept>

#include "FailureReason.h"
#include "OutputCheck.h"
#include "TaskBuilder.h"

TFileConversion::TFileConversion(TEvent& AWake) : FWake(AWake)
{
    FEncoder.OnProgress = [this](TCustomEncoder*, TProgressInfo* AInfo) { OnProgress(*AInfo); };
    FEncoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) { OnTerminate(AInfo); };
}

bool TFileConversion::LoadLibraries(std::string& AError)
{
    // The empty argument leaves the library location to the encoder; a failure passes on its last
    // error message.
    if (FEncoder.LoadAVLib({}))
        return true;
    AError = FEncoder.LastErrMsg();
    return false;
}

// The task's own probe reads the input it opened: the source is opened and
// analysed once.
std::optional<std::string> TFileConversion::Open(const std::string& AInput, int ACodecThreads)
{
    // Earlier tasks are cleared, so the task index below belongs to this input.
    Close();
    FSource = TSourceFacts();
    const TInputOptions input = BuildInputOptions(AInput, ACodecThreads);
    FInput = input.FileName;
    FProgress = TProgressState{.Name = AInput, .Started = TClock::now()};
    // The input is checked before the engine sees it; a fault returns with no task added.
    if (std::optional<std::string> fault = InputFileFault(FInput))
        return fault;
    try {
        const int task = FEncoder.AddTask(FInput, &input);
        if (task < 0)
            return FailureReason(FEncoder.LastErrMsg(), {FInput, {}});
        FTask = task;
        FSource = SourceFacts(*FEncoder.Task(task).Decoders.front());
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

std::optional<std::string> TFileConversion::Start(const TOutputClaim& AOutput, const std::vector<TFileId>& ASources,
                                                  const TOutputOptions& AOptions)
{
    FOptions = AOptions;
    // Clears everything left from the previous file, so the outcome reflects only this run.
    FTaskEnd.reset();
    FRunEnded = false;
    FLengthRead = -1;
    FJob = nullptr;
    FProgress.Started = TClock::now();
    if (FTask < 0)
        throw std::logic_error("No input is open");
    FOutput = std::make_unique<TOutputFile>(AOutput.Name, AOutput.Number, AOutput.Replace, ASources);
    // When the output cannot be made, the opened input is closed too, so a retry must Open again.
    if (!FOutput->Error().empty()) {
        const std::string reason = CannotWriteReason(FOutput->FinalPath(), FOutput->Error());
        FOutput.reset();
        Close();
        return reason;
    }
    const std::string temp = FOutput->TempPath();
    try {
        if (!FEncoder.SetOutputFile(FTask, temp, &FOptions)) {
            const std::string reason = FailureReason(FEncoder.LastErrMsg(), {FInput, temp});
            FOutput.reset();
            Close();
            return reason;
        }
        // FBusy is set before Start, so the catch knows the engine may need stopping.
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

void TFileConversion::OnProgress(const TProgressInfo& AInfo)
{
    FProgress.Frames = AInfo.FrameNumber;
    FProgress.Size = AInfo.CurrentSize;
    FProgress.Position = AInfo.CurrentDuration;
    FProgress.Total = AInfo.TotalDuration;
}

void TFileConversion::OnTerminate(const TTerminateInfo& AInfo)
{
    // A non-negative TaskIndex marks a task's end; the length read and the job are taken while the
    // task still exists. A negative index marks the whole run's end, the only case that sets Ended
    // and wakes the run.
    if (AInfo.TaskIndex >= 0) {
        FTaskEnd = AInfo;
        if (AInfo.TaskIndex < FEncoder.TasksCount()) {
            FLengthRead = FEncoder.Task(AInfo.TaskIndex).Job->InputRead();
            FJob = FEncoder.Task(AInfo.TaskIndex).Job.get();
        }
        return;
    }
    FRunEnded = true;
    FWake.Set();
}

std::string TFileConversion::Outcome(TFileResult& AResult, bool AStopped) const
{
    const std::string temp = FOutput->TempPath();
    // A finished task is judged by checking its output against what the options, the source's
    // streams and the length read lead one to expect. Otherwise a stop gives Abort, with a reason
    // only when the stopped output does not play. Anything else is a Fail: the engine's exception
    // message, or the generic one.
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
    const bool keep = result.Outcome != TOutcome::Fail && result.Reason.empty();
    if (keep) {
        if (const std::optional<std::string> error = FOutput->Publish()) {
            result.Outcome = TOutcome::Fail;
            result.Reason = CannotWriteReason(FOutput->FinalPath(), *error);
        } else {
            result.Output = FOutput->FinalPath();
        }
    }
    // The output is let go in every case; the flags clear so the object takes the next file.
    FOutput.reset();
    FBusy = false;
    FRunEnded = false;
    return result;
}
