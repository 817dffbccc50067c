#include "Report.h"

#include <algorithm>

std::string ResultLine(const TFileResult& AResult)
{
    switch (AResult.Outcome) {
    case TOutcome::Done: return "Done " + AResult.Input + " -> " + AResult.Output;
    case TOutcome::Fail: return "Fail " + AResult.Input + ": " + AResult.Reason;
    case TOutcome::Abort:
    case TOutcome::Pending: break;
    }
    if (!AResult.Reason.empty())
        return "Abort " + AResult.Input + ": " + AResult.Reason;
    return "Abort " + AResult.Input;
}

int ExitStatus(const std::vector<TFileResult>& AResults, int AStopSignal)
{
    if (AStopSignal != 0)
        return 128 + AStopSignal;
    const bool allDone = std::all_of(AResults.begin(), AResults.end(),
                                     [](const TFileResult& AResult) { return AResult.Outcome == TOutcome::Done; });
    return allDone ? 0 : ExitFailed;
}
