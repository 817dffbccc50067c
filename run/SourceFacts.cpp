/*
 * Reads the facts of a source from its task's probe and compares them with what a task's options
 * keep. LeftOut gives the few words on what the output lacks, and WithSource copies the facts into
 * the task choices.
 */
#include "SourceFacts.h"

#include <algorithm>
#include <vector>

TSourceFacts SourceFacts(TFFDecoder& AProbe)
{
    TSourceFacts facts;
    facts.HasVideo = AProbe.VideoStreamCount() > 0;
    facts.HasAudio = AProbe.AudioStreamCount() > 0;
    if (facts.HasVideo) {
        const TVideoStreamInfo video = AProbe.FirstVideoStreamInfo();
        // The upright sizes are used, so the size stays upright for turned video.
        facts.VideoSize = QStringLiteral("%1x%2").arg(video.UprightWidth()).arg(video.UprightHeight());
    }
    if (facts.HasAudio)
        facts.AudioBitrate = std::max(0, AProbe.FirstAudioStreamInfo().BitRate);
    facts.AudioTracks = std::max(0, AProbe.AudioStreamCount());
    facts.SubtitleTracks = std::max(0, AProbe.SubtitleStreamCount());
    if (const AVFormatContext* file = AProbe.FileHandle())
        facts.Codecs = SourceCodecs(*file);
    return facts;
}

TOutputKeeps OutputKeeps(const TOutputOptions& AOptions, bool ACopiesEveryStream)
{
    return {.Video = !AOptions.DisableVideo,
            .Audio = !AOptions.DisableAudio,
            .AllSound = ACopiesEveryStream,
            .Subtitles = ACopiesEveryStream || (!AOptions.SubtitleCodec.empty() && !AOptions.DisableSubtitle)};
}

std::string LeftOut(const TSourceFacts& AFacts, const TOutputKeeps& AKeeps)
{
    std::vector<std::string> parts;
    // A missing picture is mentioned only when the source has sound.
    if (AKeeps.Video && !AFacts.HasVideo && AFacts.HasAudio)
        parts.emplace_back("sound only: the source has no picture");
    // Example: two sound tracks with only the first kept gives "second sound track not kept";
    // three or more gives "sound tracks after the first not kept".
    if (AKeeps.Audio && !AKeeps.AllSound && AFacts.AudioTracks == 2)
        parts.emplace_back("second sound track not kept");
    else if (AKeeps.Audio && !AKeeps.AllSound && AFacts.AudioTracks > 2)
        parts.emplace_back("sound tracks after the first not kept");
    if (!AKeeps.Subtitles && AFacts.SubtitleTracks > 0)
        parts.emplace_back("subtitles not kept");
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

TTaskChoices WithSource(TTaskChoices AChoices, const TSourceFacts& AFacts)
{
    AChoices.SourceVideoSize = AFacts.VideoSize;
    AChoices.SourceAudioBitrate = AFacts.AudioBitrate;
    AChoices.SourceCodecs = AFacts.Codecs;
    return AChoices;
}
