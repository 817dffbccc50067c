// A program started from a benchmark as a script would start it.
#pragma once

#include <string>
#include <vector>

struct TProgramRun {
    int ExitStatus = -1; // -1: it did not exit by itself
    double Seconds = 0;
    double PeakMiB = 0; // its largest resident set
};

// Runs AArgs (the program looked up in PATH unless AArgs[0] has a folder)
// to its end with its standard output going to AOutput. Throws when it
// cannot be started.
TProgramRun RunProgram(std::vector<std::string> AArgs, const std::string& AOutput = "/dev/null");
