// The application's hooks on a job's decoded sound and pictures, and the
// preview of the pictures it encodes: the hook events, the frame hook
// plug-ins, the conversions between pictures and the events' bitmaps, and
// the preview window with its timing.
//
// Threads: events are set and plug-ins added on the thread that owns the job,
// before the run; the hooks and the preview run on the run's thread. The
// preview modes are changed from any thread under the post-hook lock, which
// the preview step holds while it paints.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "FrameHook.h"

class TCustomFFmpeg;

class TJobHooks {
public:
    using TAudioHookEvent = std::function<void(TCustomFFmpeg* Sender, int64_t APTS, uint8_t* ASample, int ASize,
                                               int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
    using TVideoHookEvent = std::function<void(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber,
                                               int64_t APTS, bool& AUpdate, bool& AStopHook)>;
    using TFrameHookEvent = std::function<void(TCustomFFmpeg* Sender, TAVPicture& APicture, AVPixelFormat APixFmt,
                                               int AFrameNumber, int AWidth, int AHeight, int64_t APTS)>;
    using TPreviewBitmapEvent =
        std::function<void(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS)>;

    // ASender is handed to the events and names the job in the log.
    explicit TJobHooks(TCustomFFmpeg& ASender) : FSender(&ASender) {}
    TJobHooks(const TJobHooks&) = delete;
    TJobHooks& operator=(const TJobHooks&) = delete;

    TAudioHookEvent OnAudioHook;
    TVideoHookEvent OnInputVideoHook;
    TVideoHookEvent OnOutputVideoHook;
    TFrameHookEvent OnInputFrameHook;
    TFrameHookEvent OnOutputFrameHook;
    TPreviewBitmapEvent OnPreviewBitmap; // with the preview picture (phBitmap)
    int64_t PreviewInterval = 100000;    // µs between preview pictures

    // Bits per pixel of the bitmaps the video hooks see.
    void SetBitsPixel(int AValue);
    void SetPostHooks(TPostHooks AValue);
    TPostHooks PostHooks() const;
    // A frame hook plug-in from the "vhook" option value (TFrameHookChain).
    void AddFrameHook(const std::string& AValue) { FFrameHooks.AddFromOption(AValue); }
    // The end of a job: the plug-ins released, the preview closed.
    void Reset();

    // A copied stream has no decoded sound or pictures for the hooks:
    // raises FFmpegException when hooks wait for them. AFrameHooks: frame
    // hook plug-ins are in use.
    void RefuseCopiedAudio() const;
    void RefuseCopiedVideo(bool AFrameHooks) const;

    // The audio hook on a decoded chunk, in place.
    void AudioChunk(AVFrame& AFrame, int64_t APts);
    // The input hooks on a decoded picture, in place; AFrameHooks: run the
    // frame hook plug-ins (when no input bitmap hook is set).
    void InputPicture(AVFrame& AFrame, int AFrameNumber, int64_t APts, bool AFrameHooks);
    // The output hooks and the preview on a picture about to be encoded.
    void OutputPicture(AVFrame& AFrame, int AFrameNumber, int64_t APts);

private:
    // A bitmap hook: the picture as a bitmap through AConverter, back into
    // the picture when the hook updated it; false when the bitmap no longer
    // matches the picture. A hook that fails or asks to stop is unset.
    bool CallVideoHook(TVideoHookEvent& AEvent, TFormatConverter& AConverter, AVFrame& AFrame, int AFrameNumber,
                       int64_t APts);
    // AConverted: the preview's converter already holds this picture.
    void Preview(const AVFrame& AFrame, bool AConverted, int64_t APts, int AFrameNumber);

    TCustomFFmpeg* FSender;
    TFrameHookChain FFrameHooks;
    TFormatConverter FInputConverter;
    // The output bitmap hook's converter, shared with the preview.
    TPostHookContext FOutput;
    TPostHooks FPostHooks; // under the post-hook lock
    bool FPostHooksChanged = false;
    std::vector<uint8_t> FSamples; // a chunk's samples for the audio hook
};
