// Records every line the engine logger delivers while alive, with its level.
// Delivery happens on the logging thread, so jobs running on workers are
// recorded without pumping the main thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FFLog.h"

class TLogCapture {
public:
    explicit TLogCapture(TLogLevel ALevel = TLogLevel::llInfo)
    {
        FFLogger().SetLogLevel(ALevel);
        FFLogger().TriggerEventInMainThread = false;
        FFLogger().OnLog = [this](const void*, uint32_t, TLogLevel level, const std::string& msg) {
            std::lock_guard<std::mutex> lock(FLock);
            FLines.emplace_back(level, msg);
        };
    }
    ~TLogCapture()
    {
        FFLogger().OnLog = nullptr;
        FFLogger().TriggerEventInMainThread = true;
        FFLogger().SetLogLevel(TLogLevel::llInfo);
    }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    // Position of the first line with this text (and level, when given); -1
    // when there is none.
    int Index(const std::string& AText, std::optional<TLogLevel> ALevel = {}) const
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (size_t i = 0; i < FLines.size(); ++i)
            if (FLines[i].second == AText && (!ALevel || FLines[i].first == *ALevel))
                return static_cast<int>(i);
        return -1;
    }
    bool Logged(const std::string& AText, std::optional<TLogLevel> ALevel = {}) const
    {
        return Index(AText, ALevel) >= 0;
    }
    // Position of the first line starting with APrefix; -1 when there is none.
    int IndexStarting(const std::string& APrefix) const
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (size_t i = 0; i < FLines.size(); ++i)
            if (FLines[i].second.rfind(APrefix, 0) == 0)
                return static_cast<int>(i);
        return -1;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FLines.clear();
    }
    std::vector<std::pair<TLogLevel, std::string>> Lines() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FLines;
    }

private:
    mutable std::mutex FLock;
    std::vector<std::pair<TLogLevel, std::string>> FLines;
};
