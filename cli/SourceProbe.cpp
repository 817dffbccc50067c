/*
 * Reads what a conversion needs to know of its source. ProbeSource opens the file with the decoder
 * and notes whether it has video and audio, the first video stream's size and the first audio
 * stream's bit rate, then closes the file. WithSource copies those facts and the entry id into a
 * copy of the task choices.
 */
#include "SourceProbe.h"

#include <algorithm>

#include "FailureReason.h"

TSourceFacts ProbeSource(TFFDecoder& AProbe, const std::string& AInput)
{
    TSourceFacts facts;
    // On a load failure the facts keep their defaults and get only a reason.
    if (!AProbe.LoadFile(AInput)) {
        facts.Reason = FailureReason(AProbe.LastErrMsg(), {AInput, {}});
        return facts;
    }
    facts.Readable = true;
    facts.HasVideo = AProbe.VideoStreamCount() > 0;
    facts.HasAudio = AProbe.AudioStreamCount() > 0;
    if (facts.HasVideo) {
        const TVideoStreamInfo video = AProbe.FirstVideoStreamInfo();
        facts.VideoSize = QStringLiteral("%1x%2").arg(video.Width).arg(video.Height);
    }
    if (facts.HasAudio)
        facts.AudioBitrate = std::max(0, AProbe.FirstAudioStreamInfo().BitRate);
    AProbe.CloseFile();
    return facts;
}

TTaskChoices WithSource(TTaskChoices AChoices, const TSourceFacts& AFacts, const QString& AFormatId)
{
    AChoices.SourceVideoSize = AFacts.VideoSize;
    AChoices.RowOutput = AFormatId;
    AChoices.SourceAudioBitrate = AFacts.AudioBitrate;
    return AChoices;
}
