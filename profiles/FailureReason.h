// Why a conversion failed, in a person's words, from what the engine
// reported (the end notification's message, a probe's or a task call's
// LastErrMsg). Used by the window and the command-line program alike.
#pragma once

#include <optional>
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

// "Cannot write to <output's folder>: <system's reason>".
std::string CannotWriteReason(const std::string& AOutput, const std::string& ASystemReason);

// Why the file APath is no input, looked at without opening it (so a FIFO
// or a device never blocks): "is a folder", "is not a regular file", "is
// empty". Nothing for a regular file with data, or one that cannot be
// looked at (opening it then tells why).
std::optional<std::string> InputFileFault(const std::string& APath);

// Why a source has nothing an entry converts: "has no sound to convert"
// for an entry without video and a source without sound, "has no picture
// or sound to convert" for a source with neither. AEntryMakesVideo: the
// entry's video is not switched off.
std::optional<std::string> NothingToConvert(bool AEntryMakesVideo, bool ASourceHasVideo, bool ASourceHasAudio);
