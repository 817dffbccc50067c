/*
 * Answers questions about muxers, codec descriptors and a source's streams by looking them up in
 * the loaded libraries. Each public function first checks that the format, codec and util
 * libraries are loaded, and otherwise answers with nothing, an empty name or false. MuxerHolds
 * combines a muxer's codec tag tables with the fixed list of refusals. SourceCodecs walks a format
 * context's streams once, keeping the first codec of each kind and counting the tracks.
 */
#include "ContainerSupport.h"

#include <algorithm>
#include <iterator>

#include "FFLoad.h"

namespace {

bool LibrariesLoaded()
{
    return FFLoader().Loaded(TLibraries{TLibrary::avFormat, TLibrary::avCodec, TLibrary::avUtil});
}

// A linear walk over the registered muxers with an exact, case-sensitive name match; null when no
// muxer has the name.
const AVOutputFormat* FindMuxer(const std::string& AName)
{
    void* it = nullptr;
    while (const AVOutputFormat* muxer = ff::av_muxer_iterate(&it))
        if (AName == muxer->name)
            return muxer;
    return nullptr;
}

// Codecs a muxer lists in its tag tables and still refuses when its file is
// set up (found by muxing each codec without re-encoding it): QuickTime
// leaves the newer codecs to MP4, and this generation's MP4 takes FLAC only
// as an experiment.
struct TRefusal {
    const char* Muxer;
    AVCodecID Codec;
};

constexpr TRefusal Refusals[] = {
    {"mov", AV_CODEC_ID_VP9},  {"mov", AV_CODEC_ID_AV1}, {"mov", AV_CODEC_ID_OPUS},
    {"mov", AV_CODEC_ID_FLAC}, {"mp4", AV_CODEC_ID_FLAC},
};

bool Refused(const std::string& AMuxer, AVCodecID ACodec)
{
    // A refusal counts only for the exact muxer name it lists, so an entry for "mp4" says nothing
    // about "mov".
    return std::any_of(std::begin(Refusals), std::end(Refusals),
                       [&](const TRefusal& r) { return AMuxer == r.Muxer && ACodec == r.Codec; });
}

// Walks every pixel format descriptor to find the one with this id, then gives the depth of its
// first component. An unknown format, such as -1, finds no descriptor and gives 0.
int BitDepthOf(int APixelFormat)
{
    for (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_next(nullptr); d; d = ff::av_pix_fmt_desc_next(d))
        if (ff::av_pix_fmt_desc_get_id(d) == APixelFormat)
            return d->comp[0].depth;
    return 0;
}

} // namespace

std::optional<bool> MuxerHolds(const std::string& AMuxer, AVCodecID ACodec)
{
    if (!LibrariesLoaded())
        return std::nullopt;
    const AVOutputFormat* muxer = FindMuxer(AMuxer);
    // A muxer without tag tables cannot be asked, so the answer is unknown rather than false.
    if (!muxer || !muxer->codec_tag)
        return std::nullopt;
    // Every tag in these tables is non-zero; 0 means the codec is not listed.
    return ff::av_codec_get_tag(muxer->codec_tag, ACodec) != 0 && !Refused(AMuxer, ACodec);
}

std::string CodecShortName(AVCodecID ACodec)
{
    if (!LibrariesLoaded())
        return {};
    const AVCodecDescriptor* descriptor = ff::avcodec_descriptor_get(ACodec);
    return descriptor && descriptor->name ? descriptor->name : std::string();
}

bool IsTextSubtitle(AVCodecID ACodec)
{
    if (!LibrariesLoaded())
        return false;
    const AVCodecDescriptor* descriptor = ff::avcodec_descriptor_get(ACodec);
    return descriptor && descriptor->type == AVMEDIA_TYPE_SUBTITLE && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

TSourceCodecs SourceCodecs(const AVFormatContext& AContext)
{
    TSourceCodecs codecs;
    if (!LibrariesLoaded())
        return codecs;
    for (unsigned i = 0; i < AContext.nb_streams; ++i) {
        const AVStream* st = AContext.streams[i];
        const AVCodecParameters* par = st->codecpar;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // Cover art is skipped, so a music file with an attached picture reports no video. The
            // bit depth is that of the first real picture stream.
            if (codecs.Video == AV_CODEC_ID_NONE && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                codecs.Video = par->codec_id;
                codecs.VideoBitDepth = BitDepthOf(par->format);
            }
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (codecs.Audio == AV_CODEC_ID_NONE)
                codecs.Audio = par->codec_id;
            // Every sound stream is counted, not just the first.
            ++codecs.AudioTracks;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (codecs.Subtitle == AV_CODEC_ID_NONE)
                codecs.Subtitle = par->codec_id;
            ++codecs.SubtitleTracks;
            // Once a picture-based subtitle is seen, the flag stays false. With no subtitle
            // streams it stays true.
            codecs.SubtitlesAllText = codecs.SubtitlesAllText && IsTextSubtitle(par->codec_id);
            break;
        default: break;
        }
    }
    return codecs;
}
