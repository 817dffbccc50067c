// File setup of a conversion job: inputs and outputs opened from the option
// state in turn, their streams, the per-file reset and join mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FFLog.h"
#include "FFmpeg.h"
#include "support/FixtureEntries.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;
using O = TFFmpegOptions;

// A job whose files are opened and looked at, never run.
class TSetupJob : public TFFmpeg {
public:
    // AMaxFiles caps the inputs and the outputs separately: with 1, a second input fails with "Too
    // many input files." and a second output with "Too many output files.", as
    // TheCapacityLimitsTheFiles checks. The default of 4 leaves room for the three inputs of the
    // join test.
    explicit TSetupJob(int AMaxFiles = 4) : TFFmpeg(AMaxFiles) {}

    // Option pairs, then the input; false with LastErrMsg on failure.
    bool Input(const std::string& AFileName, std::vector<std::pair<std::string, std::string>> AOptions = {})
    {
        // The pairs go through SetExtOption in the order given, so a later pair overrides an
        // earlier one of the same name; they only gather in the job's option state until the open
        // below takes them.
        for (const auto& [name, value] : AOptions)
            SetExtOption(name, value);
        // Most failures come back as false with LastErrMsg set, but an unknown forced format
        // throws FFmpegException out of here instead, which is why AnUnknownForcedFormatIsAnError
        // calls OpenInputFile directly.
        return OpenInputFile(AFileName);
    }
    // Option pairs, then the output; the output count or -1.
    int Output(const std::string& AFileName, std::vector<std::pair<std::string, std::string>> AOptions = {},
               bool AJoin = false)
    {
        for (const auto& [name, value] : AOptions)
            SetExtOption(name, value);
        // The result counts the outputs opened so far, so the first output gives 1 and the third
        // gives 3. AJoin only asks for join mode; with a single input JoinMode stays false.
        return OpenOutputFile(AFileName, AJoin);
    }

    // at() throws std::out_of_range for an output index not yet opened, so a test that asks past
    // the last output fails at once instead of reading beyond the list.
    int StreamCount(int AFile) const { return static_cast<int>(Foutput_streams_for_file.at(AFile).size()); }
    // In join mode several groups point at one TAVOutputShared, so the same library stream and
    // encoder are reached from each file index.
    const TAVOutputStream& Group(int AFile, int AIndex) const { return *Foutput_streams_for_file.at(AFile).at(AIndex); }
    // The library stream and encoder an output stream feeds.
    const TAVOutputShared& Stream(int AFile, int AIndex) const { return *Group(AFile, AIndex).shared; }
    // Dereferenced without a check: every output stream in these tests has a codec context, a
    // stream-copied one included, whose sample aspect ratio is read below.
    const AVCodecContext& Codec(int AFile, int AIndex) const { return *Stream(AFile, AIndex).codec; }
    // Kinds of an output's streams in order.
    std::vector<AVMediaType> Kinds(int AFile) const
    {
        // Taken from the codec context of each entry in order, so the result follows the order of
        // the output's streams.
        std::vector<AVMediaType> kinds;
        for (const auto& ost : Foutput_streams_for_file.at(AFile))
            kinds.push_back(ost->shared->codec->codec_type);
        return kinds;
    }
    AVFormatContext* OutputContext(int AFile) const { return Foutput_files.at(AFile).get(); }
    AVFormatContext* InputContext(int AFile) const { return Finput_files.at(AFile).ctx.get(); }
    const TAVInputStream& InputStream(int AIndex) const { return *Finput_streams.at(AIndex); }
    int InputStreamCount() const { return static_cast<int>(Finput_streams.size()); }
    const AVCodec* ForcedDecoder(int AIndex) const { return Finput_codecs.at(AIndex); }
    // In microseconds: a start of "ss 0.5" gives -500000.
    int64_t TsOffset(int AFile) const { return Finput_files_ts_offset.at(AFile); }
    bool FiltersEnabled() const { return FEnableFilter; }
    // Zero right after an open means the library options given before it were used up and not kept
    // for the next file.
    size_t RecordedOptions() const { return LibraryOptionNames().size(); }

protected:
    // Both overrides make any attempt to run a job fail the test; the filter hook also returns
    // AVERROR(ENOSYS), so a caller that goes on sees a failure.
    void Transcode() override { ADD_FAILURE() << "file setup tests never run a job"; }
    int ConfigureVideoFilters(TAVInputStream&, TAVOutputStream&) override
    {
        ADD_FAILURE() << "file setup tests never run a job";
        return AVERROR(ENOSYS);
    }
};

