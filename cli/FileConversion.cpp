#include "FileConversion.h"

#include <QString>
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
    if (FEncoder.LoadAVLib({}))
        return true;
    AError = FEncoder.LastErrMsg();
    return false;
}

// The task's own probe reads the input it opened: the source is opened and
// analysed once.
std::optional<std::string> TFileConversion::Open(const std::string& AInput, int ACodecThreads)
{
    Close();
    FInput = AInput;
    FSource = TSourceFacts();
    try {
        const TInputOptions input = BuildInputOptions(QString::fromStdString(AInput), ACodecThreads);
        const int task = FEncoder.AddTask(AInput, &input);
        if (task < 0)
            return FailureReason(FEncoder.LastErrMsg(), {AInput, {}});
        FTask = task;
        FSource = SourceFacts(*FEncoder.Task(task).Decoders.front());
    } catch (const std::exception& e) {
        Close();
        return FailureReason(e.what(), {AInput, {}});
    }
    return std::nullopt;
}

void TFileConversion::Close()
{
    FEncoder.ClearTasks();
    FTask = -1;
}

std::optional<std::string> TFileConversion::Start(const std::string& AOutput, const TOutputOptions& AOptions)
{
    FOutput.clear();
    FOptions = AOptions;
    FTaskEnd.reset();
    FRunEnded = false;
    FLengthRead = -1;
    FProgress = TProgressState{.Name = FInput, .Started = TClock::now()};
    if (FTask < 0)
        throw std::logic_error("No input is open");
    try {
        if (!FEncoder.SetOutputFile(FTask, AOutput, &FOptions)) {
            const std::string reason = FailureReason(FEncoder.LastErrMsg(), {FInput, AOutput});
            Close();
            return reason;
        }
        FOutput = AOutput;
        FBusy = true;
        FEncoder.Start(1);
    } catch (const std::exception& e) {
        if (FBusy)
            FEncoder.Stop(true);
        FBusy = false;
        if (!FOutput.empty())
            RemoveOutput(FOutput);
        return FailureReason(e.what(), {FInput, AOutput});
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
    if (AInfo.TaskIndex >= 0) {
        FTaskEnd = AInfo;
        if (AInfo.TaskIndex < FEncoder.TasksCount())
            FLengthRead = FEncoder.Task(AInfo.TaskIndex).Job->InputRead();
        return;
    }
    FRunEnded = true;
    FWake.Set();
}

std::string TFileConversion::Outcome(TFileResult& AResult, bool AStopped) const
{
    if (FTaskEnd && FTaskEnd->Finished) {
        const TOutputExpectation expected =
            ExpectationOf(FOptions, FSource.HasVideo, FSource.HasAudio, FLengthRead);
        const std::optional<std::string> fault = CheckOutput(FOutput, expected);
        AResult.Outcome = fault ? TOutcome::Fail : TOutcome::Done;
        return fault.value_or(std::string());
    }
    if (AStopped) {
        AResult.Outcome = TOutcome::Abort;
        return CheckStoppedOutput(FOutput).value_or(std::string());
    }
    AResult.Outcome = TOutcome::Fail;
    if (FTaskEnd && FTaskEnd->Exception)
        return FailureReason(FTaskEnd->ExceptionMsg, {FInput, FOutput});
    return "the conversion ended before the end of the input";
}

TFileResult TFileConversion::Settle(bool AStopped)
{
    TFileResult result;
    result.Input = FInput;
    result.Output = FOutput;
    result.Reason = Outcome(result, AStopped);
    // A stopped output stays when it plays; the reason says why it did not.
    if (result.Outcome == TOutcome::Fail || !result.Reason.empty()) {
        RemoveOutput(FOutput);
        result.Output.clear();
    }
    FBusy = false;
    FRunEnded = false;
    return result;
}
