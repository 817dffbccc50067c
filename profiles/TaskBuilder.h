// Building one conversion task from the chosen output entry and the texts of
// its settings lists, without any widget: the window reads its lists into a
// TTaskChoices record, the command-line program fills one from its
// arguments, and both get the same output options and output path.
#pragma once

#include <QString>
#include <functional>
#include <stdexcept>
#include <string>

#include "ContainerSupport.h"
#include "FFEncodeOptions.h"
#include "OutputFile.h"
#include "OutputProfiles.h"

// What the user chose, as the settings lists show it, and what the file list
// row knows of the source.
struct TTaskChoices {
    QString OutputFormat; // the entry's caption, exactly
    QString VideoCodec;
    QString AudioCodec;
    QString VideoSize;
    QString VideoBitrate;
    QString VideoFramerate;
    QString AudioBitrate;
    QString SamplingRate;
    QString AudioChannels;
    int AspectRatioIndex = 0; // 0 "Original", 1 "4:3", 2 "16:9"
    // The volume slider's position, 0 to 255; 255 is 100 %.
    int VolumeLevel = 255;
    // The source as probed: the Video Size cell (the upright pictures'
    // "640x480", empty when unknown), the Output cell (the entry's format
    // id) and the audio bit rate in bit/s (0 when unknown).
    QString SourceVideoSize;
    QString RowOutput;
    int SourceAudioBitrate = 0;
    // The codecs of the source's main streams and its pictures' depth, as
    // the probe found them (SourceCodecs of its file); unknown when not set.
    // Entries that copy streams convert what their container cannot hold,
    // and 10-bit sources stay 10-bit where the entry can carry them.
    TSourceCodecs SourceCodecs = {};
};

// The choices an entry makes when it is picked: the item each of its lists
// selects, with the window's start values for the lists it keeps ("Stereo",
// aspect "Original"); the source fields stay unknown.
TTaskChoices DefaultTaskChoices(const TOutputFormat& AFormat);

// A list text the setter cannot read as a number.
class TChoiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The input options of a task: the file, and the codec threads of its
// decoders and encoders: ACodecThreads, or with 0 as many as the library
// finds useful (one per core). One thread also keeps the whole conversion
// on one thread.
// The name goes to the engine as a plain absolute path (a relative one is
// taken from the current folder), so that no name a user gives is ever read
// as one of the engine's schemes ("unicode:a.mov" is that file). The
// std::string form takes the name's bytes as the file system has them.
TInputOptions BuildInputOptions(const QString& AInputPath, int ACodecThreads = 0);
TInputOptions BuildInputOptions(const std::string& AInputPath, int ACodecThreads = 0);

// APath made absolute from the current folder; bytes kept as they are.
std::string AbsoluteFileName(const std::string& APath);

// The output options of a task: the entry's option setter, the codec tables,
// frame rate, volume, aspect ratio, disc target and norm, channels and the
// video-off rule. Today's encoders take their speed and quality as their
// own options ("preset", "crf"); a copied stream keeps its own settings, and
// one the container cannot hold is converted (ConvertedStreamsNote). An
// audio bitrate of "Original" is the source's, or the encoder's default when
// unknown; aspect "Original" is left to the engine, which keeps the source's
// display aspect. The picture size becomes the nearest the video encoder
// takes (even sides, whole blocks, a least and a largest size, H.263's five
// sizes), and AMR-NB gets one channel, as those encoders demand.
// Throws TChoiceError, its text in a person's words, on a list text the
// setter cannot read (the caller then starts the task as far as it was
// built, or fails it with that text).
TOutputOptions BuildOutputOptions(const TTaskChoices& AChoices);

// What the task of AChoices converts although its entry copies streams:
// each stream its container cannot hold, in a person's words ("sound
// converted to AAC: MP4 cannot hold pcm_s16le"), joined by "; ". Empty when
// every stream is copied as it is, and for entries that copy nothing.
std::string ConvertedStreamsNote(const TTaskChoices& AChoices);

// Whether the entry of AChoices copies every stream its container can hold
// (every sound and subtitle track, not only the first of each kind).
bool CopiesEveryStream(const TTaskChoices& AChoices);

// The output file of an input: AFolder joined with the input's name and the
// extension "." + the entry's format id in lower case. Without AOverwrite the
// first name not taken ("clip.mp4", "clip-1.mp4", ...). The input itself
// always counts as taken, also with AOverwrite, so a conversion never writes
// over its source.
QString OutputPathFor(const QString& AInputPath, const QString& AFolder, const QString& AFormatId, bool AOverwrite);
std::string OutputPathFor(const std::string& AInputPath, const std::string& AFolder, const QString& AFormatId,
                          bool AOverwrite);

// The output of an input in AFolder (made absolute) before its number:
// the folder joined with the input's name without its extension, and
// "." + the entry's format id in lower case. Bytes kept as they are.
TOutputName OutputNameFor(const std::string& AInputPath, const std::string& AFolder, const QString& AFormatId);

// The first number whose name is no file and not ATaken (by the run).
int FirstFreeNumber(const TOutputName& AName, const std::function<bool(const std::string&)>& ATaken);
