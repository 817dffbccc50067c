// File names for the media libraries and the engine's "unicode" I/O scheme.
//
// The libraries take names as byte strings and so does the file system: the
// engine's UTF-8 names are handed over byte for byte, of any length. Bytes
// that are not valid UTF-8 pass through unchanged, so a file whose name is in
// some legacy encoding is still the file that gets opened (and later deleted).
// A name of the form "unicode:<name>" (or "unicode:<scheme>:<name>") is opened
// through the engine's own file I/O, attached to the format context as a
// custom AVIOContext; the owner types of FFOwners.h free it with the context.
// Such an output context also routes the opens its format makes by name on
// its own (image sequences, the QuickTime muxer's "faststart" pass) through
// that I/O. Inputs are local files the user chose and are read alone: every
// input goes through the engine's file I/O, and nothing its contents name
// (playlist entries, concatenated files) is opened, locally or on a network.
#pragma once

#include <string>

#include "FFLoad.h"
#include "FFOwners.h"
#include "FFTypes.h"

// Name for the libraries' open calls. Throws FFmpegException for a name with
// a zero byte, which the libraries would silently cut short.
std::string ToLibraryName(const TPathFileName& Name);
// A name read back from a library context; null gives an empty name.
TPathFileName FromLibraryName(const char* Name);

// The result of opening an input that refers to other files or network
// addresses: its format tried to open what the input names.
inline constexpr int ErrorNestedOpenRefused = FFERRTAG('R', 's', 'N', 'o');

bool IsUnicodeURL(const std::string& URL);
// The file a "unicode:" URL names: the scheme is removed, then one further
// "<scheme>:" prefix when the text before the next ':' is a scheme name (a
// letter, then letters, digits, '+', '-', '.'), so "unicode:file:/a/b" and
// "unicode:/a/b" both name /a/b, and "unicode:/a/12:30.mov" keeps its colon.
TPathFileName UnicodeURLFileName(const std::string& URL);

// Opens the file of a "unicode:" URL as an I/O context. Flags: AVIO_FLAG_READ
// opens an existing file and never changes it; AVIO_FLAG_WRITE (with or
// without read) creates the file or empties an existing one. Returns 0, or
// the library's code for the operating system's error (AVERROR(ENOENT) for a
// missing file).
int OpenUnicodeIO(const std::string& URL, int Flags, TCustomIOPtr& IO);

// avformat_open_input for a file name, plain (never a URL) or "unicode:",
// read through the engine's file I/O; a forced format that reads no file
// opens none. Nothing else is opened for the input: opens its format asks
// for are refused and logged, and the result is then ErrorNestedOpenRefused;
// a format that opens files in contexts of its own finds no protocol there
// and fails with the library's code. Otherwise returns the library's result
// code. On failure *Context is null.
int OpenInputContext(AVFormatContext** Context, const std::string& URL, const AVInputFormat* Format,
                     AVDictionary** Options);
// Opens the file of an output context for writing (the context's pb);
// "unicode:" names go through the engine's file I/O. Returns the library's
// result code.
int OpenOutputIO(AVFormatContext* Context, const std::string& URL);
