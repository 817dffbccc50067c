// The audio path: the application's hook and the volume on every decoded
// chunk, then per output stream the sync correction, the conversion into the
// encoder's format and the encoder frames.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"

void TFFmpeg::PrepareAudioFrame(AVFrame& AFrame, int64_t APts)
{
    if (OnAudioHook) {
        // The hook sees interleaved samples and may change them; they go
        // back in the decoder's own layout, so the outputs see no change of
        // format.
        std::vector<uint8_t>& samples = FRun.hook_samples;
        const AVSampleFormat packed = PackSamples(AFrame, samples);
        OnAudioHook(this, APts, samples.data(), static_cast<int>(samples.size()), AFrame.sample_rate,
                    AFrame.ch_layout.nb_channels, packed);
        UnpackSamples(samples, AFrame);
    }
    if (FOptions.Faudio_volume != 256)
        ScaleVolume(AFrame, FOptions.Faudio_volume);
}

void TFFmpeg::DoAudioOut(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame& AFrame)
{
    TAVOutputShared& out = *AOst.shared;
    const AVCodecContext* enc = out.codec.get();
    const TAudioFormat input = AudioFormatOf(AFrame);
    const TAudioFormat output = AudioFormatOf(*enc);
    if (input.SampleFmt != AOst.resample_sample_fmt || input.Channels != AOst.resample_channels ||
        input.SampleRate != AOst.resample_sample_rate) {
        FFLogger().LogFmt(this, TLogLevel::llInfo,
                          "Input stream #%d.%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d",
                          AIst.file_index, AIst.st->index, AOst.resample_sample_rate,
                          ff::av_get_sample_fmt_name(AOst.resample_sample_fmt), AOst.resample_channels,
                          input.SampleRate, ff::av_get_sample_fmt_name(input.SampleFmt), input.Channels);
        AOst.resample_sample_fmt = input.SampleFmt;
        AOst.resample_channels = input.Channels;
        AOst.resample_sample_rate = input.SampleRate;
    }
    // Join mode: the groups take turns on one converter, which keeps what
    // the previous input left queued.
    if (!(out.audio.Input() == input) || !(out.audio.Output() == output))
        out.audio.Configure(input, output, FOptions.Faudio_sync_method > 1);
    AOst.audio_resample = out.audio.Resampling();

    const int correction = AudioSyncCorrection(AOst, AIst, AFrame);
    if (correction < 0 && -correction >= AFrame.nb_samples)
        return; // the whole chunk is ahead of its sync stream
    if (correction > 0)
        out.audio.AppendSilence(correction);
    out.audio.Convert(AFrame, std::max(0, -correction));
    EncodeQueuedAudio(AOst, false);
}

// Keeps the samples given to the encoder in step with the sync stream's
// time. Small drifts are absorbed by the resampler with sync methods above 1.
int TFFmpeg::AudioSyncCorrection(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame& AFrame)
{
    TAVOutputShared& out = *AOst.shared;
    const int outRate = out.codec->sample_rate;
    const double syncTime = double(AOst.sync_ist->pts - FOptions.Fstart_time) / AV_TIME_BASE;
    const int queued = out.audio.Queued();
    // The first samples are placed at their time.
    if (FOptions.Faudio_sync_method == 0 && AOst.frame_number == 0 && queued == 0) {
        AOst.sync_opts = std::llround(syncTime * outRate);
        return 0;
    }
    const double delta = syncTime * outRate - double(AOst.sync_opts) - queued;
    // Without a sync method the sound still keeps its time stamps: a hole
    // longer than about one audio frame becomes silence and an overlap is
    // cut, while smaller jitter of the stamps is left alone.
    const double tolerance =
        FOptions.Faudio_sync_method == 0 ? std::max(double(AFrame.nb_samples) * outRate / AFrame.sample_rate,
                                           double(std::max(out.codec->frame_size, 1)))
                                : 50;
    if (std::fabs(delta) <= tolerance)
        return 0;
    if (AIst.is_start || FOptions.Faudio_sync_method == 0 || std::fabs(delta) > FOptions.Faudio_drift_threshold * outRate) {
        if (delta < 0) {
            // Input samples ahead of the output are dropped from the front;
            // a chunk dropped whole leaves the start still to be found.
            const int drop = static_cast<int>(std::min<double>(-delta * AFrame.sample_rate / outRate, AFrame.nb_samples));
            if (drop < AFrame.nb_samples)
                AIst.is_start = 0;
            if (FOptions.Fverbose > 2)
                FFLogger().LogFmt(this, TLogLevel::llVerbose, "discarding %d audio samples", static_cast<int>(-delta));
            return -drop;
        }
        AIst.is_start = 0;
        if (FOptions.Fverbose > 2)
            FFLogger().LogFmt(this, TLogLevel::llVerbose, "adding %d audio samples of silence", static_cast<int>(delta));
        return static_cast<int>(delta);
    }
    if (FOptions.Faudio_sync_method > 1) {
        const int comp = std::clamp(static_cast<int>(delta), -FOptions.Faudio_sync_method, FOptions.Faudio_sync_method);
        if (FOptions.Fverbose > 2)
            FFLogger().LogFmt(this, TLogLevel::llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d",
                              delta, comp, outRate);
        if (!out.audio.Compensate(comp, outRate))
            FFLogger().LogFmt(this, TLogLevel::llError, "Can not compensate audio drift of output stream #%d.%d",
                              AOst.file_index, AOst.index);
    }
    return 0;
}

// Frames of the encoder's size leave the queue; encoders without a fixed
// size take whatever is queued. At the end a short last frame goes out where
// the encoder accepts one, else it is filled up with silence.
void TFFmpeg::EncodeQueuedAudio(TAVOutputStream& AOst, bool AFinal)
{
    TAVOutputShared& out = *AOst.shared;
    const AVCodecContext* enc = out.codec.get();
    const int frameSize = enc->frame_size > 1 ? enc->frame_size : 0;
    AVFrame* frame = FRun.audio_frame.get();
    for (;;) {
        const int queued = out.audio.Queued();
        if (queued == 0)
            return;
        int count = frameSize ? frameSize : queued;
        if (queued < count) {
            if (!AFinal)
                return;
            if (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)
                count = queued;
            else
                out.audio.AppendSilence(count - queued);
        }
        if (!out.audio.Take(*frame, count))
            return;
        frame->pts = AOst.sync_opts;
        AOst.sync_opts += count;
        ++AOst.frame_number;
        EncodeFrame(AOst, frame);
        ff::av_frame_unref(frame);
    }
}
