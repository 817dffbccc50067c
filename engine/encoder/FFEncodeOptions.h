// The records through which the application describes the inputs and
// outputs of the encoder component's tasks, and their translation into the
// job's option names and values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "FFTypes.h"

class TCustomFFmpeg;

enum class TOptionTargetType : int32_t { ttIgnore, ttVCD, ttSVCD, ttDVD };
enum class TOptionNormType : int32_t { ntAuto, ntPAL, ntNTSC };
// The norms a target falls back to: ntPAL or ntNTSC.
using TOptionNormDefault = TOptionNormType;

// Days since 1899-12-30 00:00, the time of day as the fraction.
using TDateTime = double;

// Metadata of an output.
struct TStreamInfo {
    TDateTime TimeStamp = -1.0; // 0: now; positive: that local time; negative: none
    int Year = -1;
    int Track = -1;
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TInputOptions {
    TPathFileName FileName; // the file name given to the call when empty
    std::string ForceFormat;
    int64_t TimeStart = AV_NOPTS_VALUE; // µs
    int ProgramID = -1;
    std::string ExtOptions;
    int Tag = 0;
    void* Data = nullptr;
};

struct TOutputOptions {
    TPathFileName FileName; // the file name given to the call when empty
    std::string FileExt;
    std::string ForceFormat;
    int PacketSize = -1;
    int MuxRate = -1;
    float MuxDelay = -1.0f;   // seconds
    float MuxPreload = -1.0f; // seconds
    std::string AudioCodec;
    bool DisableAudio = false;
    int AudioVolume = -1;
    int AudioChannels = -1;
    int AudioSampleRate = -1;
    int AudioBitrate = -1;
    int AudioBitRateTolerance = -1;
    std::string AudioLanguage;
    int AudioSyncMethod = 0;
    std::string AudioTag;
    std::string VideoCodec;
    bool DisableVideo = false;
    std::string FrameRate;
    std::string FrameSize;
    std::string FrameAspectRatio;
    int GroupPictureSize = -1;
    int VideoBitrate = -1;
    int VideoMaxRate = -1;
    int VideoMinRate = -1;
    int VideoBitRateTolerance = -1;
    int VideoBufSize = -1;
    int VideoSyncMethod = -1;
    std::string VideoTag;
    std::string VideoFilters;
    std::string VideoLanguage;
    std::string SubtitleCodec;
    bool DisableSubtitle = false;
    std::string SubtitleLanguage;
    std::string DataCodec;
    std::string FilePreset;
    bool InputSync = false;
    bool CopyTimestamp = false;
    int64_t TimeStart = AV_NOPTS_VALUE;  // µs
    int64_t TimeLength = AV_NOPTS_VALUE; // µs
    TStreamInfo Info;
    TOptionTargetType TargetType = TOptionTargetType::ttIgnore;
    TOptionNormType NormType = TOptionNormType::ntAuto;
    TOptionNormDefault NormDefault = TOptionNormType::ntPAL;
    bool AudioHook = false;
    bool VideoInputHook = false;
    bool VideoOutputHook = false;
    int VideoHookBitsPixel = 24;
    bool FrameInputHook = false;
    bool FrameOutputHook = false;
    bool Join = false;
    std::string ExtOptions;
    int Tag = 0;
    void* Data = nullptr;
};

// One "name=value" line of an options text.
using TOptionLine = std::pair<std::string, std::string>;
using TOptionLines = std::vector<TOptionLine>;

// The lines of an options text: trimmed at both ends, every line break form
// and every literal "<CRLF>" a line feed; the name is the text before the
// first "=", the value the rest (a line without "=" has an empty value).
TOptionLines ParseExtOptions(const std::string& AText);

// The lines back as text, one "name=value" per line.
std::string JoinExtOptions(const TOptionLines& ALines);

// The record an options text stands for: the named fields are taken from
// their lines ("TimeStart" for inputs; the hook flags, "Join",
// "VideoHookBitsPixel", "TimeStart" and "TimeLength" for outputs, names in
// any case); every other line is kept in ExtOptions.
TInputOptions InputOptionsFromText(const std::string& AText);
TOutputOptions OutputOptionsFromText(const std::string& AText);

// Applies an options text to a job: names lower-cased, the new-stream and
// filter names skipped; the codec and frame size names only on the input
// side.
void ApplyExtOptions(TCustomFFmpeg& AJob, const std::string& AText, bool AInputSide);

// Applies an input record's options (its ExtOptions first).
void ApplyInputOptions(TCustomFFmpeg& AJob, const TInputOptions& AOptions);

// Applies an output record's options in order: the target, the default
// codecs, the preset, ExtOptions, every field by the field table, the frame
// size and filter chain. Returns the defaults list the extra streams of
// ExtOptions take their codecs from (see ApplyNewStreams).
TOptionLines ApplyOutputOptions(TCustomFFmpeg& AJob, const TOutputOptions& AOptions);

// After the output is open: the "newaudio", "newvideo", "newsubtitle" and
// "newdata" lines of ExtOptions, each with the codec (and for video frame
// size and filters) taken from the defaults list.
void ApplyNewStreams(TCustomFFmpeg& AJob, const TOutputOptions& AOptions, TOptionLines& ADefaults);

// Seconds since 1970 (UTC) of a local date and time, rounded to the nearest
// second; 0 stands for now.
int64_t UnixSecondsOf(TDateTime ATime);
