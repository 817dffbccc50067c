// Progress reports of a run: the progress line, the OnProgress event and the
// final statistics.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <string>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "RunState.h"

namespace {

// How often each quantiser was seen, over every run of the process.
std::array<std::atomic<int>, 52>& QpHistogram()
{
    static std::array<std::atomic<int>, 52> histogram{};
    return histogram;
}

double Psnr(double AError)
{
    return -10.0 * std::log10(AError);
}

// The quantiser's histogram after counting AQuality: one hex digit per
// quantiser, the logarithm of its count.
std::string QpHistogramText(float AQuality)
{
    const long qp = std::lround(AQuality);
    if (qp >= 0 && qp < 52)
        ++QpHistogram()[qp];
    std::string text;
    for (int j = 0; j < 32; ++j)
        text += Format("%X", static_cast<int>(std::lround(std::log2(QpHistogram()[j] + 1.0))));
    return text;
}

// The picture quality of the stream's last packet, or over the whole run
// (AFrames pictures) at the end.
std::string PsnrText(const TAVOutputShared& AOut, int AFrames, bool ALast)
{
    const AVCodecContext& enc = *AOut.codec;
    double errorSum = 0;
    double scaleSum = 0;
    std::string text = "PSNR=";
    for (int j = 0; j < 3; ++j) {
        const double error = double(ALast ? AOut.total_error[j] : AOut.last_error[j]);
        double scale = double(enc.width) * enc.height * 255.0 * 255.0;
        if (ALast)
            scale *= AFrames;
        if (j > 0)
            scale /= 4;
        errorSum += error;
        scaleSum += scale;
        text += Format("%c:%2.2f ", "YUV"[j], Psnr(error / scale));
    }
    return text + Format("*:%2.2f ", Psnr(errorSum / scaleSum));
}

// "size=… time=… bitrate=…" for ASize bytes over ATime µs.
std::string SizeAndTimeText(int64_t ASize, int64_t ATime, float ABitrate)
{
    const int64_t hundredths = ATime / 10000;
    return Format("size=%8.0fkB time=%02d:%02d:%02d.%02d bitrate=%6.1fkbits/s", double(ASize) / 1024,
                  static_cast<int>(hundredths / 360000), static_cast<int>(hundredths / 6000 % 60),
                  static_cast<int>(hundredths / 100 % 60), static_cast<int>(hundredths % 100), double(ABitrate));
}

// µs: where the stream starts within its file (the run's time line starts
// with the file).
int64_t StartInFile(const TAVInputStream& AIst, const AVFormatContext& AFile)
{
    if (AIst.st->start_time == AV_NOPTS_VALUE)
        return 0;
    const int64_t start = ff::av_rescale_q(AIst.st->start_time, AIst.st->time_base, AVRational{1, AV_TIME_BASE});
    return AFile.start_time != AV_NOPTS_VALUE ? std::max<int64_t>(start - AFile.start_time, 0) : 0;
}

} // namespace

// Taken at every report and at the end, before the input streams go with
// the job: what the run read is the expectation of what its output holds
// (a header may promise more or less than the file has).
void TFFmpeg::NoteInputRead()
{
    int64_t start = INT64_MAX;
    int64_t end = INT64_MIN;
    for (const TAVOutputStream* ost : FStreamTable) {
        if (ost->shared->cover_art)
            continue;
        const TAVInputStream& ist = *Finput_streams[ost->source_index];
        if (ist.next_pts == AV_NOPTS_VALUE)
            continue;
        start = std::min(start, StartInFile(ist, *Finput_files[ist.file_index].ctx));
        end = std::max(end, ist.next_pts);
    }
    if (end >= start)
        FInputRead = std::max(FInputRead.load(), end - start);
}

bool TFFmpeg::DescribeStreams(bool ALast, TStreamsProgress& AProgress)
{
    bool videoSeen = false;
    int64_t time = INT64_MAX;
    const auto [first, last] = ActiveStreams();
    for (size_t n = first; n < last; ++n) {
        const TAVOutputStream& ost = *FStreamTable[n];
        const TAVOutputShared& out = *ost.shared;
        // The cover is written once, at the start.
        if (out.cover_art)
            continue;
        const AVCodecContext* enc = out.codec.get();
        const float q = out.stream_copy || !out.encoding_needed ? -1.0f : float(out.last_quality) / FF_QP2LAMBDA;
        AProgress.Quality = q;
        const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
        if (videoSeen && video)
            AProgress.Line += Format("q=%2.1f ", q);
        if (!videoSeen && video && ost.show_fps == 1) {
            // No report before the first picture of the first video stream.
            if (ost.frame_number < 1)
                return false;
            const double t = double(LibraryClock() - FRun->timer_start) / 1000000.0;
            AProgress.FrameNumber = ost.frame_number;
            AProgress.Fps = t > 1 ? static_cast<int>(ost.frame_number / t + 0.5) : 0;
            AProgress.Line += Format("frame=%5d fps=%3d q=%3.1f ", ost.frame_number, AProgress.Fps, q);
            if (ALast)
                AProgress.Line += "L";
            if (FOptions.Fqp_hist)
                AProgress.Line += QpHistogramText(q);
            if (enc->flags & AV_CODEC_FLAG_PSNR)
                AProgress.Line += PsnrText(out, ost.frame_number, ALast);
            videoSeen = true;
        }
        time = std::min(time, out.last_time.load());
    }
    AProgress.Time = time == INT64_MAX ? 0 : time;
    return true;
}

void TFFmpeg::ReportProgress(bool ALast)
{
    NoteInputRead();
    const int64_t totalSize = FRun->totals->output_size;
    TStreamsProgress progress;
    if (!DescribeStreams(ALast, progress))
        return;
    std::string& line = progress.Line;
    const int64_t time = progress.Time;
    float bitrate = 0;
    if (OnProgress || FOptions.Fverbose > 0 || ALast) {
        bitrate = time > 0 ? float(double(totalSize) * 8 / (double(time) / 1000.0)) : 0.0f;
        line += SizeAndTimeText(totalSize, time, bitrate);
        if (FRun->nb_frames_dup || FRun->nb_frames_drop)
            line += Format(" dup=%d drop=%d", FRun->nb_frames_dup, FRun->nb_frames_drop);
        if (FRun->show_dup_or_drop && FOptions.Fverbose >= 0 && OnProgress) {
            FRun->show_dup_or_drop = false;
            FFLogger().Log(this, TLogLevel::llVerbose, line);
        }
    }
    if (OnProgress)
        OnProgress(this, ALast ? -1 : FRun->current_file, progress.FrameNumber, progress.Fps, progress.Quality,
                   bitrate, totalSize, time, FOptions.FTotalOutputDuration);
    else if (FOptions.Fverbose >= 0)
        FFLogger().Log(this, TLogLevel::llVerbose, line);

    if (ALast && FOptions.Fverbose >= 0)
        LogOutputSummary(totalSize);
}

void TFFmpeg::LogOutputSummary(int64_t ATotalSize)
{
    const double videoSize = double(FRun->totals->video_size);
    const double audioSize = double(FRun->totals->audio_size);
    const double payload = videoSize + audioSize + double(Fextra_size);
    FFLogger().LogFmt(this, TLogLevel::llVerbose,
                      "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                      videoSize / 1024, audioSize / 1024, double(Fextra_size) / 1024,
                      payload > 0 ? 100.0 * (double(ATotalSize) - payload) / payload : 0.0);
}
