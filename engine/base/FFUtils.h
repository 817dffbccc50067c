// Small shared helpers of the engine: texts for library values, time
// syntax, file reading; the plain text helpers come with TextUtils.h.
// Everything here is stateless and may be called from any thread; functions
// that call into the libraries need them loaded.
#pragma once

#include <cstdint>
#include <string>

#include "FFLoad.h"
#include "FFTypes.h"
#include "TextUtils.h"

// ---- Texts -----------------------------------------------------------------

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

// ---- Numbers in option values ------------------------------------------------

// The libraries' duration syntax ("[-][HH:]MM:SS[.m...]" or seconds), in
// microseconds; throws FFmpegException naming AName and AValue when the
// text is not a duration.
int64_t ParseDuration(const std::string& AName, const std::string& AValue);
// The libraries' date syntax ("now", or date and time, local unless it ends
// in "Z"), in microseconds since 1970; throws like ParseDuration.
int64_t ParseDate(const std::string& AName, const std::string& AValue);

// ---- Time ------------------------------------------------------------------

// Duration of one frame at Rate frames per second, in microseconds; 25 fps
// when the rate is unknown (a zero numerator or denominator).
int64_t FrameDuration(AVRational Rate);

// ---- Files -----------------------------------------------------------------

// Reads a whole file into Contents (a std::string stays zero-terminated).
// Returns 0, -1 when the file cannot be opened or read, AVERROR(ENOMEM)
// (-12) when memory runs out; Contents is unchanged on failure.
int ReadWholeFile(const TPathFileName& Name, std::string& Contents);
