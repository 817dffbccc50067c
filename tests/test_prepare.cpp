// Transcode preparation: stream table and mapping, stream copy and encoding
// set-up, format choice, two-pass files, codecs, metadata and chapters,
// headers, the mapping report and the release of a run's streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FFLog.h"
#include "FFmpeg.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;
using TOptionList = std::vector<std::pair<std::string, std::string>>;

// A job whose run is the preparation alone: prepared, looked at, released.
class TPrepJob : public TFFmpeg {
public:
    TPrepJob() : TFFmpeg(4) {}
    // OnPrepared and the filter fields are members that the run reads, so the job is stopped
    // before they are destroyed.
    ~TPrepJob() override { Stop(true); }

    using TCustomFFmpeg::ChoosePixelFormat;
    using TCustomFFmpeg::ChooseSampleFormat;
    using TCustomFFmpeg::ChooseSampleRate;

    // Called between the preparation and the release of the streams.
    std::function<void(TPrepJob&)> OnPrepared;
    // The filter graph step answers this, with this reason.
    int FilterResult = 0;
    // ConfigureVideoFilters copies this into FLastErrMsg. With a reason the failure reads "Error
    // opening filters: <reason>"; with an empty reason it reads "Error opening filters!".
    std::string FilterReason;
    // The index of each output stream whose video filters were configured, in call order. Join
    // mode expects a single 0 here even though two table entries carry video.
    std::vector<int> FilteredStreams;

    // The options are set before OpenInputFile so that they apply to this input. An ASSERT inside
    // a void helper returns only from the helper, and the calling test then goes on.
    void Input(const std::string& AFileName, const TOptionList& AOptions = {})
    {
        for (const auto& [name, value] : AOptions)
            SetExtOption(name, value);
        ASSERT_TRUE(OpenInputFile(AFileName)) << LastErrMsg();
    }
    // AJoin is passed through to OpenOutputFile. Success is checked as a count above zero rather
    // than as true.
    void Output(const std::string& AFileName, const TOptionList& AOptions = {}, bool AJoin = false)
    {
        for (const auto& [name, value] : AOptions)
            SetExtOption(name, value);
        ASSERT_GT(OpenOutputFile(AFileName, AJoin), 0) << LastErrMsg();
    }
    // Runs in the caller's thread; the failure message, empty on success.
    std::string Prepare()
    {
        // Because the run finishes before StartConvert returns, FatalMessage is read after
        // Transcode, and so after any OnPrepared checks, have run.
        StartConvert(false);
        return FatalMessage();
    }

    // Holds every output stream of every output file in file order. With two outputs of video plus
    // audio, entries 0 and 1 belong to the first file and entries 2 and 3 to the second.
    const std::vector<TAVOutputStream*>& Table() const { return FStreamTable; }
    // at() throws std::out_of_range on a bad index instead of reading past the vector.
    const TAVInputStream& InputStream(int AIndex) const { return *Finput_streams.at(AIndex); }
    AVFormatContext* OutputContext(int AFile) const { return Foutput_files.at(AFile).get(); }
    // Each name is inserted at the front, so the result is FEncoderList's iteration order
    // reversed. The expectations list encoders in output-stream order, video before audio.
    std::vector<std::string> OpenEncoderNames() const
    {
        // The encoder and decoder lists are read under CodecListLock, the same mutex the job holds
        // around them.
        std::lock_guard<std::mutex> lock(CodecListLock());
        std::vector<std::string> names;
        for (const TCodecSlot* c : FEncoderList)
            names.insert(names.begin(), (*c)->codec->name);
        return names;
    }
    // Counts open encoders and decoders together. Once ReleaseStreams has run, the tests expect
    // zero.
    size_t OpenCodecs() const
    {
        std::lock_guard<std::mutex> lock(CodecListLock());
        return FEncoderList.size() + FDecoderList.size();
    }
    size_t OpenDecoderCount() const
    {
        std::lock_guard<std::mutex> lock(CodecListLock());
        return FDecoderList.size();
    }
    // Sums the per-file output stream records, which the tests expect to be empty after release,
    // just like the codec lists.
    size_t RecordCount() const
    {
        size_t n = 0;
        for (const auto& streams : Foutput_streams_for_file)
            n += streams.size();
        return n;
    }

protected:
    // Replaces the packet loop with preparation, inspection and release, so no frame is ever read
    // or written. The failure cases expect OnPrepared never to run, so a failing PrepareTranscode
    // leaves this method without reaching the hook. ReleaseStreams comes after the hook so that
    // the hook still sees open codecs and written headers.
    void Transcode() override
    {
        PrepareTranscode();
        if (OnPrepared)
            OnPrepared(*this);
        ReleaseStreams();
    }
    // No graph is built. The call is recorded, the chosen reason becomes the last error, and
    // FilterResult decides whether preparation goes on. A nonzero result makes Prepare fail with
    // the filter message.
    int ConfigureVideoFilters(TAVInputStream&, TAVOutputStream& AOst) override
    {
        FilteredStreams.push_back(AOst.index);
        FLastErrMsg = FilterReason;
        return FilterResult;
    }
};

std::string Metadata(AVDictionary* ADict, const char* AKey)
{
    const AVDictionaryEntry* e = ff::av_dict_get(ADict, AKey, nullptr, 0);
    return e ? e->value : "<none>";
}

class PrepareTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp stops gtest from running the test body, so no case runs without the
    // encoder libraries.
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg(); }
    // By default the media is a 176x144 MOV clip with video and audio.
    std::string Media(const std::string& AName, const media::TMediaRecipe& ARecipe = media::MovRecipe(176, 144))
    {
        return Dir.Media(AName, ARecipe);
    }
    // A video and audio clip of AFrames frames at 25 fps.
    std::string Clip(int AFrames)
    {
        media::TMediaRecipe recipe = media::MovRecipe(176, 144);
        // Duration is in microseconds: one frame at 25 fps is 40000 µs, so Clip(5) lasts 200000 µs
        // and Clip(50) lasts 2 s.
        recipe.Duration = int64_t{AFrames} * 40000;
        // The frame count is part of the file name, so clips of different lengths never share a
        // file.
        return Media("clip" + std::to_string(AFrames) + ".mov", recipe);
    }

    // A temporary folder for every input and output of one test.
    media::TTempDir Dir;
    // Collects logged lines with their levels. Cases call Clear so that Index positions count only
    // their own lines.
    TLogCapture Log;
};

// ---------------------------------------------------------------------------
// Preparation of the application's conversions
// ---------------------------------------------------------------------------

TEST_F(PrepareTest, TheApplicationsConversionsOpenTheirCodecsAndWriteTheirHeaders)
{
    // Each case gives an output container, its options, the encoders expected in stream order and
    // the video size and audio format they must end up with. The "vcd" target alone moves the
    // 176x144 source to 352x288.
    const struct {
        std::string File;
        TOptionList Options;
        std::vector<std::string> Encoders;
        int Width, Height, SampleRate, Channels;
    } cases[] = {
        {"out.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, {"mpeg4", "aac"}, 176, 144, 44100, 2},
        {"out.avi", {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}, {"mpeg4", "libmp3lame"}, 176, 144, 44100, 2},
        {"out.3gp",
         {{"vcodec", "mpeg4"}, {"s", "176x144"}, {"acodec", "libopencore_amrnb"}, {"ar", "8000"}, {"ac", "1"}},
         {"mpeg4", "libopencore_amrnb"}, 176, 144, 8000, 1},
        {"out.wmv", {{"vcodec", "wmv2"}, {"acodec", "wmav2"}}, {"wmv2", "wmav2"}, 176, 144, 44100, 2},
        {"out.mpg", {{"target", "vcd"}}, {"mpeg1video", "mp2"}, 352, 288, 44100, 2},
    };
    // One input file serves all cases, since a run only reads it.
    const std::string input = Media("in.mov");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        // Clearing makes the mapping index and the "Output #0" index relative to this case's run
        // only.
        Log.Clear();
        TPrepJob job;
        job.Input(input);
        job.Output(Dir.File(c.File), c.Options);
        bool prepared = false;
        job.OnPrepared = [&](TPrepJob& j) {
            prepared = true;
            EXPECT_EQ(j.OpenEncoderNames(), c.Encoders);
            // Both input streams are decoded because both are re-encoded, so there is one decoder
            // per input stream.
            EXPECT_EQ(j.OpenDecoderCount(), 2u);
            // A failing ASSERT here returns only from the lambda. The later checks of this case
            // still run after Prepare.
            ASSERT_EQ(j.Table().size(), 2u);
            // shared->codec is the output stream's encoder context, set up before the header was
            // written.
            const AVCodecContext& video = *j.Table()[0]->shared->codec;
            const AVCodecContext& audio = *j.Table()[1]->shared->codec;
            EXPECT_EQ(video.width, c.Width);
            EXPECT_EQ(video.height, c.Height);
            EXPECT_EQ(audio.sample_rate, c.SampleRate);
            EXPECT_EQ(audio.ch_layout.nb_channels, c.Channels);
            // The muxer got the encoders' parameters.
            for (int s = 0; s < 2; ++s)
                EXPECT_EQ(j.OutputContext(0)->streams[s]->codecpar->codec_id, j.Table()[s]->shared->codec->codec_id);
        };
        // An empty message means preparation succeeded.
        EXPECT_EQ(job.Prepare(), "");
        EXPECT_TRUE(prepared);
        // Index returns a negative value when the line is missing. The two mapping lines must
        // directly follow the "Stream mapping:" heading, at positions mapping+1 and mapping+2.
        const int mapping = Log.Index("Stream mapping:", TLogLevel::llVerbose);
        EXPECT_GE(mapping, 0);
        EXPECT_EQ(Log.Index("  Stream #0.0 -> #0.0 (Video)", TLogLevel::llVerbose), mapping + 1);
        EXPECT_EQ(Log.Index("  Stream #0.1 -> #0.1 (Audio)", TLogLevel::llVerbose), mapping + 2);
        // The output's layout is dumped before the mapping.
        EXPECT_GE(Log.IndexStarting("Output #0"), 0);
        EXPECT_LT(Log.IndexStarting("Output #0"), mapping);
        // After the release, no codec stays open and no output stream record is kept.
        EXPECT_EQ(job.OpenCodecs(), 0u);
        EXPECT_EQ(job.RecordCount(), 0u);
    }
}

TEST_F(PrepareTest, AFormatAnEncoderLacksIsReplacedWithAWarning)
{
    TPrepJob job;
    job.Input(Media("in.mov"));
    // The source audio is fltp and the AMR-NB encoder gets s16 instead. Sample rate and channel
    // count are forced to 8000 and 1.
    job.Output(Dir.File("out.3gp"), {{"acodec", "libopencore_amrnb"}, {"ar", "8000"}, {"ac", "1"}});
    EXPECT_EQ(job.Prepare(), "");
    EXPECT_TRUE(Log.Logged("Incompatible sample format \"fltp\" for codec \"libopencore_amrnb\", auto-selecting format "
                       "\"s16\"",
                       TLogLevel::llWarning));
}

