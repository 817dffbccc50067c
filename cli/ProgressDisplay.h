// The progress of the running conversions: on a terminal one live line per
// running file, redrawn in place; otherwise one line per file when it ends;
// with --quiet nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RunProgressState.h"

// "clip.mov  42%  frames 120  1.2 MB  3.5x  0:07 left"; once ended, the
// time taken instead of the time left.
std::string ProgressLine(const TProgressState& AState, TClock::time_point ANow, bool AEnded);

class TProgressDisplay {
public:
    virtual ~TProgressDisplay() = default;
    // The files running now; called often.
    virtual void Show(const std::vector<const TProgressState*>& ARunning) = 0;
    // A file's conversion has ended.
    virtual void Ended(const TProgressState& AState) = 0;
    // The run is over: nothing of the display may stay in the way.
    virtual void Close() = 0;
};

// The display for standard error: live on a terminal, lines otherwise,
// none when AQuiet.
std::unique_ptr<TProgressDisplay> MakeProgressDisplay(bool AQuiet);
