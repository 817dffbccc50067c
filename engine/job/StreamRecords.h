// The records of a job's streams: the maps that pick them, the input files
// and streams, and the output streams with the part they share.
//
// Ownership. The job owns every record. Fields are set up on the thread that
// owns the job (files opened, a run prepared) and, once a run starts, belong
// to the run's thread unless their declaration names another owner: in a
// pipelined run (RunPipeline) the encoder stage of a stream and the writer
// stage own the fields marked so, and hand what others read over through
// atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AudioOutputPath.h"
#include "FFLoad.h"
#include "FFOwners.h"
#include "VideoOutputPath.h"


// An explicit stream map: the source stream and the stream that paces it.
struct TAVStreamMap {
    int file_index = 0;
    int stream_index = 0;
    int sync_file_index = 0;
    int sync_stream_index = 0;
};

// One side of a metadata map; type_ is 'g' global, 's' stream, 'c' chapter
// or 'p' program.
struct TAVMetaDataMap {
    int file_idx = 0;
    char type_ = 'g';
    int index = 0;
};

// A metadata map: first the output side, then the input side.
using TAVMetaDataMapPair = std::pair<TAVMetaDataMap, TAVMetaDataMap>;

struct TAVChapterMap {
    int in_file = 0;
    int out_file = 0;
};

// A bitstream filter waiting for its stream. Args is the text after the
// filter's name and "=", applied when the filter is initialised for the
// stream's parameters.
struct TBitstreamFilter {
    TBSFContextPtr Context;
    std::string Args;
};
using TBitstreamFilterChain = std::vector<TBitstreamFilter>;

// The library streams carry only codec parameters; every input stream record
// and every output stream's shared part owns the codec slot that stands for
// its codec.

struct TAVInputFile {
    TInputContextPtr ctx;
    int eof_reached = 0;
    int ist_index = 0; // index of the file's first stream among all input streams
    int buffer_size = 0;
    int nb_streams = 0; // streams known when opened; later ones are dropped
};

// One stream of an input file; Finput_streams holds them file by file. Every
// field is the run's thread's once the run starts: only the reading thread
// decodes.
struct TAVInputStream {
    int file_index = 0;
    AVStream* st = nullptr;
    // The decoder, filled from the stream when the file is opened; opened by
    // a run that decodes the stream.
    TCodecSlot codec;
    int discard = 1; // until an output stream takes this one as its source
    int decoding_needed = 0;
    int frame_number = 0;
    int64_t start = 0;    // library clock at the start of the run (rate emulation)
    int64_t next_pts = 0; // µs; AV_NOPTS_VALUE until the first packet
    int64_t pts = 0;      // µs
    int is_start = 0;
    int showed_multi_packet_warning = 0;
    int is_past_recording_time = 0;
    int decoder_flushed = 0;
    int used = 0; // join mode: already the source of an output stream
    float quality = 0; // of the last decoded picture
    // Deinterlacing, ahead of the input hooks and the outputs; built for the
    // first decoded picture.
    TVideoFilterChain deinterlacer;
    TFramePtr deinterlaced; // a picture taken from it, reused
};

// One output file. In join mode several entries share one context.
using TSharedOutputContext = std::shared_ptr<AVFormatContext>;

// The part of an output stream that exists once per library stream: the
// stream, its encoder with the settings chosen for it, its bitstream filters
// and the path its pictures or sound take to the encoder. In join mode the output streams of every group
// share the first group's; otherwise each output stream has its own.
struct TAVOutputShared {
    AVStream* st = nullptr;
    // The encoder; for a stream copy it carries the copied parameters. Set
    // up when the stream is created. In a pipelined run the stream's encoder
    // stage drives it alone; the run's thread reads only what is fixed once
    // it is open (kind, time base, picture size, flags).
    TCodecSlot codec;
    const AVCodec* enc = nullptr;
    bool stream_copy = false;
    int encoding_needed = 0;
    // The writer stage's in a pipelined run, the run's thread's otherwise.
    TBitstreamFilterChain bitstream_filters;

    AVRational frame_rate{0, 0};
    float frame_aspect_ratio = 0; // display aspect ratio asked for; 0 none
    float quality = 0;            // fixed quantiser asked for (lambda units); 0 none
    int sws_flags = 0;
    AVCodecID codec_id = AV_CODEC_ID_NONE; // join mode: the encoder's id when first opened
    // The source's attached picture, copied as the file's cover art: no
    // video, and no measure of how far the run has come.
    bool cover_art = false;
    // Forced key frames: µs when the stream is created, encoder time base
    // units once preparation has set the encoder's time base. The run's
    // thread marks the frames it hands over.
    std::vector<int64_t> forced_kf_pts;
    int forced_kf_count = 0;
    int forced_kf_index = 0;
    // Two-pass statistics being written (pass 1), by whichever thread
    // drives the encoder.
    std::ofstream logfile;

    // The user's filter chain for this stream's pictures.
    std::string avfilter;
    // The way of the decoded pictures or sound to the encoder, with its
    // sync: the run's thread's.
    TVideoOutputPath video;
    TAudioOutputPath audio;

    // What the run has written so far. Each field has one writer; the run's
    // thread reads the atomics for its reports and its limits.
    size_t run_slot = 0;               // set before the stages start, read-only after
    std::atomic<int64_t> last_time{0}; // µs, end of the last packet written: the writer's
    bool drained = false;              // the encoder has been sent its end: the run's thread's
    // Of the last encoded packet, written by whichever thread drives the
    // encoder (its stage in a pipelined run): quality in lambda units,
    // picture type, sums of squared errors per plane, and those sums over
    // the whole run.
    std::atomic<int> last_quality{0};
    std::atomic<AVPictureType> last_pict_type{AV_PICTURE_TYPE_NONE};
    std::array<std::atomic<uint64_t>, 4> last_error{};
    std::array<std::atomic<uint64_t>, 4> total_error{};
    // Pictures encoded so far, for the statistics file, which keeps the run
    // on one thread: the run's thread's.
    int encoded_frames = 0;
};

// One stream of an output file entry: the source it takes, its counters and
// what it knows of its source's format, with the shared part it feeds. Every field is the run's thread's once the run starts.
struct TAVOutputStream {
    int file_index = 0;
    int index = 0; // stream number within its file
    int source_index = 0; // in Finput_streams
    std::shared_ptr<TAVOutputShared> shared;
    int frame_number = 0;
    TAVInputStream* sync_ist = nullptr; // paces this stream
    int show_fps = 0;

    // The source's picture geometry and whether it differs from the encoder's
    int video_resample = 0;
    int resample_height = 0;
    int resample_width = 0;
    AVPixelFormat resample_pix_fmt = AV_PIX_FMT_NONE;

    // The source's sample layout and whether it needs converting
    int audio_resample = 0;
    AVSampleFormat resample_sample_fmt = AV_SAMPLE_FMT_NONE;
    int resample_channels = 0;
    int resample_sample_rate = 0;
};

// An open codec of a run: the slot of an input stream (decoder) or of an
// output stream's shared part (encoder), owned there.
using TCodecItem = TCodecSlot*;

// Stream kinds the opened inputs offer to an output. Cover art (an attached
// picture) is no video.
struct TInputKinds {
    bool Video = false;
    bool Audio = false;
    bool Subtitle = false;
    bool Data = false;
    bool CoverArt = false;
};

// A picture stored with the file (an album's cover), not a stream of pictures.
inline bool IsCoverArt(const AVStream& AStream)
{
    return AStream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (AStream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}