std::string Metadata(AVDictionary* ADict, const char* AKey)
{
    const AVDictionaryEntry* e = ff::av_dict_get(ADict, AKey, nullptr, 0);
    return e ? e->value : "<none>";
}

class FileSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed load stops the test with the loader's message before any file is written or
        // opened.
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        fx::Bind();
    }
    // A small media file in the test folder, written once per name.
    std::string Media(const std::string& AName, const media::TMediaRecipe& ARecipe = media::MovRecipe())
    {
        // Because a name is written only once, the first recipe used for it wins; tests that need
        // another recipe use another name, such as "long.mov" or "one.mov".
        return Dir.Media(AName, ARecipe);
    }

    // gtest builds a new fixture for each test, so each test gets a folder of its own.
    media::TTempDir Dir;
    // Captures down to the verbose level; DataStreamsAreOnlyCopied looks in it for an error-level
    // entry.
    TLogCapture Log{TLogLevel::llVerbose};
};

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

TEST_F(FileSetupTest, AnInputRecordsItsStreamsDecodersAndDuration)
{
    media::TMediaRecipe recipe = media::MovRecipe(176, 144);
    recipe.Duration = 1000000;
    const std::string input = Media("in.mov", recipe);
    TSetupJob job;
    ASSERT_TRUE(job.Input(input)) << job.LastErrMsg();
    // The same file opened twice gives two input files of a video and an audio stream each.
    ASSERT_TRUE(job.Input(input)) << job.LastErrMsg();

    EXPECT_EQ(job.nb_input_files(), 2);
    ASSERT_EQ(job.InputStreamCount(), 4);
    // Input streams are numbered across files: stream i belongs to file i / 2 and is stream i % 2
    // there, so i = 3 is the audio of the second file.
    for (int i = 0; i < 4; ++i) {
        const TAVInputStream& ist = job.InputStream(i);
        EXPECT_EQ(ist.file_index, i / 2);
        EXPECT_EQ(ist.st, job.InputContext(i / 2)->streams[i % 2]);
        EXPECT_EQ(ist.discard, 1);
        ASSERT_TRUE(ist.codec);
        EXPECT_EQ(ist.codec->codec_id, ist.st->codecpar->codec_id);
        // A decoder is recorded even when none was named, and it fits the stream's codec id.
        ASSERT_TRUE(job.ForcedDecoder(i));
        EXPECT_EQ(job.ForcedDecoder(i)->id, ist.st->codecpar->codec_id);
    }
    EXPECT_EQ(job.InputStream(0).codec->width, 176);
    // The audio decoder's layout and format become the defaults of the
    // audio outputs.
    EXPECT_EQ(job.Options().Fchannel_layout, uint64_t{AV_CH_LAYOUT_STEREO});
    EXPECT_EQ(job.Options().Faudio_sample_fmt, job.InputStream(1).codec->sample_fmt);
    EXPECT_NEAR(double(job.TotalOutputDuration()), 1000000.0, 100000.0);
}

