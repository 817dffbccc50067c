// Why a conversion failed, in a person's words, from what the engine
// reported (the end notification's message, a probe's or a task call's
// LastErrMsg). Used by the window and the command-line program alike.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "FFTypes.h"

// The files of the task the message is about.
struct TFailureFiles {
    std::string Input;
    std::string Output; // empty when the task got no output yet
};

// The engine's failure put plainly, decided by its code and file where they
// tell the cause:
// - an output that cannot be created or written for a reason of its place
//   (no space, file too large, quota, read-only, permissions, ...) reads
//   "Cannot write to <output folder>: <system's reason>";
// - an input the libraries cannot make sense of reads "not a media file
//   that can be read"; a list of other files it may not open, "refers to
//   other files, which are not read";
// - otherwise a message about one of the task's files loses the file name,
//   the engine's words for an unreadable source become plain ones, and
//   anything else stays as the engine put it; an empty message becomes
//   "conversion failed";
// - an encoder that refused its settings reads "the video encoder refused
//   its settings", followed by ALibraryReason (the library's own words,
//   from the log: see TLibraryReasons) when there is one.
std::string FailureReason(const std::string& AEngineMessage, const TFailureCause& ACause, const TFailureFiles& AFiles,
                          const std::string& ALibraryReason = {});
// The same for an error the engine raised (with its cause when it is the
// engine's own).
std::string FailureReason(const std::exception& AError, const TFailureFiles& AFiles);

// The libraries' own reasons for what the engine reports without them (an
// encoder that refuses its settings tells why only in the log). Fed with
// every line of the engine's log, from any thread: the library's last
// error line of a thread is kept, and taken for the engine object that
// then reports a failure on the same thread.
class TLibraryReasons {
public:
    void Observe(const void* ASender, uint32_t AThreadID, TLogLevel ALevel, const std::string& AMessage);
    // The library's reason for the failure ASender (an engine job)
    // reported, once; empty when there is none.
    std::string Take(const void* ASender);

private:
    std::mutex FLock;
    std::map<uint32_t, std::string> FLastError; // by thread
    std::map<const void*, std::string> FReasons;
};

// The program's one instance.
TLibraryReasons& LibraryReasons();

// "Cannot write to <output's folder>: <system's reason>".
std::string CannotWriteReason(const std::string& AOutput, const std::string& ASystemReason);

// Why the file APath is no input, looked at without opening it (so a FIFO
// or a device never blocks): "is a folder", "is a named pipe, not a regular
// file" (a socket, a device), "is empty". Nothing for a regular file with data, or one that cannot be
// looked at (opening it then tells why).
std::optional<std::string> InputFileFault(const std::string& APath);

// Why a source has nothing an entry converts: "has no sound to convert"
// for an entry without video and a source without sound, "has no picture
// or sound to convert" for a source with neither. AEntryMakesVideo: the
// entry's video is not switched off.
std::optional<std::string> NothingToConvert(bool AEntryMakesVideo, bool ASourceHasVideo, bool ASourceHasAudio);
