/*
 * Drives one input through an encoder task from opening to a settled result. Open adds the task
 * and reads the source facts from its probe. Start turns the user's choices into output options,
 * makes a temporary output and starts the encoder. NoteProgress and NoteEnd record the engine's
 * notifications, and Settle, or SettleApart followed by TakeSettled, turns the recorded end into a
 * TFileResult. FTask marks an open input and FBusy a started file; EndSettle clears the busy and
 * end state so the same object can take the next file.
 */
#include "FileConversion.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "FailureReason.h"

// FOwnEncoder is declared before FEncoder, so the reference binds to an encoder that already
// exists.
TFileConversion::TFileConversion() : FOwnEncoder(std::make_unique<TFFEncoder>()), FEncoder(*FOwnEncoder) {}

// FOwnEncoder stays null here, and the encoder is only borrowed.
TFileConversion::TFileConversion(TFFEncoder& AEncoder) : FEncoder(AEncoder) {}

// FSettler is declared last, so it is destroyed first: a settling still under way is joined before
// the members it writes are destroyed.
TFileConversion::~TFileConversion() = default;

bool TFileConversion::LoadLibraries(std::string& AError)
{
    // Loads only when the libraries are not loaded yet; on failure the encoder's last message is
    // handed back.
    if (FEncoder.AVLibLoaded() || FEncoder.LoadAVLib({}))
        return true;
    AError = FEncoder.LastErrMsg();
    return false;
}

