/*
 * Runs the application's hooks on a job's decoded audio chunks and pictures, and drives the
 * preview of output pictures. Audio is packed into FSamples for the hook and then unpacked back
 * into the frame. An input picture goes to the frame hook event, then to either the input bitmap
 * hook through FInputConverter or the frame hook plug-ins. An output picture goes to the output
 * bitmap hook through FOutput.Converter, and the preview reuses that bitmap when it still matches
 * the picture. Preview reads and writes FPostHooks under the post-hook lock, and drops a mode
 * whose conversion or painting fails.
 */
#include "JobHooks.h"

#include "AudioConvert.h"
#include "FFLog.h"
#include "FFTypes.h"

void TJobHooks::SetBitsPixel(int AValue)
{
    // Both converters get the same depth, so input and output bitmap hooks see bitmaps of one
    // format.
    FInputConverter.SetBitsPixel(AValue);
    FOutput.Converter.SetBitsPixel(AValue);
}

TPostHooks TJobHooks::PostHooks() const
{
    // The modes can change from any thread, so a copy is returned under the lock.
    auto lock = LockPostHooks();
    return FPostHooks;
}

void TJobHooks::SetPostHooks(TPostHooks AValue)
{
    ChangePostHooks(FOutput, FPostHooks, FPostHooksChanged, AValue);
}

void TJobHooks::Reset()
{
    FFrameHooks.Clear();
    FOutput.Reset();
}

void TJobHooks::RefuseCopiedAudio() const
{
    if (OnAudioHook)
        throw FFmpegException("-acodec copy and AudioHook are incompatible (frames are not decoded)");
}

void TJobHooks::RefuseCopiedVideo(bool AFrameHooks) const
{
    if (OnInputVideoHook || OnOutputVideoHook)
        throw FFmpegException("-vcodec copy and VideoHook are incompatible (frames are not decoded)");
    if (OnInputFrameHook || OnOutputFrameHook)
        throw FFmpegException("-vcodec copy and FrameHook are incompatible (frames are not decoded)");
    if (AFrameHooks)
        throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
    // PostHooks() takes the post-hook lock for this check.
    if (!PostHooks().Empty())
        throw FFmpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
}

void TJobHooks::AudioChunk(AVFrame& AFrame, int64_t APts)
{
    if (!OnAudioHook)
        return;
    // The hook sees interleaved samples and may change them; they go back in
    // the decoder's own layout, so the outputs see no change of format.
    const AVSampleFormat packed = PackSamples(AFrame, FSamples);
    OnAudioHook(FSender, APts, FSamples.data(), static_cast<int>(FSamples.size()), AFrame.sample_rate,
                AFrame.ch_layout.nb_channels, packed);
    UnpackSamples(FSamples, AFrame);
}

void TJobHooks::InputPicture(AVFrame& AFrame, int AFrameNumber, int64_t APts, bool AFrameHooks)
{
    if (!OnInputFrameHook && !OnInputVideoHook && !AFrameHooks)
        return;
    // The hooks change the picture in place; the decoder keeps its own.
    if (ff::av_frame_make_writable(&AFrame) < 0) {
        FFLogger().Log(FSender, TLogLevel::llError, "hook buf malloc error.");
        return;
    }
    const auto format = static_cast<AVPixelFormat>(AFrame.format);
    if (OnInputFrameHook) {
        TAVPicture picture = PictureOf(AFrame);
        OnInputFrameHook(FSender, picture, format, AFrameNumber, AFrame.width, AFrame.height, APts);
    }
    // The bitmap hook takes precedence over the plug-ins. Once CallVideoHook unsets a failing
    // hook, the plug-ins run from the next picture on.
    if (OnInputVideoHook) {
        CallVideoHook(OnInputVideoHook, FInputConverter, AFrame, AFrameNumber, APts);
    } else if (AFrameHooks) {
        TAVPicture picture = PictureOf(AFrame);
        FFrameHooks.RunFrameHooks(picture, format, APts, AFrame.height, AFrame.width);
    }
}

void TJobHooks::OutputPicture(AVFrame& AFrame, int AFrameNumber, int64_t APts)
{
    bool converted = false;
    if (OnOutputVideoHook || OnOutputFrameHook) {
        // On failure the preview below still runs, with converted false, so it converts the
        // picture itself.
        if (ff::av_frame_make_writable(&AFrame) < 0) {
            FFLogger().Log(FSender, TLogLevel::llError, "hook buf malloc error.");
        } else {
            if (OnOutputVideoHook)
                converted = CallVideoHook(OnOutputVideoHook, FOutput.Converter, AFrame, AFrameNumber, APts);
            if (OnOutputFrameHook) {
                TAVPicture picture = PictureOf(AFrame);
                OnOutputFrameHook(FSender, picture, static_cast<AVPixelFormat>(AFrame.format), AFrameNumber,
                                  AFrame.width, AFrame.height, APts);
            }
        }
    }
    // The preview runs even when no output hook is set.
    if (!PostHooks().Empty())
        Preview(AFrame, converted, APts, AFrameNumber);
}

