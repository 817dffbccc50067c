// The job's option vocabulary: every option with a value that works and the
// field it sets, the failures with their messages, the library options,
// targets and preset files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "FFLog.h"
#include "FFmpeg.h"
#include "UnicodeProtocol.h"
#include "support/FixtureEntries.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"

namespace {

using O = TFFmpegOptions;

// A job that is configured here but never run.
class TOptionJob : public TFFmpeg {
public:
    // This job is configured but never run. The two overrides below fail the test if a run reaches
    // them.
    TOptionJob() : TFFmpeg(4) {}

    // Appends an opened input so that the automatic target norm can look at its streams. If
    // opening fails, ASSERT_GE leaves this void method before anything is pushed.
    void AddInput(const std::string& AFileName)
    {
        AVFormatContext* ctx = nullptr;
        ASSERT_GE(OpenInputContext(&ctx, AFileName, nullptr, nullptr), 0);
        Finput_files.push_back(TAVInputFile{TInputContextPtr(ctx)});
    }
    // Library option names the job accepted, in the order given and in their shared form. The
    // tests expect "astrict" to be recorded as "strict" and "vb" as "b".
    const std::vector<std::string>& RecordedNames() const { return LibraryOptionNames(); }
    // The value a new encoder context of the kind takes from the options.
    int64_t CodecOption(AVMediaType AKind, const char* AName) const
    {
        // A context with no codec carries only the shared AVCodecContext options. The kind flag
        // limits ApplyGenericOptions to audio or video options. If the option cannot be read, the
        // test fails and 0 is returned.
        const TCodecContextPtr context(ff::avcodec_alloc_context3(nullptr));
        const int kindFlag = AKind == AVMEDIA_TYPE_AUDIO ? AV_OPT_FLAG_AUDIO_PARAM : AV_OPT_FLAG_VIDEO_PARAM;
        ApplyGenericOptions(context.get(), kindFlag | AV_OPT_FLAG_ENCODING_PARAM);
        int64_t value = 0;
        EXPECT_GE(fx::av_opt_get_int(context.get(), AName, 0, &value), 0) << AName;
        return value;
    }
    // Returns, as text, the value stored for a muxer option.
    std::string FormatDictionary(const char* AKey) const { return LibraryOption(TLibraryOptionKind::lkFormat, AKey); }

protected:
    void Transcode() override { ADD_FAILURE() << "option tests never run a job"; }
    int ConfigureVideoFilters(TAVInputStream&, TAVOutputStream&) override
    {
        ADD_FAILURE() << "option tests never run a job";
        return AVERROR(ENOSYS);
    }
};

std::string MetadataValue(const O& AOptions, const char* AKey)
{
    const AVDictionaryEntry* e = ff::av_dict_get(AOptions.Fmetadata.get(), AKey, nullptr, 0);
    return e ? e->value : "<none>";
}

// Compares numerator and denominator separately, so 50/2 does not equal 25/1. The tests therefore
// also check how a rate was reduced.
bool SameRate(AVRational A, AVRational B)
{
    return A.num == B.num && A.den == B.den;
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        fx::Bind();
    }
    // The message of the error an option raises, empty when it succeeds.
    static std::string ErrorOf(TOptionJob& AJob, const std::string& AName, const std::string& AValue)
    {
        // Any thrown std::exception counts as a refusal, and its what() text is returned. An
        // option that only logs a complaint counts as success.
        try {
            AJob.SetExtOption(AName, AValue);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    media::TTempDir Dir;
    // Captures down to llVerbose, so the threads warning and the "Assuming ... for target." lines
    // can be checked.
    TLogCapture Log{TLogLevel::llVerbose};
};

// Each case runs on a fresh job, so no option carries into the next case. Each predicate checks
// the field or fields that the name and value should set.
TEST_F(OptionsTest, EveryOptionSetsItsField)
{
    std::string matrix;
    // Builds "1,2,...,64", all 64 coefficients. The matrix checks below read 1 at index 0, 11 at
    // index 10 and 64 at index 63.
    for (int i = 1; i <= 64; ++i)
        matrix += (i > 1 ? "," : "") + std::to_string(i);
    const struct {
        const char* Name;
        std::string Value;
        std::function<bool(const O&)> Check;
    } cases[] = {
        {"f", "mp4", [](const O& o) { return o.Flast_asked_format == "mp4"; }},
        {"map", "1:2", [](const O& o) {
             // Without a sync part, the sync file and stream repeat the mapped ones.
             const TAVStreamMap& m = o.Fstream_maps.back();
             return m.file_index == 1 && m.stream_index == 2 && m.sync_file_index == 1 && m.sync_stream_index == 2;
         }},
        {"map", "0x1.010:3.4", [](const O& o) {
             // The expected numbers show 0x1 read as hexadecimal 1 and 010 as octal 8. A '.'
             // separates file from stream, and after ':' comes the sync file and stream, 3.4.
             const TAVStreamMap& m = o.Fstream_maps.back();
             return m.file_index == 1 && m.stream_index == 8 && m.sync_file_index == 3 && m.sync_stream_index == 4;
         }},
        {"map_metadata", "0,s:1:2", [](const O& o) {
             const auto& [out, in] = o.Fmeta_data_maps.back();
             // The output spec is stream 1 of file 0. The input spec names only file 2, so its
             // type is 'g'. The expectation has stream and global autocopy off, while chapter
             // autocopy stays on.
             return out.file_idx == 0 && out.type_ == 's' && out.index == 1 && in.file_idx == 2 && in.type_ == 'g' &&
                    o.Fmetadata_streams_autocopy == 0 && o.Fmetadata_global_autocopy == 0 &&
                    o.Fmetadata_chapters_autocopy == 1;
         }},
        {"map_metadata", "1,c:0:0,p:3", [](const O& o) {
             const auto& [out, in] = o.Fmeta_data_maps.back();
             // An output chapter spec and an input program 3. Here chapter autocopy goes off while
             // global autocopy stays on.
             return out.type_ == 'c' && in.type_ == 'p' && in.index == 3 && o.Fmetadata_chapters_autocopy == 0 &&
                    o.Fmetadata_global_autocopy == 1;
         }},
        {"map_meta_data", "0:1", [](const O& o) { return o.Fmeta_data_maps.back().second.file_idx == 1; }},
        {"map_chapters", "1:0", [](const O& o) {
             return o.Fchapter_maps.back().out_file == 1 && o.Fchapter_maps.back().in_file == 0;
         }},
        {"t", "1:30", [](const O& o) { return o.Frecording_time == 90000000 && o.FTotalOutputDuration == 90000000; }},
        {"t", "2.5", [](const O& o) { return o.Frecording_time == 2500000; }},
        {"fs", "1048576", [](const O& o) { return o.Flimit_filesize == 1048576; }},
        {"ss", "00:00:10.5", [](const O& o) { return o.Fstart_time == 10500000; }},
        {"itsoffset", "-2", [](const O& o) { return o.Finput_ts_offset == -2000000; }},
        {"itsscale", "1:0.5", [](const O& o) {
             // One per-file vector for the next input: index 1 gets 0.5 and index 0 is filled with
             // 0.
             return o.Finput_files_ts_scale.size() == 1 && o.Finput_files_ts_scale[0] == std::vector<double>{0, 0.5};
         }},
        {"timestamp", "2024-01-02T03:04:05Z", [](const O& o) { return o.Frecording_timestamp == 1704164645; }},
        {"timestamp", "20240102 030405.6z", [](const O& o) { return o.Frecording_timestamp == 1704164646; }},
        {"timestamp", "1969-12-31 23:59:58.6Z", [](const O& o) { return o.Frecording_timestamp == -1; }},
        {"metadata", "title=My clip", [](const O& o) { return MetadataValue(o, "title") == "My clip"; }},
        {"metadata", "comment=a=b", [](const O& o) { return MetadataValue(o, "comment") == "a=b"; }},
        {"dframes", "7", [](const O& o) { return o.Fmax_frames[MaxFramesData] == 7; }},
        {"dump", "1", [](const O& o) { return o.Fdo_pkt_dump; }},
        {"hex", "yes", [](const O& o) { return o.Fdo_hex_dump; }},
        {"re", "1", [](const O& o) { return o.Frate_emu; }},
        {"loop_input", "1", [](const O& o) { return o.Floop_input; }},
        {"loop_output", "3", [](const O& o) { return o.Floop_output == 3; }},
        {"v", "2", [](const O& o) { return o.Fverbose == 2; }},
        {"threads", "4", [](const O& o) { return o.Fthread_count == 4; }},
        {"vsync", "2", [](const O& o) { return o.Fvideo_sync_method == 2; }},
        {"async", "1", [](const O& o) { return o.Faudio_sync_method == 1; }},
        {"adrift_threshold", "0.25", [](const O& o) { return o.Faudio_drift_threshold == 0.25f; }},
        {"copyts", "1", [](const O& o) { return o.Fcopy_ts; }},
        {"copytb", "1", [](const O& o) { return o.Fcopy_tb; }},
        {"shortest", "1", [](const O& o) { return o.Fopt_shortest; }},
        {"dts_delta_threshold", "3.5", [](const O& o) { return o.Fdts_delta_threshold == 3.5f; }},
        {"programid", "5", [](const O& o) { return o.Fopt_programid == 5; }},
        {"xerror", "1", [](const O& o) { return o.Fexit_on_error; }},
        {"copyinkf", "1", [](const O& o) { return o.Fcopy_initial_nonkeyframes == 1; }},
        {"vframes", "100", [](const O& o) { return o.Fmax_frames[MaxFramesVideo] == 100; }},
        {"r", "29.97", [](const O& o) { return SameRate(o.Fframe_rate, {2997, 100}); }},
        {"r", "ntsc-film", [](const O& o) { return SameRate(o.Fframe_rate, {24000, 1001}); }},
        {"r", "30000/1001", [](const O& o) { return SameRate(o.Fframe_rate, {30000, 1001}); }},
        {"s", "640x480", [](const O& o) { return o.Fframe_width == 640 && o.Fframe_height == 480; }},
        {"s", "hd720", [](const O& o) { return o.Fframe_width == 1280 && o.Fframe_height == 720; }},
        {"aspect", "16:9", [](const O& o) { return std::fabs(o.Fframe_aspect_ratio - 1.7778f) < 1e-4; }},
        {"aspect", "1.5", [](const O& o) { return o.Fframe_aspect_ratio == 1.5f; }},
        {"pix_fmt", "yuv422p", [](const O& o) { return o.Fframe_pix_fmt == AV_PIX_FMT_YUV422P; }},
        {"bits_per_raw_sample", "10", [](const O& o) { return o.Fframe_bits_per_raw_sample == 10; }},
        {"intra", "1", [](const O& o) { return o.Fintra_only; }},
        {"vn", "1", [](const O& o) { return o.Fvideo_disable; }},
        {"vdt", "1", [](const O& o) { return o.Fvideo_discard == 1; }},
        {"qscale", "31", [](const O& o) { return o.Fvideo_qscale == 31; }},
        {"rc_override", "0,100,2", [](const O& o) { return o.Fvideo_rc_override_string == "0,100,2"; }},
        {"vcodec", "mpeg4", [](const O& o) { return o.Fvideo_codec_name == "mpeg4" && !o.Fvideo_stream_copy; }},
        {"me_threshold", "3", [](const O& o) { return o.Fme_threshold == 3; }},
        {"sameq", "1", [](const O& o) { return o.Fsame_quality; }},
        {"pass", "2", [](const O& o) { return o.Fdo_pass == 2; }},
        {"passlogfile", "stats", [](const O& o) { return o.Fpass_logfilename_prefix == "stats"; }},
        {"deinterlace", "1", [](const O& o) { return o.Fdo_deinterlace; }},
        {"psnr", "1", [](const O& o) { return o.Fdo_psnr; }},
        {"vstats", "1", [](const O& o) {
             // Without a file name, the vstats option builds a path ending in "vstats_" plus six
             // digits and ".log".
             return std::regex_match(o.Fvstats_filename, std::regex(".*/vstats_[0-9]{6}\\.log"));
         }},
        {"vstats_file", "/tmp/v.log", [](const O& o) { return o.Fvstats_filename == "/tmp/v.log"; }},
        {"vhook", HOOK_PLUGIN_PATH, [](const O& o) { return o.Fusing_vhook; }},
        {"vfilters", "hflip", [](const O& o) { return o.Fvfilters == "hflip"; }},
        {"vf", "scale=320:240", [](const O& o) { return o.Fvfilters == "scale=320:240"; }},
        {"intra_matrix", matrix, [](const O& o) {
             // Setting the intra matrix leaves the inter matrix unset.
             return o.Fintra_matrix && (*o.Fintra_matrix)[0] == 1 && (*o.Fintra_matrix)[63] == 64 && !o.Finter_matrix;
         }},
        {"inter_matrix", matrix, [](const O& o) { return o.Finter_matrix && (*o.Finter_matrix)[10] == 11; }},
        {"top", "1", [](const O& o) { return o.Ftop_field_first == 1; }},
        {"dc", "10", [](const O& o) { return o.Fintra_dc_precision == 10; }},
        {"vtag", "DIVX", [](const O& o) { return o.Fvideo_codec_tag == MKTAG('D', 'I', 'V', 'X'); }},
        {"vtag", "1234", [](const O& o) { return o.Fvideo_codec_tag == 1234; }},
        {"vlang", "eng", [](const O& o) { return o.Fvideo_language == "eng"; }},
        {"qphist", "1", [](const O& o) { return o.Fqp_hist; }},
        {"force_fps", "1", [](const O& o) { return o.Fforce_fps; }},
        {"streamid", "2:301", [](const O& o) { return o.Fstreamid_map == std::vector<int>{0, 0, 301}; }},
        {"force_key_frames", "0,5,10", [](const O& o) { return o.Fforced_key_frames == "0,5,10"; }},
        {"aframes", "50", [](const O& o) { return o.Fmax_frames[MaxFramesAudio] == 50; }},
        {"aq", "4", [](const O& o) { return o.Faudio_qscale == 4; }},
        {"ar", "22050", [](const O& o) { return o.Faudio_sample_rate == 22050; }},
        {"ac", "1", [](const O& o) { return o.Faudio_channels == 1; }},
        {"an", "1", [](const O& o) { return o.Faudio_disable; }},
        {"acodec", "mp2", [](const O& o) { return o.Faudio_codec_name == "mp2"; }},
        {"acodec", "copy", [](const O& o) { return o.Faudio_stream_copy == 1 && o.Faudio_codec_name.empty(); }},
        {"atag", "mp4a", [](const O& o) { return o.Faudio_codec_tag == MKTAG('m', 'p', '4', 'a'); }},
        {"vol", "512", [](const O& o) { return o.Faudio_volume == 512; }},
        {"alang", "fra", [](const O& o) { return o.Faudio_language == "fra"; }},
        {"sample_fmt", "s16", [](const O& o) { return o.Faudio_sample_fmt == AV_SAMPLE_FMT_S16; }},
        {"sn", "1", [](const O& o) { return o.Fsubtitle_disable; }},
        {"scodec", "mov_text", [](const O& o) { return o.Fsubtitle_codec_name == "mov_text"; }},
        {"slang", "deu", [](const O& o) { return o.Fsubtitle_language == "deu"; }},
        {"stag", "tx3g", [](const O& o) { return o.Fsubtitle_codec_tag == MKTAG('t', 'x', '3', 'g'); }},
        {"vc", "2", [](const O& o) { return o.Fvideo_channel == 2; }},
        {"tvstd", "pal", [](const O& o) { return o.Fvideo_standard == "pal"; }},
        {"isync", "1", [](const O& o) { return o.Finput_sync; }},
        {"muxdelay", "0.3", [](const O& o) { return o.Fmux_max_delay == 0.3f; }},
        {"muxpreload", "0.2", [](const O& o) { return o.Fmux_preload == 0.2f; }},
        {"vbsf", "h264_mp4toannexb", [](const O& o) {
             // A filter without '=' has empty Args. The next case splits "aac_adtstoasc=x" into
             // the name and "x".
             return o.Fvideo_bitstream_filters.size() == 1 && o.Fvideo_bitstream_filters[0].Args.empty();
         }},
        {"absf", "aac_adtstoasc=x", [](const O& o) {
             return o.Faudio_bitstream_filters.size() == 1 && o.Faudio_bitstream_filters[0].Args == "x";
         }},
        {"sbsf", "null", [](const O& o) { return o.Fsubtitle_bitstream_filters.size() == 1; }},
        {"dcodec", "copy", [](const O& o) { return o.Fdata_stream_copy == 1; }},
    };
    for (const auto& c : cases) {
        TOptionJob job;
        EXPECT_EQ(ErrorOf(job, c.Name, c.Value), "") << c.Name << " " << c.Value;
        EXPECT_TRUE(c.Check(job.Options())) << c.Name << " " << c.Value;
    }
}

TEST_F(OptionsTest, FlagsAreFalseOnlyForZero)
{
    // The empty string and "false" both set the flag; only "0" clears it.
    for (const char* value : {"0", "1", "", "false"}) {
        TOptionJob job;
        job.SetExtOption("dump", value);
        EXPECT_EQ(job.Options().Fdo_pkt_dump, std::string(value) != "0") << value;
    }
}

// Each refusal must raise exactly this text. A zero denominator in "4:0", a negative or zero rate,
// and "none" as a size are all refused. Crop and pad options are refused for any value, even an
// empty one.
TEST_F(OptionsTest, RefusedValuesRaiseTheirMessageAndLeaveTheField)
{
    const struct {
        const char* Name;
        const char* Value;
        const char* Message;
    } cases[] = {
        {"aspect", "4:0", "Incorrect aspect ratio specification."},
        {"aspect", "wide", "Incorrect aspect ratio specification."},
        {"aspect", "a:b", "Incorrect aspect ratio specification."},
        {"vtag", "DIV", "tag parameter must be 4 chars or int value"},
        {"pass", "3", "pass number can be only 1 or 2"},
        {"metadata", "title", "Missing ="},
        {"metadata", "=My clip", "wrong parameter of metadata"},
        {"croptop", "1", "Removed, use the crop filter instead"},
        {"cropright", "", "Removed, use the crop filter instead"},
        {"padleft", "8", "Removed, use the pad filter instead"},
        {"padcolor", "000000", "Removed, use the pad filter instead"},
        {"qscale", "0", "qscale must be > 0.0 and <= 255"},
        {"qscale", "255.5", "qscale must be > 0.0 and <= 255"},
        {"newaudio", "", "At least one output file must be specified"},
        {"newvideo", "", "At least one output file must be specified"},
        {"newsubtitle", "", "At least one output file must be specified"},
        {"newdata", "", "At least one output file must be specified"},
        {"r", "fast", "Incorrect frame rate"},
        {"r", "-25", "Incorrect frame rate"},
        {"r", "0", "Incorrect frame rate"},
        {"r", "5:x", "Incorrect frame rate"},
        {"s", "big", "Incorrect frame size"},
        {"s", "none", "Incorrect frame size"},
        {"pix_fmt", "rgb99", "Unknown pixel format requested: rgb99"},
        {"sample_fmt", "s17", "Invalid sample format \"s17\""},
        {"t", "soon", "Invalid duration specification for t: soon"},
        {"ss", "1:xx", "Invalid duration specification for ss: 1:xx"},
        {"timestamp", "yesterday", "Invalid date specification for timestamp: yesterday"},
        {"map_metadata", "0,x:1:0", "Invalid metadata type x."},
        {"itsscale", "1024:2", "stream index over MAX_STREAMS(1024)"},
        {"streamid", "a:1", "Invalid value \"a:1\" for option \"streamid\", required syntax is \"index:value\""},
        {"streamid", "3", "Invalid value \"3\" for option \"streamid\", required syntax is \"index:value\""},
        {"intra_matrix", "1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 2"},
        {"vbsf", "no_such_filter=1", "Unknown bitstream filter no_such_filter"},
        {"v", "loud", "'loud' is not a valid integer value"},
        {"fs", "1e6", "'1e6' is not a valid integer value"},
        {"adrift_threshold", "fast", "'fast' is not a valid floating point value"},
        {"target", "pal-vhs", "Unknown target type"},
        {"vhook", "/no/such/plugin.so", "Failed to add video hook function: /no/such/plugin.so"},
        {"fpre", "/no/such.ffpreset", "Preset file \"/no/such.ffpreset\" not found"},
        {"loglevel", "loud", "'loud' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        TOptionJob job;
        EXPECT_EQ(ErrorOf(job, c.Name, c.Value), c.Message) << c.Name << " " << c.Value;
    }

    // Nothing of a refused value is applied.
    TOptionJob job;
    // Accepted values are set first. The refusals that follow must leave each of them as it was.
    job.SetExtOption("qscale", "4");
    job.SetExtOption("pass", "1");
    job.SetExtOption("s", "320x240");
    job.SetExtOption("r", "25");
    ErrorOf(job, "qscale", "0");
    ErrorOf(job, "pass", "3");
    ErrorOf(job, "s", "big");
    EXPECT_EQ(job.Options().Fvideo_qscale, 4);
    EXPECT_EQ(job.Options().Fdo_pass, 1);
    EXPECT_EQ(job.Options().Fframe_width, 320);
    // Three different kinds of bad rate: negative, zero and malformed. Each leaves 25/1 in place.
    for (const char* rate : {"-5", "0", "5:x"}) {
        ErrorOf(job, "r", rate);
        EXPECT_TRUE(SameRate(job.Options().Fframe_rate, {25, 1})) << rate;
    }
}

// An empty value for any of these names is a no-op, not an error. The values below are read as
// "unset": an "absf" with an empty name, sample rate 0, channels -1, AV_NOPTS_VALUE times, program
// id -1, volume -1, mux delay 0 and preload -1.
TEST_F(OptionsTest, EmptyAndUnsetValuesChangeNothing)
{
    const char* emptyNoOps[] = {"f", "r", "s", "aspect", "vf", "vfilters", "vtag", "atag", "stag", "streamid",
                                "vcodec", "acodec", "scodec", "dcodec", "vbsf", "fpre", "apre"};
    TOptionJob job;
    for (const char* name : emptyNoOps)
        EXPECT_EQ(ErrorOf(job, name, ""), "") << name;
    job.SetExtOption("absf", "=aac_adtstoasc");
    job.SetExtOption("ar", "0");
    job.SetExtOption("ac", "-1");
    job.SetStartTime(AV_NOPTS_VALUE);
    job.SetRecordingTime(AV_NOPTS_VALUE);
    job.SetProgramID(-1);
    job.SetAudioVolume(-1);
    job.SetMuxDelay(0);
    job.SetMuxPreload(-1);

    // The format and rate are compared with a default-built options object. The remaining fields
    // are checked against their literal defaults, such as INT64_MAX for recording time and 256 for
    // volume.
    const TFFmpegOptions defaults;
    const O& o = job.Options();
    EXPECT_EQ(o.Flast_asked_format, defaults.Flast_asked_format);
    EXPECT_TRUE(SameRate(o.Fframe_rate, defaults.Fframe_rate));
    EXPECT_EQ(o.Fframe_width, 0);
    EXPECT_EQ(o.Fframe_aspect_ratio, 0);
    EXPECT_TRUE(o.Fvfilters.empty());
    EXPECT_EQ(o.Fvideo_codec_tag, 0u);
    EXPECT_TRUE(o.Fstreamid_map.empty());
    EXPECT_TRUE(o.Fvideo_codec_name.empty());
    EXPECT_EQ(o.Fvideo_stream_copy, 0);
    EXPECT_TRUE(o.Fvideo_bitstream_filters.empty());
    EXPECT_TRUE(o.Faudio_bitstream_filters.empty());
    EXPECT_EQ(o.Faudio_sample_rate, 0);
    EXPECT_EQ(o.Faudio_channels, 0);
    EXPECT_EQ(o.Fstart_time, 0);
    EXPECT_EQ(o.Frecording_time, INT64_MAX);
    EXPECT_EQ(o.FTotalOutputDuration, -1);
    EXPECT_EQ(o.Fopt_programid, 0);
    EXPECT_EQ(o.Faudio_volume, 256);
    EXPECT_FLOAT_EQ(o.Fmux_max_delay, 0.7f);
    EXPECT_FLOAT_EQ(o.Fmux_preload, 0.5f);
}

// Each setter must give the same field as its option, and a value different from the defaults. The
// second check keeps a setter and an option that both do nothing from passing.
TEST_F(OptionsTest, TypedSettersHaveTheEffectOfTheirOptions)
{
    using TSetter = std::function<void(TOptionJob&)>;
    const struct {
        TSetter Setter;
        const char* Name;
        const char* Value;
        std::function<bool(const O&, const O&)> Same;
    } cases[] = {
        {[](TOptionJob& j) { j.SetForceFormat("avi"); }, "f", "avi",
         [](const O& a, const O& b) { return a.Flast_asked_format == b.Flast_asked_format; }},
        {[](TOptionJob& j) { j.SetFrameRate("ntsc"); }, "r", "ntsc",
         [](const O& a, const O& b) { return SameRate(a.Fframe_rate, b.Fframe_rate); }},
        {[](TOptionJob& j) { j.SetFrameSize("qcif"); }, "s", "qcif",
         [](const O& a, const O& b) { return a.Fframe_width == b.Fframe_width && a.Fframe_height == b.Fframe_height; }},
        {[](TOptionJob& j) { j.SetFrameAspectRatio("4:3"); }, "aspect", "4:3",
         [](const O& a, const O& b) { return a.Fframe_aspect_ratio == b.Fframe_aspect_ratio; }},
        {[](TOptionJob& j) { j.SetAudioCodec("copy"); }, "acodec", "copy",
         [](const O& a, const O& b) { return a.Faudio_stream_copy == b.Faudio_stream_copy; }},
        {[](TOptionJob& j) { j.SetVideoCodec("h263"); }, "vcodec", "h263",
         [](const O& a, const O& b) { return a.Fvideo_codec_name == b.Fvideo_codec_name; }},
        {[](TOptionJob& j) { j.SetSubtitleCodec("ass"); }, "scodec", "ass",
         [](const O& a, const O& b) { return a.Fsubtitle_codec_name == b.Fsubtitle_codec_name; }},
        {[](TOptionJob& j) { j.SetDataCodec("copy"); }, "dcodec", "copy",
         [](const O& a, const O& b) { return a.Fdata_stream_copy == b.Fdata_stream_copy; }},
        {[](TOptionJob& j) { j.SetAudioTag("ac-3"); }, "atag", "ac-3",
         [](const O& a, const O& b) { return a.Faudio_codec_tag == b.Faudio_codec_tag; }},
        {[](TOptionJob& j) { j.SetVideoTag("XVID"); }, "vtag", "XVID",
         [](const O& a, const O& b) { return a.Fvideo_codec_tag == b.Fvideo_codec_tag; }},
        {[](TOptionJob& j) { j.SetVideoFilters("vflip"); }, "vf", "vflip",
         [](const O& a, const O& b) { return a.Fvfilters == b.Fvfilters; }},
        {[](TOptionJob& j) { j.SetMetadata("album", "Trip"); }, "metadata", "album=Trip",
         [](const O& a, const O& b) { return MetadataValue(a, "album") == MetadataValue(b, "album"); }},
        {[](TOptionJob& j) { j.SetStartTime(10000000); }, "ss", "10",
         [](const O& a, const O& b) { return a.Fstart_time == b.Fstart_time; }},
        {[](TOptionJob& j) { j.SetRecordingTime(5000000); }, "t", "5",
         [](const O& a, const O& b) {
             return a.Frecording_time == b.Frecording_time && a.FTotalOutputDuration == b.FTotalOutputDuration;
         }},
        {[](TOptionJob& j) { j.SetProgramID(7); }, "programid", "7",
         [](const O& a, const O& b) { return a.Fopt_programid == b.Fopt_programid; }},
        {[](TOptionJob& j) { j.SetAudioSampleRate(48000); }, "ar", "48000",
         [](const O& a, const O& b) { return a.Faudio_sample_rate == b.Faudio_sample_rate; }},
        {[](TOptionJob& j) { j.SetAudioChannels(6); }, "ac", "6",
         [](const O& a, const O& b) { return a.Faudio_channels == b.Faudio_channels; }},
        {[](TOptionJob& j) { j.SetAudioVolume(128); }, "vol", "128",
         [](const O& a, const O& b) { return a.Faudio_volume == b.Faudio_volume; }},
        {[](TOptionJob& j) { j.SetVideoSyncMethod(0); }, "vsync", "0",
         [](const O& a, const O& b) { return a.Fvideo_sync_method == b.Fvideo_sync_method; }},
        {[](TOptionJob& j) { j.SetAudioSyncMethod(2); }, "async", "2",
         [](const O& a, const O& b) { return a.Faudio_sync_method == b.Faudio_sync_method; }},
        {[](TOptionJob& j) { j.SetMuxDelay(0.25f); }, "muxdelay", "0.25",
         [](const O& a, const O& b) { return a.Fmux_max_delay == b.Fmux_max_delay; }},
        {[](TOptionJob& j) { j.SetMuxPreload(0.75f); }, "muxpreload", "0.75",
         [](const O& a, const O& b) { return a.Fmux_preload == b.Fmux_preload; }},
        {[](TOptionJob& j) { j.SetVerbose(-1); }, "v", "-1",
         [](const O& a, const O& b) { return a.Fverbose == b.Fverbose; }},
        {[](TOptionJob& j) { j.ApplyTarget("dvd", "pal", "ntsc"); }, "target", "pal-dvd",
         [](const O& a, const O& b) {
             return a.Fframe_height == b.Fframe_height && a.Faudio_codec_name == b.Faudio_codec_name;
         }},
    };
    const TFFmpegOptions defaults;
    for (const auto& c : cases) {
        TOptionJob bySetter, byOption;
        c.Setter(bySetter);
        byOption.SetExtOption(c.Name, c.Value);
        EXPECT_TRUE(c.Same(bySetter.Options(), byOption.Options())) << c.Name;
        EXPECT_FALSE(c.Same(bySetter.Options(), defaults)) << c.Name << " changed nothing";
    }

    // Bit rates are stored as library options, not as fields. They are compared through the values
    // that new audio and video contexts take.
    TOptionJob bySetter, byOption;
    bySetter.SetAudioBitrate(96000);
    bySetter.SetVideoBitrate(900000);
    byOption.SetExtOption("ab", "96000");
    byOption.SetExtOption("vb", "900000");
    for (TOptionJob* job : {&bySetter, &byOption}) {
        EXPECT_EQ(job->CodecOption(AVMEDIA_TYPE_AUDIO, "b"), 96000);
        EXPECT_EQ(job->CodecOption(AVMEDIA_TYPE_VIDEO, "b"), 900000);
    }
}

// Each of these names is accepted with any value. It logs "Do nothing" at llInfo and records no
// library option.
TEST_F(OptionsTest, NamesThatDoNothingAreLoggedOnly)
{
    const char* names[] = {"L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "i", "y",
                           "benchmark"};
    for (const char* name : names) {
        TOptionJob job;
        EXPECT_EQ(ErrorOf(job, name, "whatever"), "") << name;
        EXPECT_TRUE(Log.Logged(std::string("Do nothing: option - ") + name, TLogLevel::llInfo)) << name;
        EXPECT_TRUE(job.RecordedNames().empty()) << name;
    }
    TOptionJob job;
    job.SetExtOption("timelimit", "10");
    EXPECT_TRUE(Log.Logged("Warning: -timelimit not implemented on Windows", TLogLevel::llWarning));
    // The deprecated name still works, as in the field table, but it logs a warning.
    job.SetExtOption("map_meta_data", "0:0");
    EXPECT_TRUE(Log.Logged("-map_meta_data is deprecated and will be removed soon. Use -map_metadata instead.", TLogLevel::llWarning));
    job.SetExtOption("threads", "2");
    EXPECT_TRUE(Log.Logged("Warning: if the ffmpeg libraries were not compiled with thread "
                                             "support, it would be using thread emulation.", TLogLevel::llVerbose));
}

TEST_F(OptionsTest, OptionsAreCaseSensitive)
{
    TOptionJob job;
    // With HaltOnInvalidOption set, an unknown name throws. The upper-case name is not matched to
    // "vcodec", so the field stays empty.
    job.HaltOnInvalidOption = true;
    EXPECT_EQ(ErrorOf(job, "VCODEC", "mpeg4"), "Unrecognized option \"VCODEC\"");
    EXPECT_TRUE(job.Options().Fvideo_codec_name.empty());
}

TEST_F(OptionsTest, FormatListsAreLogged)
{
    TOptionJob job;
    // "list" logs a table instead of choosing a format, and leaves both fields at NONE.
    job.SetExtOption("pix_fmt", "list");
    job.SetExtOption("sample_fmt", "list");
    EXPECT_EQ(job.Options().Fframe_pix_fmt, AV_PIX_FMT_NONE);
    EXPECT_EQ(job.Options().Faudio_sample_fmt, AV_SAMPLE_FMT_NONE);
    int pixelLines = 0, sampleLines = 0;
    const auto lines = Log.Lines();
    for (const auto& [level, text] : lines) {
        EXPECT_EQ(level, TLogLevel::llInfo);
        // Each of the four names starts exactly one line, so each name counts once.
        pixelLines += text.rfind("yuv420p ", 0) == 0 || text.rfind("rgb24 ", 0) == 0;
        sampleLines += text.rfind("s16 ", 0) == 0 || text.rfind("fltp ", 0) == 0;
    }
    EXPECT_EQ(pixelLines, 2);
    EXPECT_EQ(sampleLines, 2);
    // One line per sample format and per pixel format, plus a header for each list. The first line
    // is a header that starts with "name".
    EXPECT_GT(lines.size(), size_t(AV_SAMPLE_FMT_NB + 60)); // every format has a line, and each list a header
    EXPECT_EQ(lines[0].second.rfind("name", 0), 0u);
}

TEST_F(OptionsTest, BitRatesBelowOneThousandAreWarnedAbout)
{
    // The warning covers plain numbers below 1000. "k" multiplies by 1000, so "128k" passes, and
    // 999 warns while 1000 does not.
    const std::string warning = "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    const struct {
        const char* Name;
        const char* Value;
        bool Warned;
    } cases[] = {
        {"b", "128", true}, {"b", "128k", false}, {"vb", "999", true}, {"vb", "1000", false},
        {"ab", "64", true}, {"ab", "64k", false},
    };
    for (const auto& c : cases) {
        Log.Clear();
        TOptionJob job;
        job.SetExtOption(c.Name, c.Value);
        EXPECT_EQ(Log.Logged(warning, TLogLevel::llWarning), c.Warned) << c.Name << " " << c.Value;
    }
}

TEST_F(OptionsTest, LibraryOptionsAreCheckedRecordedAndRefusedAsConfigured)
{
    TOptionJob job;
    job.SetExtOption("astrict", "experimental");
    job.SetExtOption("g", "15");
    job.SetExtOption("vb", "2M");
    job.SetExtOption("packetsize", "2048");
    job.SetExtOption("muxrate", "10080000");
    job.SetExtOption("sws_flags", "bilinear");
    // Accepted library options are recorded in their shared names, in the order given.
    EXPECT_EQ(job.RecordedNames(), (std::vector<std::string>{"strict", "g", "b", "packetsize", "muxrate", "sws_flags"}));
    // "astrict" reaches audio contexts only, so the video context keeps the normal compliance
    // level.
    EXPECT_EQ(job.CodecOption(AVMEDIA_TYPE_AUDIO, "strict"), FF_COMPLIANCE_EXPERIMENTAL);
    EXPECT_EQ(job.CodecOption(AVMEDIA_TYPE_VIDEO, "strict"), FF_COMPLIANCE_NORMAL);
    EXPECT_EQ(job.FormatDictionary("muxrate"), "10080000");

    const struct {
        const char* Name;
        const char* Value;
        const char* Message;
    } refused[] = {
        {"foo", "1", "Unrecognized option \"foo\""},
        {"g", "often", "Invalid value \"often\" for option \"g\""},
        {"astrict", "loose", "Invalid value \"loose\" for option \"astrict\""},
        {" ", "1", nullptr}, // refused without a new text
    };
    // The same refusals run with halting on and then with it off. With halting on, the message is
    // thrown. With it off, nothing is thrown, but LastOptionError still holds the message. The " "
    // entry leaves LastOptionError as it was before the call.
    for (bool halt : {true, false}) {
        for (const auto& r : refused) {
            SCOPED_TRACE(std::string(r.Name) + (halt ? " halting" : " dropped"));
            const std::string before = job.LastOptionError();
            job.HaltOnInvalidOption = halt;
            const std::string error = ErrorOf(job, r.Name, r.Value);
            const std::string expected = r.Message ? r.Message : before;
            EXPECT_EQ(job.LastOptionError(), expected);
            EXPECT_EQ(error, halt ? expected : "");
        }
    }
    // None of the refused options is recorded, and "g" keeps 15 after the bad "often".
    EXPECT_EQ(job.RecordedNames().size(), 6u);
    EXPECT_EQ(job.CodecOption(AVMEDIA_TYPE_VIDEO, "g"), 15);
}

TEST_F(OptionsTest, LibraryOptionsReachNewContextsOfTheirKind)
{
    TOptionJob job;
    job.SetExtOption("g", "15");
    job.SetExtOption("vb", "2M");
    job.SetExtOption("ab", "96k");
    job.SetExtOption("astrict", "experimental");
    job.SetExtOption("scan_offset", "1");
    job.SetExtOption("packetsize", "2048");
    job.SetExtOption("muxrate", "10080000");

    const AVCodec* mpeg2 = ff::avcodec_find_encoder_by_name("mpeg2video");
    const AVCodec* mp2 = ff::avcodec_find_encoder_by_name("mp2");
    ASSERT_TRUE(mpeg2 && mp2);
    TCodecContextPtr video(ff::avcodec_alloc_context3(mpeg2));
    TCodecContextPtr audio(ff::avcodec_alloc_context3(mp2));
    // Real encoders receive the shared fields: gop 15, "2M" as 2,000,000 and "96k" as 96,000. They
    // also receive private options, such as mpeg2video's scan_offset in priv_data. Compliance
    // again differs by kind.
    job.ApplyGenericOptions(video.get(), AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    job.ApplyGenericOptions(audio.get(), AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(video->gop_size, 15);
    EXPECT_EQ(video->bit_rate, 2000000);
    EXPECT_EQ(video->strict_std_compliance, FF_COMPLIANCE_NORMAL);
    int64_t scanOffset = 0;
    fx::av_opt_get_int(video->priv_data, "scan_offset", 0, &scanOffset);
    EXPECT_EQ(scanOffset, 1);
    EXPECT_EQ(audio->bit_rate, 96000);
    EXPECT_EQ(audio->strict_std_compliance, FF_COMPLIANCE_EXPERIMENTAL);

    AVFormatContext* raw = nullptr;
    ASSERT_GE(ff::avformat_alloc_output_context2(&raw, nullptr, "vob", nullptr), 0);
    TFormatContextPtr format(raw);
    // The vob muxer takes packetsize as a context field and muxrate as a private option.
    job.ApplyGenericOptions(format.get(), AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(format->packet_size, 2048u);
    int64_t muxRate = 0;
    fx::av_opt_get_int(format->priv_data, "muxrate", 0, &muxRate);
    EXPECT_EQ(muxRate, 10080000);

    // Starting a new set forgets them.
    job.ResetGenericOptions();
    TCodecContextPtr fresh(ff::avcodec_alloc_context3(mpeg2));
    const int defaultGop = fresh->gop_size;
    job.ApplyGenericOptions(fresh.get(), AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(fresh->gop_size, defaultGop);
    EXPECT_TRUE(job.RecordedNames().empty());
}

// The word given last for a field wins, also under another name of it; flag
// changes add up as on one context; a name some codec has privately
// reaches private parts only.
TEST_F(OptionsTest, LibraryOptionsKeepTheLastWordForEachField)
{
    // "b" keeps the last value given for a kind: "ab" after "b" wins for audio, "b" after "ab"
    // wins, and "ab" never reaches video. "astrict normal" given later does not touch "b". A '+'
    // adds a flag to earlier ones, while a bare word replaces them: "+qscale" then "psnr" leaves
    // only psnr. "aflags -qscale" changes audio only.
    const struct {
        std::vector<std::pair<const char*, const char*>> Given;
        AVMediaType Kind;
        const char* Name;
        int64_t Expected;
    } cases[] = {
        {{{"astrict", "experimental"}, {"b", "1M"}, {"ab", "64k"}, {"astrict", "normal"}},
         AVMEDIA_TYPE_AUDIO,
         "b",
         64000},
        {{{"ab", "64k"}, {"b", "1M"}}, AVMEDIA_TYPE_AUDIO, "b", 1000000},
        {{{"vb", "2M"}, {"ab", "64k"}}, AVMEDIA_TYPE_VIDEO, "b", 2000000},
        {{{"flags", "+qscale"}, {"flags", "+psnr"}}, AVMEDIA_TYPE_VIDEO, "flags",
         AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_PSNR},
        {{{"flags", "+qscale"}, {"flags", "psnr"}}, AVMEDIA_TYPE_VIDEO, "flags", AV_CODEC_FLAG_PSNR},
        {{{"flags", "qscale+psnr"}, {"aflags", "-qscale"}}, AVMEDIA_TYPE_AUDIO, "flags", AV_CODEC_FLAG_PSNR},
        {{{"flags", "qscale+psnr"}, {"aflags", "-qscale"}}, AVMEDIA_TYPE_VIDEO, "flags",
         AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_PSNR},
    };
    for (const auto& c : cases) {
        TOptionJob job;
        std::string given;
        for (const auto& [name, value] : c.Given) {
            job.SetExtOption(name, value);
            given += std::string(name) + "=" + value + " ";
        }
        EXPECT_EQ(job.CodecOption(c.Kind, c.Name), c.Expected) << given;
    }

    TOptionJob job;
    job.SetExtOption("flags", "psnr");
    job.SetExtOption("profile", "1");
    // The stored value comes back as the text it was given.
    EXPECT_EQ(job.LibraryOption(TLibraryOptionKind::lkVideo, "profile"), "1");
    // A container's wish for global headers stays.
    TCodecContextPtr header(ff::avcodec_alloc_context3(nullptr));
    // A flag already set on the context stays. The bare "psnr" replaces only flags given as
    // options.
    header->flags = AV_CODEC_FLAG_GLOBAL_HEADER;
    job.ApplyGenericOptions(header.get(), AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(header->flags, AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_PSNR);
    // DNxHD has a profile of its own; MPEG-4 only the shared one.
    const AVCodec* dnxhd = ff::avcodec_find_encoder_by_name("dnxhd");
    const AVCodec* mpeg4 = ff::avcodec_find_encoder_by_name("mpeg4");
    ASSERT_TRUE(dnxhd && mpeg4);
    TCodecContextPtr own(ff::avcodec_alloc_context3(dnxhd));
    TCodecContextPtr shared(ff::avcodec_alloc_context3(mpeg4));
    for (AVCodecContext* context : {own.get(), shared.get()})
        job.ApplyGenericOptions(context, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    int64_t ownProfile = 0;
    fx::av_opt_get_int(own->priv_data, "profile", 0, &ownProfile);
    // dnxhd's private profile gets 1. The shared profile field of both contexts stays
    // FF_PROFILE_UNKNOWN.
    EXPECT_EQ(ownProfile, 1);
    EXPECT_EQ(own->profile, FF_PROFILE_UNKNOWN);
    EXPECT_EQ(shared->profile, FF_PROFILE_UNKNOWN);
}

TEST_F(OptionsTest, TargetsSetTheirWholeOptionSet)
{
    const struct {
        std::string Value;
        int Width, Height;
        AVRational Rate;
        // Gop 0 means the target records no "g" option, as with DV. Channels 0 means the channel
        // count is left unchanged.
        int Gop; // 0: none set
        AVPixelFormat PixFmt;
        const char *Format, *VideoCodec, *AudioCodec;
        int SampleRate;
        int Channels; // 0: unchanged
    } cases[] = {
        {"pal-vcd", 352, 288, {25, 1}, 15, AV_PIX_FMT_NONE, "vcd", "mpeg1video", "mp2", 44100, 2},
        {"ntsc-vcd", 352, 240, {30000, 1001}, 18, AV_PIX_FMT_NONE, "vcd", "mpeg1video", "mp2", 44100, 2},
        {"pal-svcd", 480, 576, {25, 1}, 15, AV_PIX_FMT_YUV420P, "svcd", "mpeg2video", "mp2", 44100, 0},
        {"film-svcd", 480, 480, {24000, 1001}, 18, AV_PIX_FMT_YUV420P, "svcd", "mpeg2video", "mp2", 44100, 0},
        {"pal-dvd", 720, 576, {25, 1}, 15, AV_PIX_FMT_YUV420P, "dvd", "mpeg2video", "ac3", 48000, 0},
        {" ntsc-dvd ", 720, 480, {30000, 1001}, 18, AV_PIX_FMT_YUV420P, "dvd", "mpeg2video", "ac3", 48000, 0},
        {"pal-dv", 720, 576, {25, 1}, 0, AV_PIX_FMT_YUV420P, "dv", "", "", 48000, 2},
        {"ntsc-dv", 720, 480, {30000, 1001}, 0, AV_PIX_FMT_YUV411P, "dv", "", "", 48000, 2},
        {"film-dv50", 720, 480, {24000, 1001}, 0, AV_PIX_FMT_YUV422P, "dv", "", "", 48000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        Log.Clear();
        TOptionJob job;
        job.SetExtOption("target", c.Value);
        const O& o = job.Options();
        EXPECT_EQ(o.Fframe_width, c.Width);
        EXPECT_EQ(o.Fframe_height, c.Height);
        EXPECT_TRUE(SameRate(o.Fframe_rate, c.Rate));
        EXPECT_EQ(o.Fframe_pix_fmt, c.PixFmt);
        EXPECT_EQ(o.Flast_asked_format, c.Format);
        EXPECT_EQ(o.Fvideo_codec_name, c.VideoCodec);
        EXPECT_EQ(o.Faudio_codec_name, c.AudioCodec);
        EXPECT_EQ(o.Faudio_sample_rate, c.SampleRate);
        EXPECT_EQ(o.Faudio_channels, c.Channels);
        // The picture keeps the source's shape unless an aspect is asked for.
        EXPECT_EQ(o.Fframe_aspect_ratio, 0.0f);
        // The gop must be recorded exactly once, and only for targets that set one.
        const bool gopSet = std::count(job.RecordedNames().begin(), job.RecordedNames().end(), "g") == 1;
        EXPECT_EQ(gopSet, c.Gop != 0);
        if (c.Gop) {
            EXPECT_EQ(job.CodecOption(AVMEDIA_TYPE_VIDEO, "g"), c.Gop);
        }
        // A target that names its norm never logs an assumed norm.
        EXPECT_FALSE(Log.Logged("Assuming PAL for target.", TLogLevel::llVerbose));
    }

    // The rate-control and muxing settings of one target in detail.
    TOptionJob vcd;
    // The "ab" given before the target is overridden, to 224,000. The video rate, maxrate and
    // minrate are all 1,150,000, with bufsize 327,680. Packet size and mux rate go to the muxer
    // options, and preload becomes 0.44.
    vcd.SetExtOption("ab", "32000");
    vcd.SetExtOption("target", "pal-vcd");
    EXPECT_EQ(vcd.CodecOption(AVMEDIA_TYPE_VIDEO, "b"), 1150000);
    EXPECT_EQ(vcd.CodecOption(AVMEDIA_TYPE_VIDEO, "maxrate"), 1150000);
    EXPECT_EQ(vcd.CodecOption(AVMEDIA_TYPE_VIDEO, "minrate"), 1150000);
    EXPECT_EQ(vcd.CodecOption(AVMEDIA_TYPE_VIDEO, "bufsize"), 327680);
    EXPECT_EQ(vcd.CodecOption(AVMEDIA_TYPE_AUDIO, "b"), 224000);
    EXPECT_EQ(vcd.FormatDictionary("packetsize"), "2324");
    EXPECT_EQ(vcd.FormatDictionary("muxrate"), "1411200");
    EXPECT_FLOAT_EQ(vcd.Options().Fmux_preload, 0.44f);
    TOptionJob svcd;
    svcd.SetExtOption("target", "pal-svcd");
    EXPECT_NE(std::find(svcd.RecordedNames().begin(), svcd.RecordedNames().end(), "scan_offset"),
              svcd.RecordedNames().end());
    // The SVCD target records scan_offset but leaves preload at its default of 0.5.
    EXPECT_FLOAT_EQ(svcd.Options().Fmux_preload, 0.5f);
}

TEST_F(OptionsTest, TargetsKeepAChosenAspectAndAdjustChannels)
{
    const struct {
        const char* Target;
        const char* Channels;
        int Expected;
    } cases[] = {{"pal-vcd", "6", 2}, {"pal-svcd", "1", 2}, {"pal-svcd", "6", 6}, {"pal-dvd", "1", 2},
                 {"pal-dv", "1", 2}};
    for (const auto& c : cases) {
        TOptionJob job;
        job.SetExtOption("ac", c.Channels);
        job.SetExtOption("target", c.Target);
        EXPECT_EQ(job.Options().Faudio_channels, c.Expected) << c.Target << " " << c.Channels;
    }
    Log.Clear();
    TOptionJob job;
    job.SetExtOption("aspect", "16:9");
    job.SetExtOption("target", "pal-vcd");
    // An aspect given before the target survives the target.
    EXPECT_NEAR(job.Options().Fframe_aspect_ratio, 16.0f / 9, 1e-5);
}

TEST_F(OptionsTest, TheAutomaticNormComesFromTheRateTheInputsOrTheDefault)
{
    media::WriteMediaFile(Dir.Path() / "ntsc.mov", media::MovRecipe(160, 120, {30000, 1001}));
    media::WriteMediaFile(Dir.Path() / "pal.mov", media::MovRecipe(160, 120, {25, 1}));
    media::WriteMediaFile(Dir.Path() / "audio.m4a", media::M4aRecipe());
    // With "auto", a rate given earlier decides the norm. 25 gives PAL, and both 24000/1001 and
    // 29.97 give NTSC. A rate of neither norm, such as 50, falls back to the default norm, and the
    // default "film" gives NTSC. Without a rate, the first input with video decides, and an
    // audio-only file is skipped. A rate wins over the inputs.
    const struct {
        const char* Rate;                // "r" before the target, or none
        std::vector<std::string> Inputs; // opened before the target
        const char* DefaultNorm;
        int Height;
        const char* Assumed;
    } cases[] = {
        {nullptr, {}, "ntsc", 240, "NTSC"},
        {nullptr, {}, "pal", 288, "PAL"},
        {nullptr, {}, "film", 240, "NTSC"},
        {"25", {}, "ntsc", 288, "PAL"},
        {"24000/1001", {}, "pal", 240, "NTSC"},
        {"29.97", {}, "pal", 240, "NTSC"},
        {"50", {}, "pal", 288, "PAL"}, // no norm's rate: the default
        {nullptr, {"ntsc.mov"}, "pal", 240, "NTSC"},
        {nullptr, {"audio.m4a", "pal.mov"}, "ntsc", 288, "PAL"},
        {"25", {"ntsc.mov"}, "ntsc", 288, "PAL"}, // the rate comes first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Rate ? c.Rate : "-") + " " + c.DefaultNorm);
        Log.Clear();
        TOptionJob job;
        if (c.Rate)
            job.SetExtOption("r", c.Rate);
        for (const std::string& input : c.Inputs)
            job.AddInput(Dir.File(input));
        // The height shows the norm that was chosen: 240 for NTSC, 288 for PAL.
        job.ApplyTarget("vcd", "auto", c.DefaultNorm);
        EXPECT_EQ(job.Options().Fframe_height, c.Height);
        EXPECT_TRUE(Log.Logged(std::string("Assuming ") + c.Assumed + " for target.", TLogLevel::llVerbose));
    }

    // Quiet below verbosity 1; an unknown type fails after the norm.
    for (const char* verbose : {"0", "1"}) {
        Log.Clear();
        TOptionJob job;
        // At verbosity 0 the assumed norm is not logged. With an unknown type, the norm is still
        // chosen and logged before the error is thrown.
        job.SetExtOption("v", verbose);
        EXPECT_EQ(ErrorOf(job, "target", "vhs"), "Unknown target type");
        EXPECT_EQ(Log.Logged("Assuming NTSC for target.", TLogLevel::llVerbose), std::string(verbose) == "1");
    }
}

TEST_F(OptionsTest, PresetFilesApplyTheirLinesInOrder)
{
    const std::string good = Dir.File("good.ffpreset");
    // The reader skips blank lines and '#' comments. It accepts CRLF and a lone CR as line ends
    // and trims spaces around a line. The expectation shows "VCODEC" accepted here, although
    // SetExtOption refuses it.
    std::ofstream(good, std::ios::binary) << "\r\n# a comment\r\nVCODEC=libx264\r\n\r\n  g=25  \rab=64k\nacodec=copy\n";
    TOptionJob job;
    job.SetExtOption("fpre", good);
    EXPECT_EQ(job.Options().Fvideo_codec_name, "libx264");
    EXPECT_EQ(job.Options().Faudio_stream_copy, 1);
    // Library options from the file are recorded in file order, and "acodec=copy" sets stream
    // copy.
    EXPECT_EQ(job.RecordedNames(), (std::vector<std::string>{"g", "ab"}));
    EXPECT_EQ(job.CodecOption(AVMEDIA_TYPE_VIDEO, "g"), 25);
    // All three preset options apply every line of the file, whatever the kind they are named for.
    for (const char* option : {"apre", "vpre", "spre"}) {
        TOptionJob other;
        other.SetExtOption(option, good);
        EXPECT_EQ(other.Options().Fvideo_codec_name, "libx264") << option;
    }

    const struct {
        const char* Line;
        // A library refusal produces the library's own text first, then "\r\n", then the preset's
        // message with the file name.
        const char* Message; // %s: the file, then for refusals the library's text first
    } bad[] = {
        {"no equals sign", "%s: Invalid syntax: \"no equals sign\""},
        {"=25", "%s: Invalid syntax: \"=25\""},
        {"g=", "%s: Invalid syntax: \"g=\""},
        {"nosuchopt=1", "Unrecognized option \"nosuchopt\"\r\n%s: Invalid option or argument: \"nosuchopt=1\", "
                        "parsed as \"nosuchopt\" = \"1\""},
    };
    for (const auto& b : bad) {
        const std::string file = Dir.File("bad.ffpreset");
        std::ofstream(file, std::ios::binary) << "g=12\n" << b.Line << "\n";
        std::string expected = b.Message;
        // Each message template has exactly one "%s", so only the first one is replaced.
        expected.replace(expected.find("%s"), 2, file);
        TOptionJob strict;
        EXPECT_EQ(ErrorOf(strict, "vpre", file), expected);
        // The preset stops at the bad line, but "g=12" from the line before it stays applied.
        EXPECT_EQ(strict.CodecOption(AVMEDIA_TYPE_VIDEO, "g"), 12); // lines before it stay applied
    }
    // Refused library options pass when the job does not halt on them.
    const std::string file = Dir.File("lenient.ffpreset");
    std::ofstream(file, std::ios::binary) << "nosuchopt=1\ng=30\n";
    TOptionJob lenient;
    // With halting off, the unknown name is skipped and the later "g=30" still applies.
    lenient.HaltOnInvalidOption = false;
    EXPECT_EQ(ErrorOf(lenient, "fpre", file), "");
    EXPECT_EQ(lenient.CodecOption(AVMEDIA_TYPE_VIDEO, "g"), 30);
}

TEST_F(OptionsTest, LogLevelOptionSetsTheEngineLogger)
{
    TOptionJob job;
    // The option sets the process-wide FFLogger level, by name or by number, where 48 gives
    // llDebug.
    job.SetExtOption("loglevel", "error");
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llError);
    job.SetExtOption("loglevel", "48");
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llDebug);

    // A debug option of the libraries that asks for anything asks for their
    // debug output.
    const struct {
        const char* Name;
        const char* Value;
        bool Debug;
    } debug[] = {{"vdebug", "0", false}, {"debug", "+pict-pict", false}, {"adebug", "er", true},
                 {"fdebug", "ts", true}};
    // Each job first sets the level to llError, so a debug level left by the previous case does
    // not carry over. Any debug flag that remains set raises the logger to llDebug. "0" sets none,
    // and "+pict-pict" adds a flag and then removes it, so neither raises the level.
    for (const auto& d : debug) {
        TOptionJob other;
        other.SetExtOption("loglevel", "error");
        other.SetExtOption(d.Name, d.Value);
        EXPECT_EQ(FFLogger().LogLevel(), d.Debug ? TLogLevel::llDebug : TLogLevel::llError)
            << d.Name << "=" << d.Value;
    }
}

} // namespace