// The task's own probe reads the input it opened: the source is opened and
// analysed once.
std::optional<std::string> TFileConversion::Open(const std::string& AInput, int ACodecThreads)
{
    // Clears any earlier task, so the task added below is the encoder's only one.
    Close();
    FSource = TSourceFacts();
    const TInputOptions input = BuildInputOptions(AInput, ACodecThreads);
    FInput = input.FileName;
    FProgress = TProgressState{.Name = AInput, .Started = TClock::now()};
    // An input refused here leaves FTask at -1 from Close, so a later Start throws.
    if (std::optional<std::string> fault = InputFileFault(FInput))
        return fault;
    try {
        const int task = FEncoder.AddTask(FInput, &input);
        if (task < 0)
            return FailureReason(FEncoder.LastErrMsg(), FEncoder.LastErrCause(), {FInput, {}});
        FTask = task;
        // Without a probe, FSource keeps the empty facts set above.
        if (TFFDecoder* const probe = FEncoder.TaskProbe(task))
            FSource = SourceFacts(*probe);
    } catch (const std::exception& e) {
        // Drops a task that may have been added before the throw and resets FTask.
        Close();
        return FailureReason(e, {FInput, {}});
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
    // Clears the previous file's end state, so TaskEnded and Ended report only this start.
    FTaskEnd.reset();
    FRunEnded = false;
    FLengthRead = -1;
    FJob = nullptr;
    FProgress.Started = TClock::now();
    const TTaskChoices choices = WithSource(AChoices, FSource);
    try {
        FOptions = BuildOutputOptions(choices);
    } catch (const TChoiceError& e) {
        // Refused drops the output and closes the input, so after any refusal the input must be
        // opened again.
        return Refused(e.what());
    }
    if (const std::optional<std::string> reason =
            NothingToConvert(!FOptions.DisableVideo, FSource.HasVideo, FSource.HasAudio))
        return Refused(*reason);
    // Example: a source with three sound tracks and one subtitle track, an entry that copies only
    // some streams and sets no subtitle codec, gives "sound tracks after the first not kept;
    // subtitles not kept"; a converted-streams note is then added after "; ".
    FLeftOut = LeftOut(FSource, OutputKeeps(FOptions, CopiesEveryStream(choices)));
    if (const std::string converted = ConvertedStreamsNote(choices); !converted.empty())
        FLeftOut += (FLeftOut.empty() ? "" : "; ") + converted;
    FOutput = std::make_unique<TOutputFile>(AOutput.Name, AOutput.Number, AOutput.Replace, ASources);
    if (!FOutput->Error().empty())
        return Refused(CannotWriteReason(FOutput->FinalPath(), FOutput->Error()));
    const std::string temp = FOutput->TempPath();
    try {
        // The encoder writes the temporary; the final name is given only when settling publishes
        // it.
        if (!FEncoder.SetOutputFile(FTask, temp, &FOptions))
            return Refused(FailureReason(FEncoder.LastErrMsg(), FEncoder.LastErrCause(), {FInput, temp}));
        // Set before the encoder starts, so the handler below knows whether the encoder must be
        // stopped.
        FBusy = true;
        FEncoder.Start(1);
    } catch (const std::exception& e) {
        if (FBusy)
            FEncoder.Stop(true);
        FBusy = false;
        FOutput.reset();
        return FailureReason(e, {FInput, temp});
    }
    return std::nullopt;
}

void TFileConversion::Stop(bool AWait)
{
    // A settling file's task has already ended, so the encoder is not asked to stop again.
    if (FBusy && !Settling())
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
    // A negative task index marks the run's final notification rather than a task's end.
    if (AInfo.TaskIndex < 0) {
        FRunEnded = true;
        return true;
    }
    FTaskEnd = AInfo;
    // Read at the notification so that TakeEnded can hand them to the settling.
    FLengthRead = FEncoder.TaskInputRead(AInfo.TaskIndex);
    FJob = FEncoder.TaskJob(AInfo.TaskIndex);
    return false;
}

namespace {

// The cases are tried in order: finished, then stopped, then exception. A stopped run whose task
// also threw therefore comes out as Abort, not Fail.
std::string Outcome(TFileResult& AResult, const std::string& ATemp, const std::optional<TTerminateInfo>& AEnd,
                    const TOutputExpectation& AExpected, bool AStopped, const std::string& AInput, const void* AJob)
{
    if (AEnd && AEnd->Finished) {
        const std::optional<std::string> fault = CheckOutput(ATemp, AExpected);
        AResult.Outcome = fault ? TOutcome::Fail : TOutcome::Done;
        // An empty reason means Done with nothing to add.
        return fault.value_or(std::string());
    }
    if (AStopped) {
        AResult.Outcome = TOutcome::Abort;
        // A reason is returned only for a stopped output that does not play, and that keeps it
        // from being published.
        return CheckStoppedOutput(ATemp).value_or(std::string());
    }
    AResult.Outcome = TOutcome::Fail;
    if (AEnd && AEnd->Exception)
        return FailureReason(AEnd->ExceptionMsg, AEnd->Cause, {AInput, ATemp}, LibraryReasons().Take(AJob));
    return "the conversion ended before the end of the input";
}

} // namespace

TFileResult SettleOutput(std::unique_ptr<TOutputFile> AOutput, const std::optional<TTerminateInfo>& AEnd,
                         const TOutputExpectation& AExpected, bool AStopped, const std::string& AInput,
                         const void* AJob)
{
    TFileResult result;
    const std::string temp = AOutput ? AOutput->TempPath() : std::string();
    result.Reason = Outcome(result, temp, AEnd, AExpected, AStopped, AInput, AJob);
    // A stopped output stays when it plays; the reason says why it did not.
    if (AOutput && result.Outcome != TOutcome::Fail && result.Reason.empty()) {
        // A failed publish turns the outcome into Fail with the reason for the final path.
        if (const std::optional<std::string> error = AOutput->Publish()) {
            result.Outcome = TOutcome::Fail;
            result.Reason = CannotWriteReason(AOutput->FinalPath(), *error);
        } else {
            result.Output = AOutput->FinalPath();
        }
    }
    return result;
}

// Holds everything settling needs, so that settling reads none of the conversion's members and can
// run on another thread.
struct TFileConversion::TEnded {
    std::unique_ptr<TOutputFile> Output;
    std::optional<TTerminateInfo> End;
    TOutputExpectation Expected;
    std::string Input;
    const void* Job = nullptr;
    std::string LeftOut;

    TFileResult Settle(bool AStopped)
    {
        TFileResult result = SettleOutput(std::move(Output), End, Expected, AStopped, Input, Job);
        // What was left out is reported only for an output that was kept.
        if (!result.Output.empty())
            result.LeftOut = LeftOut;
        return result;
    }
};

TFileConversion::TEnded TFileConversion::TakeEnded()
{
    // FOutput is moved out, so TempPath and FinalPath are empty afterwards; the expectation comes
    // from the options, the source facts and the length of input read.
    return {std::move(FOutput), FTaskEnd, ExpectationOf(FOptions, FSource.HasVideo, FSource.HasAudio, FLengthRead),
            FInput, FJob, FLeftOut};
}

void TFileConversion::EndSettle()
{
    FBusy = false;
    FRunEnded = false;
    FTaskEnd.reset();
}

TFileResult TFileConversion::Settle(bool AStopped)
{
    TFileResult result = TakeEnded().Settle(AStopped);
    EndSettle();
    return result;
}

void TFileConversion::SettleApart(bool AStopped, std::function<void()> AReady)
{
    // TakeEnded runs here on the calling thread, as the lambda is built, so the members are read
    // before the thread starts; AReady then runs on the settler thread.
    FSettler = std::jthread([this, AStopped, ended = TakeEnded(), ready = std::move(AReady)]() mutable {
        FSettled = ended.Settle(AStopped);
        ready();
    });
}

TFileResult TFileConversion::TakeSettled()
{
    if (!Settling())
        throw std::logic_error("Nothing is being settled");
    // Joining waits for the thread's write to FSettled before it is read.
    FSettler.join();
    EndSettle();
    // FSettled is left empty for the next settling.
    return std::exchange(FSettled, TFileResult());
}
