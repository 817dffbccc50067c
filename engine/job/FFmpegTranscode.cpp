// The main loop of a run: which input to read next, packet times and
// limits, decoding and stream copy, joined inputs, and the end of the run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "RunState.h"
#include "RunFailures.h"
#include "UnicodeProtocol.h"

namespace {

constexpr AVRational Microseconds{1, AV_TIME_BASE};

AVMediaType KindOf(const TAVInputStream& AIst)
{
    return AIst.st->codecpar->codec_type;
}

} // namespace

TFFmpeg::TFFmpeg(int AMaxFiles) : TCustomFFmpeg(AMaxFiles) {}

TFFmpeg::~TFFmpeg()
{
    Stop(true);
}

// The header writing in PrepareTranscode happens inside a TWriteScope that is released before the
// read loop starts.
void TFFmpeg::Transcode()
{
    {
        // The headers are written here.
        const TWriteScope headers(*this);
        PrepareTranscode();
    }
    // FinishRun only runs when the loop ends normally; EndRun runs on both paths, and an exception
    // still reaches the caller after it.
    try {
        InitRun();
        while (!FBroken) {
            PauseGate();
            // FBroken is tested again after PauseGate because a stop can arrive during that call,
            // and no more packets are read after one.
            if (FBroken || !ReadNextPacket())
                break;
        }
        FinishRun();
    } catch (...) {
        EndRun();
        throw;
    }
    EndRun();
}

bool TFFmpeg::ReadNextPacket()
{
    const int file = ChooseInput();
    if (file < 0) {
        // With no input marked as stalled, -1 means nothing is left to read (every input ended,
        // past its time or at a frame limit) and the run ends; join mode ends at once. Otherwise
        // the stall marks are cleared and, after a 10 ms sleep, every input is tried again.
        if (FJoinMode || FRun->no_packet_count == 0)
            return false;
        std::fill(FRun->no_packet.begin(), FRun->no_packet.end(), 0);
        FRun->no_packet_count = 0;
        SleepInRun(std::chrono::milliseconds(10));
        return true;
    }
    // current_file is set before anything else, so the later calls of this read, such as
    // ActiveStreams and SwitchJoinedInput, see the input being read.
    FRun->current_file = file;
    // The size limit is checked before each read, so the run ends at the first read after the
    // written total reaches it.
    if (ReachedFileSize())
        return false;

    TAVInputFile& input = Finput_files[file];
    AVPacket* packet = FRun->packet.get();
    const int ret = ff::av_read_frame(input.ctx.get(), packet);
    // EAGAIN means the input has nothing yet: it is marked so ChooseInput passes it over until the
    // marks are cleared, and the loop goes on.
    if (ret == AVERROR(EAGAIN)) {
        FRun->no_packet[file] = 1;
        ++FRun->no_packet_count;
        return true;
    }
    // A source that fails to deliver (it stalled, or the disk failed) ends
    // the run with its reason, not as a shorter file.
    const AVIOContext* pb = input.ctx->pb;
    if (ret < 0 && pb && pb->error < 0 && pb->error != AVERROR_EOF && !FBroken)
        throw FFmpegException(FormatError(FromLibraryName(input.ctx->url), pb->error),
                              {pb->error, TFileRole::frInput});
    // Any other read failure, end of file included, ends this input only.
    if (ret < 0)
        return InputEnded(file);
    // A packet arrived, so every input takes part in the next choice again.
    std::fill(FRun->no_packet.begin(), FRun->no_packet.end(), 0);
    FRun->no_packet_count = 0;
    if (FOptions.Fdo_pkt_dump)
        ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet, FOptions.Fdo_hex_dump,
                             input.ctx->streams[packet->stream_index]);
    // DispatchPacket unrefs the packet on every path, so the shared packet is empty again for the
    // next read.
    DispatchPacket(input, *packet);
    return true;
}

