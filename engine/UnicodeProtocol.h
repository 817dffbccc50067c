// File names for the media libraries and the engine's "unicode" I/O scheme.
//
// The libraries take names as byte strings; the engine's names are UTF-8, so
// the conversions validate rather than transcode. A name of the form
// "unicode:<name>" (or "unicode:<anything>:<name>") is opened through the
// engine's own file I/O, attached to the format context as a custom
// AVIOContext; the owner types of FFOwners.h free it with the context.
#pragma once

#include <string>

#include "FFLoad.h"
#include "FFTypes.h"

// Name for the libraries' open calls.
std::string ToLibraryName(const TPathFileName& Name);
// A name read back from a library context.
TPathFileName FromLibraryName(const char* Name);

bool IsUnicodeURL(const std::string& URL);

// avformat_open_input for any name; "unicode:" names go through the engine's
// file I/O. Returns the library's result code. On failure *Context is null.
int OpenInputContext(AVFormatContext** Context, const std::string& URL, const AVInputFormat* Format,
                     AVDictionary** Options);
// Opens the file of an output context for writing (the context's pb);
// "unicode:" names go through the engine's file I/O. Returns the library's
// result code.
int OpenOutputIO(AVFormatContext* Context, const std::string& URL);
