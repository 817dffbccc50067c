#include "AudioOutputPath.h"

#include <algorithm>
#include <cmath>

#include "FFLog.h"
#include "RunFailures.h"

void TAudioOutputPath::Setup(const TAudioSyncSettings& ASettings, const void* ASender, int AFile, int AIndex)
{
    FSettings = ASettings;
    FSender = ASender;
    FFile = AFile;
    FIndex = AIndex;
}

void TAudioOutputPath::Take(const AVFrame& AFrame, const AVCodecContext& AEncoder, int64_t ASyncTime,
                            int& AIsStart, const TFrameSink& ASink)
{
    const TAudioFormat input = AudioFormatOf(AFrame);
    const TAudioFormat output = AudioFormatOf(AEncoder);
    if (!(FConverter.Input() == input) || !(FConverter.Output() == output))
        FConverter.Configure(input, output, FSettings.Method > 1);
    const int correction = SyncCorrection(AFrame, AEncoder, ASyncTime, AIsStart);
    if (correction < 0 && -correction >= AFrame.nb_samples)
        return; // the whole chunk is ahead of its sync stream
    if (correction > 0)
        FConverter.AppendSilence(correction);
    FConverter.Convert(AFrame, std::max(0, -correction));
    Deliver(AEncoder, false, ASink);
}

void TAudioOutputPath::Finish(const AVCodecContext& AEncoder, const TFrameSink& ASink)
{
    FConverter.Flush();
    Deliver(AEncoder, true, ASink);
}

int64_t TAudioOutputPath::End(int ASampleRate) const
{
    return ff::av_rescale_q(FNextSample + FConverter.Queued(), AVRational{1, ASampleRate}, AVRational{1, AV_TIME_BASE});
}

// Small drifts are absorbed by the resampler with sync methods above 1.
int TAudioOutputPath::SyncCorrection(const AVFrame& AFrame, const AVCodecContext& AEncoder, int64_t ASyncTime,
                                     int& AIsStart)
{
    const int outRate = AEncoder.sample_rate;
    const double syncTime = double(ASyncTime - FSettings.StartTime) / AV_TIME_BASE;
    const int queued = FConverter.Queued();
    // The first samples are placed at their time.
    if (FSettings.Method == 0 && FFramesOut == 0 && queued == 0) {
        FNextSample = std::llround(syncTime * outRate);
        return 0;
    }
    const double delta = syncTime * outRate - double(FNextSample) - queued;
    // Without a sync method the sound still keeps its time stamps: a hole
    // longer than about one audio frame becomes silence and an overlap is
    // cut, while smaller jitter of the stamps is left alone.
    const double tolerance = FSettings.Method == 0 ? std::max(double(AFrame.nb_samples) * outRate / AFrame.sample_rate,
                                                              double(std::max(AEncoder.frame_size, 1)))
                                                   : 50;
    if (std::fabs(delta) <= tolerance)
        return 0;
    if (AIsStart || FSettings.Method == 0 || std::fabs(delta) > FSettings.DriftThreshold * outRate) {
        if (delta < 0) {
            // Input samples ahead of the output are dropped from the front;
            // a chunk dropped whole leaves the start still to be found.
            const int drop =
                static_cast<int>(std::min<double>(-delta * AFrame.sample_rate / outRate, AFrame.nb_samples));
            if (drop < AFrame.nb_samples)
                AIsStart = 0;
            if (FSettings.Verbose > 2)
                FFLogger().LogFmt(FSender, TLogLevel::llVerbose, "discarding %d audio samples",
                                  static_cast<int>(-delta));
            return -drop;
        }
        AIsStart = 0;
        if (FSettings.Verbose > 2)
            FFLogger().LogFmt(FSender, TLogLevel::llVerbose, "adding %d audio samples of silence",
                              static_cast<int>(delta));
        return static_cast<int>(delta);
    }
    if (FSettings.Method > 1) {
        const int comp = std::clamp(static_cast<int>(delta), -FSettings.Method, FSettings.Method);
        if (FSettings.Verbose > 2)
            FFLogger().LogFmt(FSender, TLogLevel::llVerbose,
                              "compensating audio timestamp drift:%f compensation:%d in:%d", delta, comp, outRate);
        if (!FConverter.Compensate(comp, outRate))
            FFLogger().LogFmt(FSender, TLogLevel::llError, "Can not compensate audio drift of output stream #%d.%d",
                              FFile, FIndex);
    }
    return 0;
}

// Frames of the encoder's size leave the queue; encoders without a fixed
// size take whatever is queued. At the end a short last frame goes out where
// the encoder accepts one, else it is filled up with silence.
void TAudioOutputPath::Deliver(const AVCodecContext& AEncoder, bool AFinal, const TFrameSink& ASink)
{
    if (FConverter.Queued() == 0)
        return;
    if (!FFrame) {
        FFrame.reset(ff::av_frame_alloc());
        if (!FFrame)
            throw OutOfMemory();
    }
    const int frameSize = AEncoder.frame_size > 1 ? AEncoder.frame_size : 0;
    for (;;) {
        const int queued = FConverter.Queued();
        if (queued == 0)
            return;
        int count = frameSize ? frameSize : queued;
        if (queued < count) {
            if (!AFinal)
                return;
            if (AEncoder.codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)
                count = queued;
            else
                FConverter.AppendSilence(count - queued);
        }
        if (!FConverter.Take(*FFrame, count))
            return;
        FFrame->pts = FNextSample;
        FNextSample += count;
        ++FFramesOut;
        ASink(*FFrame);
        ff::av_frame_unref(FFrame.get());
    }
}
