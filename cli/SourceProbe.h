// What a conversion needs to know of its source before it starts, read with
// the probe component from the input its task has opened.
#pragma once

#include <QString>
#include <string>

#include "FFDecode.h"
#include "TaskBuilder.h"

struct TSourceFacts {
    bool HasVideo = false;
    bool HasAudio = false;
    QString VideoSize;    // "WxH" shown upright; empty without video
    int AudioBitrate = 0; // bit/s; 0 unknown
};

TSourceFacts SourceFacts(TFFDecoder& AProbe);

// AChoices with the source fields filled for AFacts and the entry AFormatId.
TTaskChoices WithSource(TTaskChoices AChoices, const TSourceFacts& AFacts, const QString& AFormatId);
