// The pictures of one output stream on their way from its source's decoded
// pictures to its encoder: the filter chain (rebuilt when the source's
// picture changes) and the video sync, which holds each filtered picture
// until the next one's time tells how long it is shown, then hands it out for
// the encoder's ticks it fills.
//
// Threads: planned on the job's thread while a run is prepared; every member
// is the run's thread's once the run starts. In join mode the groups of a
// stream take turns on one path, whose ticks go on from one input to the
// next.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FFLoad.h"
#include "FFOwners.h"
#include "VideoFilterChain.h"
#include "VideoSync.h"

// µs: when a decoded picture is shown, and when the one after it comes. It
// travels with the picture from the decoder (or the deinterlacer, which
// gives each picture it makes its own) to the output streams' paths.
struct TPictureTime {
    int64_t Start = 0;
    int64_t End = 0;
};

// What the owner of a path does with the pictures it hands out.
struct TPictureSink {
    AVRational TimeBase{1, 25}; // of the ticks: the encoder's
    // The copies of a planned picture the stream takes (at most
    // APlan.Copies); where dropped and repeated pictures are counted.
    std::function<int64_t(const TVideoSyncPlan& APlan)> Copies;
    // Asked before each copy: false once the run is to stop.
    std::function<bool()> GoOn;
    // One copy: pts the tick it is shown at, pkt_duration the ticks it
    // lasts. The sink may change it; the next copy starts from the picture
    // as filtered.
    std::function<void(AVFrame& ACopy)> Show;
};

class TVideoOutputPath {
public:
    // How pictures become ticks; AStartTime (µs) is tick 0 in the sources'
    // time.
    void SetSync(TVideoSyncMode AMode, int64_t AStartTime);
    // How the chain is built.
    void Plan(const TVideoChainSettings& ASettings);
    bool Planned() const { return FPlanned; }
    const TVideoChainSettings& Settings() const { return FSettings; }
    TVideoSyncMode Mode() const { return FMode; }
    const TVideoFilterChain& Chain() const { return FChain; }

    // Builds the chain for pictures of AInput: 0 or a negative library
    // error with AReason. What the old chain still holds goes out first,
    // ATime being the time of the picture that needs the new chain.
    int Configure(const TVideoFormat& AInput, const TPictureTime& ATime, std::string& AReason,
                  const TPictureSink& ASink);
    // A decoded picture through the chain with its time (µs) and pixel
    // shape; every picture the chain has ready is held in turn, the one held
    // before it going to ASink. Raises FFmpegException.
    void Push(const AVFrame& AFrame, AVRational ASampleAspect, const TPictureTime& ATime, const TPictureSink& ASink);
    // The end of the source: the chain is drained and the picture held last
    // shown until its own end or AUntil (µs), whichever is later. ATime is
    // that of the picture pushed last.
    void Finish(const TPictureTime& ATime, const TPictureSink& ASink, int64_t AUntil = 0);
    // The held picture alone shown until AUntil (a joined input ends).
    void EndHeld(int64_t AUntil, const TPictureSink& ASink);

    // µs: the end of what went to the encoder (ticks of ATimeBase) and of
    // the picture held.
    int64_t End(AVRational ATimeBase) const;

private:
    // Every picture the chain has ready, held in turn; ATime is that of the
    // picture pushed last, whose length a picture without one keeps.
    void PullFiltered(const TPictureTime& ATime, const TPictureSink& ASink);
    void Hold(AVFrame& AFrame, const TPictureTime& ATime, const TPictureSink& ASink);
    void ShowHeld(int64_t AEnd, bool AAtEnd, const TPictureSink& ASink);

    TVideoChainSettings FSettings;
    bool FPlanned = false;
    TVideoSyncMode FMode = TVideoSyncMode::smConstant;
    int64_t FStartTime = 0;
    TVideoFilterChain FChain;
    TFramePtr FInput;    // a picture with the times the chain takes, reused
    TFramePtr FFiltered; // taken from the chain, reused
    // The last filtered picture and its time and length in µs; one shown
    // copy of it.
    TFramePtr FHeld;
    int64_t FHeldTime = 0;
    int64_t FHeldDuration = 0;
    TFramePtr FCopy;
    // The sync: the next tick to write, counting once a picture was placed.
    int64_t FNextTick = 0;
    bool FSynced = false;
};

// A reused frame of AFrame, allocated on first use; raises when memory is
// short.
AVFrame& ReusedFrame(TFramePtr& AFrame);
// AFrame into AChain with its time in µs and its pixel shape, through
// AScratch; raises FFmpegException when the chain refuses it.
void PushTimed(TVideoFilterChain& AChain, TFramePtr& AScratch, const AVFrame& AFrame, AVRational ASampleAspect,
               const TPictureTime& ATime);
