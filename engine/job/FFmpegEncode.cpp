// Encoders and writing: frames into an encoder, its packets through the
// stream's bitstream filters into the output file.
#include <algorithm>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "RunState.h"
#include "RunFailures.h"

namespace {

constexpr AVRational Microseconds{1, AV_TIME_BASE};

uint32_t ReadLE32(const uint8_t* AData)
{
    return uint32_t(AData[0]) | uint32_t(AData[1]) << 8 | uint32_t(AData[2]) << 16 | uint32_t(AData[3]) << 24;
}

uint64_t ReadLE64(const uint8_t* AData)
{
    return uint64_t(ReadLE32(AData)) | uint64_t(ReadLE32(AData + 4)) << 32;
}

const char* EncodingFailure(AVMediaType AKind)
{
    switch (AKind) {
    case AVMEDIA_TYPE_VIDEO: return "Video encoding failed";
    case AVMEDIA_TYPE_AUDIO: return "Audio encoding failed";
    default: return "Subtitle encoding failed";
    }
}

} // namespace

namespace {

// Frames waiting for each encoder thread, and packets for the writer: a few
// pictures are enough to keep every stage busy.
constexpr size_t VideoDepth = 4;
constexpr size_t AudioDepth = 32;
constexpr size_t WriteDepth = 64;

} // namespace

bool TFFmpeg::Pipelined() const
{
    return FOptions.Fthread_count != 1 && FOptions.Fvstats_filename.empty() && FOptions.Flimit_filesize == 0;
}

void TFFmpeg::StartStages()
{
    for (TAVOutputStream* ost : FStreamTable) {
        TAVOutputShared& out = *ost->shared;
        const bool known = std::any_of(FRun->outputs.begin(), FRun->outputs.end(),
                                       [&out](const TRunOutput& AOutput) { return AOutput.out == &out; });
        if (known)
            continue;
        out.run_slot = FRun->outputs.size();
        FRun->outputs.push_back({&out, Foutput_files[ost->file_index].get()});
    }
    NoteOutputSize();
    if (!Pipelined())
        return;
    std::vector<TRunPipeline::TEncoder> encoders;
    bool video = false;
    for (const TRunOutput& output : FRun->outputs) {
        const AVMediaType kind = output.out->codec->codec_type;
        if (!output.out->encoding_needed || (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO))
            continue;
        video = video || kind == AVMEDIA_TYPE_VIDEO;
        encoders.push_back({output.out->run_slot, kind == AVMEDIA_TYPE_VIDEO ? VideoDepth : AudioDepth});
    }
    // A sound encoder alone has nothing to run beside: decoding costs little
    // next to it, and handing every frame and packet over would cost more.
    if (!video && encoders.size() < 2)
        return;
    auto stages = std::make_unique<TRunPipeline>(
        FRun->outputs.size(), encoders, WriteDepth,
        [this](size_t ASlot, AVFrame* AFrame, AVPacket& AScratch) {
            SendToEncoder(*FRun->outputs[ASlot].out, AFrame, AScratch);
        },
        [this](size_t ASlot, AVPacket& APacket) { WriteToFile(ASlot, APacket); },
        // The writer's blocking writes are the stop's to cut, as the run's are.
        [this](bool AStarting) {
            if (AStarting)
                FFInterruptCB().Add(CurrentThreadId(), this, BrokenCallback);
            else
                FFInterruptCB().Remove(CurrentThreadId(), this, BrokenCallback);
        });
    std::lock_guard lock(FStagesLock);
    FRun->pipeline = std::move(stages);
}

void TFFmpeg::EndRun()
{
    // The stages' threads look at the run's pipeline: they end before it goes.
    if (FRun && FRun->pipeline)
        FRun->pipeline->Stop();
    {
        std::lock_guard lock(FStagesLock);
        if (FRun)
            FRun->pipeline.reset();
    }
    ReleaseStreams();
}

void TFFmpeg::EncodeFrame(TAVOutputStream& AOst, AVFrame* AFrame)
{
    TAVOutputShared& out = *AOst.shared;
    if (FRun->pipeline && FRun->pipeline->HasEncoder(out.run_slot)) {
        FRun->pipeline->Encode(out.run_slot, AFrame);
        return;
    }
    SendToEncoder(out, AFrame, *FRun->encoded);
}

void TFFmpeg::SendToEncoder(TAVOutputShared& AOut, AVFrame* AFrame, AVPacket& AScratch)
{
    AVCodecContext* enc = AOut.codec.get();
    const char* failure = EncodingFailure(enc->codec_type);
    const int sent = ff::avcodec_send_frame(enc, AFrame);
    if (sent < 0 && sent != AVERROR_EOF)
        throw FFmpegException(failure, {sent, TFileRole::frNone});
    AVPacket* packet = &AScratch;
    for (;;) {
        const int ret = ff::avcodec_receive_packet(enc, packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        if (ret < 0)
            throw FFmpegException(failure, {ret, TFileRole::frNone});
        NoteQuality(AOut, *packet);
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
            FRun->totals->video_size += packet->size;
        else
            FRun->totals->audio_size += packet->size;
        // Statistics for the second pass come with every packet of the first.
        if (AOut.logfile.is_open() && enc->stats_out)
            AOut.logfile << enc->stats_out;
        // A picture lasts one tick of the encoder's time base; the writer
        // and the progress report count it to its end.
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && packet->duration <= 0)
            packet->duration = 1;
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && !FOptions.Fvstats_filename.empty())
            WriteVideoStats(AOut, *packet);
        ff::av_packet_rescale_ts(packet, enc->time_base, AOut.st->time_base);
        WritePacket(AOut, *packet);
        ff::av_packet_unref(packet);
    }
}

