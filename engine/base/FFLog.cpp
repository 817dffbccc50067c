#include "FFLog.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "FFLoad.h"
#include "FFUtils.h"
#include "Threading.h"

namespace {

// One thread's text received after its last line feed.
struct TLogItem {
    uint32_t ThreadID;
    std::string LogMsg;
};

class TLogList {
public:
    // The caller holds the callback lock.
    TLogItem& FindOrAddItem(uint32_t ThreadID)
    {
        for (TLogItem& it : FItems)
            if (it.ThreadID == ThreadID)
                return it;
        FItems.push_front({ThreadID, {}});
        return FItems.front();
    }

private:
    std::list<TLogItem> FItems; // newest first; items stay for the process
};

struct TLogState {
    std::mutex CallbackLock;
    TLogList PendingLines;
    std::atomic<int> CurrentAVLogLevel{AV_LOG_INFO};
    std::string PreviousLine;
    int RepeatCount = 0;
    TFFLogger* Logger = nullptr;
    std::unique_ptr<TFFLogger> AutoCreated;
};

TLogState& State()
{
    static TLogState state;
    return state;
}

// Runs under the loader's lock, so it must not create a logger (which hooks
// itself into the loader): without one the level is the last one applied.
void InstallLibraryLog()
{
    if (!FFLoader().InstallLogger())
        return;
    TLogState& st = State();
    ff::av_log_set_callback(LogCallback);
    if (st.Logger)
        st.Logger->ApplyLogLevel();
    else
        ff::av_log_set_level(st.CurrentAVLogLevel);
}

} // namespace

int ToAVLogLevel(TLogLevel ALevel)
{
    return (static_cast<int>(ALevel) - 1) * 8;
}

TLogLevel ToLogLevel(int AVLevel)
{
    const int n = std::clamp(AVLevel / 8 + 1, 0, 7);
    return static_cast<TLogLevel>(n);
}

TFFLogger& FFLogger()
{
    TLogState& st = State();
    if (!st.Logger) {
        st.AutoCreated = std::make_unique<TFFLogger>();
        st.AutoCreated->FAutoCreated = true;
    }
    return *st.Logger;
}

TFFLogger::TFFLogger(void* AOwner) : TFFBaseComponent(AOwner)
{
    TLogState& st = State();
    if (st.Logger && st.Logger->FAutoCreated)
        st.AutoCreated.reset();
    if (st.Logger)
        throw std::logic_error("Allow creating only one instance of TFFLogger.");
    FLogLevel = ToLogLevel(st.CurrentAVLogLevel);
    st.Logger = this;
    // The loader's lines and the libraries' own come here from now on.
    FFLoader().SetLogSink(
        [](TLogLevel ALevel, const std::string& AMsg) { FFLogger().Log(nullptr, ALevel, AMsg); });
    FFLoader().SetLoadedHook("logger", TLibrary::avUtil, InstallLibraryLog);
}

TFFLogger::~TFFLogger()
{
    TLogState& st = State();
    if (st.Logger == this)
        st.Logger = nullptr;
}

void TFFLogger::InstallAVLogCallback()
{
    if (!ff::av_log_set_callback || !ff::av_log_set_level)
        throw std::logic_error("Assertion failure");
    ff::av_log_set_callback(LogCallback);
    ApplyLogLevel();
}

void TFFLogger::ApplyLogLevel()
{
    if (!ff::av_log_set_level)
        return;
    State().CurrentAVLogLevel = ToAVLogLevel(FLogLevel);
    ff::av_log_set_level(State().CurrentAVLogLevel);
}

void TFFLogger::SetLogLevel(TLogLevel AValue)
{
    if (AValue == FLogLevel)
        return;
    FLogLevel = AValue;
    ApplyLogLevel();
}

