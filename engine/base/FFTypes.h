// Types shared by every part of the engine.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// File and folder names inside the engine: UTF-8.
using TPathFileName = std::string;

// Engine log levels, from least to most verbose.
enum class TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// Which of a task's files a failure is about.
enum class TFileRole { frNone, frInput, frOutput };

// What a failure carries besides its text, so that callers decide on the
// cause without reading words: the library's or the system's error code as
// a negative AVERROR value (AVERROR(ENOSPC), AVERROR_INVALIDDATA; 0 when
// the failure has none) and the file it is about.
struct TFailureCause {
    int Code = 0;
    TFileRole Role = TFileRole::frNone;
};

// The engine's error for option, file and run failures; the message is a
// fixed English text that callers show or record as it is.
class FFmpegException : public std::runtime_error {
public:
    explicit FFmpegException(const std::string& msg, TFailureCause ACause = {})
        : std::runtime_error(msg), FCause(ACause)
    {
    }
    const TFailureCause& Cause() const { return FCause; }

private:
    TFailureCause FCause;
};

// A failure that a public call reports as its result (false or -1) with the
// message kept for LastErrMsg, where other faults raise.
class FFmpegFailure : public FFmpegException {
public:
    using FFmpegException::FFmpegException;
};

// Base of the engine's components. The owner is informational: whoever
// creates a component keeps it alive (usually in a std::unique_ptr).
class TFFBaseComponent {
public:
    explicit TFFBaseComponent(void* AOwner = nullptr) : FOwner(AOwner) {}
    virtual ~TFFBaseComponent() = default;
    TFFBaseComponent(const TFFBaseComponent&) = delete;
    TFFBaseComponent& operator=(const TFFBaseComponent&) = delete;

    void* Owner() const { return FOwner; }
    const std::string& About() const { return FAbout; }
    void SetAbout(const std::string& Value) { FAbout = Value; }
    static std::string Version() { return "4.1c"; }

private:
    void* FOwner;
    std::string FAbout;
};

// A 32-bit identifier of the calling thread (the kernel's thread id).
uint32_t CurrentThreadId();

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Gives the calling thread the priority as a nice value of its own. Raising
// a thread above normal needs privileges a desktop program does not have;
// then the request is refused and the thread stays at normal.
void ApplyThreadPriority(TThreadPriority APriority);

// For a process that converts file after file: picture buffers are freed
// on other threads than the ones that took them, and the C library's
// default would keep their memory in per-thread heaps after each file,
// growing the process with every file converted. A fixed trim threshold
// keeps large buffers out of those heaps; called once at start.
void ReturnFreedMemoryToSystem();
