// Small shared helpers of the engine: texts for library values, time
// formatting, file reading. Everything here is stateless and may be called
// from any thread; functions that look codecs up need the codec library
// loaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "FFLoad.h"
#include "FFTypes.h"

// ---- Texts -----------------------------------------------------------------

// printf-style formatting into a string, any length.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

// Prefix, ": " and the text of a library error code (a negated POSIX error
// number or one of the libraries' own error tags); other codes give
// "Error number <code> occurred".
std::string FormatError(const std::string& Prefix, int Code);

// "Video", "Audio", "Data", "Subtitle", "Attachment", otherwise "Unknown".
const char* MediaTypeName(AVMediaType Type);
// "Intra", "Predicted", "Bi-dir predicted", ..., otherwise "Unknown".
const char* PictureTypeName(AVPictureType Type);

// A codec for reports: "name(long name)" of the decoder (or, when asked, the
// encoder) for the id; without one the codec's registered name, or the tag as
// four characters and in hexadecimal.
std::string GetCodecName(AVCodecID Id, uint32_t Tag, bool Encoder);

// The quarter turn (0, 90, 180 or 270 degrees clockwise) that shows a video
// stream's pictures upright, from its display matrix; 0 without one.
int DisplayRotation(const AVStream* AStream);

// The text without leading and trailing white space.
std::string Trim(std::string_view Text);

// ---- Numbers in option values ------------------------------------------------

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
// The libraries' duration syntax ("[-][HH:]MM:SS[.m...]" or seconds), in
// microseconds; throws FFmpegException naming AName and AValue when the
// text is not a duration.
int64_t ParseDuration(const std::string& AName, const std::string& AValue);
// The libraries' date syntax ("now", or date and time, local unless it ends
// in "Z"), in microseconds since 1970; throws like ParseDuration.
int64_t ParseDate(const std::string& AName, const std::string& AValue);

// ---- Time ------------------------------------------------------------------

// "hh:mm:ss.mmm" of a duration in microseconds (hours not limited to two
// digits, a leading '-' for negative values), "N/A" for AV_NOPTS_VALUE.
std::string FormatDuration(int64_t Microseconds);
// Duration of one frame at Rate frames per second, in microseconds; 25 fps
// when the rate is unknown (a zero numerator or denominator).
int64_t FrameDuration(AVRational Rate);

// ---- Files -----------------------------------------------------------------

// Reads a whole file into Contents (a std::string stays zero-terminated).
// Returns 0, -1 when the file cannot be opened or read, AVERROR(ENOMEM)
// (-12) when memory runs out; Contents is unchanged on failure.
int ReadWholeFile(const TPathFileName& Name, std::string& Contents);