void TFFLogger::OptLogLevel(const std::string& Arg)
{
    static const struct {
        const char* Name;
        int Level;
    } names[] = {{"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
                 {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
                 {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}};
    for (const auto& n : names) {
        if (strcasecmp(Arg.c_str(), n.Name) == 0) {
            SetLogLevel(ToLogLevel(n.Level));
            return;
        }
    }
    const int level = ParseInteger(Arg);
    SetLogLevel(ToLogLevel(level));
}

void TFFLogger::Log(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg)
{
    if (!OnLog)
        return;
    const bool pass = ALogLevel <= FLogLevel ||
                      (ALogLevel == TLogLevel::llVerbose && FLogLevel > TLogLevel::llQuiet);
    if (!pass)
        return;
    DoLog(TLogInfo{Sender, CurrentThreadId(), ALogLevel, ALogMsg});
}

void TFFLogger::LogFmt(const void* Sender, TLogLevel ALogLevel, const char* Fmt, ...)
{
    if (!OnLog)
        return;
    va_list args;
    va_start(args, Fmt);
    std::string msg = FormatV(Fmt, args);
    va_end(args);
    Log(Sender, ALogLevel, msg);
}

void TFFLogger::DeliverLine(uint32_t AThreadID, int AVLevel, const std::string& ALine)
{
    if (OnLog)
        DoLog(TLogInfo{this, AThreadID, ToLogLevel(AVLevel), ALine});
}

// Each delivery carries its own record, so concurrent Log calls never share
// one.
void TFFLogger::DoLog(const TLogInfo& Info)
{
    auto call = [this, &Info] { OnLog(Info.Sender, Info.ThreadID, Info.LogLevel, Info.LogMsg); };
    if (TriggerEventInMainThread)
        CallInMainThread(call);
    else
        call();
}

namespace {

// Appends "[name @ address]" for a library context, with its parent first.
int FormatPrefix(void* Ptr, char* Buf, int Size)
{
    int len = 0;
    const AVClass* avc = *static_cast<AVClass**>(Ptr);
    if (!avc)
        return 0;
    if (avc->parent_log_context_offset) {
        AVClass** parent = *reinterpret_cast<AVClass***>(static_cast<uint8_t*>(Ptr) + avc->parent_log_context_offset);
        if (parent && *parent) {
            const int n = ff::snprintf(Buf, Size, "[%s @ %p] ", (*parent)->item_name(parent), static_cast<void*>(parent));
            len = std::clamp(n, 0, Size - 1);
        }
    }
    const int n = ff::snprintf(Buf + len, Size - len, "[%s @ %p]", avc->item_name(Ptr), Ptr);
    return len + std::clamp(n, 0, Size - len - 1);
}

// The prefix already in Buf (Len bytes) followed by the formatted message.
// A text longer than Buf is formatted once more at the size the formatter
// reported. A formatter failure (a stray "%", a character the locale cannot
// convert) keeps what it wrote before failing.
std::string FormatMessage(char* Buf, int BufSize, int Len, const char* Fmt, va_list VL)
{
    va_list args;
    va_copy(args, VL);
    const int n = ff::vsnprintf(Buf + Len, BufSize - Len, Fmt, args);
    va_end(args);
    if (n < 0)
        return std::string(Buf, strnlen(Buf, BufSize));
    if (n < BufSize - Len)
        return std::string(Buf, Len + n);
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_copy(args, VL);
    const int m = ff::vsnprintf(big.data(), big.size(), Fmt, args);
    va_end(args);
    std::string line(Buf, Len);
    line.append(big.data(), m >= 0 && m <= n ? static_cast<size_t>(m) : strnlen(big.data(), big.size()));
    return line;
}

struct TPendingDelivery {
    uint32_t ThreadID;
    std::string Line;
};

} // namespace

void LogCallback(void* Ptr, int Level, const char* Fmt, va_list VL)
{
    TLogState& st = State();
    if (Level > st.CurrentAVLogLevel || !ff::snprintf || !ff::vsnprintf)
        return;

    // Lines are collected under the lock and handed over after it is left:
    // a hand-over waits for the main thread, which may itself be logging.
    std::vector<TPendingDelivery> deliveries;
    {
        std::lock_guard<std::mutex> lock(st.CallbackLock);
        TLogItem& item = st.PendingLines.FindOrAddItem(CurrentThreadId());

        constexpr int BufSize = 2048;
        char buf[BufSize] = {};
        int len = 0;
        if (Ptr && item.LogMsg.empty())
            len = FormatPrefix(Ptr, buf, BufSize);

        std::string line;
        // The end-of-job marker: "%s" with a null argument formats nothing.
        va_list probe;
        va_copy(probe, VL);
        const bool endMarker = std::strcmp(Fmt, "%s") == 0 && va_arg(probe, const char*) == nullptr;
        va_end(probe);
        if (endMarker) {
            line.assign(buf, len);
        } else {
            line = FormatMessage(buf, BufSize, len, Fmt, VL);
        }

        if (!line.empty() && line.back() == '\n' && line == st.PreviousLine) {
            ++st.RepeatCount;
            return;
        }
        if (st.RepeatCount > 1)
            deliveries.push_back({item.ThreadID, "    Last message repeated " + std::to_string(st.RepeatCount) + " times"});
        st.RepeatCount = 0;
        st.PreviousLine = line;

        item.LogMsg += line;
        size_t pos;
        while ((pos = item.LogMsg.find('\n')) != std::string::npos) {
            deliveries.push_back({item.ThreadID, item.LogMsg.substr(0, pos)});
            item.LogMsg.erase(0, pos + 1);
        }
    }
    TFFLogger& logger = FFLogger();
    for (const TPendingDelivery& d : deliveries)
        logger.DeliverLine(d.ThreadID, Level, d.Line);
}
