// The engine logger: one per process, reached through FFLogger().
//
// Engine code reports through Log / LogFmt. The media libraries report
// through LogCallback, which the logger, once created, has the loader install
// whenever the utility library is loaded (the loader's own lines come too);
// it assembles their pieces into whole lines per thread, adds the
// context prefix and suppresses repeated lines. Both end in OnLog, by default
// delivered on the main thread (the calling thread waits until it has run).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "FFTypes.h"

int ToAVLogLevel(TLogLevel ALevel);
TLogLevel ToLogLevel(int AVLevel);

struct TLogInfo {
    const void* Sender = nullptr;
    uint32_t ThreadID = 0;
    TLogLevel LogLevel = TLogLevel::llInfo;
    std::string LogMsg;
};

using TLogEvent = std::function<void(const void* Sender, uint32_t AThreadID, TLogLevel ALogLevel,
                                     const std::string& ALogMsg)>;

class TFFLogger : public TFFBaseComponent {
public:
    // A logger created by the program replaces an auto-created one; a second
    // program-created logger is a programming error.
    explicit TFFLogger(void* AOwner = nullptr);
    ~TFFLogger() override;

    void InstallAVLogCallback();
    void ApplyLogLevel();

    TLogLevel LogLevel() const { return FLogLevel; }
    void SetLogLevel(TLogLevel AValue);
    // Level from option text: a level name (any case) or a library level
    // number. Throws FFmpegException for other text; the level then stays.
    void OptLogLevel(const std::string& Arg);

    void Log(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
    void LogFmt(const void* Sender, TLogLevel ALogLevel, const char* Fmt, ...)
        __attribute__((format(printf, 4, 5)));

    // Set before logging starts; not guarded against concurrent change.
    TLogEvent OnLog;
    bool TriggerEventInMainThread = true;

    // One assembled library line, already filtered by the callback.
    void DeliverLine(uint32_t AThreadID, int AVLevel, const std::string& ALine);

private:
    friend TFFLogger& FFLogger();
    void DoLog(const TLogInfo& Info);

    bool FAutoCreated = false;
    TLogLevel FLogLevel;
};

TFFLogger& FFLogger();

// The callback registered with the media libraries (av_log_set_callback).
void LogCallback(void* Ptr, int Level, const char* Fmt, va_list VL);