TEST_F(FileSetupTest, TheOptionsBeforeAnInputApplyToItAndAreResetAfterIt)
{
    const std::string input = Media("in.mov");
    TSetupJob job;
    // Every option is given before the one input, and the checks below show each back at its
    // default once the input is open.
    ASSERT_TRUE(job.Input(input, {{"r", "30"}, {"s", "320x240"}, {"ar", "22050"}, {"ac", "1"}, {"vc", "2"},
                                  {"top", "1"}, {"pix_fmt", "gray"}, {"vcodec", "mpeg4"}, {"acodec", "aac"},
                                  {"g", "12"}, {"fflags", "+genpts"}, {"ignore_editlist", "1"}}))
        << job.LastErrMsg();
    // Format options reach the input's context and its demuxer.
    AVFormatContext* ctx = job.InputContext(0);
    EXPECT_TRUE(ctx->flags & AVFMT_FLAG_GENPTS);
    // Set although no option asked for it: the open sets it itself.
    EXPECT_TRUE(ctx->flags & AVFMT_FLAG_NONBLOCK);
    int64_t ignoreEditList = 0;
    // AV_OPT_SEARCH_CHILDREN reaches the mov demuxer's private options, where ignore_editlist
    // lives.
    EXPECT_GE(fx::av_opt_get_int(ctx, "ignore_editlist", AV_OPT_SEARCH_CHILDREN, &ignoreEditList), 0);
    EXPECT_EQ(ignoreEditList, 1);
    const O& o = job.Options();
    EXPECT_EQ(o.Fframe_rate.num, 0);
    EXPECT_EQ(o.Fframe_rate.den, 0);
    EXPECT_EQ(o.Fframe_width, 0);
    EXPECT_EQ(o.Fframe_height, 0);
    EXPECT_EQ(o.Faudio_sample_rate, 0);
    EXPECT_EQ(o.Faudio_channels, 0);
    EXPECT_EQ(o.Fvideo_channel, 0);
    EXPECT_EQ(o.Ftop_field_first, -1);
    EXPECT_EQ(o.Fframe_pix_fmt, AV_PIX_FMT_NONE);
    EXPECT_TRUE(o.Fvideo_codec_name.empty());
    EXPECT_TRUE(o.Faudio_codec_name.empty());
    // The fflags and ignore_editlist pairs are no longer recorded after the open.
    EXPECT_EQ(job.RecordedOptions(), 0u);
    // The named decoder is the stream's decoder.
    EXPECT_STREQ(job.ForcedDecoder(0)->name, "mpeg4");
}

TEST_F(FileSetupTest, AFailedOpenReportsTheFileAndTheLibrarysReason)
{
    const std::string text = Dir.File("notes.mov");
    media::WriteTextFile(text, "this is not a film\n");
    const std::string empty = Dir.File("empty.mov");
    media::WriteEmptyFile(empty);
    const std::string media = Media("in.mov");
    // Errors of the file itself carry the file name before the library's text; errors from options
    // (program id, decoder name or type) carry no file name.
    const struct {
        std::string File;
        std::vector<std::pair<std::string, std::string>> Options;
        std::string Message;
    } cases[] = {
        {text, {}, text + ": Invalid data found when processing input"},
        {empty, {}, empty + ": Invalid data found when processing input"},
        {Dir.File("missing.mov"), {}, Dir.File("missing.mov") + ": No such file or directory"},
        {media, {{"programid", "7"}}, "Specified program id not found"},
        {media, {{"vcodec", "nosuch"}}, "Unknown decoder 'nosuch'"},
        {media, {{"acodec", "mpeg4"}}, "Invalid decoder type 'mpeg4'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        // A fresh job for each case, so no option or file of an earlier case is left over.
        TSetupJob job;
        EXPECT_FALSE(job.Input(c.File, c.Options));
        EXPECT_EQ(job.LastErrMsg(), c.Message);
        // A failed open adds neither a file nor any of its streams.
        EXPECT_EQ(job.nb_input_files(), 0);
        EXPECT_EQ(job.InputStreamCount(), 0);
        // The codec names do not carry over to the next file.
        EXPECT_TRUE(job.Options().Fvideo_codec_name.empty());
        EXPECT_TRUE(job.Options().Faudio_codec_name.empty());
    }
}

// Inputs are local files: a network address is a name of a file that does
// not exist, so nothing listens and nothing waits for a peer.
TEST_F(FileSetupTest, ANetworkAddressIsNoInput)
{
    // The port depends on the process id, from 40000 to 59999 (pid 12345 gives 52345), so parallel
    // runs do not share a port; "listen=1" would make a TCP input wait for a peer if it were ever
    // opened.
    const std::string url = "tcp://127.0.0.1:" + std::to_string(40000 + ::getpid() % 20000) + "?listen=1";
    TSetupJob job;
    // Bounds any read wait, so the test cannot hang should the address be opened after all.
    job.SetReadTimeout(100000);
    EXPECT_FALSE(job.Input(url));
    EXPECT_EQ(job.LastErrMsg(), url + ": No such file or directory");
}

TEST_F(FileSetupTest, AnUnknownForcedFormatIsAnError)
{
    TSetupJob job;
    job.SetExtOption("f", "nosuchformat");
    try {
        job.OpenInputFile(Media("in.mov"));
        FAIL() << "opened";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown input format: \"nosuchformat\"");
    }
}

