// What makes a finished conversion "Done": its output opens with the probe,
// has the streams the entry asked for, and is as long as expected. Used by
// the window and the command-line program alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FFEncodeOptions.h"

struct TOutputExpectation {
    bool Video = true;  // the entry makes video (and the source has some)
    bool Audio = true;  // the source has audio and the entry keeps it
    int64_t Duration = -1; // µs expected (the task's total duration or its "t" limit); -1 unknown
};

// The expectation of a task's output from its options, what the source has
// and the task's expected duration.
TOutputExpectation ExpectationOf(const TOutputOptions& AOptions, bool ASourceHasVideo, bool ASourceHasAudio,
                                 int64_t AExpectedDuration);

// Nothing when the output is good: it opens, has the streams expected and
// plays within 5 % of the expected duration (a quarter second for short
// clips, for the encoders' framing); otherwise the reason in a person's words,
// e.g. "output incomplete: 3.1 s of 20.0 s" or "output has no audio".
std::optional<std::string> CheckOutput(const std::string& AFileName, const TOutputExpectation& AExpected);

// Removes an output that is not to be kept (a failed or incomplete one);
// false when there was nothing to remove or it could not be removed. Only
// for a file the task itself created: an aborted output is kept.
bool RemoveOutput(const std::string& AFileName);
