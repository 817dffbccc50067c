// What makes a finished conversion "Done": its output opens with the probe,
// has the streams the entry asked for, and is as long as expected. Used by
// the window and the command-line program alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FFEncodeOptions.h"

struct TOutputExpectation {
    bool Video = true;  // the entry makes video (and the source has some, cover art aside)
    bool Audio = true;  // the source has audio and the entry keeps it
    int64_t Duration = -1; // µs expected (what the run read, or its "t" limit); -1 unknown
};

// The expectation of a task's output from its options, what the source has
// and how much of it the conversion read (the job's InputRead: the kept
// streams' own length, not what the source's header declares; -1 unknown).
TOutputExpectation ExpectationOf(const TOutputOptions& AOptions, bool ASourceHasVideo, bool ASourceHasAudio,
                                 int64_t ALengthRead);

// AExpected once the conversion has read ALengthRead µs of its input (-1
// unknown): that length, or the "t" limit already in AExpected when shorter.
TOutputExpectation WithLengthRead(TOutputExpectation AExpected, int64_t ALengthRead);

// Nothing when the output is good: it opens, has the streams expected and
// plays within 5 % of the expected duration (a quarter second for short
// clips, for the encoders' framing); otherwise the reason in a person's words,
// e.g. "output incomplete: 3.1 s of 20.0 s" or "output has no audio".
std::optional<std::string> CheckOutput(const std::string& AFileName, const TOutputExpectation& AExpected);

// Nothing when the output of a stopped conversion plays: it opens and holds
// at least one packet. Otherwise (no file, header only, no stream or no
// packet) why it is not kept, "stopped before anything was written".
std::optional<std::string> CheckStoppedOutput(const std::string& AFileName);