TEST_F(FileSetupTest, TheStartPositionSeeksAndSetsTheTimestampOffset)
{
    media::TMediaRecipe recipe;
    recipe.Duration = 2000000;
    const std::string input = Media("long.mov", recipe);
    // The offset is the input offset minus the start position, unless copyts keeps timestamps,
    // when the start is not subtracted: 0 - 500000 = -500000, 2000000 - 500000 = 1500000, and
    // 2000000 with copyts.
    const struct {
        std::vector<std::pair<std::string, std::string>> Options;
        int64_t Offset;
    } cases[] = {
        {{}, 0},
        {{{"ss", "0.5"}}, -500000},
        {{{"ss", "0.5"}, {"itsoffset", "2"}}, 1500000},
        {{{"ss", "0.5"}, {"itsoffset", "2"}, {"copyts", "1"}}, 2000000},
    };
    for (const auto& c : cases) {
        TSetupJob job;
        ASSERT_TRUE(job.Input(input, c.Options)) << job.LastErrMsg();
        EXPECT_EQ(job.TsOffset(0), c.Offset) << c.Options.size();
        // The start position is consumed by the input it came before.
        EXPECT_EQ(job.Options().Fstart_time, 0);
    }
}

TEST_F(FileSetupTest, DisabledKindsAreDiscardedInTheInput)
{
    TSetupJob job;
    // "vn" and "an" discard both streams at the demuxer, so neither is read.
    ASSERT_TRUE(job.Input(Media("in.mov"), {{"vn", "1"}, {"an", "1"}}));
    EXPECT_EQ(job.InputStream(0).st->discard, AVDISCARD_ALL);
    EXPECT_EQ(job.InputStream(1).st->discard, AVDISCARD_ALL);
}