bool TFFmpeg::InputEnded(int AFile)
{
    // eof_reached keeps ChooseInput from choosing this input again.
    Finput_files[AFile].eof_reached = 1;
    // With the shortest option the first input to end stops the whole run; in join mode an ended
    // input hands over to the next, and the run ends after the last.
    if (FOptions.Fopt_shortest && !FJoinMode)
        return false;
    return !FJoinMode || SwitchJoinedInput(AFile);
}

void TFFmpeg::DispatchPacket(const TAVInputFile& AInput, AVPacket& APacket)
{
    // Streams that appeared after the file was opened are not ours.
    const int index = AInput.ist_index + APacket.stream_index;
    // The index is only used after the bounds check, by the short-circuit; packets of discarded
    // streams are dropped the same way.
    if (APacket.stream_index >= AInput.nb_streams || Finput_streams[index]->discard) {
        ff::av_packet_unref(&APacket);
        return;
    }
    TAVInputStream& ist = *Finput_streams[index];
    // Timestamps are corrected first, since the recording-time test and ProcessPacket read the
    // corrected values.
    CorrectTimestamps(ist, APacket);
    if (PastRecordingTime(ist, APacket)) {
        ff::av_packet_unref(&APacket);
        return;
    }
    // A failed packet ends the run with exit_on_error; otherwise it is logged and the run goes on
    // with the next packet.
    if (const int ret = ProcessPacket(ist, index, &APacket); ret < 0) {
        ff::av_packet_unref(&APacket);
        const std::string message = Format("Error while decoding stream #%d.%d (%s)", ist.file_index,
                                           ist.st->index, MediaTypeName(KindOf(ist)));
        if (FOptions.Fexit_on_error)
            throw FFmpegException(message, {ret, TFileRole::frInput});
        if (FOptions.Fverbose >= 0)
            FFLogger().Log(this, TLogLevel::llVerbose, message);
        return;
    }
    ff::av_packet_unref(&APacket);
    // Progress is reported at most once per ReportInterval of LibraryClock, and only after a
    // packet that was processed without error.
    const int64_t now = LibraryClock();
    if (now - FRun->last_report > ReportInterval) {
        FRun->last_report = now;
        ReportProgress(false);
    }
}

void TFFmpeg::InitRun()
{
    {
        // FRun is replaced under FStagesLock because InterruptRun reads it under the same lock,
        // from another thread.
        std::lock_guard lock(FStagesLock);
        FRun = std::make_unique<TRunState>();
    }
    // These buffers are allocated once per run and reused for every read, copy and decoded frame.
    FRun->packet.reset(ff::av_packet_alloc());
    FRun->encoded.reset(ff::av_packet_alloc());
    FRun->decoded.reset(ff::av_frame_alloc());
    if (!FRun->packet || !FRun->encoded || !FRun->decoded)
        throw OutOfMemory();
    FRun->timer_start = LibraryClock();
    // last_report starts at timer_start, so the first report comes one ReportInterval into the
    // run.
    FRun->last_report = FRun->timer_start;
    // One stall mark per input file, all cleared.
    FRun->no_packet.assign(Finput_files.size(), 0);
    StartStages();
}

std::pair<size_t, size_t> TFFmpeg::ActiveStreams() const
{
    if (!FJoinMode)
        return {0, FStreamTable.size()};
    // In join mode the table holds FGroupSize streams per input, group after group, and only the
    // current input's group is active. With a group of 2 and current_file 1 the range is [2, 4),
    // clipped to the table's size.
    const size_t first = size_t(FRun->current_file) * FGroupSize;
    return {first, std::min(first + FGroupSize, FStreamTable.size())};
}

