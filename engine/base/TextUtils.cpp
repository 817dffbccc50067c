/*
 * Locale-independent text helpers: printf-style formatting into std::string, trimming, strict
 * number parsing built on std::from_chars, and duration formatting.
 */
#include "TextUtils.h"

#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "FFTypes.h"

namespace {

// The libraries' AV_NOPTS_VALUE, spelled without their headers.
constexpr int64_t NoTime = std::numeric_limits<int64_t>::min();

// Skips one leading '+', which from_chars rejects, then requires that the whole text be consumed:
// "+42" parses, while "", "+", " 42" and "42x" fail, as does a value out of T's range.
template <class T> bool FromChars(const std::string& AValue, T& AResult)
{
    const char* first = AValue.data();
    const char* last = first + AValue.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, AResult);
    return ec == std::errc() && end == last && first != last;
}

template <class T> T ParseWhole(const std::string& AValue)
{
    T result = 0;
    if (!TryParseInteger(AValue, result))
        throw FFmpegException("'" + AValue + "' is not a valid integer value");
    return result;
}

} // namespace

// Formats into a 256-byte stack buffer first, on a copy of Args because vsnprintf consumes the
// list; only longer output, whose length the first pass reports, costs a second pass into a string
// of n + 1 bytes for the terminator, then cut back to n.
std::string FormatV(const char* Fmt, va_list Args)
{
    char small[256];
    va_list copy;
    va_copy(copy, Args);
    const int n = std::vsnprintf(small, sizeof small, Fmt, copy);
    va_end(copy);
    // A negative result means a formatting error; the text is then empty.
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, n);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), Fmt, Args);
    out.resize(n);
    return out;
}

std::string Format(const char* Fmt, ...)
{
    va_list args;
    va_start(args, Fmt);
    std::string out = FormatV(Fmt, args);
    va_end(args);
    return out;
}

std::string Trim(std::string_view Text)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!Text.empty() && blank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && blank(Text.back()))
        Text.remove_suffix(1);
    return std::string(Text);
}

bool TryParseInteger(const std::string& AValue, int& AResult)
{
    return FromChars(AValue, AResult);
}

bool TryParseInteger(const std::string& AValue, int64_t& AResult)
{
    return FromChars(AValue, AResult);
}

int ParseInteger(const std::string& AValue)
{
    return ParseWhole<int>(AValue);
}

int64_t ParseInt64(const std::string& AValue)
{
    return ParseWhole<int64_t>(AValue);
}

bool TryParseFloat(const std::string& AValue, double& AResult)
{
    return FromChars(AValue, AResult);
}

float ParseFloat(const std::string& AValue)
{
    double result = 0;
    if (!TryParseFloat(AValue, result))
        throw FFmpegException("'" + AValue + "' is not a valid floating point value");
    return static_cast<float>(result);
}

std::string FormatDuration(int64_t Microseconds)
{
    // Checked first, also because negating INT64_MIN would overflow.
    if (Microseconds == NoTime)
        return "N/A";
    const char* sign = Microseconds < 0 ? "-" : "";
    const int64_t t = Microseconds < 0 ? -Microseconds : Microseconds;
    const int64_t secs = t / 1000000;
    // 3723456789 gives secs 3723, so "01:02:03.456"; -1500000 gives "-00:00:01.500"; digits below
    // a millisecond are dropped.
    return Format("%s%.2" PRId64 ":%.2d:%.2d.%.3d", sign, secs / 3600, static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60), static_cast<int>(t % 1000000 / 1000));
}
