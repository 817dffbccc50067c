// What makes a conversion "Done" and how a failure reads: the output check
// on real files (good, short, long, cut off, streams missing, unreadable),
// the expectation a task's options make, and the engine's messages put
// plainly; outputs that get their names only when whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "FFLog.h"
#include "FailureReason.h"
#include "OutputCheck.h"
#include "OutputFile.h"
#include "support/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t Second = 1000000; // µs

// ---------------------------------------------------------------------------
// The check on files
// ---------------------------------------------------------------------------

media::TMediaRecipe SecondOf(media::TMediaRecipe ARecipe)
{
    ARecipe.Duration = 2 * Second;
    return ARecipe;
}

media::TMediaRecipe VideoOnly()
{
    media::TMediaRecipe recipe = SecondOf(media::MovRecipe());
    recipe.Audio.clear();
    return recipe;
}

// An MPEG program stream, as the disc and MPEG entries write it.
media::TMediaRecipe ProgramStream()
{
    media::TMediaRecipe recipe = SecondOf(media::MovRecipe(320, 240));
    recipe.Format = "mpeg";
    recipe.Video[0].Codec = "mpeg1video";
    recipe.Audio[0].Codec = "mp2";
    recipe.Audio[0].BitRate = 128000;
    return recipe;
}

// An AVI, whose header counts are only filled in at its end.
media::TMediaRecipe Avi()
{
    media::TMediaRecipe recipe = ProgramStream();
    recipe.Format = "avi";
    return recipe;
}

// Keeps the first AFraction of the file's bytes, as a write cut off leaves it.
void CutOff(const std::string& AFileName, double AFraction)
{
    fs::resize_file(AFileName, static_cast<uintmax_t>(static_cast<double>(fs::file_size(AFileName)) * AFraction));
}

struct TCheckCase {
    const char* Name;
    std::function<media::TMediaRecipe()> Recipe;
    TOutputExpectation Expected;
    double KeptFraction = 1.0; // of the file's bytes
    // Nothing: the file is good; else the start of the reason.
    std::optional<std::string> Reason = std::nullopt;
};

const TCheckCase CheckCases[] = {
    {"a complete file", [] { return SecondOf(media::MovRecipe()); }, {true, true, 2 * Second}},
    {"within 5 % short", [] { return SecondOf(media::MovRecipe()); }, {true, true, 2 * Second + Second / 20}},
    {"a short clip within the encoders' framing", [] { return media::MovRecipe(); }, {true, true, 600000}},
    {"length unknown: the streams only", [] { return SecondOf(media::MovRecipe()); }, {true, true, -1}},
    {"an audio file for audio", [] { return SecondOf(media::M4aRecipe()); }, {false, true, 2 * Second}},
    {"a complete program stream", ProgramStream, {true, true, 2 * Second}},
    {"a complete AVI", Avi, {true, true, 2 * Second}},
    {"shorter than expected", [] { return SecondOf(media::MovRecipe()); }, {true, true, 4 * Second}, 1.0,
     "output incomplete: 2.0 s of 4.0 s"},
    {"longer than expected", [] { return SecondOf(media::MovRecipe()); }, {true, true, Second}, 1.0,
     "output too long: 2.0 s instead of 1.0 s"},
    {"video missing", [] { return SecondOf(media::M4aRecipe()); }, {true, true, 2 * Second}, 1.0,
     "output has no video"},
    {"audio missing", VideoOnly, {true, true, 2 * Second}, 1.0, "output has no audio"},
    {"a program stream cut off", ProgramStream, {true, true, 2 * Second}, 0.5, "output incomplete: "},
    {"an AVI cut off", Avi, {true, true, 2 * Second}, 0.5, "output incomplete: "},
    {"a QuickTime file cut off before its index", [] { return SecondOf(media::MovRecipe()); },
     {true, true, 2 * Second}, 0.5, "output cannot be read back: "},
};

void PrintTo(const TCheckCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class OutputCheckTest : public ::testing::TestWithParam<TCheckCase> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg(); }

    media::TTempDir Dir;
};