int TFFmpeg::ChooseInput()
{
    // In join mode the answer is always the current input unless a frame limit is reached; the
    // loop then only checks the limits.
    int current = FJoinMode ? FRun->current_file : -1;
    double ipts_min = 1e100;
    double opts_min = 1e100;
    const auto [first, last] = ActiveStreams();
    for (size_t n = first; n < last; ++n) {
        const TAVOutputStream& ost = *FStreamTable[n];
        const TAVInputStream& ist = *Finput_streams[ost.source_index];
        if (!FJoinMode) {
            // Streams past their recording time and streams of inputs marked as stalled take no
            // part in the choice.
            if (ist.is_past_recording_time || FRun->no_packet[ist.file_index])
                continue;
            // The stream furthest behind decides; on equal times the
            // earlier stream of the table.
            const double opts = double(ost.shared->last_time) / AV_TIME_BASE;
            // ipts is in microseconds and opts in seconds, but each is only compared with its own
            // minimum.
            const double ipts = double(ist.pts);
            if (!Finput_files[ist.file_index].eof_reached) {
                if (ipts < ipts_min) {
                    ipts_min = ipts;
                    // input_sync chooses by the earliest input time, otherwise by the output that
                    // has written the least; an ended input is never chosen, and with none left
                    // current stays -1.
                    if (FOptions.Finput_sync)
                        current = ist.file_index;
                }
                if (opts < opts_min) {
                    opts_min = opts;
                    if (!FOptions.Finput_sync)
                        current = ist.file_index;
                }
            }
        }
        // Any active output stream at the frame limit for its media type ends the choice with -1,
        // even while other streams could go on; Fmax_frames is indexed by the encoder's
        // codec_type.
        const int kind = ost.shared->codec->codec_type;
        if (kind >= 0 && kind < int(FOptions.Fmax_frames.size()) && ost.frame_number >= FOptions.Fmax_frames[kind])
            return -1;
    }
    return current;
}

bool TFFmpeg::ReachedFileSize() const
{
    // A limit of 0 means none; the output can pass the limit by what was written before the check.
    return FOptions.Flimit_filesize != 0 && FRun->totals->output_size >= FOptions.Flimit_filesize;
}

void TFFmpeg::CorrectTimestamps(TAVInputStream& AIst, AVPacket& APacket)
{
    const int file = AIst.file_index;
    const AVRational base = AIst.st->time_base;
    // The file's offset is kept in microseconds and rescaled to this stream's time base before it
    // is added.
    const int64_t offset = ff::av_rescale_q(Finput_files_ts_offset[file], Microseconds, base);
    if (APacket.dts != AV_NOPTS_VALUE)
        APacket.dts += offset;
    if (APacket.pts != AV_NOPTS_VALUE)
        APacket.pts += offset;

    // A scale set for this file and stream multiplies both times after the offset, rounded to the
    // nearest tick; 0 means no scale is set.
    if (file < int(FOptions.Finput_files_ts_scale.size()) && APacket.stream_index < int(FOptions.Finput_files_ts_scale[file].size())) {
        const double scale = FOptions.Finput_files_ts_scale[file][APacket.stream_index];
        if (scale != 0.0) {
            if (APacket.pts != AV_NOPTS_VALUE)
                APacket.pts = std::llround(double(APacket.pts) * scale);
            if (APacket.dts != AV_NOPTS_VALUE)
                APacket.dts = std::llround(double(APacket.dts) * scale);
        }
    }

    const AVFormatContext* ctx = Finput_files[file].ctx.get();
    // The discontinuity check needs a packet dts, an expected time and a format that declares
    // discontinuous timestamps.
    if (APacket.dts == AV_NOPTS_VALUE || AIst.next_pts == AV_NOPTS_VALUE || !(ctx->iformat->flags & AVFMT_TS_DISCONT))
        return;
    const int64_t pktDts = ff::av_rescale_q(APacket.dts, base, Microseconds);
    const int64_t delta = pktDts - AIst.next_pts;
    // A jump larger than dts_delta_threshold seconds, or a dts more than one microsecond behind
    // the current pts, is removed unless copy_ts keeps times as they are. Example: next_pts
    // 10,000,000 µs, packet dts 40,000,000 µs and a threshold of 10 give delta 30,000,000 >
    // 10,000,000, so the offset drops by 30 s and the packet moves back to 10 s.
    if ((std::llabs(delta) > int64_t(1000000.0 * FOptions.Fdts_delta_threshold) || pktDts + 1 < AIst.pts) && !FOptions.Fcopy_ts) {
        // Lowering the file offset carries the correction to every later packet of the file,
        // through the addition at the start of this method.
        Finput_files_ts_offset[file] -= delta;
        if (FOptions.Fverbose > 2)
            FFLogger().LogFmt(this, TLogLevel::llVerbose, "timestamp discontinuity %lld, new offset= %lld",
                              static_cast<long long>(delta), static_cast<long long>(Finput_files_ts_offset[file]));
        // This packet already had the old offset added, so it is shifted here directly.
        const int64_t shift = ff::av_rescale_q(delta, Microseconds, base);
        APacket.dts -= shift;
        if (APacket.pts != AV_NOPTS_VALUE)
            APacket.pts -= shift;
    }
}

