#include "SourceFacts.h"

#include <algorithm>

TSourceFacts SourceFacts(TFFDecoder& AProbe)
{
    TSourceFacts facts;
    facts.HasVideo = AProbe.VideoStreamCount() > 0;
    facts.HasAudio = AProbe.AudioStreamCount() > 0;
    if (facts.HasVideo) {
        const TVideoStreamInfo video = AProbe.FirstVideoStreamInfo();
        facts.VideoSize = QStringLiteral("%1x%2").arg(video.UprightWidth()).arg(video.UprightHeight());
    }
    if (facts.HasAudio)
        facts.AudioBitrate = std::max(0, AProbe.FirstAudioStreamInfo().BitRate);
    return facts;
}

TTaskChoices WithSource(TTaskChoices AChoices, const TSourceFacts& AFacts)
{
    AChoices.SourceVideoSize = AFacts.VideoSize;
    AChoices.SourceAudioBitrate = AFacts.AudioBitrate;
    return AChoices;
}
