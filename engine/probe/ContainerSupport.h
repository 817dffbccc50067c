// What an output container can hold of a source as it is, for conversions
// that copy streams without re-encoding them: which codecs a muxer writes,
// and what the source's main streams are. Needs the format and codec
// libraries loaded; without them every answer is "unknown".
#pragma once

#include <optional>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVFormatContext;

// Whether the muxer named AMuxer ("mp4", "mov") writes a stream of ACodec
// as it is: the codecs of its tag tables, less those it refuses when its
// file is set up. Nothing when the libraries are not loaded, no muxer has
// that name or the muxer keeps no tag tables.
std::optional<bool> MuxerHolds(const std::string& AMuxer, AVCodecID ACodec);

// The library's short name of a codec ("pcm_s16le"); empty when unknown.
std::string CodecShortName(AVCodecID ACodec);

// Subtitles of text (not pictures), which any text format can take.
bool IsTextSubtitle(AVCodecID ACodec);

// The codecs of a file's first picture stream (cover art aside), first
// sound stream and first subtitle stream (AV_CODEC_ID_NONE where it has
// none), the bits per sample of its pictures (0 when unknown), and how many
// sound and subtitle tracks it has.
struct TSourceCodecs {
    AVCodecID Video = AV_CODEC_ID_NONE;
    AVCodecID Audio = AV_CODEC_ID_NONE;
    AVCodecID Subtitle = AV_CODEC_ID_NONE;
    int VideoBitDepth = 0;
    int AudioTracks = 0;
    int SubtitleTracks = 0;
    bool SubtitlesAllText = true; // every subtitle track is text
};

TSourceCodecs SourceCodecs(const AVFormatContext& AContext);