bool TFFmpeg::PastRecordingTime(TAVInputStream& AIst, const AVPacket& APacket)
{
    // INT64_MAX means no recording time was set.
    if (FOptions.Frecording_time == INT64_MAX)
        return false;
    // Example: a start of 5 s and a recording time of 10 s give a limit of 15,000,000 µs; a packet
    // whose pts is at 15 s is past it.
    const int64_t limit = FOptions.Frecording_time + FOptions.Fstart_time;
    const AVRational base = AIst.st->time_base;
    bool past;
    // The packet's pts is preferred, then the stream's current time, already in microseconds, then
    // the packet's dts.
    if (APacket.pts != AV_NOPTS_VALUE)
        past = ff::av_compare_ts(APacket.pts, base, limit, Microseconds) >= 0;
    else if (AIst.pts != AV_NOPTS_VALUE)
        past = AIst.pts >= limit;
    else if (APacket.dts != AV_NOPTS_VALUE)
        past = ff::av_compare_ts(APacket.dts, base, limit, Microseconds) >= 0;
    else {
        FFLogger().Log(this, TLogLevel::llDebug,
                       "no timestamp information to check whether recording time exhausted or not.");
        return false;
    }
    // The flag stays set, so ChooseInput leaves this stream out from then on.
    if (past)
        AIst.is_past_recording_time = 1;
    return past;
}

// ---------------------------------------------------------------------------
// Packets
// ---------------------------------------------------------------------------

int TFFmpeg::ProcessPacket(TAVInputStream& AIst, int AIndex, AVPacket* APacket)
{
    // A null APacket asks for a flush; the first time, next_pts starts from the stream's pts.
    if (AIst.next_pts == AV_NOPTS_VALUE)
        AIst.next_pts = AIst.pts;
    // A packet dts resets both times, in microseconds, so times predicted from durations cannot
    // drift.
    if (APacket && APacket->dts != AV_NOPTS_VALUE)
        AIst.next_pts = AIst.pts = ff::av_rescale_q(APacket->dts, AIst.st->time_base, Microseconds);

    // Copies leave before the packet is decoded: the decoder may keep it.
    if (APacket) {
        // Only packets at or after start_time are copied.
        for (TAVOutputStream* ost : FStreamTable)
            if (ost->source_index == AIndex && ost->shared->stream_copy &&
                (FOptions.Fstart_time == 0 || AIst.pts >= FOptions.Fstart_time))
                CopyPacket(*ost, AIst, *APacket);
    }
    // Streams that are not decoded only move their clock on by the packet's length and, with rate
    // emulation, wait for wall time; a flush does nothing for them.
    if (!AIst.decoding_needed) {
        if (APacket) {
            AIst.pts = AIst.next_pts;
            AdvanceWithoutDecoding(AIst, *APacket);
            EmulateRate(AIst, AIst.pts);
        }
        return 0;
    }

    AVCodecContext* dec = AIst.codec.get();
    switch (dec->codec_type) {
    // Subtitles are decoded per packet and hold nothing back, so a flush returns 0.
    case AVMEDIA_TYPE_SUBTITLE: return APacket ? DecodeSubtitle(AIst, AIndex, *APacket) : 0;
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_VIDEO: break;
    default: return AVERROR(EINVAL);
    }
    // An empty packet asks the decoder for what it still holds.
    const int sent = ff::avcodec_send_packet(dec, APacket);
    // AVERROR_EOF from sending means the decoder is already drained; receiving still goes on and
    // reports the end.
    if (sent < 0 && sent != AVERROR_EOF)
        return sent;
    AVFrame* frame = FRun->decoded.get();
    const bool deinterlace = FOptions.Fdo_deinterlace && dec->codec_type == AVMEDIA_TYPE_VIDEO;
    // Every frame the decoder has ready is taken out: EAGAIN means it needs the next packet, EOF
    // that a flush is complete.
    for (;;) {
        const int ret = ff::avcodec_receive_frame(dec, frame);
        // At the end of a flush the deinterlacer is flushed too, so pictures it holds still reach
        // the outputs.
        if (ret == AVERROR_EOF && deinterlace)
            DeinterlaceFrame(AIst, AIndex, nullptr);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0)
            return ret;
        // Each frame goes on with the interval [pts, next_pts) set from its own timestamp; the
        // frame buffer is unreferenced after each use and reused.
        TimeDecodedFrame(AIst, *frame);
        if (deinterlace)
            DeinterlaceFrame(AIst, AIndex, frame);
        else
            ProcessFrame(AIst, AIndex, *frame, {AIst.pts, AIst.next_pts});
        ff::av_frame_unref(frame);
    }
}

