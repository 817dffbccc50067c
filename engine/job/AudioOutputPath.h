// The sound of one output stream on its way from its source's decoded chunks
// to its encoder: the conversion into the encoder's format, the queue that
// cuts the encoder's frames, and the sync that keeps the samples in step with
// the stream that paces them (silence for a gap, samples dropped for an
// overlap, the resampler's drift compensation).
//
// Threads: set up on the job's thread while a run is prepared; every member
// is the run's thread's once the run starts. In join mode the groups of a
// stream take turns on one path, which keeps what the previous input left
// queued and the samples already written.
#pragma once

#include <cstdint>
#include <functional>

#include "AudioConvert.h"
#include "FFLoad.h"
#include "FFOwners.h"

struct TAudioSyncSettings {
    // 0: the stamps alone place the samples; 1: the start is placed; above
    // 1 also the most samples per second the resampler may stretch or
    // squeeze to absorb a drift.
    int Method = 0;
    double DriftThreshold = 0.1; // seconds of drift a correction waits for
    int64_t StartTime = 0;       // µs: the output's start in the sources' time
    int Verbose = 1;
};

class TAudioOutputPath {
public:
    // An encoder frame, its pts the first sample it holds (the encoder's
    // samples since the start); the sink may change it.
    using TFrameSink = std::function<void(AVFrame& AFrame)>;

    // ASender names the job in the log; AFile and AIndex the output stream.
    void Setup(const TAudioSyncSettings& ASettings, const void* ASender, int AFile, int AIndex);
    // A decoded chunk into the queue, behind the sync's correction, and the
    // whole frames of AEncoder's size to ASink. ASyncTime (µs) is where the
    // pacing stream is; AIsStart says the source has not found its start
    // yet, and is cleared once it has.
    void Take(const AVFrame& AFrame, const AVCodecContext& AEncoder, int64_t ASyncTime, int& AIsStart,
              const TFrameSink& ASink);
    // The end of the stream: what the resampler holds, and a last short
    // frame (filled up with silence for encoders that take none).
    void Finish(const AVCodecContext& AEncoder, const TFrameSink& ASink);

    bool Resampling() const { return FConverter.Resampling(); }
    // µs: the end of what went to the encoder and of what waits for it.
    int64_t End(int ASampleRate) const;

private:
    // The samples to drop (negative) or silence to add (positive) ahead of
    // the chunk.
    int SyncCorrection(const AVFrame& AFrame, const AVCodecContext& AEncoder, int64_t ASyncTime, int& AIsStart);
    void Deliver(const AVCodecContext& AEncoder, bool AFinal, const TFrameSink& ASink);

    TAudioSyncSettings FSettings;
    const void* FSender = nullptr;
    int FFile = 0;
    int FIndex = 0;
    TAudioConverter FConverter;
    TFramePtr FFrame;         // the frame handed to the sink, reused
    int64_t FNextSample = 0;  // the encoder's samples: where the next frame starts
    int64_t FFramesOut = 0;   // frames handed to the sink
};