TEST_P(OutputCheckTest, JudgesTheFile)
{
    const TCheckCase& c = GetParam();
    const std::string file = Dir.File("output");
    media::WriteMediaFile(file, c.Recipe());
    if (c.KeptFraction < 1.0)
        CutOff(file, c.KeptFraction);
    const std::optional<std::string> reason = CheckOutput(file, c.Expected);
    if (!c.Reason) {
        EXPECT_EQ(reason, std::nullopt) << *reason;
        return;
    }
    ASSERT_TRUE(reason.has_value()) << "taken as good";
    EXPECT_EQ(reason->rfind(*c.Reason, 0), 0u) << *reason;
}

INSTANTIATE_TEST_SUITE_P(Files, OutputCheckTest, ::testing::ValuesIn(CheckCases),
                         [](const auto& AInfo) {
                             std::string name = AInfo.param.Name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(OutputCheck, FilesThatAreNoMediaCannotBeReadBack)
{
    media::TTempDir dir;
    media::WriteEmptyFile(dir.File("empty.mp4"));
    media::WriteTextFile(dir.File("text.mp4"), "not a movie\n");
    for (const char* name : {"empty.mp4", "text.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        const std::optional<std::string> reason = CheckOutput(dir.File(name), {true, true, Second});
        ASSERT_TRUE(reason.has_value());
        EXPECT_EQ(reason->rfind("output cannot be read back: ", 0), 0u) << *reason;
    }
}

// A stopped conversion's output is kept when it plays, whatever it lacks.
TEST(OutputCheck, AStoppedOutputIsKeptOnlyWhenItPlays)
{
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    media::TTempDir dir;
    media::TMediaRecipe headerOnly = SecondOf(media::MovRecipe());
    headerOnly.Audio.clear();
    headerOnly.Video[0].NoPictures = true;
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Write;
        bool Plays;
    } cases[] = {
        {"both streams", [](const std::string& AFile) { media::WriteMediaFile(AFile, SecondOf(media::MovRecipe())); },
         true},
        {"one of two streams", [](const std::string& AFile) { media::WriteMediaFile(AFile, VideoOnly()); }, true},
        {"a QuickTime file cut off before its index",
         [](const std::string& AFile) {
             media::WriteMediaFile(AFile, SecondOf(media::MovRecipe()));
             CutOff(AFile, 0.5);
         },
         false},
        {"a track without one sample", [&](const std::string& AFile) { media::WriteMediaFile(AFile, headerOnly); },
         false},
        {"an empty file", [](const std::string& AFile) { media::WriteEmptyFile(AFile); }, false},
        {"no file", [](const std::string&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File(std::string(c.Name) + ".mov");
        c.Write(file);
        const std::optional<std::string> reason = CheckStoppedOutput(file);
        if (c.Plays)
            EXPECT_EQ(reason, std::nullopt) << *reason;
        else
            EXPECT_EQ(reason, "stopped before anything was written");
    }
}

// ---------------------------------------------------------------------------
// The expectation of a task
// ---------------------------------------------------------------------------

struct TExpectationCase {
    const char* Name;
    std::function<void(TOutputOptions&)> Change;
    bool SourceVideo;
    bool SourceAudio;
    int64_t Expected; // the task's expected duration
    TOutputExpectation Result;
};

const TExpectationCase ExpectationCases[] = {
    {"both kinds kept", [](TOutputOptions&) {}, true, true, 3 * Second, {true, true, 3 * Second}},
    {"video turned off", [](TOutputOptions& O) { O.DisableVideo = true; }, true, true, 3 * Second,
     {false, true, 3 * Second}},
    {"audio turned off", [](TOutputOptions& O) { O.DisableAudio = true; }, true, true, 3 * Second,
     {true, false, 3 * Second}},
    {"a source without audio", [](TOutputOptions&) {}, true, false, 3 * Second, {true, false, 3 * Second}},
    {"a source without video", [](TOutputOptions&) {}, false, true, 3 * Second, {false, true, 3 * Second}},
    {"a limit shorter than the source", [](TOutputOptions& O) { O.TimeLength = Second; }, true, true, 3 * Second,
     {true, true, Second}},
    {"a limit longer than the source", [](TOutputOptions& O) { O.TimeLength = 9 * Second; }, true, true,
     3 * Second, {true, true, 3 * Second}},
    {"a limit, the source's length unknown", [](TOutputOptions& O) { O.TimeLength = Second; }, true, true, -1,
     {true, true, Second}},
    {"nothing known", [](TOutputOptions&) {}, true, true, -1, {true, true, -1}},
    // What the conversion read is the length, whatever the header declared.
    {"less read than a limit", [](TOutputOptions& O) { O.TimeLength = 9 * Second; }, true, true, 2 * Second,
     {true, true, 2 * Second}},
};

TEST(OutputExpectation, TheLengthReadComesAfterTheOptions)
{
    const struct {
        TOutputExpectation Before;
        int64_t Read;
        int64_t Duration;
    } cases[] = {
        {{true, true, -1}, 6 * Second, 6 * Second},     // no limit
        {{true, true, 9 * Second}, 6 * Second, 6 * Second}, // a limit beyond the input's end
        {{true, true, Second}, 6 * Second, Second},     // a limit that cut the input
        {{true, true, Second}, -1, Second},             // nothing known read
        {{false, true, -1}, -1, -1},
    };
    for (const auto& c : cases) {
        const TOutputExpectation after = WithLengthRead(c.Before, c.Read);
        EXPECT_EQ(after.Duration, c.Duration) << c.Before.Duration << " and " << c.Read;
        EXPECT_EQ(after.Video, c.Before.Video);
        EXPECT_EQ(after.Audio, c.Before.Audio);
    }
}

TEST(OutputExpectation, FollowsTheOptionsAndTheSource)
{
    for (const TExpectationCase& c : ExpectationCases) {
        SCOPED_TRACE(c.Name);
        TOutputOptions options;
        c.Change(options);
        const TOutputExpectation result = ExpectationOf(options, c.SourceVideo, c.SourceAudio, c.Expected);
        EXPECT_EQ(result.Video, c.Result.Video);
        EXPECT_EQ(result.Audio, c.Result.Audio);
        EXPECT_EQ(result.Duration, c.Result.Duration);
    }
}

// ---------------------------------------------------------------------------
// Failure reasons
// ---------------------------------------------------------------------------

struct TReasonCase {
    const char* Message;
    TFailureCause Cause;
    TFailureFiles Files;
    const char* Reason;
    const char* Library = ""; // the library's own reason, from the log
};

const TFailureFiles UsbTask{"/home/me/clip.mov", "/media/usb/clip.mp4"};
constexpr TFileRole Output = TFileRole::frOutput;
constexpr TFileRole Input = TFileRole::frInput;

const TReasonCase ReasonCases[] = {
    // Opening the output: the code decides, the system words the reason.
    {"/media/usb/clip.mp4: Permission denied", {AVERROR(EACCES), Output}, UsbTask,
     "Cannot write to /media/usb: Permission denied"},
    {"/media/usb/clip.mp4: Read-only file system", {AVERROR(EROFS), Output}, UsbTask,
     "Cannot write to /media/usb: Read-only file system"},
    // Writing it: the engine names no file.
    {"av_interleaved_write_frame(): No space left on device", {AVERROR(ENOSPC), Output}, UsbTask,
     "Cannot write to /media/usb: No space left on device"},
    {"Could not write trailer of output file #0: File too large", {AVERROR(EFBIG), Output}, UsbTask,
     "Cannot write to /media/usb: File too large"},
    {"Could not write header for output file #0 (incorrect codec parameters ?): Disk quota exceeded",
     {AVERROR(EDQUOT), Output}, UsbTask, "Cannot write to /media/usb: Disk quota exceeded"},
    {"av_interleaved_write_frame(): No space left on device", {AVERROR(ENOSPC), Output}, {"clip.mov", "clip.mp4"},
     "Cannot write to .: No space left on device"},
    // A write refused for a reason that is not the place's stays as the
    // engine put it, even when its words look like one.
    {"av_interleaved_write_frame(): Invalid argument", {AVERROR(EINVAL), Output}, UsbTask,
     "av_interleaved_write_frame(): Invalid argument"},
    {"Could not write header for output file #0 (incorrect codec parameters ?): No space left on device", {}, UsbTask,
     "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device"},
    // The input.
    {"/home/me/clip.mov: Invalid data found when processing input", {AVERROR_INVALIDDATA, Input}, UsbTask,
     "not a media file that can be read"},
    {"/home/me/clip.mov: No such file or directory", {AVERROR(ENOENT), Input}, UsbTask, "No such file or directory"},
    {"/home/me/clip.mov: Permission denied", {AVERROR(EACCES), Input}, UsbTask, "Permission denied"},
    {"/home/me/clip.mov: could not find codec parameters", {AVERROR_EOF, Input}, UsbTask, "its streams cannot be read"},
    // A list of other files.
    {"/home/me/clip.mov: Operation not permitted", {AVERROR(EPERM), Input}, UsbTask,
     "refers to other files, which are not read"},
    {"/home/me/clip.mov: Invalid argument / Invalid data found when processing input", {AVERROR(EINVAL), Input},
     UsbTask, "not a media file that can be read"},
    // Left as the engine put it.
    {"Could not write header for output file #0 (incorrect codec parameters ?)", {}, UsbTask,
     "Could not write header for output file #0 (incorrect codec parameters ?)"},
    // An encoder that refuses, in the library's own words when they are known.
    {"Error while opening encoder for output stream #0:0", {AVERROR(EINVAL)}, UsbTask,
     "the encoder refused its settings"},
    {"Error while opening encoder for output stream #0.0 (Video) - maybe incorrect parameters such as bit_rate, "
     "rate, width or height. Please check error log message to find out more detail information.",
     {}, UsbTask, "the video encoder refused its settings: timebase 1/70000 not supported",
     "timebase 1/70000 not supported"},
    {"Error while opening encoder for output stream #0.1 (Audio) - maybe incorrect parameters such as bit_rate, "
     "rate, width or height. Please check error log message to find out more detail information.",
     {}, UsbTask, "the audio encoder refused its settings"},
    // No output yet: nothing to name.
    {"No space left on device", {AVERROR(ENOSPC), Output}, {"clip.mov", ""}, "No space left on device"},
    {"  ", {}, UsbTask, "conversion failed"},
};

TEST(FailureReason, DecidesByTheFailuresCodeAndFile)
{
    for (const TReasonCase& c : ReasonCases) {
        SCOPED_TRACE(c.Message);
        EXPECT_EQ(FailureReason(c.Message, c.Cause, c.Files, c.Library), c.Reason);
    }
}

// The library's error line before the engine's report on the same thread
// is the reason of the job that reported; other threads' lines are not.
TEST(FailureReason, TheLibrarysReasonIsTheOneOfTheReportingThread)
{
    TLibraryReasons reasons;
    const int job = 0, otherJob = 0;
    const std::string refused = "Error while opening encoder for output stream #0.0 (Video) - maybe ...";
    reasons.Observe(&FFLogger(), 1, TLogLevel::llError, "[mpeg4 @ 0x1234] timebase 1/70000 not supported");
    reasons.Observe(&FFLogger(), 2, TLogLevel::llError, "[aac @ 0x5678] another file's trouble");
    reasons.Observe(&FFLogger(), 1, TLogLevel::llInfo, "Stream mapping:");
    reasons.Observe(&job, 1, TLogLevel::llError, refused);
    reasons.Observe(&otherJob, 3, TLogLevel::llError, refused);
    EXPECT_EQ(reasons.Take(&job), "timebase 1/70000 not supported");
    EXPECT_EQ(reasons.Take(&job), "") << "taken once";
    EXPECT_EQ(reasons.Take(&otherJob), "") << "no library line on its thread";
}

// ---------------------------------------------------------------------------
// Outputs that appear only when whole
// ---------------------------------------------------------------------------

// What lies under an output's name when it is published.
enum class TPlaced { Nothing, File, Folder, LinkOutside, Source };

// The output is written into a hidden temporary, then named: without
// replacing, never over anything (a file that appeared meanwhile keeps its
// name and the output takes the next one); with replacing, over a file or
// a link (never through it), but never over a folder or a source.
TEST(OutputFile, AFinishedOutputGetsItsNameOrTheNextFree)
{
    const struct {
        const char* Name;
        bool Replace;
        TPlaced Placed;
        const char* Final;
    } cases[] = {
        {"free", false, TPlaced::Nothing, "clip.mp4"},
        {"taken meanwhile", false, TPlaced::File, "clip-1.mp4"},
        {"a link meanwhile", false, TPlaced::LinkOutside, "clip-1.mp4"},
        {"replacing a file", true, TPlaced::File, "clip.mp4"},
        {"replacing a link", true, TPlaced::LinkOutside, "clip.mp4"},
        {"a folder", true, TPlaced::Folder, "clip-1.mp4"},
        {"a source", true, TPlaced::Source, "clip-1.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        media::TTempDir dir, elsewhere;
        const std::string source = dir.File("clip.mov"), wanted = dir.File("clip.mp4");
        const std::string outside = elsewhere.File("outside.mp4");
        media::WriteTextFile(source, "source");
        TOutputFile output({dir.File("clip"), ".mp4"}, 0, c.Replace, FileIdsOf({source}));
        ASSERT_EQ(output.Error(), "");
        const fs::path temp = output.TempPath();
        EXPECT_EQ(temp.parent_path(), dir.Path());
        EXPECT_EQ(temp.filename().string().rfind(".clip.mp4.reelsmith-part-", 0), 0u) << temp;
        EXPECT_EQ(temp.extension(), ".mp4");
        media::WriteTextFile(temp.string(), "output");
        switch (c.Placed) {
        case TPlaced::Nothing: break;
        case TPlaced::File: media::WriteTextFile(wanted, "other"); break;
        case TPlaced::Folder: fs::create_directory(wanted); break;
        case TPlaced::LinkOutside: fs::create_symlink(outside, wanted); break;
        case TPlaced::Source: fs::create_hard_link(source, wanted); break;
        }

        EXPECT_EQ(output.Publish(), std::nullopt);
        EXPECT_EQ(output.FinalPath(), dir.File(c.Final));
        EXPECT_EQ(media::FileBytes(output.FinalPath()), "output");
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_EQ(media::FileBytes(source), "source");
        EXPECT_FALSE(fs::exists(outside)) << "written through a link";
        if (c.Placed == TPlaced::File && !c.Replace) {
            EXPECT_EQ(media::FileBytes(wanted), "other");
        }
        if (c.Placed == TPlaced::LinkOutside && !c.Replace) {
            EXPECT_TRUE(fs::is_symlink(wanted));
        }
    }
}

// An output that is not kept leaves nothing: discarded, or never published.
TEST(OutputFile, AnOutputNotKeptLeavesNothing)
{
    media::TTempDir dir;
    std::string temp;
    {
        TOutputFile output({dir.File("clip"), ".mp3"}, 2, false, {});
        temp = output.TempPath();
        EXPECT_EQ(output.FinalPath(), dir.File("clip-2.mp3"));
        EXPECT_TRUE(fs::is_regular_file(temp));
    }
    EXPECT_FALSE(fs::exists(temp));
    TOutputFile discarded({dir.File("clip"), ".mp3"}, 0, true, {});
    discarded.Discard();
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    EXPECT_NE(discarded.Publish(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(dir.Path()));

    // A folder that takes no file: the system's reason, and nothing to publish.
    TOutputFile nowhere({dir.File("missing/clip"), ".mp3"}, 0, false, {});
    EXPECT_EQ(nowhere.Error(), "No such file or directory");
    EXPECT_EQ(nowhere.Publish(), "No such file or directory");
}

// A process that has ended, as far as this machine knows.
pid_t EndedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// The temporaries of a process that has ended go; those of a living one,
// and anything that only looks like one, stay.
TEST(OutputFile, TemporariesOfEndedProcessesAreRemoved)
{
    media::TTempDir dir;
    const std::string ended = std::to_string(EndedProcess()), living = std::to_string(getppid());
    const std::string stale = ".a.mp4.reelsmith-part-" + ended + "-0.mp4";
    const std::vector<std::string> kept{
        ".b.mp4.reelsmith-part-" + living + "-0.mp4",  // its writer runs
        "c.mp4.reelsmith-part-" + ended + "-0.mp4",    // not hidden
        ".d.mp4.reelsmith-part-x" + ended + "-0.mp4",  // no process
        ".e.mp4",                                      // no mark
    };
    media::WriteTextFile(dir.File(stale), "stale");
    for (const std::string& name : kept)
        media::WriteTextFile(dir.File(name), "kept");
    // A link is never followed nor removed.
    const std::string link = ".f.mp4.reelsmith-part-" + ended + "-1.mp4";
    fs::create_symlink(dir.File(".e.mp4"), dir.File(link));

    RemoveStaleTemporaries(dir.Path().string());
    EXPECT_FALSE(fs::exists(dir.File(stale)));
    for (const std::string& name : kept)
        EXPECT_EQ(media::FileBytes(dir.File(name)), "kept") << name;
    EXPECT_TRUE(fs::is_symlink(dir.File(link)));
}

} // namespace
