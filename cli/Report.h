// The end of a run: one line per file and the exit status.
#pragma once

#include <string>
#include <vector>

#include "FileConversion.h"

// The exit statuses besides 0 (every file done).
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// "Done <input> -> <output>", "Fail <input>: <reason>" or "Abort <input>"
// ("Abort <input>: <reason>" when its output was not kept).
std::string ResultLine(const TFileResult& AResult);

// 128 + the signal after a stop, else 1 when a file failed or was not
// converted, else 0.
int ExitStatus(const std::vector<TFileResult>& AResults, int AStopSignal);
