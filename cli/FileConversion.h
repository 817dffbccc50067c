// One file converted by an encoder component of its own: started by the
// run, followed through the engine's notifications (delivered in the main
// thread while the run pumps the main-thread queue), and settled into Done,
// Fail or Abort once its run has ended. The object converts one file at a
// time and is used again for the next.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FFEncode.h"
#include "OutputNames.h"
#include "ProgressDisplay.h"
#include "SourceProbe.h"
#include "Threading.h"

enum class TOutcome { Pending, Done, Fail, Abort };

struct TFileResult {
    std::string Input;  // as given
    std::string Output; // its final name; empty when none was kept
    TOutcome Outcome = TOutcome::Pending;
    std::string Reason; // of a Fail, or why a stopped file's output was not kept
};

class TFileConversion {
public:
    // AWake is set whenever a conversion's run has ended.
    explicit TFileConversion(TEvent& AWake);
    TFileConversion(const TFileConversion&) = delete;
    TFileConversion& operator=(const TFileConversion&) = delete;

    bool LoadLibraries(std::string& AError);

    // Opens AInput (a name as given) for the next conversion; Source() then
    // tells what it holds. Nothing when it opened, the reason in a person's
    // words when not: only a regular file with something in it is opened.
    // Its codecs use ACodecThreads threads (0: one per core).
    std::optional<std::string> Open(const std::string& AInput, int ACodecThreads);
    const TSourceFacts& Source() const { return FSource; }
    // Lets go of the opened input without converting it.
    void Close();
    // Starts converting the opened input into a temporary for the output
    // AOutput, which never replaces one of ASources. Nothing when it runs;
    // the reason when it could not start (the temporary is removed again).
    std::optional<std::string> Start(const TOutputClaim& AOutput, const std::vector<TFileId>& ASources,
                                     const TOutputOptions& AOptions);
    // The file the running conversion writes; empty when none.
    std::string TempPath() const { return FOutput ? FOutput->TempPath() : std::string(); }

    // A file started and not yet settled.
    bool Busy() const { return FBusy; }
    // The file's run made its final notification: Settle may be called.
    bool Ended() const { return FRunEnded; }
    const TProgressState& Progress() const { return FProgress; }

    // Asks the running conversion to stop; AWait waits until it has.
    void Stop(bool AWait);

    // The outcome once Ended(); AStopped tells whether the run was stopped.
    // A good output gets its final name; a failed or incomplete one is
    // removed, a stopped one is kept when it plays (removed with the reason
    // when nothing playable was written).
    TFileResult Settle(bool AStopped);

private:
    void OnProgress(const TProgressInfo& AInfo);
    void OnTerminate(const TTerminateInfo& AInfo);
    std::string Outcome(TFileResult& AResult, bool AStopped) const;

    TEvent& FWake;
    TFFEncoder FEncoder;
    int FTask = -1; // the opened input's task
    bool FBusy = false;
    bool FRunEnded = false;
    std::optional<TTerminateInfo> FTaskEnd;
    int64_t FLengthRead = -1; // µs of input the finished run read
    const void* FJob = nullptr; // the ended task's job, which the log names
    std::string FInput; // the absolute name the engine opens
    std::unique_ptr<TOutputFile> FOutput;
    TOutputOptions FOptions;
    TSourceFacts FSource;
    TProgressState FProgress;
};
