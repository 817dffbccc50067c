// The end of a run: one line per file and the exit status.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "FileConversion.h"

// The exit statuses besides 0 (every file done).
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// A file name (bytes) as a line may show it: bytes that are not UTF-8 become
// replacement characters, and a name with control characters (a line feed,
// an escape sequence) is quoted as `ls` quotes it, 'a'$'\n''b', so that one
// file always takes one line and nothing in a name reaches the terminal raw.
std::string ShownName(const std::string& AName);

// "Done", "Fail" or "Abort"; a file the run did not get to is an Abort.
const char* OutcomeWord(TOutcome AOutcome);

// "Done <input> -> <output>", "Fail <input>: <reason>" or "Abort <input>"
// ("Abort <input>: <reason>" when its output was not kept), names shown
// with ShownName; a kept output that holds less than the source ends in
// " (<what was left out>)".
std::string ResultLine(const TFileResult& AResult);

// {"event":"result","file":0,"input":...,"outcome":"Done","output":...}, with
// "reason" and "left_out" when the line has them; AFile is the file's place among the inputs.
std::string ResultJson(std::size_t AFile, const TFileResult& AResult);

// 128 + the signal after a stop, else 1 when a file failed or was not
// converted, else 0.
int ExitStatus(const std::vector<TFileResult>& AResults, int AStopSignal);
