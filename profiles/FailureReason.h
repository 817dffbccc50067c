// Why a conversion failed, in a person's words, from what the engine
// reported (the end notification's message, a probe's or a task call's
// LastErrMsg). Used by the window and the command-line program alike.
#pragma once

#include <string>

// The files of the task the message is about.
struct TFailureFiles {
    std::string Input;
    std::string Output; // empty when the task got no output yet
};

// The engine's message put plainly:
// - a failure to create or write the output that the system explains
//   ("No space left on device", "Permission denied", ...) reads
//   "Cannot write to <output folder>: <system's reason>", also when the
//   engine's message names no file (writes of packets and trailers);
// - a message about one of the task's files loses the file name;
// - the libraries' words for a file they cannot make sense of become
//   plain ones;
// - anything else stays as the engine put it; an empty message becomes
//   "conversion failed".
std::string FailureReason(const std::string& AEngineMessage, const TFailureFiles& AFiles);