void TFFmpeg::TimeDecodedFrame(TAVInputStream& AIst, const AVFrame& AFrame)
{
    const AVRational base = AIst.st->time_base;
    const int64_t stamp = AFrame.best_effort_timestamp;
    // Without a timestamp the frame takes the time predicted from the one before.
    AIst.pts = stamp != AV_NOPTS_VALUE ? ff::av_rescale_q(stamp, base, Microseconds) : AIst.next_pts;
    int64_t duration = 0;
    if (AIst.codec->codec_type == AVMEDIA_TYPE_AUDIO) {
        // Example: 1024 samples at 48000 Hz last 1024 × 1,000,000 / 48000 = 21,333 µs.
        if (AFrame.sample_rate > 0)
            duration = int64_t(AFrame.nb_samples) * AV_TIME_BASE / AFrame.sample_rate;
    } else {
        AIst.quality = float(AFrame.quality);
        const AVRational rate = AIst.codec->framerate.num > 0 ? AIst.codec->framerate : AIst.st->avg_frame_rate;
        // Without a packet duration the length is (2 + repeat_pict) half-frames of the decoder's
        // frame rate, else the stream's average: at 25/1 and repeat_pict 0 that is 2/50 s = 40,000
        // µs; repeat_pict 1 gives 60,000 µs.
        if (AFrame.pkt_duration > 0)
            duration = ff::av_rescale_q(AFrame.pkt_duration, base, Microseconds);
        else if (rate.num > 0 && rate.den > 0)
            duration = ff::av_rescale_q(int64_t(2 + AFrame.repeat_pict), AVRational{rate.den, 2 * rate.num},
                                        Microseconds);
    }
    // A frame of unknown length leaves next_pts equal to pts.
    AIst.next_pts = AIst.pts + duration;
}

void TFFmpeg::AdvanceWithoutDecoding(TAVInputStream& AIst, const AVPacket& APacket)
{
    const AVCodecParameters* par = AIst.st->codecpar;
    // The packet's own duration is preferred.
    if (APacket.duration > 0) {
        AIst.next_pts += ff::av_rescale_q(APacket.duration, AIst.st->time_base, Microseconds);
        return;
    }
    // Otherwise audio moves on by one codec frame, e.g. 1152 samples at 44100 Hz is 26,122 µs, and
    // video by one average frame; anything else keeps its time.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->frame_size > 0) {
        AIst.next_pts += int64_t(AV_TIME_BASE) * par->frame_size / par->sample_rate;
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVRational rate = AIst.st->avg_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            AIst.next_pts += ff::av_rescale_q(1, av_inv_q(rate), Microseconds);
    }
}

