// What a conversion needs to know of its source before it starts, read with
// the probe of the task that opened it.
#pragma once

#include <QString>
#include <string>

#include "ContainerSupport.h"
#include "FFDecode.h"
#include "TaskBuilder.h"

struct TSourceFacts {
    bool HasVideo = false;
    bool HasAudio = false;
    QString VideoSize;    // "WxH" shown upright; empty without video
    int AudioBitrate = 0; // bit/s; 0 unknown
    int AudioTracks = 0;
    int SubtitleTracks = 0;
    TSourceCodecs Codecs;
};

TSourceFacts SourceFacts(TFFDecoder& AProbe);

// What an output of a task keeps of its source.
struct TOutputKeeps {
    bool Video = true;     // the entry makes pictures
    bool Audio = true;     // it keeps sound
    bool AllSound = false; // every sound track, not only the first
    bool Subtitles = false;
};

// What the options of a task keep; ACopiesEveryStream: its entry copies
// every track its container holds (those it cannot hold are said apart).
TOutputKeeps OutputKeeps(const TOutputOptions& AOptions, bool ACopiesEveryStream);

// What an output leaves out of a source with AFacts, in a few words
// ("second sound track not kept; subtitles not kept"); empty when it holds
// all of it. What the entry itself drops (the pictures of a sound entry) is
// no surprise and not said.
std::string LeftOut(const TSourceFacts& AFacts, const TOutputKeeps& AKeeps);

// AChoices with the source fields filled from AFacts.
TTaskChoices WithSource(TTaskChoices AChoices, const TSourceFacts& AFacts);
