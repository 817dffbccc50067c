/*
 * Carries one output stream's decoded pictures through its filter chain to the encoder's ticks.
 * Push feeds a picture and its µs times into the chain through a reused scratch frame.
 * PullFiltered then passes each ready picture to Hold, which shows the picture held before it up
 * to the new one's time and keeps the new one. ShowHeld asks PlanPicture how many ticks the held
 * picture fills and gives the sink that many references to it, moving FNextTick on. Configure and
 * Finish push the chain's end first, so no picture stays inside the chain.
 */
#include "VideoOutputPath.h"

#include <algorithm>

#include "FFUtils.h"
#include "RunFailures.h"

namespace {

constexpr AVRational Microseconds{1, AV_TIME_BASE};

} // namespace

// Allocates only on first use. Callers unref the frame after each use, so it is empty whenever it
// is taken again.
AVFrame& ReusedFrame(TFramePtr& AFrame)
{
    if (!AFrame)
        AFrame.reset(ff::av_frame_alloc());
    if (!AFrame)
        throw OutOfMemory();
    return *AFrame;
}

void PushTimed(TVideoFilterChain& AChain, TFramePtr& AScratch, const AVFrame& AFrame, AVRational ASampleAspect,
               const TPictureTime& ATime)
{
    AVFrame& input = ReusedFrame(AScratch);
    if (ff::av_frame_ref(&input, &AFrame) < 0)
        throw OutOfMemory();
    // Chains count in µs; the picture lasts until the stream's next.
    input.pts = ATime.Start;
    // A picture whose next one comes no later gets no length: Start 80000 and End 40000 give 0,
    // not -40000.
    input.pkt_duration = std::max<int64_t>(ATime.End - ATime.Start, 0);
    input.sample_aspect_ratio = ASampleAspect;
    const int ret = AChain.Push(&input);
    // The scratch frame is unreferenced before any throw, so it holds nothing after a refused
    // picture either.
    ff::av_frame_unref(&input);
    if (ret < 0)
        throw FFmpegException(FormatError("Error while feeding the filter chain", ret), {ret, TFileRole::frNone});
}

// FSynced and FNextTick are left as they are, so in join mode the ticks go on from one input to
// the next.
void TVideoOutputPath::SetSync(TVideoSyncMode AMode, int64_t AStartTime)
{
    FMode = AMode;
    FStartTime = AStartTime;
}

void TVideoOutputPath::Plan(const TVideoChainSettings& ASettings)
{
    FSettings = ASettings;
    FPlanned = true;
}

int TVideoOutputPath::Configure(const TVideoFormat& AInput, const TPictureTime& ATime, std::string& AReason,
                                const TPictureSink& ASink)
{
    // Whatever is still inside the old chain leaves before it goes.
    if (FChain.Configured()) {
        FChain.Push(nullptr);
        PullFiltered(ATime, ASink);
    }
    return FChain.Configure(AInput, FSettings, AReason);
}

void TVideoOutputPath::Push(const AVFrame& AFrame, AVRational ASampleAspect, const TPictureTime& ATime,
                            const TPictureSink& ASink)
{
    PushTimed(FChain, FInput, AFrame, ASampleAspect, ATime);
    PullFiltered(ATime, ASink);
}

void TVideoOutputPath::Finish(const TPictureTime& ATime, const TPictureSink& ASink, int64_t AUntil)
{
    if (FChain.Configured()) {
        FChain.Push(nullptr);
        PullFiltered(ATime, ASink);
    }
    EndHeld(AUntil, ASink);
}

void TVideoOutputPath::EndHeld(int64_t AUntil, const TPictureSink& ASink)
{
    if (!FHeld || !FHeld->buf[0])
        return;
    // The picture is shown to whichever end is later: held at 1000000 µs for 40000 µs with AUntil
    // 1500000, it fills ticks up to 1500000. The unref that follows makes a second call do
    // nothing.
    ShowHeld(std::max(FHeldTime + FHeldDuration, AUntil), true, ASink);
    ff::av_frame_unref(FHeld.get());
}

int64_t TVideoOutputPath::End(AVRational ATimeBase) const
{
    // The picture held back for its length counts to its end.
    const int64_t held = FHeld && FHeld->buf[0] ? FHeldTime + FHeldDuration : 0;
    // For example, 50 ticks of 1/25 are 2000000 µs; a held picture ending at 2040000 makes the end
    // 2040000.
    return std::max(ff::av_rescale_q(FNextTick, ATimeBase, Microseconds), held);
}

void TVideoOutputPath::PullFiltered(const TPictureTime& ATime, const TPictureSink& ASink)
{
    AVFrame& filtered = ReusedFrame(FFiltered);
    // Pull gives 0 for a picture; any other result, whether nothing more for now or an error, ends
    // the loop.
    while (FChain.Pull(&filtered) == 0) {
        Hold(filtered, ATime, ASink);
        ff::av_frame_unref(&filtered);
    }
}

void TVideoOutputPath::Hold(AVFrame& AFrame, const TPictureTime& ATime, const TPictureSink& ASink)
{
    const AVRational base = FChain.OutputTimeBase();
    const int64_t time = ff::av_rescale_q(AFrame.pts, base, Microseconds);
    // The new picture's start ends the one held before it, so a picture's shown length is known
    // only once the next one arrives.
    if (FHeld && FHeld->buf[0])
        ShowHeld(time, false, ASink);
    AVFrame& held = ReusedFrame(FHeld);
    // A chain that does not say how long its pictures last keeps the
    // source's length.
    FHeldDuration = AFrame.pkt_duration > 0 ? ff::av_rescale_q(AFrame.pkt_duration, base, Microseconds)
                                            : std::max<int64_t>(ATime.End - ATime.Start, 0);
    FHeldTime = time;
    ff::av_frame_unref(&held);
    ff::av_frame_move_ref(&held, &AFrame);
}

void TVideoOutputPath::ShowHeld(int64_t AEnd, bool AAtEnd, const TPictureSink& ASink)
{
    // The tick is 40000 µs for a time base of 1/25. The held picture's start and AEnd become tick
    // positions counted from FStartTime. The next tick is offered to the plan only once a picture
    // has been placed.
    const double tick = av_q2d(ASink.TimeBase) * AV_TIME_BASE;
    const TVideoSyncPlan plan =
        PlanPicture(FMode, FSynced ? std::optional<int64_t>(FNextTick) : std::nullopt,
                    double(FHeldTime - FStartTime) / tick, double(AEnd - FStartTime) / tick, AAtEnd);
    // The sink is asked even when nothing is planned, so it can count a dropped picture. It may
    // take fewer copies than planned.
    const int64_t copies = ASink.Copies(plan);
    if (plan.Copies == 0)
        return;
    FNextTick = plan.FirstTick;
    FSynced = true;
    AVFrame& copy = ReusedFrame(FCopy);
    for (int64_t i = 0; i < copies && ASink.GoOn(); ++i) {
        // Every copy starts from the picture as filtered, whatever the sink
        // made of the one before.
        if (ff::av_frame_ref(&copy, FHeld.get()) < 0)
            throw OutOfMemory();
        copy.pts = FNextTick;
        copy.pkt_duration = plan.Duration;
        copy.pict_type = AV_PICTURE_TYPE_NONE;
        ASink.Show(copy);
        ff::av_frame_unref(&copy);
        ++FNextTick;
    }
}
