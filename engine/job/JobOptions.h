// The option state of a job: the fields the engine's option vocabulary
// writes; the libraries' own options accepted so far are in LibraryOptions.h.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"
#include "LibraryOptions.h"
#include "StreamRecords.h"

using TQuantMatrix = std::array<uint16_t, 64>;

// Media types as indexes of TFFmpegOptions::Fmax_frames.
inline constexpr int MaxFramesVideo = 0;
inline constexpr int MaxFramesAudio = 1;
inline constexpr int MaxFramesData = 2;
inline constexpr int MaxFramesSubtitle = 3;

// The option state of a job with its defaults. The options of the engine's
// vocabulary write these fields; opening a file consumes and resets the
// per-file ones.
struct TFFmpegOptions {
    // Container and picture
    std::string Flast_asked_format;
    int Fframe_width = 0;
    int Fframe_height = 0;
    float Fframe_aspect_ratio = 0;
    AVPixelFormat Fframe_pix_fmt = AV_PIX_FMT_NONE;
    int Fframe_bits_per_raw_sample = 0;
    AVRational Fframe_rate{0, 0};
    std::array<int, 4> Fmax_frames{INT_MAX, INT_MAX, INT_MAX, INT_MAX};

    // Video
    float Fvideo_qscale = 0;
    std::optional<TQuantMatrix> Fintra_matrix;
    std::optional<TQuantMatrix> Finter_matrix;
    std::string Fvideo_rc_override_string;
    bool Fvideo_disable = false;
    int Fvideo_discard = 0;
    std::string Fvideo_codec_name;
    uint32_t Fvideo_codec_tag = 0;
    std::string Fvideo_language;
    bool Fsame_quality = false;
    bool Fdo_deinterlace = false;
    int Ftop_field_first = -1;
    int Fme_threshold = 0;
    int Fintra_dc_precision = 8;
    bool Fintra_only = false;
    std::string Fvfilters;
    bool Fqp_hist = false;
    bool Fforce_fps = false;
    std::string Fforced_key_frames;
    int Fvideo_channel = 0;
    std::string Fvideo_standard;
    bool Fusing_vhook = false;

    // Audio
    int Faudio_sample_rate = 0;
    float Faudio_qscale = -99999; // no quality scale
    bool Faudio_disable = false;
    int Faudio_channels = 0;
    std::string Faudio_codec_name;
    uint32_t Faudio_codec_tag = 0;
    std::string Faudio_language;
    AVSampleFormat Faudio_sample_fmt = AV_SAMPLE_FMT_NONE;
    int Faudio_volume = 256; // unchanged

    // Subtitles and data
    bool Fsubtitle_disable = false;
    std::string Fsubtitle_codec_name;
    std::string Fsubtitle_language;
    uint32_t Fsubtitle_codec_tag = 0;
    std::string Fdata_codec_name;

    // Stream copy, one flag per kind
    int Fvideo_stream_copy = 0;
    int Faudio_stream_copy = 0;
    int Fsubtitle_stream_copy = 0;
    int Fdata_stream_copy = 0;

    // Bitstream filters handed to the next stream of each kind
    TBitstreamFilterChain Fvideo_bitstream_filters;
    TBitstreamFilterChain Faudio_bitstream_filters;
    TBitstreamFilterChain Fsubtitle_bitstream_filters;

    // Timing and muxing
    float Fmux_preload = 0.5f;   // seconds
    float Fmux_max_delay = 0.7f; // seconds
    int64_t Frecording_time = INT64_MAX; // µs, no limit
    int64_t Fstart_time = 0;             // µs
    int64_t Finput_ts_offset = 0;        // µs
    int64_t Frecording_timestamp = 0;    // seconds since 1970
    int64_t Flimit_filesize = 0;         // bytes, 0 = none
    int64_t FTotalOutputDuration = -1;   // µs, -1 = unknown
    int Fvideo_sync_method = -1;         // automatic
    int Faudio_sync_method = 0;
    float Faudio_drift_threshold = 0.1f; // seconds
    float Fdts_delta_threshold = 10;     // seconds
    bool Fcopy_ts = false;
    bool Fcopy_tb = false;
    bool Fopt_shortest = false;
    bool Finput_sync = false;
    bool Frate_emu = false;
    bool Floop_input = false;
    int Floop_output = -1;
    int Fopt_programid = 0;
    int Fcopy_initial_nonkeyframes = 0;

    // Metadata
    TDictionaryPtr Fmetadata;
    int Fmetadata_global_autocopy = 1;
    int Fmetadata_streams_autocopy = 1;
    int Fmetadata_chapters_autocopy = 1;

    // Maps; they persist until the job is released
    std::vector<TAVStreamMap> Fstream_maps;
    std::vector<TAVMetaDataMapPair> Fmeta_data_maps;
    std::vector<TAVChapterMap> Fchapter_maps;
    std::vector<int> Fstreamid_map; // by output stream index
    // Per input file (by the index it will have), per stream.
    std::vector<std::vector<double>> Finput_files_ts_scale;

    // Encoding passes, statistics, diagnostics
    int Fdo_pass = 0;
    std::string Fpass_logfilename_prefix;
    bool Fdo_psnr = false;
    std::string Fvstats_filename;
    bool Fdo_hex_dump = false;
    bool Fdo_pkt_dump = false;
    bool Fexit_on_error = false;
    int Fverbose = 1;
    int Fthread_count = 1;

    // Channel layout (mask) of the audio stream of the input opened last;
    // 0 when unknown or not a plain mask.
    uint64_t Fchannel_layout = 0;
};