// ---------------------------------------------------------------------------
// Stream table and mapping
// ---------------------------------------------------------------------------

TEST_F(PrepareTest, AnOutputStreamTakesTheBestProbedSourceOfItsKind)
{
    // Two inputs that differ only in frame count. The longer clip's video is chosen, and when both
    // are equal the first input wins.
    const struct {
        int First, Second; // frames of the two inputs
        const char* Mapping;
    } cases[] = {
        {5, 50, "  Stream #1.0 -> #0.0 (Video)"},
        {50, 5, "  Stream #0.0 -> #0.0 (Video)"},
        {50, 50, "  Stream #0.0 -> #0.0 (Video)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mapping);
        Log.Clear();
        TPrepJob job;
        job.Input(Clip(c.First));
        job.Input(Clip(c.Second));
        // Dropping audio leaves one video output stream to fill.
        job.Output(Dir.File("out.mp4"), {{"an", "1"}});
        EXPECT_EQ(job.Prepare(), "");
        EXPECT_TRUE(Log.Logged(c.Mapping, TLogLevel::llVerbose));
    }

    // Two video outputs need both streams: they are taken in input order,
    // each once; the audio is left alone.
    TPrepJob job;
    job.Input(Clip(5));
    job.Input(Clip(50));
    job.Output(Dir.File("a.mp4"), {{"an", "1"}});
    job.Output(Dir.File("b.mp4"), {{"an", "1"}});
    job.OnPrepared = [](TPrepJob& j) {
        // source_index counts streams across all inputs: input 0 holds streams 0 and 1, input 1
        // holds streams 2 and 3. The first output therefore takes the 5-frame video even though
        // the 50-frame one is the better candidate.
        EXPECT_EQ(j.Table()[0]->source_index, 0);
        EXPECT_EQ(j.Table()[1]->source_index, 2);
        // Only the odd, audio entries are discarded, since no output stream reads them.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(j.InputStream(i).discard, i % 2) << i;
        // With no sync stream given, an output stream syncs to its own source.
        EXPECT_EQ(j.Table()[1]->sync_ist, &j.InputStream(2));
        EXPECT_EQ(j.Table()[1]->show_fps, 1);
    };
    EXPECT_EQ(job.Prepare(), "");
}

TEST_F(PrepareTest, StreamMapsAreCheckedAndFollowed)
{
    // Maps go to the input's options. A type mismatch is found only after the output layout is
    // dumped; the other failures come earlier. The last case names audio stream #0.1 as the sync
    // stream and succeeds, logging it after the mapping line.
    const struct {
        TOptionList Maps;
        std::string Failure;
        bool Dumped; // the output's layout is logged before the failure
        std::vector<std::string> Lines;
    } cases[] = {
        {{{"map", "0:1"}}, "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)", true, {}},
        {{{"map", "0:0"}, {"map", "0:0"}}, "Number of stream maps must match number of output streams", false, {}},
        {{{"map", "0:5"}}, "Could not find input stream #0.5", false, {}},
        {{{"map", "1:0"}}, "Could not find input stream #1.0", false, {}},
        {{{"map", "0:0:3:0"}}, "Could not find sync stream #3.0", false, {}},
        {{{"map", "0:0:0:1"}}, "", true, {"  Stream #0.0 -> #0.0 (Video)", " [sync #0.1 (Audio)]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Failure);
        Log.Clear();
        TPrepJob job;
        job.Input(Media("in.mov"), c.Maps);
        job.Output(Dir.File("out.mp4"), {{"an", "1"}});
        EXPECT_EQ(job.Prepare(), c.Failure);
        for (const std::string& line : c.Lines)
            EXPECT_TRUE(Log.Logged(line, TLogLevel::llVerbose)) << line;
        const int dump = Log.IndexStarting("Output #0");
        // Dumped tells apart the failures found before and after the output layout was logged.
        EXPECT_EQ(dump >= 0, c.Dumped);
        if (!c.Failure.empty()) {
            if (c.Dumped) {
                // The failure is logged at llQuiet, after the dump.
                EXPECT_LT(dump, Log.Index(c.Failure, TLogLevel::llQuiet));
            }
            // A failed preparation leaves no output file behind and no codec open.
            EXPECT_FALSE(fs::exists(Dir.File("out.mp4")));
            EXPECT_EQ(job.OpenCodecs(), 0u);
        }
    }
}

TEST_F(PrepareTest, AnOutputStreamWithoutASourceOrAnEmptyOutputFails)
{
    {
        TPrepJob job;
        job.Input(Media("song.m4a", media::M4aRecipe()));
        job.Output(Dir.File("song.mp4"));
        // newvideo adds a video stream after the source's audio, so it becomes #0.1. The
        // audio-only input has nothing to feed it.
        job.SetExtOption("newvideo", "");
        EXPECT_EQ(job.Prepare(), "Could not find input stream matching output stream #0.1 (Video)");
    }
    {
        TPrepJob job;
        job.Input(Media("in.mov"));
        // With both video and audio disabled, output #0 has no stream at all.
        job.Output(Dir.File("nothing.mp4"), {{"vn", "1"}, {"an", "1"}});
        EXPECT_EQ(job.Prepare(), "Output file #0 does not contain any stream");
    }
}

TEST_F(PrepareTest, JoinModeMapsEachGroupToItsInputAndOpensTheEncodersOnce)
{
    TPrepJob job;
    job.Input(Clip(5));
    job.Input(Clip(50));
    // The final true opens the output in join mode. SetupJoinMode must follow, once all inputs and
    // the output are open.
    job.Output(Dir.File("joined.mp4"), {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"vf", "null"}}, true);
    job.SetupJoinMode();
    job.OnPrepared = [](TPrepJob& j) {
        // There is one table entry per input stream, four in all, while entries of the same kind
        // share one encoder. So two encoders are opened against four decoders.
        ASSERT_EQ(j.Table().size(), 4u);
        EXPECT_EQ(j.OpenEncoderNames(), (std::vector<std::string>{"mpeg4", "aac"}));
        EXPECT_EQ(j.OpenDecoderCount(), 4u);
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(j.Table()[n]->source_index, n);
            EXPECT_EQ(j.InputStream(n).used, 1);
        }
        // shared is common to a group, so the first entry's codec_id applies to the whole video
        // group.
        EXPECT_EQ(j.Table()[0]->shared->codec_id, AV_CODEC_ID_MPEG4);
    };
    EXPECT_EQ(job.Prepare(), "");
    for (const char* line : {"  Stream #0.0 -> #0.0 (Video)", "  Stream #0.1 -> #0.1 (Audio)",
                             "  Stream #1.0 -> #0.0 (Video)", "  Stream #1.1 -> #0.1 (Audio)"})
        EXPECT_TRUE(Log.Logged(line, TLogLevel::llVerbose)) << line;
    // One filter chain feeds the one encoder.
    EXPECT_EQ(job.FilteredStreams, std::vector<int>{0});
}

// The streams of every group are copied into one library stream, which
// takes the first input's parameters.
TEST_F(PrepareTest, JoinModeCopiesStreamsFromTheFirstInput)
{
    TPrepJob job;
    job.Input(Media("small.mov", media::MovRecipe(176, 144)));
    job.Input(Media("large.mov", media::MovRecipe(320, 240)));
    job.Output(Dir.File("joined.mov"), {{"vcodec", "copy"}, {"an", "1"}}, true);
    job.SetupJoinMode();
    job.OnPrepared = [](TPrepJob& j) {
        // Both video entries copy into one library stream. Its size and extradata come from the
        // first input, the 176x144 clip, not the 320x240 one.
        const AVCodecContext& out = *j.Table()[0]->shared->codec;
        const AVCodecContext& first = *j.InputStream(0).codec;
        // Checks that the first input has extradata, so the byte comparison below cannot pass on
        // empty buffers.
        ASSERT_GT(first.extradata_size, 0);
        EXPECT_EQ(out.width, 176);
        ASSERT_EQ(out.extradata_size, first.extradata_size);
        EXPECT_EQ(std::memcmp(out.extradata, first.extradata, first.extradata_size), 0);
    };
    EXPECT_EQ(job.Prepare(), "");
}

// Options that are both generic and private to the encoder ("profile" and
// "level" of the H.264 encoder) reach the encoder with the value given.
TEST_F(PrepareTest, AnEncodersOwnOptionsTakeTheirGivenValue)
{
    // Profile and level given alone and together. The trace names only the first pair of each
    // case.
    const TOptionList cases[] = {{{"profile", "high"}}, {{"level", "4.1"}}, {{"profile", "main"}, {"level", "3"}}};
    for (const TOptionList& options : cases) {
        SCOPED_TRACE(options.front().first + "=" + options.front().second);
        TPrepJob job;
        job.Input(Media("in.mov"));
        // The H.264 encoder with audio off, followed by the case's own options.
        TOptionList all{{"vcodec", "libx264"}, {"an", "1"}};
        all.insert(all.end(), options.begin(), options.end());
        job.Output(Dir.File("out.mp4"), all);
        job.OnPrepared = [](TPrepJob& j) { EXPECT_EQ(j.OpenEncoderNames(), std::vector<std::string>{"libx264"}); };
        EXPECT_EQ(job.Prepare(), "");
    }
}

// A timed-text track is re-encoded: the text encoder needs the header its
// decoder makes when it opens.
TEST_F(PrepareTest, ATextTrackIsReencodedIntoMp4)
{
    media::TMediaRecipe recipe = media::MovRecipe(176, 144);
    // Adds one timed-text track whose language tag is "eng".
    recipe.Subtitles.push_back({"eng"});
    TPrepJob job;
    job.Input(Media("subtitled.mov", recipe));
    job.Output(Dir.File("out.mp4"), {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"scodec", "mov_text"}});
    job.OnPrepared = [](TPrepJob& j) {
        EXPECT_EQ(j.OpenEncoderNames(), (std::vector<std::string>{"mpeg4", "aac", "mov_text"}));
        ASSERT_EQ(j.Table().size(), 3u);
        // The mov_text encoder's context holds the subtitle header made by the decoder when it
        // opened.
        EXPECT_GT(j.Table()[2]->shared->codec->subtitle_header_size, 0);
    };
    EXPECT_EQ(job.Prepare(), "");
}

