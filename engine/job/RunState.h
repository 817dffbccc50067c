// The counters and scratch objects of one run of a job (TFFmpeg). They
// belong to the run's thread, except where a field names another owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"
#include "RunPipeline.h"
#include "StreamRecords.h"

// Byte counts the encoder and writer stages add to, whichever threads run
// them; the run's thread reads them for its reports and its size limit.
struct TRunTotals {
    std::atomic<int64_t> video_size{0};
    std::atomic<int64_t> audio_size{0};
    std::atomic<int64_t> output_size{0}; // of the first output file: the writer's
};

// A library stream the run writes, with its file; fixed before the stages
// start.
struct TRunOutput {
    TAVOutputShared* out;
    AVFormatContext* file;
};

struct TRunState {
    int64_t timer_start = 0;
    int64_t last_report = 0;
    // Apart, so that the stages' threads hold no part of the run's own state.
    std::unique_ptr<TRunTotals> totals = std::make_unique<TRunTotals>();
    std::vector<TRunOutput> outputs; // by run_slot; read by the writer
    // Encoders and writing on threads of their own; none in the
    // single-threaded mode. Set and reset under the job's stages lock.
    std::unique_ptr<TRunPipeline> pipeline;
    int nb_frames_dup = 0;
    int nb_frames_drop = 0;
    bool show_dup_or_drop = false;
    int current_file = 0; // join mode: the input being joined
    std::vector<uint8_t> no_packet;
    int no_packet_count = 0;
    TPacketPtr packet;      // read from an input
    TPacketPtr encoded;     // received from an encoder on the run's thread
    TFramePtr decoded;      // received from a decoder
    TFramePtr filter_input; // a decoded picture with the times the deinterlacer takes
    std::vector<uint8_t> subtitle_out; // encoded subtitles, made on first use
    // The video statistics file, written where the encoder runs; such runs
    // keep to one thread.
    std::ofstream vstats;
};
