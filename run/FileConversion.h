// One file converted by an encoder: opened, started, followed through the
// engine's notifications (which its owner hands on, in the main thread) and
// settled into Done, Fail or Abort by one rule for the window and the
// command line alike. The object converts one file at a time and is used
// again for the next.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FFEncode.h"
#include "OutputCheck.h"
#include "OutputNames.h"
#include "RunProgressState.h"
#include "SourceFacts.h"
#include "TaskBuilder.h"

enum class TOutcome { Pending, Done, Fail, Abort };

struct TFileResult {
    std::string Input;  // as given
    std::string Output; // its final name; empty when none was kept
    TOutcome Outcome = TOutcome::Pending;
    std::string Reason; // of a Fail, or why a stopped file's output was not kept
    // What the kept output holds less than the source (LeftOut()), and
    // the streams an entry that copies converted because its container
    // cannot hold them (ConvertedStreamsNote()), in a few words; empty when
    // nothing, or when no output was kept.
    std::string LeftOut;
};

// What the output of an ended task comes to, by the rule TFileConversion::
// Settle states: AEnd is the task's end notification (nothing when none
// came), AExpected what a finished output must hold, AJob the ended task's
// job (whose library reason an exception takes). A good output gets its
// final name (in TFileResult::Output); any other is removed.
TFileResult SettleOutput(std::unique_ptr<TOutputFile> AOutput, const std::optional<TTerminateInfo>& AEnd,
                         const TOutputExpectation& AExpected, bool AStopped, const std::string& AInput,
                         const void* AJob = nullptr);

class TFileConversion {
public:
    // Converts with an encoder of its own.
    TFileConversion();
    // Converts with AEncoder, which outlives this object.
    explicit TFileConversion(TFFEncoder& AEncoder);
    // Waits for a settling that is still under way.
    ~TFileConversion();
    TFileConversion(const TFileConversion&) = delete;
    TFileConversion& operator=(const TFileConversion&) = delete;

    // The encoder whose notifications the owner hands to NoteProgress and
    // NoteEnd.
    TFFEncoder& Encoder() const { return FEncoder; }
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
    // AOutput, which never replaces one of ASources, with the options
    // AChoices make for this source (its facts fill the source fields).
    // Nothing when it runs; the reason when it could not start (a choice the
    // setter cannot read, nothing the entry converts, an output that cannot
    // be made or a task the engine refuses).
    std::optional<std::string> Start(const TTaskChoices& AChoices, const TOutputClaim& AOutput,
                                     const std::vector<TFileId>& ASources);
    // The file the running conversion writes, and the name it is to get;
    // empty when none.
    std::string TempPath() const { return FOutput ? FOutput->TempPath() : std::string(); }
    std::string FinalPath() const { return FOutput ? FOutput->FinalPath() : std::string(); }

    // A file started and not yet settled.
    bool Busy() const { return FBusy; }
    // The file's task has made its end notification: Settle may be called.
    bool TaskEnded() const { return FTaskEnd.has_value(); }
    // The run has made its final notification as well.
    bool Ended() const { return FRunEnded; }
    const TProgressState& Progress() const { return FProgress; }

    void NoteProgress(const TProgressInfo& AInfo);
    // True for the run's final notification.
    bool NoteEnd(const TTerminateInfo& AInfo);

    // Asks the running conversion to stop; AWait waits until it has.
    void Stop(bool AWait);

    // The outcome once TaskEnded(); AStopped: the user stopped the run.
    // - finished: Done when the output reads back as the entry makes it,
    //   otherwise Fail with what is wrong;
    // - stopped (with or without an exception on the way): Abort, the output
    //   kept when it plays, removed with the reason when not;
    // - an exception: Fail with its reason;
    // - ended unfinished without either: Fail, the end of the input was not
    //   reached (an output that did not read all of its input is no whole
    //   conversion, whatever it holds).
    // A good output gets its final name; any other is removed.
    TFileResult Settle(bool AStopped);

    // Settles as Settle does, but reads the output back and names it on a
    // thread of its own, since reading a long output takes a while: AReady is
    // called on that thread when TakeSettled has the result. The file stays
    // busy until TakeSettled.
    void SettleApart(bool AStopped, std::function<void()> AReady);
    bool Settling() const { return FSettler.joinable(); }
    // The result of SettleApart, once AReady has been called.
    TFileResult TakeSettled();

private:
    struct TEnded;
    std::optional<std::string> Refused(const std::string& AReason);
    // What settling the ended file needs, handed over from this object.
    TEnded TakeEnded();
    void EndSettle();

    std::unique_ptr<TFFEncoder> FOwnEncoder;
    TFFEncoder& FEncoder;
    int FTask = -1; // the opened input's task
    bool FBusy = false;
    bool FRunEnded = false;
    std::optional<TTerminateInfo> FTaskEnd;
    int64_t FLengthRead = -1; // µs of input the finished task read
    const void* FJob = nullptr; // the ended task's job, which the log names
    std::string FInput; // the absolute name the engine opens
    std::unique_ptr<TOutputFile> FOutput;
    TOutputOptions FOptions;
    TSourceFacts FSource;
    std::string FLeftOut; // of the running conversion
    TProgressState FProgress;
    TFileResult FSettled; // written by FSettler, read once it has been joined
    std::jthread FSettler; // last: joined before the members it writes go
};
