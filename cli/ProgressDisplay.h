// The progress of the running conversions: on a terminal one live line per
// running file, redrawn in place, and a last line per file when it ends;
// otherwise only that last line; with --json one JSON object per report on
// standard output; with --quiet nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RunProgressState.h"

enum class TProgressStage {
    Running,
    Ended,     // stopped or failed: the figures as last reported
    Completed, // converted whole into a good output
};

// What a report shows of one file.
struct TProgressFigures {
    std::optional<int> Percent; // none without the expected length
    std::optional<int> Frames;  // none without pictures
    int64_t Size = 0;           // bytes written
    double Speed = 0;           // a multiple of real time
    double Seconds = 0;         // converting so far
    std::optional<double> SecondsLeft; // while running, once the speed tells
};

TProgressFigures ProgressFigures(const TProgressState& AState, TClock::time_point ANow, TProgressStage AStage);

// "clip.mov  42%  frames 120  1.2 MB  3.5x  0:07 left"; once ended, the
// time taken instead of the time left.
std::string ProgressLine(const TProgressState& AState, TClock::time_point ANow, TProgressStage AStage);

// {"event":"progress","file":0,"input":"clip.mov","percent":42,...}: AFile is
// the file's place among the inputs.
std::string ProgressJson(std::size_t AFile, const TProgressState& AState, TClock::time_point ANow,
                         TProgressStage AStage);

// A running file: its place among the inputs and its progress.
struct TFileProgress {
    std::size_t File = 0;
    const TProgressState* State = nullptr;
};

class TProgressDisplay {
public:
    virtual ~TProgressDisplay() = default;
    // The files running now; called often.
    virtual void Show(const std::vector<TFileProgress>& ARunning) = 0;
    // A file's conversion has ended; ACompleted: converted whole into a
    // good output.
    virtual void Ended(const TFileProgress& AFile, bool ACompleted) = 0;
    // The run is over: nothing of the display may stay in the way.
    virtual void Close() = 0;
};

enum class TDisplayKind { Quiet, Human, Json };

// Human: on standard error, live on a terminal, lines otherwise. Json: on
// standard output.
std::unique_ptr<TProgressDisplay> MakeProgressDisplay(TDisplayKind AKind);