void TFFmpeg::EmulateRate(const TAVInputStream& AIst, int64_t APts)
{
    if (!FOptions.Frate_emu)
        return;
    // ahead is how far the stream time runs in front of the wall time passed since the stream's
    // start, both taken in microseconds; more than 1 ms ahead sleeps the difference, so reading
    // follows real time.
    const int64_t ahead = APts - (LibraryClock() - AIst.start);
    if (ahead > 1000)
        SleepInRun(std::chrono::microseconds(ahead));
}

void TFFmpeg::ProcessFrame(TAVInputStream& AIst, int AIndex, AVFrame& AFrame, const TPictureTime& ATime)
{
    const AVMediaType kind = AIst.codec->codec_type;
    // Input hooks and rate emulation see every decoded picture, including those before start_time.
    if (kind == AVMEDIA_TYPE_VIDEO)
        PreprocessVideoFrame(AIst, AFrame, ATime.Start);
    else
        PrepareAudioFrame(AFrame, ATime.Start);
    EmulateRate(AIst, ATime.Start);
    // Frames before start_time stop here, after the hooks, and never reach an encoder.
    if (FOptions.Fstart_time != 0 && ATime.Start < FOptions.Fstart_time)
        return;
    for (TAVOutputStream* ost : FStreamTable) {
        // Only outputs that encode from this input stream get the frame; copies were handled on
        // the packet.
        if (ost->source_index != AIndex || !ost->shared->encoding_needed)
            continue;
        if (kind == AVMEDIA_TYPE_VIDEO)
            FilterVideoFrame(*ost, AIst, &AFrame, ATime);
        else
            DoAudioOut(*ost, AIst, AFrame);
    }
}

int TFFmpeg::DecodeSubtitle(TAVInputStream& AIst, int AIndex, AVPacket& APacket)
{
    TDecodedSubtitle decoded;
    if (const int ret = ff::avcodec_decode_subtitle2(AIst.codec.get(), &decoded.Subtitle, &decoded.Got, &APacket);
        ret < 0)
        return ret;
    // Subtitle time moves on like a copied stream's, from the packet's length.
    AIst.pts = AIst.next_pts;
    AdvanceWithoutDecoding(AIst, APacket);
    // A packet that gave no subtitle, or one before start_time, is not encoded.
    if (!decoded.Got || (FOptions.Fstart_time != 0 && AIst.pts < FOptions.Fstart_time))
        return 0;
    for (TAVOutputStream* ost : FStreamTable)
        if (ost->source_index == AIndex && ost->shared->encoding_needed)
            EncodeSubtitle(*ost, AIst, decoded.Subtitle, APacket.pts);
    return 0;
}

void TFFmpeg::CopyPacket(TAVOutputStream& AOst, TAVInputStream& AIst, const AVPacket& APacket)
{
    // A copy starts at a key frame, unless asked otherwise.
    if (AOst.frame_number == 0 && !(APacket.flags & AV_PKT_FLAG_KEY) && !FOptions.Fcopy_initial_nonkeyframes)
        return;
    TAVOutputShared& out = *AOst.shared;
    const AVRational in = AIst.st->time_base;
    const AVRational outBase = out.st->time_base;
    // start_time in the output base is subtracted from both times, so a run that starts later
    // still writes from 0.
    const int64_t start = ff::av_rescale_q(FOptions.Fstart_time, Microseconds, outBase);
    AVPacket* copy = FRun->encoded.get();
    // The packet is referenced into the shared encoded packet, so its times change without
    // touching the input packet, which may still go to the decoder.
    if (ff::av_packet_ref(copy, &APacket) < 0)
        throw OutOfMemory();
    // Copied sizes count in the totals like encoded ones.
    if (out.codec->codec_type == AVMEDIA_TYPE_AUDIO) {
        FRun->totals->audio_size += APacket.size;
    } else if (out.codec->codec_type == AVMEDIA_TYPE_VIDEO) {
        FRun->totals->video_size += APacket.size;
    }
    copy->pts = APacket.pts != AV_NOPTS_VALUE ? ff::av_rescale_q(APacket.pts, in, outBase) - start : AV_NOPTS_VALUE;
    // A packet without dts takes the stream's current time, which is in microseconds.
    copy->dts = (APacket.dts != AV_NOPTS_VALUE ? ff::av_rescale_q(APacket.dts, in, outBase)
                                                : ff::av_rescale_q(AIst.pts, Microseconds, outBase)) -
                start;
    copy->duration = ff::av_rescale_q(APacket.duration, in, outBase);
    WritePacket(out, *copy);
    ff::av_packet_unref(copy);
    // frame_number counts copied packets, for the key frame rule and the frame limits.
    ++AOst.frame_number;
}