TEST_F(FileSetupTest, TheProbeHookSeesTheContextBeforeItsStreamsAreAnalysed)
{
    TSetupJob job;
    int calls = 0;
    // The hook gets the job as sender; an ASSERT inside the lambda only leaves the lambda, so the
    // call count below still shows whether it ran, and that it ran once for the one input.
    job.OnBeforeFindStreamInfo = [&](TCustomFFmpeg* sender, AVFormatContext* ctx) {
        ++calls;
        EXPECT_EQ(sender, &job);
        ASSERT_TRUE(ctx);
        EXPECT_STREQ(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2");
    };
    ASSERT_TRUE(job.Input(Media("in.mov")));
    EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------

TEST_F(FileSetupTest, OptionsApplyToTheNextOutputOnlyAndThenReset)
{
    TSetupJob job;
    ASSERT_TRUE(job.Input(Media("in.mov")));
    // "vn" removes the video, so the audio is stream 0 of the first output and is read as Codec(0,
    // 0) below.
    ASSERT_EQ(job.Output(Dir.File("a.mp4"), {{"vn", "1"}, {"ar", "22050"}, {"ac", "1"}, {"alang", "fre"}}), 1)
        << job.LastErrMsg();
    ASSERT_EQ(job.Output(Dir.File("b.mp4"), {{"s", "320x240"}, {"r", "15"}, {"vcodec", "mpeg4"}}), 2)
        << job.LastErrMsg();
    ASSERT_EQ(job.Output(Dir.File("c.mp4")), 3) << job.LastErrMsg();

    // "vn" dropped the video of the first output only.
    EXPECT_EQ(job.Kinds(0), std::vector<AVMediaType>{AVMEDIA_TYPE_AUDIO});
    const std::vector<AVMediaType> both{AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO};
    EXPECT_EQ(job.Kinds(1), both);
    EXPECT_EQ(job.Kinds(2), both);
    EXPECT_EQ(job.Codec(0, 0).sample_rate, 22050);
    EXPECT_EQ(job.Codec(0, 0).ch_layout.nb_channels, 1);
    EXPECT_EQ(Metadata(job.Stream(0, 0).st->metadata, "language"), "fre");
    // Sample rate 0 and no language on the second output's audio show that "ar" and "alang" ended
    // with the first output.
    EXPECT_EQ(job.Codec(1, 1).sample_rate, 0);
    EXPECT_EQ(Metadata(job.Stream(1, 1).st->metadata, "language"), "<none>");
    // The second output has its size and rate, the third the defaults again
    // (0: the source's, decided when the run is prepared).
    EXPECT_EQ(job.Codec(1, 0).width, 320);
    EXPECT_EQ(job.Codec(1, 0).height, 240);
    EXPECT_EQ(job.Stream(1, 0).frame_rate.num, 15);
    EXPECT_STREQ(job.Stream(1, 0).enc->name, "mpeg4");
    EXPECT_EQ(job.Codec(2, 0).width, 0);
    EXPECT_EQ(job.Codec(2, 0).height, 0);
    EXPECT_EQ(job.Stream(2, 0).frame_rate.num, 0);
    // Without a name the format's default encoders are chosen.
    EXPECT_EQ(job.Codec(2, 0).codec_id, job.OutputContext(2)->oformat->video_codec);
    EXPECT_EQ(job.Codec(2, 1).codec_id, job.OutputContext(2)->oformat->audio_codec);
    // Each group records its own file and position, and each library stream is the context's
    // stream of the same index.
    for (int f = 0; f < 3; ++f)
        for (int s = 0; s < job.StreamCount(f); ++s) {
            EXPECT_EQ(job.Group(f, s).file_index, f);
            EXPECT_EQ(job.Group(f, s).index, s);
            EXPECT_EQ(job.Stream(f, s).st, job.OutputContext(f)->streams[s]);
        }
}

TEST_F(FileSetupTest, OutputsGetOnlyTheKindsTheInputsHave)
{
    TSetupJob job;
    ASSERT_TRUE(job.Input(Media("song.m4a", media::M4aRecipe())));
    // The mp4 format names a default video encoder, yet no video stream is made because the input
    // has none.
    ASSERT_EQ(job.Output(Dir.File("song.mp4")), 1) << job.LastErrMsg();
    EXPECT_EQ(job.Kinds(0), std::vector<AVMediaType>{AVMEDIA_TYPE_AUDIO});
}

TEST_F(FileSetupTest, OutputFailuresLeaveNoTraceOfTheOutput)
{
    // Stream errors are prefixed with the failing step, such as "new_video_stream fail:", file
    // errors with the file name; multi-line library messages are joined with "\r\n".
    const struct {
        std::string File;
        std::vector<std::pair<std::string, std::string>> Options;
        std::string Message;
    } cases[] = {
        {"a.mp4", {{"vcodec", "nosuch"}}, "new_video_stream fail: Unknown encoder 'nosuch'"},
        {"b.mp4", {{"vcodec", "aac"}}, "new_video_stream fail: Invalid encoder type 'aac'"},
        {"c.mp4", {{"acodec", "dca"}},
         "new_audio_stream fail: encoder 'dca' is experimental and might produce bad results.\r\n"
         "Add '-strict experimental' if you want to use it."},
        {"d.mp4", {{"acodec", "vorbis"}},
         "new_audio_stream fail: encoder 'vorbis' is experimental and might produce bad results.\r\n"
         "Add '-strict experimental' if you want to use it.\r\nOr use the non experimental encoder 'libvorbis'."},
        {"e.mp4", {{"rc_override", "0,10"}}, "new_video_stream fail: error parsing rc_override"},
        {"f.mp4", {{"force_key_frames", "0,soon"}},
         "new_video_stream fail: Invalid duration specification for force_key_frames: soon"},
        {"h.nosuchextension", {}, Dir.File("h.nosuchextension") + ": Invalid argument / Invalid data found when processing input"},
        {"i.webm", {{"f", "webm_chunk"}},
         Dir.File("i.webm") + ": Invalid argument / Invalid data found when processing input"},
        {"missing/j.mp4", {}, Dir.File("missing/j.mp4") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TSetupJob job;
        ASSERT_TRUE(job.Input(Media("in.mov")));
        EXPECT_EQ(job.Output(Dir.File(c.File), c.Options), -1);
        EXPECT_EQ(job.LastErrMsg(), c.Message);
        EXPECT_EQ(job.nb_output_files(), 0);
        // Nothing is written to disk for a refused output.
        EXPECT_FALSE(fs::exists(Dir.File(c.File)));
        // A later output opens normally (the override text and the key
        // frame list stay until replaced).
        EXPECT_EQ(job.Output(Dir.File("next.mp4"), {{"rc_override", ""}, {"force_key_frames", ""}}), 1)
            << job.LastErrMsg();
    }
}

TEST_F(FileSetupTest, AnExperimentalEncoderIsAcceptedAtTheExperimentalLevel)
{
    TSetupJob job;
    ASSERT_TRUE(job.Input(Media("in.mov")));
    // "astrict experimental" lets the experimental vorbis encoder through that the failure cases
    // above refuse.
    ASSERT_EQ(job.Output(Dir.File("out.mkv"), {{"acodec", "vorbis"}, {"astrict", "experimental"}}), 1)
        << job.LastErrMsg();
    EXPECT_STREQ(job.Stream(0, 1).enc->name, "vorbis");
}

TEST_F(FileSetupTest, TheCapacityLimitsTheFiles)
{
    TSetupJob job(1);
    ASSERT_TRUE(job.Input(Media("in.mov")));
    EXPECT_FALSE(job.Input(Media("in.mov")));
    EXPECT_EQ(job.LastErrMsg(), "Too many input files.");
    ASSERT_EQ(job.Output(Dir.File("a.mp4")), 1);
    EXPECT_EQ(job.Output(Dir.File("b.mp4")), -1);
    EXPECT_EQ(job.LastErrMsg(), "Too many output files.");
}

// Without inputs the kinds are the options' and the format's alone.
TEST_F(FileSetupTest, DataStreamsAreOnlyCopied)
{
    TSetupJob job;
    // Without inputs mkv would get video, audio, subtitle and data streams; a data stream that is
    // to be encoded is refused and logged at the error level.
    EXPECT_EQ(job.Output(Dir.File("a.mkv"), {{"dcodec", "bin_data"}}), -1);
    EXPECT_EQ(job.LastErrMsg(), "new_data_stream fail: Data stream encoding not supported yet (only streamcopy)");
    EXPECT_TRUE(Log.Logged("Data stream encoding not supported yet (only streamcopy)", TLogLevel::llError));
    ASSERT_EQ(job.Output(Dir.File("b.mkv"), {{"dcodec", "copy"}}), 1) << job.LastErrMsg();
    EXPECT_EQ(job.Kinds(0), (std::vector<AVMediaType>{AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE,
                                                      AVMEDIA_TYPE_DATA}));
}

TEST_F(FileSetupTest, EncodingSettingsReachTheStreamsCodec)
{
    std::string matrix;
    // Builds "1,2,...,64", so the last matrix entry must read 64.
    for (int i = 1; i <= 64; ++i)
        matrix += (i > 1 ? "," : "") + std::to_string(i);
    TSetupJob job;
    ASSERT_TRUE(job.Input(Media("in.mov")));
    ASSERT_EQ(job.Output(Dir.File("out.avi"),
                         {{"vcodec", "mpeg4"}, {"qscale", "4"}, {"intra", "1"}, {"intra_matrix", matrix},
                          {"rc_override", "0,10,5/20,30,-50"}, {"bufsize", "400000"}, {"dc", "9"}, {"psnr", "1"},
                          {"pass", "1"}, {"force_key_frames", "0.5,1"}, {"vtag", "DIVX"}, {"streamid", "0:33"},
                          {"aspect", "16:9"}, {"vb", "300k"}, {"acodec", "libmp3lame"}, {"ab", "96k"},
                          {"aq", "2"}}),
              1)
        << job.LastErrMsg();
    const AVCodecContext& v = job.Codec(0, 0);
    // "qscale 4" gives a fixed quality of 4 * FF_QP2LAMBDA with the QSCALE flag set.
    EXPECT_TRUE(v.flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_EQ(v.global_quality, 4 * FF_QP2LAMBDA);
    // "intra" makes every frame a key frame, giving a GOP size of 0.
    EXPECT_EQ(v.gop_size, 0);
    ASSERT_TRUE(v.intra_matrix);
    EXPECT_EQ(v.intra_matrix[63], 64);
    // "0,10,5/20,30,-50" is two ranges: a positive third value is a qscale, a negative one a
    // quality factor of 50 / 100 = 0.5 with qscale left at 0.
    ASSERT_EQ(v.rc_override_count, 2);
    EXPECT_EQ(v.rc_override[0].start_frame, 0);
    EXPECT_EQ(v.rc_override[0].end_frame, 10);
    EXPECT_EQ(v.rc_override[0].qscale, 5);
    EXPECT_EQ(v.rc_override[1].qscale, 0);
    EXPECT_FLOAT_EQ(v.rc_override[1].quality_factor, 0.5f);
    // Three quarters of the "bufsize" of 400000.
    EXPECT_EQ(v.rc_initial_buffer_occupancy, 300000);
    // "dc 9" is stored as 9 - 8 = 1.
    EXPECT_EQ(v.intra_dc_precision, 1);
    EXPECT_TRUE(v.flags & AV_CODEC_FLAG_PSNR);
    EXPECT_TRUE(v.flags & AV_CODEC_FLAG_PASS1);
    EXPECT_EQ(v.codec_tag, MKTAG('D', 'I', 'V', 'X'));
    EXPECT_EQ(v.bit_rate, 300000);
    // "streamid 0:33" gives output stream 0 the id 33.
    EXPECT_EQ(job.Stream(0, 0).st->id, 33);
    EXPECT_NEAR(job.Stream(0, 0).frame_aspect_ratio, 16.0 / 9, 1e-4);
    // Key frame times in microseconds: "0.5,1" becomes 500000 and 1000000.
    EXPECT_EQ(job.Stream(0, 0).forced_kf_pts, (std::vector<int64_t>{500000, 1000000}));
    const AVCodecContext& a = job.Codec(0, 1);
    EXPECT_STREQ(job.Stream(0, 1).enc->name, "libmp3lame");
    EXPECT_EQ(a.bit_rate, 96000);
    // "aq 2" becomes an audio quality of 2 * FF_QP2LAMBDA next to the bit rate from "ab".
    EXPECT_EQ(a.global_quality, 2 * FF_QP2LAMBDA);
    // The input's format (planar float) is one the encoder takes.
    EXPECT_EQ(a.sample_fmt, job.InputStream(1).codec->sample_fmt);
}

TEST_F(FileSetupTest, OldAACEncoderNamesUseTheNativeEncoder)
{
    // Both older names end up with the native "aac" encoder instead of failing as unknown.
    for (const char* name : {"libfaac", "mpeg4aac"}) {
        TSetupJob job;
        ASSERT_TRUE(job.Input(Media("in.mov")));
        ASSERT_EQ(job.Output(Dir.File(std::string(name) + ".mp4"), {{"vcodec", "mpeg4"}, {"acodec", name}}), 1)
            << job.LastErrMsg();
        EXPECT_STREQ(job.Stream(0, 1).enc->name, "aac") << name;
    }
}

TEST_F(FileSetupTest, StreamCopyMarksTheStreamAndSetsItsAspect)
{
    TSetupJob job;
    ASSERT_TRUE(job.Input(Media("in.mov")));
    // The second output copies only its video; its audio falls back to encoding.
    ASSERT_EQ(job.Output(Dir.File("a.mov"), {{"vcodec", "copy"}, {"acodec", "copy"}, {"aspect", "16:9"}}), 1);
    ASSERT_EQ(job.Output(Dir.File("b.mov"), {{"vcodec", "copy"}, {"s", "400x300"}, {"aspect", "4:3"}}), 2);
    for (int s = 0; s < 2; ++s) {
        EXPECT_TRUE(job.Stream(0, s).stream_copy);
        // A copied stream has no encoder.
        EXPECT_FALSE(job.Stream(0, s).enc);
    }
    // Without a frame size the aspect is taken over 4:3 pixels.
    EXPECT_EQ(job.Codec(0, 0).sample_aspect_ratio.num, 4);
    EXPECT_EQ(job.Codec(0, 0).sample_aspect_ratio.den, 3);
    EXPECT_EQ(job.Codec(1, 0).sample_aspect_ratio.num, 1);
    EXPECT_EQ(job.Codec(1, 0).sample_aspect_ratio.den, 1);
    // The copy flags are per output.
    EXPECT_FALSE(job.Stream(1, 1).stream_copy);
}

TEST_F(FileSetupTest, NewStreamOptionsAddToTheLastOutput)
{
    TSetupJob job;
    ASSERT_TRUE(job.Input(Media("in.mov")));
    ASSERT_EQ(job.Output(Dir.File("a.mkv")), 1);
    ASSERT_EQ(job.Output(Dir.File("b.mkv")), 2);
    // The codec and language set here apply to the stream "newaudio" adds to the last output,
    // b.mkv, and the codec name is cleared after it.
    job.SetExtOption("acodec", "libmp3lame");
    job.SetExtOption("alang", "ger");
    job.SetExtOption("newaudio", "");
    EXPECT_EQ(job.StreamCount(0), 2);
    ASSERT_EQ(job.StreamCount(1), 3);
    EXPECT_STREQ(job.Stream(1, 2).enc->name, "libmp3lame");
    EXPECT_EQ(Metadata(job.Stream(1, 2).st->metadata, "language"), "ger");
    EXPECT_TRUE(job.Options().Faudio_codec_name.empty());

    // A refused stream leaves the output as it was.
    job.SetExtOption("vcodec", "nosuch");
    // An unknown video encoder and a data stream without "copy" are both refused with an
    // exception, and neither the job's list nor the library context keeps a stream.
    EXPECT_THROW(job.SetExtOption("newvideo", ""), FFmpegException);
    EXPECT_THROW(job.SetExtOption("newdata", ""), FFmpegException);
    EXPECT_EQ(job.StreamCount(1), 3);
    EXPECT_EQ(job.OutputContext(1)->nb_streams, 3u);
    job.SetExtOption("dcodec", "copy");
    // With "dcodec copy" the data stream is accepted, as a copied stream.
    job.SetExtOption("newdata", "");
    ASSERT_EQ(job.StreamCount(1), 4);
    EXPECT_TRUE(job.Stream(1, 3).stream_copy);
    EXPECT_EQ(job.Codec(1, 3).codec_type, AVMEDIA_TYPE_DATA);
}

TEST_F(FileSetupTest, OutputMetadataAndFiltersComeFromTheOptions)
{
    TSetupJob job;
    ASSERT_TRUE(job.Input(Media("in.mov")));
    // Filters stay off until an output names a video filter.
    EXPECT_FALSE(job.FiltersEnabled());
    ASSERT_EQ(job.Output(Dir.File("a.mov"),
                         {{"metadata", "title=Clip"}, {"timestamp", "2024-01-02T03:04:05Z"}, {"vf", "hflip"}}),
              1);
    EXPECT_TRUE(job.FiltersEnabled());
    EXPECT_EQ(job.Stream(0, 0).avfilter, "hflip");
    // The filter text moves to the stream and is cleared from the options, like the metadata
    // below.
    EXPECT_TRUE(job.Options().Fvfilters.empty());
    EXPECT_EQ(Metadata(job.OutputContext(0)->metadata, "title"), "Clip");
    // The timestamp comes back in microsecond form in "creation_time".
    EXPECT_EQ(Metadata(job.OutputContext(0)->metadata, "creation_time"), "2024-01-02T03:04:05.000000Z");
    EXPECT_FALSE(job.Options().Fmetadata);
}

// ---------------------------------------------------------------------------
// Join mode
// ---------------------------------------------------------------------------

TEST_F(FileSetupTest, JoinModeGivesEveryInputAnEntryOnTheSameOutput)
{
    media::TMediaRecipe recipe;
    recipe.Duration = 1000000;
    const std::string input = Media("one.mov", recipe);
    TSetupJob job;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(job.Input(input));
    // The duration of one input, so the joined total can be checked as three of it.
    const int64_t each = job.InputContext(0)->duration;
    ASSERT_EQ(job.Output(Dir.File("joined.mp4"), {{"vcodec", "mpeg4"}}, true), 1) << job.LastErrMsg();
    EXPECT_TRUE(job.JoinMode());
    // SetupJoinMode turns the one joined output into one output entry per input, all on the same
    // format context.
    job.SetupJoinMode();
    ASSERT_EQ(job.nb_output_files(), 3);
    EXPECT_EQ(job.TotalOutputDuration(), 3 * each);
    for (int k = 1; k < 3; ++k) {
        EXPECT_EQ(job.OutputContext(k), job.OutputContext(0));
        ASSERT_EQ(job.StreamCount(k), 2);
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(job.Group(k, s).file_index, k);
            EXPECT_EQ(job.Group(k, s).index, s);
            // One library stream, encoder, filter set and chain for all groups.
            EXPECT_EQ(&job.Stream(k, s), &job.Stream(0, s));
        }
    }
    // Once an output is joined, no further output is accepted.
    EXPECT_EQ(job.Output(Dir.File("more.mp4")), -1);
    EXPECT_EQ(job.LastErrMsg(), "Cannot join more than one output file.");

    // With a single input join mode is off, and SetupJoinMode leaves the one output as it is.
    TSetupJob single;
    ASSERT_TRUE(single.Input(input));
    ASSERT_EQ(single.Output(Dir.File("single.mp4"), {}, true), 1);
    EXPECT_FALSE(single.JoinMode());
    single.SetupJoinMode();
    EXPECT_EQ(single.nb_output_files(), 1);
}

} // namespace
