#include "support/MediaReadBack.h"

#include <algorithm>
#include <stdexcept>

#include "FFLoad.h"
#include "FFOwners.h"

namespace media {

namespace {
constexpr AVRational Microseconds{1, 1000000};
}

const TStreamSummary* TFileSummary::First(AVMediaType AKind) const
{
    for (const TStreamSummary& s : Streams)
        if (s.Kind == AKind)
            return &s;
    return nullptr;
}

TFileSummary ReadBack(const std::string& AFileName)
{
    AVFormatContext* raw = nullptr;
    if (ff::avformat_open_input(&raw, AFileName.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + AFileName);
    const TInputContextPtr ctx(raw);
    if (ff::avformat_find_stream_info(ctx.get(), nullptr) < 0)
        throw std::runtime_error("cannot analyse " + AFileName);
    TFileSummary summary;
    summary.Format = ctx->iformat->name;
    summary.Duration = ctx->duration == AV_NOPTS_VALUE ? 0 : ctx->duration;
    std::vector<int64_t> lastDts(ctx->nb_streams, AV_NOPTS_VALUE);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        TStreamSummary s;
        s.Kind = par->codec_type;
        const AVCodecDescriptor* d = ff::avcodec_descriptor_get(par->codec_id);
        s.Codec = d ? d->name : "";
        s.Width = par->width;
        s.Height = par->height;
        s.SampleRate = par->sample_rate;
        s.Channels = par->ch_layout.nb_channels;
        s.FrameRate = ctx->streams[i]->avg_frame_rate;
        summary.Streams.push_back(s);
    }
    const TPacketPtr packet(ff::av_packet_alloc());
    while (ff::av_read_frame(ctx.get(), packet.get()) >= 0) {
        const AVStream* st = ctx->streams[packet->stream_index];
        TStreamSummary& s = summary.Streams[packet->stream_index];
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t start = stamp == AV_NOPTS_VALUE ? s.End : ff::av_rescale_q(stamp, st->time_base, Microseconds);
        const int64_t end = ff::av_rescale_q(stamp + packet->duration, st->time_base, Microseconds);
        if (s.Packets == 0) {
            s.FirstPts = start;
            s.FirstIsKey = packet->flags & AV_PKT_FLAG_KEY;
            s.End = end;
        } else {
            s.LargestGap = std::max(s.LargestGap, start - s.End);
            s.End = std::max(s.End, end);
        }
        int64_t& last = lastDts[packet->stream_index];
        if (packet->dts != AV_NOPTS_VALUE) {
            if (last != AV_NOPTS_VALUE && packet->dts <= last)
                s.DtsRising = false;
            last = packet->dts;
        }
        ++s.Packets;
        ff::av_packet_unref(packet.get());
    }
    return summary;
}

} // namespace media
