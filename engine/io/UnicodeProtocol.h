// File names for the media libraries and the engine's "unicode" I/O scheme.
//
// The libraries take names as byte strings and so does the file system: the
// engine's UTF-8 names are handed over byte for byte, of any length. Bytes
// that are not valid UTF-8 pass through unchanged, so a file whose name is in
// some legacy encoding is still the file that gets opened (and later deleted).
// Every input and every output is a file opened through the engine's own file
// I/O, attached to the format context as a custom AVIOContext; the owner
// types of FFOwners.h free it with the context. A name is only ever a file
// name: "tcp:host:1", "pipe:" or "file:x" are relative file names, never
// addresses or streams. Only a name the engine marks itself as
// "unicode:<name>" (or "unicode:<scheme>:<name>") has a prefix removed.
// Inputs are regular files the user chose and are read alone: nothing their
// contents name (playlist entries, concatenated files) is opened, locally or
// on a network. An output's format may reopen only its own file (the
// QuickTime muxer's "faststart" pass) or the numbered files of its own name
// (an image sequence); the libraries open nothing by themselves for either.
//
// An output may be a pipe, socket or device as well: such a file is never
// waited on blindly. Its waits are polled in slices of at most 100 ms, asking
// the calling thread's interrupt (a stop) between them, and a read or write
// that makes no headway for the stall time-out ends the file with a reason.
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
// An input that is a pipe, device or socket: "is not a regular file".
inline constexpr int ErrorNotRegularFile = FFERRTAG('R', 's', 'N', 'r');
// An input that is a folder: "is a folder".
inline constexpr int ErrorIsFolder = FFERRTAG('R', 's', 'F', 'o');
// A read that made no headway for the stall time-out: "the source stopped
// delivering data".
inline constexpr int ErrorSourceStalled = FFERRTAG('R', 's', 'S', 'i');
// A write that made no headway for the stall time-out: "the output stopped
// taking data".
inline constexpr int ErrorOutputStalled = FFERRTAG('R', 's', 'S', 'o');

bool IsUnicodeURL(const std::string& URL);
// The file a "unicode:" URL names: the scheme is removed, then one further
// "<scheme>:" prefix when the text before the next ':' is a scheme name (a
// letter, then letters, digits, '+', '-', '.'), so "unicode:file:/a/b" and
// "unicode:/a/b" both name /a/b, and "unicode:/a/12:30.mov" keeps its colon.
TPathFileName UnicodeURLFileName(const std::string& URL);

// The file a name given to the engine stands for: a "unicode:" URL's file,
// else the name itself.
TPathFileName LocalFileName(const std::string& URL);

// Opens the file of a "unicode:" URL as an I/O context. Flags: AVIO_FLAG_READ
// opens an existing file and never changes it; AVIO_FLAG_WRITE (with or
// without read) creates the file or empties an existing one. A folder is
// refused (ErrorIsFolder); a pipe, socket or device opens without waiting for
// its other side longer than AStallTimeout ms (0 or less: until interrupted)
// and is not seekable. Returns 0, or the library's code for the operating
// system's error (AVERROR(ENOENT) for a missing file).
int OpenUnicodeIO(const std::string& URL, int Flags, TCustomIOPtr& IO, int AStallTimeout = 0);

// avformat_open_input for a file name, plain (never a URL) or "unicode:",
// read through the engine's file I/O; a forced format that reads no file
// opens none. Only a regular file is an input: a folder gives ErrorIsFolder,
// a pipe, device or socket ErrorNotRegularFile, found without blocking. Nothing else is opened for the input: opens its format asks
// for are refused and logged, and the result is then ErrorNestedOpenRefused;
// a format that opens files in contexts of its own finds no protocol there
// and fails with the library's code. Otherwise returns the library's result
// code. On failure *Context is null.
int OpenInputContext(AVFormatContext** Context, const std::string& URL, const AVInputFormat* Format,
                     AVDictionary** Options);
// Opens the file of an output context for writing (the context's pb) through
// the engine's file I/O, and leaves the context's format able to open
// nothing but its own files (refused opens are logged). AStallTimeout: as for
// OpenUnicodeIO, for the open and every write. Returns the library's result
// code.
int OpenOutputIO(AVFormatContext* Context, const std::string& URL, int AStallTimeout = 0);
