// Failures of the library calls a job makes, raised with the call's code so
// that callers decide on the cause without reading the text.
#pragma once

#include <cerrno>
#include <string>

extern "C" {
#include <libavutil/error.h>
}
#include "FFTypes.h"

// An allocation that failed; no file is at fault.
inline FFmpegException OutOfMemory(const std::string& AMessage = "Out of memory")
{
    return FFmpegException(AMessage, {AVERROR(ENOMEM), TFileRole::frNone});
}

// A filter chain that could not be built, with the library's reason when it
// gave one.
inline FFmpegException FilterChainFailure(const std::string& AReason, int ACode)
{
    return FFmpegException(AReason.empty() ? "Error opening filters!" : "Error opening filters: " + AReason,
                           {ACode, TFileRole::frNone});
}