// ---------------------------------------------------------------------------
// Joined inputs and the end
// ---------------------------------------------------------------------------

// The encoders keep running across the joined inputs: draining and reopening
// them would restart their priming at every join. The next input's times
// move on by the longest stream of the group instead, so the output
// continues without a gap.
bool TFFmpeg::SwitchJoinedInput(int AFile)
{
    const TAVInputFile& file = Finput_files[AFile];
    // Every decoded stream of the ending input is flushed through the outputs, then its decoder is
    // reset and marked, so DrainRun does not flush it again.
    for (int i = 0; i < file.nb_streams; ++i) {
        TAVInputStream& ist = *Finput_streams[file.ist_index + i];
        if (!ist.decoding_needed)
            continue;
        ProcessPacket(ist, file.ist_index + i, nullptr);
        ff::avcodec_flush_buffers(ist.codec.get());
        ist.decoder_flushed = 1;
    }
    // The next input's times follow what this one has written.
    if (FRun->pipeline)
        FRun->pipeline->WaitHandled();
    // Example: if the group's video ends at 10.00 s and its audio at 10.02 s, largest is 10.02 s
    // and the next input's offset grows by 10,020,000 µs.
    const size_t group = FGroupSize;
    const size_t first = size_t(AFile) * group;
    // The last input hands over to nothing: both loops are skipped and false ends the run.
    const bool more = AFile + 1 < nb_input_files();
    int64_t largest = 0;
    for (size_t s = 0; s < group && more; ++s)
        largest = std::max(largest, StreamEnd(*FStreamTable[first + s]));
    for (size_t s = 0; s < group && more; ++s) {
        TAVOutputStream& ost = *FStreamTable[first + s];
        // The stream at the same place in the next group takes over; its frame_number carries the
        // count on, so the frame limits and the key frame rule span the joins.
        TAVOutputStream& next = *FStreamTable[first + group + s];
        // The last picture stays until the next input starts; the path's
        // ticks go on with the next group.
        if (ost.shared->encoding_needed && ost.shared->codec->codec_type == AVMEDIA_TYPE_VIDEO)
            ost.shared->video.EndHeld(largest, PictureSink(ost, *Finput_streams[ost.source_index]));
        next.frame_number = ost.frame_number;
        ost.show_fps = 0;
    }
    if (!more)
        return false;
    // CorrectTimestamps adds this offset to every packet of the next input, which is what moves
    // its times on.
    Finput_files_ts_offset[AFile + 1] += largest;
    // current_file moves on, so ActiveStreams and ChooseInput turn to the next group.
    FRun->current_file = AFile + 1;
    return true;
}

