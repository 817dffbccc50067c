// Plain text helpers shared by the engine and its front ends: formatting,
// trimming, numbers in option values, durations. None needs the media
// libraries loaded; all are stateless and may be called from any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

// printf-style formatting into a string, any length.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* Fmt, va_list Args);

// The text without leading and trailing white space.
std::string Trim(std::string_view Text);

// A whole decimal number with an optional sign; decimals use the point,
// whatever the locale.
bool TryParseInteger(const std::string& AValue, int& AResult);
bool TryParseInteger(const std::string& AValue, int64_t& AResult);
bool TryParseFloat(const std::string& AValue, double& AResult);
// The same, throwing FFmpegException "'<value>' is not a valid integer value"
// or "... floating point value".
int ParseInteger(const std::string& AValue);
int64_t ParseInt64(const std::string& AValue);
float ParseFloat(const std::string& AValue);

// "hh:mm:ss.mmm" of a duration in microseconds (hours not limited to two
// digits, a leading '-' for negative values), "N/A" for the libraries' "no
// time" value (INT64_MIN).
std::string FormatDuration(int64_t Microseconds);