bool TJobHooks::CallVideoHook(TVideoHookEvent& AEvent, TFormatConverter& AConverter, AVFrame& AFrame,
                              int AFrameNumber, int64_t APts)
{
    const auto format = static_cast<AVPixelFormat>(AFrame.format);
    TAVPicture picture = PictureOf(AFrame);
    // A failed conversion sets stop, so the hook is unset for later pictures.
    bool converted = AConverter.PictureToRGB(picture, format, true, AFrame.height, AFrame.width);
    bool stop = !converted;
    if (!converted) {
        FFLogger().Log(FSender, TLogLevel::llError, AConverter.LastErrMsg());
    } else {
        // The hook may clear update to leave the picture untouched. An exception counts as no
        // update, not as a stop.
        bool update = true;
        try {
            AEvent(FSender, AConverter.Bitmap(), AFrameNumber, APts, update, stop);
        } catch (const std::exception& e) {
            FFLogger().Log(FSender, TLogLevel::llError, std::string("Error occurs VideoHook event: ") + e.what());
            update = false;
        }
        if (update) {
            AConverter.BitmapToRGB();
            // A separate RGB picture goes back into the caller's.
            if (AConverter.RGBPictureRef() == AConverter.GetRGBPicture() &&
                !AConverter.RGBToPicture(picture, format, AFrame.height, AFrame.width)) {
                FFLogger().Log(FSender, TLogLevel::llError, AConverter.LastErrMsg());
                stop = true;
            }
        } else if (!PostHooks().Empty()) {
            converted = false; // the bitmap may no longer match the picture
        }
    }
    // AEvent refers to the member itself, so clearing it disables that hook for the rest of the
    // job.
    if (stop)
        AEvent = nullptr;
    return converted;
}

void TJobHooks::Preview(const AVFrame& AFrame, bool AConverted, int64_t APts, int AFrameNumber)
{
    auto lock = LockPostHooks();
    // Works on a copy; modes dropped below are written back at the end while still under the lock.
    TPostHooks hooks = FPostHooks;
    TFormatConverter& converter = FOutput.Converter;
    // Reuses the output hook's bitmap only when the modes have not changed since the last preview.
    const auto convert = [&] {
        if (AConverted && !FPostHooksChanged)
            return true;
        TAVPicture picture = PictureOf(AFrame);
        return converter.PictureToRGB(picture, static_cast<AVPixelFormat>(AFrame.format), true, AFrame.height,
                                      AFrame.width);
    };
    const int64_t now = ff::av_gettime();
    // With PreviewInterval 100000 and the last preview at 1000000 µs, a picture at 1050000 is
    // skipped and one at 1100001 is shown. The time is stamped on success and on failure.
    const bool due = now - FOutput.preview_last_time > PreviewInterval;
    // phBitmap with an event set takes precedence; phPreview is served only otherwise.
    if (hooks.Contains(TPostHook::phBitmap) && OnPreviewBitmap) {
        if (due) {
            if (convert()) {
                OnPreviewBitmap(FSender, converter.Bitmap(), AFrameNumber, APts);
            } else {
                FFLogger().Log(FSender, TLogLevel::llError, converter.LastErrMsg());
                hooks.Exclude(TPostHook::phBitmap);
            }
            FOutput.preview_last_time = now;
        }
    } else if (hooks.Contains(TPostHook::phPreview)) {
        if (due) {
            if (!convert()) {
                FFLogger().Log(FSender, TLogLevel::llError, converter.LastErrMsg());
                hooks.Exclude(TPostHook::phPreview);
            } else {
                // The window is created lazily, on the first due picture.
                if (!FOutput.Previewer)
                    FOutput.Previewer = std::make_unique<TPreviewer>();
                if (!FOutput.Previewer->PaintFrame(converter.Bitmap(), AFrameNumber, APts))
                    hooks.Exclude(TPostHook::phPreview);
            }
            FOutput.preview_last_time = now;
        }
    }
    // Closes the window whenever phPreview is absent, whether dropped here or removed by the
    // caller.
    if (!hooks.Contains(TPostHook::phPreview))
        FOutput.Previewer.reset();
    FPostHooks = hooks;
    // Cleared so the next preview may reuse the output hook's bitmap again.
    FPostHooksChanged = false;
}