// What the writer has is behind by what the encoder holds; what the encoder
// was given is not.
int64_t TFFmpeg::StreamEnd(const TAVOutputStream& AOst) const
{
    const TAVOutputShared& out = *AOst.shared;
    // A stream that is not encoded ends where its last written packet does.
    if (!out.encoding_needed)
        return out.last_time.load();
    const AVCodecContext* enc = out.codec.get();
    switch (enc->codec_type) {
    // Encoded streams end at the later of that and the end of what their path gave the encoder,
    // measured in the encoder's time base or sample rate.
    case AVMEDIA_TYPE_VIDEO: return std::max(out.last_time.load(), out.video.End(enc->time_base));
    case AVMEDIA_TYPE_AUDIO: return std::max(out.last_time.load(), out.audio.End(enc->sample_rate));
    default: return out.last_time.load();
    }
}

void TFFmpeg::DrainOutput(TAVOutputStream& AOst)
{
    TAVOutputShared& out = *AOst.shared;
    switch (out.codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
        TAVInputStream& ist = *Finput_streams[AOst.source_index];
        // A null frame finishes the video path: pictures still in its chain and sync go on to the
        // encoder, timed by the source stream's current interval.
        FilterVideoFrame(AOst, ist, nullptr, {ist.pts, ist.next_pts});
        break;
    }
    // Audio still held back is handed to the encoder.
    case AVMEDIA_TYPE_AUDIO: out.audio.Finish(*out.codec, AudioSink(AOst)); break;
    default: break;
    }
    // Subtitle encoders hold nothing back.
    if (out.codec->codec_type != AVMEDIA_TYPE_SUBTITLE)
        EncodeFrame(AOst, nullptr);
    // drained keeps an encoder shared by several groups from being drained twice.
    out.drained = true;
}

// However the loop ended, stopped or not, what was written is finished: a
// stopped run's files end where the stop came and still play.
void TFFmpeg::FinishRun()
{
    // Everything is drained before the trailers, since they need every packet written first.
    DrainRun();
    // From here a stop must not cut the trailers short.
    if (!IsMainThread())
        FFInterruptCB().Remove(CurrentThreadId(), this, BrokenCallback);
    // WriteTrailers throws on failure, and then the size note and the final report are skipped.
    WriteTrailers();
    NoteOutputSize();
    ReportProgress(true);
    // A stopped run still finishes its files but does not count as finished.
    FFinished = !FBroken;
}

void TFFmpeg::DrainRun()
{
    // Decoders a join already flushed are skipped; a stop ends the draining.
    for (size_t i = 0; i < Finput_streams.size() && !FBroken; ++i) {
        TAVInputStream& ist = *Finput_streams[i];
        if (ist.decoding_needed && !ist.decoder_flushed)
            ProcessPacket(ist, static_cast<int>(i), nullptr);
    }
    // The last group of join mode drains the encoders every group shares.
    for (size_t n = FStreamTable.size(); n-- > 0 && !FBroken;) {
        TAVOutputStream& ost = *FStreamTable[n];
        if (ost.shared->encoding_needed && !ost.shared->drained)
            DrainOutput(ost);
    }
    if (!FRun->pipeline)
        return;
    // A stop may come while the stages finish: they then drop the rest.
    if (FBroken)
        FRun->pipeline->Stop();
    else
        FRun->pipeline->Finish();
}

void TFFmpeg::WriteTrailers()
{
    // In join mode all groups write one output, so only the first output file gets a trailer.
    const int files = FJoinMode ? std::min(1, nb_output_files()) : nb_output_files();
    std::string failure;
    int code = 0;
    for (int i = 0; i < files; ++i) {
        const int ret = ff::av_write_trailer(Foutput_files[i].get());
        // Every trailer is attempted; only the first failure is reported, after the loop.
        if (ret < 0 && failure.empty()) {
            failure = FormatError(Format("Could not write trailer of output file #%d", i), ret);
            code = ret;
        }
    }
    if (!failure.empty())
        throw FFmpegException(failure, {code, TFileRole::frOutput});
}

void TFFmpeg::InterruptRun()
{
    // The same lock as in InitRun keeps FRun from being replaced while it is read; before a run,
    // or without stages, nothing happens.
    std::lock_guard lock(FStagesLock);
    if (FRun && FRun->pipeline)
        FRun->pipeline->Abort();
}
