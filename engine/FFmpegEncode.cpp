// Encoders and writing: frames into an encoder, its packets through the
// stream's bitstream filters into the output file.
#include <algorithm>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"

namespace {

// The library's microsecond time base, the unit that WriteFiltered keeps last_time in.
constexpr AVRational Microseconds{1, AV_TIME_BASE};

// Reads four bytes as little-endian whatever the host byte order, so bytes 01 02 00 00 give 513.
uint32_t ReadLE32(const uint8_t* AData)
{
    return uint32_t(AData[0]) | uint32_t(AData[1]) << 8 | uint32_t(AData[2]) << 16 | uint32_t(AData[3]) << 24;
}

uint64_t ReadLE64(const uint8_t* AData)
{
    // The low word comes from the first four bytes and the high word from the next four.
    return uint64_t(ReadLE32(AData)) | uint64_t(ReadLE32(AData + 4)) << 32;
}

// The kind picks the message EncodeFrame throws; any kind other than video or audio gets the
// subtitle text.
const char* EncodingFailure(AVMediaType AKind)
{
    switch (AKind) {
    case AVMEDIA_TYPE_VIDEO: return "Video encoding failed";
    case AVMEDIA_TYPE_AUDIO: return "Audio encoding failed";
    default: return "Subtitle encoding failed";
    }
}

} // namespace

// Sends one frame, then drains every packet the encoder has ready and writes each one. Returns the
// size of the last packet written, or 0 when none came out.
int TFFmpeg::EncodeFrame(TAVOutputStream& AOst, AVFrame* AFrame)
{
    TAVOutputShared& out = *AOst.shared;
    AVCodecContext* enc = out.codec.get();
    const char* failure = EncodingFailure(enc->codec_type);
    // AVERROR_EOF means the encoder was already flushed, so it is not a failure; the loop below
    // then finds nothing more to receive.
    const int sent = ff::avcodec_send_frame(enc, AFrame);
    if (sent < 0 && sent != AVERROR_EOF)
        throw FFmpegException(failure);
    // One packet of the run is reused for every receive, so it must be emptied after each write.
    AVPacket* packet = FRun.encoded.get();
    int last = 0;
    for (;;) {
        const int ret = ff::avcodec_receive_packet(enc, packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return last;
        if (ret < 0)
            throw FFmpegException(failure);
        NoteQuality(out, *packet);
        last = packet->size;
        // Every packet that is not video, subtitles included, is counted in audio_size.
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
            FRun.video_size += packet->size;
        else
            FRun.audio_size += packet->size;
        // Statistics for the second pass come with every packet of the first.
        if (out.logfile.is_open() && enc->stats_out)
            out.logfile << enc->stats_out;
        // A picture lasts one tick of the encoder's time base; the writer
        // and the progress report count it to its end.
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && packet->duration <= 0)
            packet->duration = 1;
        // Timestamps move from the encoder's time base to the output stream's; for example, pts 3
        // at 1/25 becomes 10800 at 1/90000.
        ff::av_packet_rescale_ts(packet, enc->time_base, out.st->time_base);
        WritePacket(AOst, *packet);
        ff::av_packet_unref(packet);
    }
}

// The encoder reports quality, picture type and error sums per packet.
void TFFmpeg::NoteQuality(TAVOutputShared& AOut, const AVPacket& APacket)
{
    // The side data holds the quality as 4 little-endian bytes, the picture type in byte 4 and the
    // error count in byte 5. One 8-byte error sum follows per count, starting at offset 8.
    size_t size = 0;
    const uint8_t* stats = ff::av_packet_get_side_data(&APacket, AV_PKT_DATA_QUALITY_STATS, &size);
    if (!stats || size < 6)
        return;
    AOut.last_quality = static_cast<int>(ReadLE32(stats));
    AOut.last_pict_type = static_cast<AVPictureType>(stats[4]);
    // The count is capped by the stored count, the array size and the whole sums that fit. With
    // size 24, a stored count of 3 and 4 slots, (24-8)/8 = 2 sums are read.
    const size_t errors = std::min<size_t>({stats[5], AOut.last_error.size(), size >= 8 ? (size - 8) / 8 : 0});
    for (size_t i = 0; i < errors; ++i) {
        AOut.last_error[i] = ReadLE64(stats + 8 + 8 * i);
        AOut.total_error[i] += AOut.last_error[i];
    }
}

void TFFmpeg::WritePacket(TAVOutputStream& AOst, AVPacket& APacket)
{
    APacket.stream_index = AOst.shared->st->index;
    // Index 0 starts the stream's bitstream filter chain; with no filters the packet goes straight
    // to the muxer.
    WriteFiltered(Foutput_files[AOst.file_index].get(), *AOst.shared, 0, APacket);
}

// Recursive: AFilter is the position in the chain. Each filter's output feeds AFilter + 1, and a
// packet past the last filter is written to the file.
void TFFmpeg::WriteFiltered(AVFormatContext* AFile, TAVOutputShared& AOut, size_t AFilter, AVPacket& APacket)
{
    if (AFilter == AOut.bitstream_filters.size()) {
        // last_time is the packet's end in µs, kept as a maximum so that reordered stamps never
        // move it back. For example, pts 900 plus duration 40 at 1/1000 gives 940000.
        const int64_t stamp = APacket.pts != AV_NOPTS_VALUE ? APacket.pts : APacket.dts;
        if (stamp != AV_NOPTS_VALUE)
            AOut.last_time =
                std::max(AOut.last_time, ff::av_rescale_q(stamp + std::max<int64_t>(APacket.duration, 0),
                                                          AOut.st->time_base, Microseconds));
        const int ret = ff::av_interleaved_write_frame(AFile, &APacket);
        if (ret < 0)
            throw FFmpegException(FormatError("av_interleaved_write_frame()", ret));
        return;
    }
    AVBSFContext* bsf = AOut.bitstream_filters[AFilter].Context.get();
    int ret = ff::av_bsf_send_packet(bsf, &APacket);
    if (ret < 0) {
        const std::string message =
            FormatError(Format("%s failed for stream %d, codec %s", bsf->filter->name, APacket.stream_index,
                               AOut.stream_copy ? "copy" : AOut.codec->codec->name),
                        ret);
        // Unless exit_on_error is set, a refusing filter is logged and skipped, and the unfiltered
        // packet goes on to the next filter.
        if (Fexit_on_error)
            throw FFmpegException(message);
        FFLogger().Log(this, TLogLevel::llError, message);
        WriteFiltered(AFile, AOut, AFilter + 1, APacket);
        return;
    }
    // Owning the packet frees it on every exit, including a throw from the recursion below.
    const TPacketPtr filtered(ff::av_packet_alloc());
    if (!filtered)
        throw FFmpegException("Out of memory");
    // The loop stops on the library's first negative return, meaning the filter needs more input
    // or has ended; that return is not treated as an error.
    while ((ret = ff::av_bsf_receive_packet(bsf, filtered.get())) >= 0) {
        filtered->stream_index = APacket.stream_index;
        WriteFiltered(AFile, AOut, AFilter + 1, *filtered);
        ff::av_packet_unref(filtered.get());
    }
}
