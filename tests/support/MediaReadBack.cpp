/*
 * Reads a media file back through the library binding. ReadBack walks every packet of every stream
 * and builds a per-stream summary without decoding. DecodeVideo, BeepTimes, MeanLuma and
 * AudioLevels decode instead: OpenDecoding picks the first stream of one kind that is not cover
 * art, and DecodeAll feeds that stream's packets to the decoder, draining frames after each
 * accepted packet and once more after a final flush. Times are rescaled to µs; the decoded readers
 * also subtract the container's start time, so their times count from the file's own time line. A
 * file that cannot be opened, analysed or decoded raises std::runtime_error.
 */
#include "support/MediaReadBack.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "FFLoad.h"
#include "FFOwners.h"
#include "FFUtils.h"
#include "support/MediaFixtures.h"

namespace media {

namespace {

// The unit of every time reported here; av_rescale_q into it turns stream ticks into µs.
constexpr AVRational Microseconds{1, 1000000};

// On failure avformat_open_input leaves the raw pointer null, so the owner is made only after it
// succeeds; from then on a failed analysis throws and the owner closes the context.
TInputContextPtr OpenFile(const std::string& AFileName)
{
    AVFormatContext* raw = nullptr;
    if (ff::avformat_open_input(&raw, AFileName.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + AFileName);
    TInputContextPtr ctx(raw);
    if (ff::avformat_find_stream_info(ctx.get(), nullptr) < 0)
        throw std::runtime_error("cannot analyse " + AFileName);
    return ctx;
}

// Folds each byte in by XOR and then a multiply, so the result depends on byte order as well as
// content; ReadBack seeds one value per stream and chains it over that stream's packets.
uint64_t HashBytes(uint64_t AHash, const uint8_t* AData, int ASize)
{
    for (int i = 0; i < ASize; ++i)
        AHash = (AHash ^ AData[i]) * 1099511628211ull;
    return AHash;
}

// Sample AIndex of the frame's first channel, full scale 1.
double FirstChannelSample(const AVFrame& AFrame, int AIndex)
{
    // Channel 0 has its own plane in planar formats, so the index is used as is; packed formats
    // interleave the channels, so in packed stereo sample 3 of channel 0 sits in slot 6.
    const auto format = static_cast<AVSampleFormat>(AFrame.format);
    const int slot = ff::av_sample_fmt_is_planar(format) ? AIndex : AIndex * AFrame.ch_layout.nb_channels;
    const uint8_t* plane = AFrame.extended_data[0];
    // Mapping to the packed twin lets one case serve both layouts; U8 is offset, so a stored 128
    // reads as 0.
    switch (ff::av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (plane[slot] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(plane)[slot] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(plane)[slot] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[slot];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(plane)[slot];
    default: throw std::runtime_error("no levels for this sample format");
    }
}

// An opened decoder for the first stream of AKind.
struct TDecoding {
    TInputContextPtr Ctx;
    // Stays -1 only until a stream is found; OpenDecoding throws rather than return it unset.
    int Index = -1;
    TCodecContextPtr Codec;
};

TDecoding OpenDecoding(const std::string& AFileName, AVMediaType AKind)
{
    TDecoding d;
    d.Ctx = OpenFile(AFileName);
    // Stops at the first match; attached pictures are skipped so a cover-art still never stands in
    // for the video.
    for (unsigned i = 0; i < d.Ctx->nb_streams && d.Index < 0; ++i)
        if (d.Ctx->streams[i]->codecpar->codec_type == AKind &&
            !(d.Ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            d.Index = static_cast<int>(i);
    if (d.Index < 0)
        throw std::runtime_error(std::string(AKind == AVMEDIA_TYPE_VIDEO ? "no video" : "no audio") + " in " + AFileName);
    const AVCodecParameters* par = d.Ctx->streams[d.Index]->codecpar;
    const AVCodec* decoder = ff::avcodec_find_decoder(par->codec_id);
    // A missing decoder leaves a null context, which the check below turns into the same "cannot
    // decode" error.
    d.Codec.reset(decoder ? ff::avcodec_alloc_context3(decoder) : nullptr);
    if (!d.Codec || ff::avcodec_parameters_to_context(d.Codec.get(), par) < 0 ||
        ff::avcodec_open2(d.Codec.get(), decoder, nullptr) < 0)
        throw std::runtime_error("cannot decode " + AFileName);
    // Gives the decoder the stream's time base for packet times, so frame timestamps can be
    // rescaled with st->time_base.
    d.Codec->pkt_timebase = d.Ctx->streams[d.Index]->time_base;
    return d;
}

// Every frame of the decoding, in order, to AOnFrame; AOnPacket sees each
// packet of the stream first.
template <class TOnPacket, class TOnFrame>
void DecodeAll(TDecoding& AD, TOnPacket AOnPacket, TOnFrame AOnFrame)
{
    // The packet and frame are reused; unreferencing after each use leaves them empty for the next
    // read or receive.
    const TPacketPtr packet(ff::av_packet_alloc());
    const TFramePtr frame(ff::av_frame_alloc());
    const auto take = [&] {
        while (ff::avcodec_receive_frame(AD.Codec.get(), frame.get()) >= 0) {
            AOnFrame(*frame);
            ff::av_frame_unref(frame.get());
        }
    };
    while (ff::av_read_frame(AD.Ctx.get(), packet.get()) >= 0) {
        if (packet->stream_index == AD.Index) {
            AOnPacket(*packet);
            // A packet the decoder refuses is dropped and reading goes on, so one bad packet does
            // not end the decode.
            if (ff::avcodec_send_packet(AD.Codec.get(), packet.get()) >= 0)
                take();
        }
        ff::av_packet_unref(packet.get());
    }
    // The null packet flushes the decoder, which releases the frames it still holds.
    ff::avcodec_send_packet(AD.Codec.get(), nullptr);
    take();
}

// Display aspect is the sample aspect times width over height, reduced: 1/1 at 160x120 gives 4/3.
// Any unknown or non-positive input gives 0/1.
AVRational DisplayAspect(AVRational ASample, int AWidth, int AHeight)
{
    if (ASample.num <= 0 || ASample.den <= 0 || AWidth <= 0 || AHeight <= 0)
        return {0, 1};
    AVRational display{0, 1};
    ff::av_reduce(&display.num, &display.den, int64_t(ASample.num) * AWidth, int64_t(ASample.den) * AHeight, 1 << 30);
    return display;
}

} // namespace

TDecodedVideo DecodeVideo(const std::string& AFileName)
{
    TDecoding d = OpenDecoding(AFileName, AVMEDIA_TYPE_VIDEO);
    const AVStream* st = d.Ctx->streams[d.Index];
    TDecodedVideo video;
    video.Width = st->codecpar->width;
    video.Height = st->codecpar->height;
    video.StreamAspect = DisplayAspect(st->sample_aspect_ratio, video.Width, video.Height);
    // Times on the file's own time line, which some containers start late.
    const int64_t origin = d.Ctx->start_time == AV_NOPTS_VALUE ? 0 : d.Ctx->start_time;
    // The fallback rate is used only to place pictures that carry no time.
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    bool first = true;
    DecodeAll(
        d,
        [&](const AVPacket& APacket) {
            // End keeps the largest packet end rather than the last one read, because packets come
            // in decode order and the last one read need not be shown last.
            const int64_t stamp = APacket.pts != AV_NOPTS_VALUE ? APacket.pts : APacket.dts;
            if (stamp != AV_NOPTS_VALUE)
                video.End = std::max(video.End,
                                     ff::av_rescale_q(stamp + APacket.duration, st->time_base, Microseconds) - origin);
        },
        [&](const AVFrame& AFrame) {
            // Only the first decoded picture's pixel shape is recorded.
            if (first)
                video.PictureAspect = DisplayAspect(AFrame.sample_aspect_ratio, AFrame.width, AFrame.height);
            first = false;
            // A picture without a time follows the one before at the stream's rate.
            const int64_t stamp = AFrame.best_effort_timestamp;
            // An untimed picture follows the one before by one frame: at 25/1 that adds 40000 µs.
            // An untimed first picture gets 0.
            const int64_t time =
                stamp != AV_NOPTS_VALUE  ? ff::av_rescale_q(stamp, st->time_base, Microseconds) - origin
                : video.Pictures.empty() ? 0
                                         : video.Pictures.back().Time + ff::av_rescale_q(1, av_inv_q(rate), Microseconds);
            video.Pictures.push_back({time, PictureNumber(AFrame.data[0], AFrame.linesize[0], AFrame.width, AFrame.height)});
        });
    return video;
}

std::vector<int64_t> BeepTimes(const std::string& AFileName)
{
    TDecoding d = OpenDecoding(AFileName, AVMEDIA_TYPE_AUDIO);
    const AVStream* st = d.Ctx->streams[d.Index];
    // Twenty milliseconds in samples: 882 at 44100 Hz.
    const int64_t quiet = d.Codec->sample_rate / 50; // 20 ms
    const int64_t origin = d.Ctx->start_time == AV_NOPTS_VALUE ? 0 : d.Ctx->start_time;
    std::vector<int64_t> beeps;
    // Starting at quiet lets a loud first sample count as a beep.
    int64_t still = quiet;
    int64_t next = 0; // samples: where the next frame starts when it has no time
    DecodeAll(
        d, [](const AVPacket&) {},
        [&](const AVFrame& AFrame) {
            const int64_t stamp = AFrame.best_effort_timestamp;
            // Frame start in samples; an untimed frame continues where the previous one ended.
            const int64_t start =
                stamp == AV_NOPTS_VALUE ? next
                                        : ff::av_rescale_q(stamp, st->time_base, AVRational{1, AFrame.sample_rate});
            for (int i = 0; i < AFrame.nb_samples; ++i) {
                // Samples under 0.1 of full scale count as quiet. A loud sample after at least
                // quiet such samples starts a beep, and each loud sample resets the run, so a
                // tone's zero crossings never split one beep into several.
                if (std::abs(FirstChannelSample(AFrame, i)) < 0.1) {
                    ++still;
                    continue;
                }
                if (still >= quiet)
                    beeps.push_back(ff::av_rescale_q(start + i, AVRational{1, AFrame.sample_rate}, Microseconds) - origin);
                still = 0;
            }
            next = start + AFrame.nb_samples;
        });
    return beeps;
}

// The pointer points into Streams and is valid while the summary lives and Streams is not changed.
const TStreamSummary* TFileSummary::First(AVMediaType AKind) const
{
    for (const TStreamSummary& s : Streams)
        if (s.Kind == AKind)
            return &s;
    return nullptr;
}

int TFileSummary::Count(AVMediaType AKind) const
{
    return static_cast<int>(std::count_if(Streams.begin(), Streams.end(),
                                          [AKind](const TStreamSummary& s) { return s.Kind == AKind; }));
}

namespace {

std::map<std::string, std::string> TagsOf(const AVDictionary* ADict)
{
    std::map<std::string, std::string> tags;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // steps on to the next one.
    for (const AVDictionaryEntry* e = nullptr; (e = ff::av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX));)
        tags[e->key] = e->value;
    return tags;
}

} // namespace

TFileSummary ReadBack(const std::string& AFileName)
{
    const TInputContextPtr ctx = OpenFile(AFileName);
    TFileSummary summary;
    summary.Format = ctx->iformat->name;
    // The container's duration is in µs; an unknown duration reads as 0.
    summary.Duration = ctx->duration == AV_NOPTS_VALUE ? 0 : ctx->duration;
    summary.Tags = TagsOf(ctx->metadata);
    for (unsigned i = 0; i < ctx->nb_chapters; ++i)
        summary.Chapters.push_back(TagsOf(ctx->chapters[i]->metadata)["title"]);
    // Both vectors are indexed by stream_index and sized before any packet is read.
    std::vector<int64_t> lastDts(ctx->nb_streams, AV_NOPTS_VALUE);
    std::vector<int64_t> lastStamp(ctx->nb_streams, AV_NOPTS_VALUE);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        TStreamSummary s;
        s.Kind = par->codec_type;
        const AVCodecDescriptor* d = ff::avcodec_descriptor_get(par->codec_id);
        s.Codec = d ? d->name : "";
        s.Width = par->width;
        s.Height = par->height;
        s.Rotation = DisplayRotation(ctx->streams[i]);
        s.SampleRate = par->sample_rate;
        s.Channels = par->ch_layout.nb_channels;
        s.FrameRate = ctx->streams[i]->avg_frame_rate;
        s.TimeBase = ctx->streams[i]->time_base;
        s.Format = par->format;
        s.Primaries = par->color_primaries;
        s.Transfer = par->color_trc;
        s.Matrix = par->color_space;
        s.Range = par->color_range;
        s.Language = TagsOf(ctx->streams[i]->metadata)["language"];
        s.ExtradataSize = par->extradata_size;
        s.Hash = 14695981039346656037ull;
        summary.Streams.push_back(s);
    }
    const TPacketPtr packet(ff::av_packet_alloc());
    while (ff::av_read_frame(ctx.get(), packet.get()) >= 0) {
        const AVStream* st = ctx->streams[packet->stream_index];
        TStreamSummary& s = summary.Streams[packet->stream_index];
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        // A packet with no time starts at the stream's current End, so it adds no gap.
        const int64_t start = stamp == AV_NOPTS_VALUE ? s.End : ff::av_rescale_q(stamp, st->time_base, Microseconds);
        const int64_t end = ff::av_rescale_q(stamp + packet->duration, st->time_base, Microseconds);
        // The first packet fixes FirstPts, FirstIsKey and End. Each later one can only widen End,
        // and LargestGap never drops below 0: packets covering 0–40000 and 80000–120000 µs give
        // 40000.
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
            // An equal dts also counts as not rising.
            if (last != AV_NOPTS_VALUE && packet->dts <= last)
                s.DtsRising = false;
            last = packet->dts;
        }
        int64_t& previous = lastStamp[packet->stream_index];
        if (stamp != AV_NOPTS_VALUE) {
            // Steps is a set, so each distance counts once: a steady 25 fps in a 1/12800 time base
            // gives just {512}.
            if (previous != AV_NOPTS_VALUE)
                s.Steps.insert(stamp - previous);
            previous = stamp;
        }
        ++s.Packets;
        s.Bytes += packet->size;
        s.Hash = HashBytes(s.Hash, packet->data, packet->size);
        ff::av_packet_unref(packet.get());
    }
    return summary;
}

double MeanLuma(const std::string& AFileName)
{
    TDecoding d = OpenDecoding(AFileName, AVMEDIA_TYPE_VIDEO);
    double sum = 0;
    int64_t count = 0;
    DecodeAll(
        d, [](const AVPacket&) {},
        [&](const AVFrame& AFrame) {
            // These 10-bit formats store each sample in 16 bits; dividing by 4 maps 0–1023 onto
            // 0–255. Any other format throws.
            const bool deep = AFrame.format == AV_PIX_FMT_YUV420P10LE || AFrame.format == AV_PIX_FMT_YUV422P10LE ||
                              AFrame.format == AV_PIX_FMT_YUV444P10LE;
            if (!deep && AFrame.format != AV_PIX_FMT_YUV420P && AFrame.format != AV_PIX_FMT_YUVJ420P)
                throw std::runtime_error("no luma for this pixel format");
            for (int y = 0; y < AFrame.height; ++y) {
                const uint8_t* line = AFrame.data[0] + y * AFrame.linesize[0];
                for (int x = 0; x < AFrame.width; ++x)
                    sum += deep ? reinterpret_cast<const uint16_t*>(line)[x] / 4.0 : line[x];
            }
            // Counted in 64 bits so that many large pictures cannot overflow int.
            count += int64_t{AFrame.width} * AFrame.height;
        });
    if (count == 0)
        throw std::runtime_error("no pictures in " + AFileName);
    return sum / double(count);
}

std::vector<double> AudioLevels(const std::string& AFileName, int64_t AWindow)
{
    TDecoding d = OpenDecoding(AFileName, AVMEDIA_TYPE_AUDIO);
    // The window converted to samples, never below one: 10000 µs at 44100 Hz gives 441.
    const int64_t window = std::max<int64_t>(1, AWindow * d.Codec->sample_rate / 1000000);
    std::vector<double> levels;
    double sum = 0;
    int64_t count = 0;
    DecodeAll(
        d, [](const AVPacket&) {},
        [&](const AVFrame& AFrame) {
            for (int i = 0; i < AFrame.nb_samples; ++i) {
                const double v = FirstChannelSample(AFrame, i);
                sum += v * v;
                // Windows run across frame borders; a last partial window is averaged over its own
                // sample count below.
                if (++count == window) {
                    levels.push_back(std::sqrt(sum / double(count)));
                    sum = 0;
                    count = 0;
                }
            }
        });
    if (count > 0)
        levels.push_back(std::sqrt(sum / double(count)));
    return levels;
}

} // namespace media
