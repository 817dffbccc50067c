// One place of the conversion run where a row converts: an encoder that runs
// one task at a time, the row it converts and what that row's output must be
// for the row to be "Done". The run has as many places as files are to be
// converted at the same time.
#pragma once

#include <memory>
#include <string>

#include "FFEncode.h"
#include "OutputCheck.h"
#include "OutputFile.h"

struct TRunSlot {
    TFFEncoder* Encoder = nullptr;           // the window's own encoder for the first place
    std::unique_ptr<TFFEncoder> OwnEncoder;  // the encoder of every further place
    int Row = -1;                            // the row converting here; -1 none
    bool Busy = false;                       // a task started and its end not yet handled
    std::unique_ptr<TOutputFile> Output;     // the row's output: checked, then named or removed at its end
    TOutputExpectation Expected;             // its length: what the task read, known at its end
};
