// What a conversion needs to know of its source before it starts, read with
// the probe of the task that opened it.
#pragma once

#include <QString>

#include "FFDecode.h"
#include "TaskBuilder.h"

struct TSourceFacts {
    bool HasVideo = false;
    bool HasAudio = false;
    QString VideoSize;    // "WxH" shown upright; empty without video
    int AudioBitrate = 0; // bit/s; 0 unknown
};

TSourceFacts SourceFacts(TFFDecoder& AProbe);

// AChoices with the source fields filled from AFacts.
TTaskChoices WithSource(TTaskChoices AChoices, const TSourceFacts& AFacts);