// The encoder reports quality, picture type and error sums per packet.
void TFFmpeg::NoteQuality(TAVOutputShared& AOut, const AVPacket& APacket)
{
    size_t size = 0;
    const uint8_t* stats = ff::av_packet_get_side_data(&APacket, AV_PKT_DATA_QUALITY_STATS, &size);
    if (!stats || size < 6)
        return;
    AOut.last_quality = static_cast<int>(ReadLE32(stats));
    AOut.last_pict_type = static_cast<AVPictureType>(stats[4]);
    const size_t errors = std::min<size_t>({stats[5], AOut.last_error.size(), size >= 8 ? (size - 8) / 8 : 0});
    for (size_t i = 0; i < errors; ++i) {
        AOut.last_error[i] = ReadLE64(stats + 8 + 8 * i);
        AOut.total_error[i] += AOut.last_error[i];
    }
}

void TFFmpeg::WritePacket(TAVOutputShared& AOut, AVPacket& APacket)
{
    APacket.stream_index = AOut.st->index;
    if (FRun->pipeline)
        FRun->pipeline->Write(AOut.run_slot, APacket);
    else
        WriteToFile(AOut.run_slot, APacket);
}

void TFFmpeg::WriteToFile(size_t ASlot, AVPacket& APacket)
{
    const TWriteScope writing(*this);
    const TRunOutput& output = FRun->outputs[ASlot];
    WriteFiltered(output.file, *output.out, 0, APacket);
    // What the first output has taken so far, for the progress report and
    // the size limit, read where the file is written.
    if (output.file == Foutput_files[0].get() && output.file->pb)
        FRun->totals->output_size = std::max<int64_t>(ff::avio_seek(output.file->pb, 0, SEEK_CUR), 0);
}

// The first output's size on disk where the file can tell it, else where
// writing has got to; before and after the stages run.
void TFFmpeg::NoteOutputSize()
{
    int64_t size = 0;
    if (AVIOContext* pb = Foutput_files[0]->pb) {
        size = ff::avio_size(pb);
        if (size < 0)
            size = ff::avio_seek(pb, 0, SEEK_CUR);
    }
    FRun->totals->output_size = std::max<int64_t>(size, 0);
}

void TFFmpeg::WriteFiltered(AVFormatContext* AFile, TAVOutputShared& AOut, size_t AFilter, AVPacket& APacket)
{
    if (AFilter == AOut.bitstream_filters.size()) {
        const int64_t stamp = APacket.pts != AV_NOPTS_VALUE ? APacket.pts : APacket.dts;
        if (stamp != AV_NOPTS_VALUE)
            AOut.last_time =
                std::max(AOut.last_time.load(), ff::av_rescale_q(stamp + std::max<int64_t>(APacket.duration, 0),
                                                          AOut.st->time_base, Microseconds));
        const int ret = ff::av_interleaved_write_frame(AFile, &APacket);
        if (ret < 0)
            throw FFmpegException(FormatError("av_interleaved_write_frame()", ret), {ret, TFileRole::frOutput});
        return;
    }
    AVBSFContext* bsf = AOut.bitstream_filters[AFilter].Context.get();
    int ret = ff::av_bsf_send_packet(bsf, &APacket);
    if (ret < 0) {
        // The filter did not take the packet: it goes on unfiltered.
        ReportFilterFailure(AOut, *bsf, APacket.stream_index, ret);
        WriteFiltered(AFile, AOut, AFilter + 1, APacket);
        return;
    }
    const TPacketPtr filtered(ff::av_packet_alloc());
    if (!filtered)
        throw OutOfMemory();
    while ((ret = ff::av_bsf_receive_packet(bsf, filtered.get())) >= 0) {
        filtered->stream_index = APacket.stream_index;
        WriteFiltered(AFile, AOut, AFilter + 1, *filtered);
        ff::av_packet_unref(filtered.get());
    }
    // The filter had taken the packet and gives nothing for it: it is lost.
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        ReportFilterFailure(AOut, *bsf, APacket.stream_index, ret);
}

void TFFmpeg::ReportFilterFailure(const TAVOutputShared& AOut, const AVBSFContext& AFilter, int AStream, int AError)
{
    const std::string message =
        FormatError(Format("%s failed for stream %d, codec %s", AFilter.filter->name, AStream,
                           AOut.stream_copy ? "copy" : AOut.codec->codec->name),
                    AError);
    if (FOptions.Fexit_on_error)
        throw FFmpegException(message, {AError, TFileRole::frNone});
    FFLogger().Log(this, TLogLevel::llError, message);
}
