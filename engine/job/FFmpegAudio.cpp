// The audio path: the application's hook and the volume on every decoded
// chunk, then each output stream's path (AudioOutputPath) into its encoder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"

void TFFmpeg::PrepareAudioFrame(AVFrame& AFrame, int64_t APts)
{
    Hooks().AudioChunk(AFrame, APts);
    if (FOptions.Faudio_volume != 256)
        ScaleVolume(AFrame, FOptions.Faudio_volume);
}

void TFFmpeg::DoAudioOut(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame& AFrame)
{
    TAVOutputShared& out = *AOst.shared;
    const TAudioFormat input = AudioFormatOf(AFrame);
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
    // Join mode: the groups take turns on one path, which keeps what the
    // previous input left queued.
    out.audio.Take(AFrame, *out.codec, AOst.sync_ist->pts, AIst.is_start, AudioSink(AOst));
    AOst.audio_resample = out.audio.Resampling();
}

TAudioOutputPath::TFrameSink TFFmpeg::AudioSink(TAVOutputStream& AOst)
{
    return [this, &AOst](AVFrame& AFrame) {
        ++AOst.frame_number;
        EncodeFrame(AOst, &AFrame);
    };
}