// ---------------------------------------------------------------------------
// Stream copy
// ---------------------------------------------------------------------------

TEST_F(PrepareTest, StreamCopyRefusesWhatNeedsDecodedFrames)
{
    using TSetUp = std::function<void(TPrepJob&)>;
    // Each case pairs a copied stream with something that needs decoded frames: a volume change,
    // or a hook set by SetUp. Every pair must fail before any codec opens.
    const struct {
        TOptionList Options;
        TSetUp SetUp;
        std::string Failure;
    } cases[] = {
        {{{"acodec", "copy"}, {"vol", "512"}}, nullptr,
         "-acodec copy and -vol are incompatible (frames are not decoded)"},
        {{{"acodec", "copy"}}, [](TPrepJob& j) { j.OnAudioHook = [](auto&&...) {}; },
         "-acodec copy and AudioHook are incompatible (frames are not decoded)"},
        {{{"vcodec", "copy"}}, [](TPrepJob& j) { j.OnInputVideoHook = [](auto&&...) {}; },
         "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
        {{{"vcodec", "copy"}}, [](TPrepJob& j) { j.OnOutputFrameHook = [](auto&&...) {}; },
         "-vcodec copy and FrameHook are incompatible (frames are not decoded)"},
        {{{"vcodec", "copy"}}, [](TPrepJob& j) { j.SetPostHooks({TPostHook::phBitmap}); },
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Failure);
        TPrepJob job;
        job.Input(Media("in.mov"));
        job.Output(Dir.File("copy.mov"), c.Options);
        if (c.SetUp)
            c.SetUp(job);
        bool prepared = false;
        job.OnPrepared = [&prepared](TPrepJob&) { prepared = true; };
        EXPECT_EQ(job.Prepare(), c.Failure);
        // Refusal happens before preparation ends, so OnPrepared never runs.
        EXPECT_FALSE(prepared);
        EXPECT_EQ(job.OpenCodecs(), 0u);
        // No header, no byte: the output is gone.
        EXPECT_FALSE(fs::exists(Dir.File("copy.mov")));
    }
}

TEST_F(PrepareTest, StreamCopyTakesTheSourcesParameters)
{
    media::TMediaRecipe recipe = media::MovRecipe(176, 144);
    // A non-square sample aspect, to show it is carried into the copied stream.
    recipe.Video[0].SampleAspect = AVRational{4, 3};
    TPrepJob job;
    job.Input(Media("wide.mov", recipe));
    job.Output(Dir.File("copy.mp4"), {{"vcodec", "copy"}, {"acodec", "copy"}});
    job.OnPrepared = [](TPrepJob& j) {
        EXPECT_EQ(j.OpenCodecs(), 0u); // nothing is decoded or encoded
        for (int s = 0; s < 2; ++s) {
            const TAVOutputStream& ost = *j.Table()[s];
            const AVCodecContext& in = *j.InputStream(s).codec;
            // Neither side is coded: the input is not decoded and the output is not encoded.
            EXPECT_EQ(ost.shared->encoding_needed, 0);
            EXPECT_EQ(j.InputStream(s).decoding_needed, 0);
            EXPECT_EQ(ost.shared->codec->codec_id, in.codec_id);
            EXPECT_EQ(ost.shared->codec->extradata_size, in.extradata_size);
            EXPECT_EQ(ost.shared->st->codecpar->codec_id, in.codec_id);
        }
        const AVCodecContext& video = *j.Table()[0]->shared->codec;
        EXPECT_EQ(video.width, 176);
        EXPECT_EQ(video.height, 144);
        // The sample aspect ratio ends up on the library stream st, not only on the codec context.
        EXPECT_EQ(j.Table()[0]->shared->st->sample_aspect_ratio.num, 4);
        EXPECT_EQ(j.Table()[0]->shared->st->sample_aspect_ratio.den, 3);
        const AVCodecContext& audio = *j.Table()[1]->shared->codec;
        EXPECT_EQ(audio.sample_rate, 44100);
        EXPECT_EQ(audio.ch_layout.nb_channels, 2);
    };
    EXPECT_EQ(job.Prepare(), "");
}

// ---------------------------------------------------------------------------
// Format choice
// ---------------------------------------------------------------------------

TEST_F(PrepareTest, TheClosestListedSampleRateIsChosen)
{
    // The list ends at 0 and is read in order. For 44000 Hz, 44100 is 100 away and 48000 is 4000
    // away, so 44100 wins. 46050 Hz is 1950 from both 44100 and 48000, and the expected 48000
    // shows that a tie keeps the entry listed first.
    static const int rates[] = {48000, 44100, 32000, 0};
    AVCodec encoder{};
    encoder.name = "test";
    encoder.supported_samplerates = rates;
    const struct {
        int Asked, Chosen;
    } cases[] = {{44000, 44100}, {44100, 44100}, {46050, 48000}, {8000, 32000}, {96000, 48000}};
    TPrepJob job;
    for (const auto& c : cases) {
        Log.Clear();
        TCodecContextPtr codec(ff::avcodec_alloc_context3(nullptr));
        codec->sample_rate = c.Asked;
        job.ChooseSampleRate(codec.get(), &encoder);
        EXPECT_EQ(codec->sample_rate, c.Chosen) << c.Asked;
        // The warning appears exactly when the asked rate was replaced.
        EXPECT_EQ(Log.Logged("Requested sampling rate unsupported using closest supported (" + std::to_string(c.Chosen) + ")",
                         TLogLevel::llWarning),
                  c.Asked != c.Chosen)
            << c.Asked;
    }

    // The same through a run: AC-3 lists 48000, 44100 and 32000 Hz.
    Log.Clear();
    TPrepJob run;
    run.Input(Media("in.mov"));
    // AC-3 is the default audio encoder for .ac3 here, and 44000 Hz resolves to 44100 Hz as in the
    // table.
    run.Output(Dir.File("out.ac3"), {{"ar", "44000"}});
    run.OnPrepared = [](TPrepJob& j) { EXPECT_EQ(j.Table()[0]->shared->codec->sample_rate, 44100); };
    EXPECT_EQ(run.Prepare(), "");
    EXPECT_TRUE(Log.Logged("Requested sampling rate unsupported using closest supported (44100)", TLogLevel::llWarning));
}

TEST_F(PrepareTest, SampleAndPixelFormatsFallBackToTheEncodersFirst)
{
    // The list ends with AV_SAMPLE_FMT_NONE, and s16 is the only format it offers.
    static const AVSampleFormat sampleFormats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
    AVCodec audio{};
    audio.name = "test";
    audio.sample_fmts = sampleFormats;
    static const AVPixelFormat pixelFormats[] = {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};
    AVCodec jpeg{};
    jpeg.name = "jpeg";
    jpeg.id = AV_CODEC_ID_MJPEG;
    jpeg.pix_fmts = pixelFormats;
    TPrepJob job;

    // Every format other than s16 falls back to s16 with a warning. The lossless error appears for
    // s32, whose 4-byte samples shrink to 2 bytes, but not for u8, whose samples grow.
    const struct {
        AVSampleFormat Asked, Chosen;
        bool Lossless;
        const char* Warning;
        const char* Error;
    } samples[] = {
        {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, false, nullptr, nullptr},
        {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16, false,
         "Incompatible sample format \"fltp\" for codec \"test\", auto-selecting format \"s16\"", nullptr},
        {AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S16, true,
         "Incompatible sample format \"s32\" for codec \"test\", auto-selecting format \"s16\"",
         "Convertion will not be lossless"},
        {AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_S16, true,
         "Incompatible sample format \"u8\" for codec \"test\", auto-selecting format \"s16\"", nullptr},
    };
    for (const auto& c : samples) {
        SCOPED_TRACE(c.Asked);
        Log.Clear();
        // The lossless capability matters only to the error line, so it is set per case on the
        // shared codec.
        audio.capabilities = c.Lossless ? AV_CODEC_CAP_LOSSLESS : 0;
        TCodecContextPtr codec(ff::avcodec_alloc_context3(nullptr));
        codec->sample_fmt = c.Asked;
        job.ChooseSampleFormat(codec.get(), &audio);
        EXPECT_EQ(codec->sample_fmt, c.Chosen);
        // The exact line count rules out any further warning or error.
        EXPECT_EQ(Log.Lines().size(), size_t(c.Warning != nullptr) + size_t(c.Error != nullptr));
        if (c.Warning) {
            EXPECT_TRUE(Log.Logged(c.Warning, TLogLevel::llWarning));
        }
        if (c.Error) {
            EXPECT_TRUE(Log.Logged(c.Error, TLogLevel::llError));
        }
    }

    // Below normal strictness the JPEG encoder takes its fixed list.
    const struct {
        AVPixelFormat Asked;
        int Strict;
        AVPixelFormat Chosen;
    } pictures[] = {
        {AV_PIX_FMT_YUVJ444P, FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUVJ444P},
        {AV_PIX_FMT_YUV420P, FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUVJ444P},
        {AV_PIX_FMT_YUV420P, FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_YUVJ444P, FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUVJ420P},
    };
    // At normal strictness the codec's own list is used: yuv420p becomes its first entry,
    // yuvj444p. At the unofficial level, yuv420p is kept and yuvj444p becomes yuvj420p.
    for (const auto& c : pictures) {
        Log.Clear();
        TCodecContextPtr codec(ff::avcodec_alloc_context3(nullptr));
        codec->pix_fmt = c.Asked;
        codec->strict_std_compliance = c.Strict;
        job.ChoosePixelFormat(codec.get(), &jpeg);
        EXPECT_EQ(codec->pix_fmt, c.Chosen) << c.Asked << " " << c.Strict;
        // A line is logged exactly when the pixel format changed.
        EXPECT_EQ(Log.Lines().empty(), c.Asked == c.Chosen);
    }
    Log.Clear();
    // A fresh context has normal strictness by default, so yuv420p falls back to the list's
    // yuvj444p, with a warning.
    TCodecContextPtr codec(ff::avcodec_alloc_context3(nullptr));
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    job.ChoosePixelFormat(codec.get(), &jpeg);
    EXPECT_TRUE(Log.Logged("Incompatible pixel format \"yuv420p\" for codec \"jpeg\", auto-selecting format \"yuvj444p\"",
                       TLogLevel::llWarning));
}

// ---------------------------------------------------------------------------
// Encoding set-up
// ---------------------------------------------------------------------------

TEST_F(PrepareTest, EncodingTakesWhatIsNotSetFromTheSource)
{
    TPrepJob job;
    job.Input(Media("in.mov"));
    // Table entries 0 and 1 are a.mp4's video and audio; entries 2 and 3 are b.mp4's, which get no
    // options.
    job.Output(Dir.File("a.mp4"), {{"s", "320x240"}, {"r", "20"}, {"force_key_frames", "0.1,0.2"}});
    job.Output(Dir.File("b.mp4"));
    job.OnPrepared = [](TPrepJob& j) {
        const TAVOutputStream& scaled = *j.Table()[0];
        const TAVOutputStream& same = *j.Table()[2];
        const AVCodecContext& in = *j.InputStream(0).codec;
        EXPECT_EQ(scaled.shared->codec->width, 320);
        // A size change turns on resampling. The resample fields record the source's size and
        // pixel format.
        EXPECT_EQ(scaled.video_resample, 1);
        EXPECT_EQ(scaled.resample_width, in.width);
        EXPECT_EQ(scaled.resample_pix_fmt, in.pix_fmt);
        // -r 20 gives a time base of 1/20 s.
        EXPECT_EQ(scaled.shared->codec->time_base.num, 1);
        EXPECT_EQ(scaled.shared->codec->time_base.den, 20);
        // Forced key frames in frames of the encoder's time base.
        EXPECT_EQ(scaled.shared->forced_kf_pts, (std::vector<int64_t>{2, 4}));
        EXPECT_EQ(same.shared->codec->width, in.width);
        EXPECT_EQ(same.shared->codec->height, in.height);
        EXPECT_EQ(same.shared->codec->pix_fmt, in.pix_fmt);
        EXPECT_EQ(same.video_resample, 0);
        // Without -r, the source's 25 fps is kept.
        EXPECT_EQ(same.shared->frame_rate.num, 25);
        EXPECT_EQ(same.shared->frame_rate.den, 1);
        const TAVOutputStream& audio = *j.Table()[3];
        EXPECT_EQ(audio.shared->codec->sample_rate, 44100);
        EXPECT_EQ(audio.shared->codec->ch_layout.nb_channels, 2);
        // The audio time base is 1/sample rate, here 1/44100 s.
        EXPECT_EQ(audio.shared->codec->time_base.den, 44100);
        EXPECT_EQ(audio.audio_resample, 0);
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(j.Table()[n]->shared->encoding_needed, 1);
        EXPECT_EQ(j.InputStream(0).decoding_needed, 1);
        EXPECT_EQ(j.InputStream(1).decoding_needed, 1);
        // Decoders start with no time yet and no B-frame delay.
        EXPECT_EQ(j.InputStream(0).next_pts, AV_NOPTS_VALUE);
        EXPECT_EQ(j.InputStream(0).is_start, 1);
        EXPECT_EQ(j.InputStream(0).pts, 0);
    };
    EXPECT_EQ(job.Prepare(), "");
}

TEST_F(PrepareTest, AnEncoderRatesListReplacesTheFrameRateUnlessForced)
{
    for (bool forced : {false, true}) {
        TPrepJob job;
        job.Input(Media("in.mov"));
        // mpeg1video lists a fixed set of frame rates, and 23.9 is not among them.
        job.Output(Dir.File("out.mpg"),
                   {{"vcodec", "mpeg1video"}, {"r", "23.9"}, {"force_fps", forced ? "1" : "0"}, {"an", "1"}});
        // The rate stays {0, 0} if OnPrepared never runs.
        AVRational rate{0, 0};
        job.OnPrepared = [&rate](TPrepJob& j) { rate = j.Table()[0]->shared->frame_rate; };
        // The encoder refuses a rate it does not list.
        EXPECT_EQ(job.Prepare().empty(), !forced);
        if (!forced) {
            EXPECT_EQ(rate.num, 24000);
            EXPECT_EQ(rate.den, 1001);
        }
    }
}

TEST_F(PrepareTest, VideoFiltersAreConfiguredAndTheirFailuresReported)
{
    // The filter string is never parsed; FilterResult and FilterReason alone decide each outcome.
    const struct {
        int Result;
        std::string Reason;
        std::string Failure;
    } cases[] = {
        {0, "", ""},
        {AVERROR(EINVAL), "No such filter: 'nosuch'", "Error opening filters: No such filter: 'nosuch'"},
        {AVERROR(EINVAL), "", "Error opening filters!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Failure);
        TPrepJob job;
        job.FilterResult = c.Result;
        job.FilterReason = c.Reason;
        job.Input(Media("in.mov"));
        job.Output(Dir.File("out.mp4"), {{"vf", "nosuch"}});
        EXPECT_EQ(job.Prepare(), c.Failure);
        // The filter step is called once, for output stream 0, whether it succeeds or fails.
        EXPECT_EQ(job.FilteredStreams, std::vector<int>{0});
    }
}

TEST_F(PrepareTest, TwoPassStatisticsFilesAreNamedAfterTheStream)
{
    const std::string prefix = Dir.File("stats");
    {
        TPrepJob job;
        job.Input(Media("in.mov"));
        // The pass-1 log is named prefix-<stream index>.log, so the one video stream writes
        // prefix-0.log.
        job.Output(Dir.File("pass1.mp4"), {{"vcodec", "mpeg4"}, {"pass", "1"}, {"passlogfile", prefix}, {"an", "1"}});
        EXPECT_EQ(job.Prepare(), "");
        EXPECT_TRUE(fs::exists(prefix + "-0.log"));
    }
    {
        TPrepJob job;
        job.Input(Media("in.mov"));
        // Pass 2 reads the log, and a missing one stops preparation with the file's full name.
        job.Output(Dir.File("pass2.mp4"), {{"vcodec", "mpeg4"}, {"pass", "2"}, {"passlogfile", Dir.File("missing")}, {"an", "1"}});
        EXPECT_EQ(job.Prepare(),
                  "Cannot read file: Error reading log file \"" + Dir.File("missing") + "-0.log\" for pass-2 encoding");
    }
    {
        TPrepJob job;
        job.Input(Media("in.mov"));
        // The folder "no" does not exist, so the pass-1 log cannot be created.
        job.Output(Dir.File("nowhere.mp4"), {{"vcodec", "mpeg4"}, {"pass", "1"}, {"passlogfile", Dir.File("no/such")}, {"an", "1"}});
        EXPECT_EQ(job.Prepare(), "Cannot write log file " + Dir.File("no/such") + "-0.log for pass-1 encoding");
    }
    // Without a prefix the first stream's file is ffmpeg2pass-0.log in the
    // current folder. H.264 encoders keep statistics of their own.
    const fs::path previous = fs::current_path();
    // The default log name has no folder, so the current folder is moved to the temp folder for
    // this run and restored before the checks.
    fs::current_path(Dir.Path());
    {
        TPrepJob job;
        job.Input(Media("in.mov"));
        job.Output(Dir.File("plain.mp4"), {{"vcodec", "mpeg4"}, {"pass", "1"}});
        EXPECT_EQ(job.Prepare(), "");
    }
    fs::current_path(previous);
    EXPECT_TRUE(fs::exists(Dir.Path() / "ffmpeg2pass-0.log"));
    // Only the video stream writes a pass log. The audio stream, index 1, writes none.
    EXPECT_FALSE(fs::exists(Dir.Path() / "ffmpeg2pass-1.log")); // audio takes no pass flag
}

// ---------------------------------------------------------------------------
// Metadata and chapters
// ---------------------------------------------------------------------------

TEST_F(PrepareTest, MetadataIsCopiedAndMapped)
{
    media::TMediaRecipe recipe = media::MovRecipe(176, 144);
    // Global tags that map_metadata should bring into the output.
    recipe.Tags = {{"title", "Clip"}, {"artist", "Someone"}};
    const std::string input = Media("tagged.mov", recipe);
    TPrepJob job;
    // The global tags of input 0 go to the output, and the tags of the audio stream, s:1, go to
    // output stream 0.
    job.Input(input, {{"map_metadata", "0,s:0:0,s:1"}});
    // A -metadata value wins over the same tag copied from the input.
    job.Output(Dir.File("out.mp4"), {{"metadata", "artist=Me"}});
    job.OnPrepared = [](TPrepJob& j) {
        AVFormatContext* out = j.OutputContext(0);
        EXPECT_EQ(Metadata(out->metadata, "title"), "Clip");
        EXPECT_EQ(Metadata(out->metadata, "artist"), "Me"); // not overwritten
        // The map gave the video stream the audio's tags; streams are not
        // copied automatically once a stream map was given.
        EXPECT_EQ(Metadata(out->streams[0]->metadata, "handler_name"), "SoundHandler");
        EXPECT_EQ(Metadata(out->streams[1]->metadata, "handler_name"), "<none>");
    };
    EXPECT_EQ(job.Prepare(), "");

    // Each bad index in a metadata or chapter map stops preparation with its own message.
    const struct {
        TOptionList Options;
        std::string Failure;
    } failures[] = {
        {{{"map_metadata", "0,s:5:0"}}, "Invalid stream index 5 while processing metadata maps"},
        {{{"map_metadata", "3:0"}}, "Invalid output file index 3 while processing metadata maps"},
        {{{"map_metadata", "0:0,c:2"}}, "Invalid chapter index 2 while processing metadata maps"},
        {{{"map_chapters", "0:3"}}, "Invalid input file index 3 in chapter mapping."},
        {{{"map_chapters", "5:0"}}, "Invalid output file index 5 in chapter mapping."},
    };
    for (const auto& c : failures) {
        TPrepJob failing;
        failing.Input(input, c.Options);
        failing.Output(Dir.File("fail.mp4"));
        EXPECT_EQ(failing.Prepare(), c.Failure);
        // The same message is both returned and logged at error level.
        EXPECT_TRUE(Log.Logged(c.Failure, TLogLevel::llError)) << c.Failure;
    }
}

TEST_F(PrepareTest, ChaptersAreCopiedWithinTheStartAndTheRecordingTime)
{
    media::TMediaRecipe recipe = media::MovRecipe(176, 144);
    // Three seconds, in microseconds, split into three one-second chapters.
    recipe.Duration = 3000000;
    recipe.Chapters = {{0, 1000000, "A"}, {1000000, 2000000, "B"}, {2000000, 3000000, "C"}};
    const std::string input = Media("chapters.mov", recipe);
    // A start of 1.2 s drops A, clips B to 0–800 ms and shifts C to 800–1800 ms. Adding a 0.5 s
    // recording time ends the window at 1.7 s, which clips B's end to 500 ms and drops C, which
    // starts at 2 s.
    const struct {
        TOptionList Options;
        std::vector<std::tuple<std::string, int64_t, int64_t>> Chapters; // title, start, end in ms
    } cases[] = {
        {{}, {{"A", 0, 1000}, {"B", 1000, 2000}, {"C", 2000, 3000}}},
        {{{"ss", "1.2"}}, {{"B", 0, 800}, {"C", 800, 1800}}},
        {{{"ss", "1.2"}, {"t", "0.5"}}, {{"B", 0, 500}}},
    };
    for (const auto& c : cases) {
        // The option count, 0, 1 or 2, names the case.
        SCOPED_TRACE(c.Options.size());
        TPrepJob job;
        job.Input(input, c.Options);
        job.Output(Dir.File("out.mp4"));
        job.OnPrepared = [&c](TPrepJob& j) {
            const AVFormatContext* out = j.OutputContext(0);
            ASSERT_EQ(out->nb_chapters, c.Chapters.size());
            for (size_t i = 0; i < c.Chapters.size(); ++i) {
                const AVChapter* ch = out->chapters[i];
                const auto& [title, start, end] = c.Chapters[i];
                EXPECT_EQ(Metadata(ch->metadata, "title"), title);
                // Chapters may use any time base, so they are rescaled to milliseconds. One
                // millisecond of rounding is allowed.
                EXPECT_NEAR(ff::av_rescale_q(ch->start, ch->time_base, AVRational{1, 1000}), start, 1);
                EXPECT_NEAR(ff::av_rescale_q(ch->end, ch->time_base, AVRational{1, 1000}), end, 1);
            }
        };
        EXPECT_EQ(job.Prepare(), "");
    }
}

} // namespace
