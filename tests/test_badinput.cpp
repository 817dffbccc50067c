// Damaged and hostile inputs through the probe and a whole conversion (task
// builder and encoder): nothing crashes or hangs, a refusal says why, a file
// that converts in part gives a valid output, and the source is never
// written.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "FFEncode.h"
#include "FFLog.h"
#include "OutputProfiles.h"
#include "TaskBuilder.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void WriteBytes(const std::string& AFileName, const std::string& ABytes)
{
    // trunc shortens an existing file. The shrinking-source test relies on this to cut the source
    // in half.
    std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
    out << ABytes;
}

// The offset of the first box of that type, or npos.
size_t FindBox(const std::string& ABytes, const char* AType)
{
    // This is a plain search for the four characters anywhere in the bytes, not a walk over parsed
    // boxes. It returns npos when they are absent.
    return ABytes.find(AType);
}

void PutBigEndian(std::string& ABytes, size_t AOffset, uint32_t AValue, int ABytesCount)
{
    // Writes the low ABytesCount bytes of AValue, most significant first. For example, 30000 in 2
    // bytes gives 0x75 then 0x30.
    for (int i = 0; i < ABytesCount; ++i)
        ABytes[AOffset + i] = static_cast<char>(AValue >> (8 * (ABytesCount - 1 - i)));
}

// Probed and ProbeError record the probe's result. Ended means the run's final terminate event
// arrived. Done means the task finished without an exception. Reason is the error text. Output is
// the intended output path.
struct TOutcome {
    bool Probed = false;
    std::string ProbeError;
    bool Ended = false;
    bool Done = false;
    std::string Reason;
    std::string Output;
};

class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Encoder.LoadAVLib("")) << Encoder.LastErrMsg();
        // A non-negative TaskIndex reports the end of one task and is kept as Ending. A negative
        // one marks the end of the whole run, which Run waits for.
        Encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
            if (AInfo.TaskIndex >= 0)
                Ending = AInfo;
            else
                RunOver = true;
        };
        fs::create_directories(Dir.Path() / "out");
    }

    media::TMediaRecipe Clip() const
    {
        media::TMediaRecipe recipe = media::MovRecipe(160, 120);
        recipe.Duration = 2000000;
        return recipe;
    }

    // The probe, then a conversion to MP4 with the entry's defaults, on a
    // worker thread with a deadline.
    TOutcome Run(const std::string& AFileName)
    {
        TOutcome outcome;
        // A snapshot of the source's bytes is taken, so the end of Run can check that nothing
        // wrote to it.
        const std::string before = media::FileBytes(AFileName);
        TTaskChoices choices = DefaultTaskChoices(*FindOutputFormat("MP4 - MPEG4 Video (*.mp4)"));
        {
            TFFDecoder probe;
            outcome.Probed = probe.LoadFile(AFileName);
            outcome.ProbeError = probe.LastErrMsg();
            // The probed picture size goes into the choices only when the file opened and has a
            // video stream. Otherwise the entry's default is left in place.
            if (outcome.Probed && probe.VideoStreamCount() > 0) {
                const TVideoStreamInfo video = probe.FirstVideoStreamInfo();
                choices.SourceVideoSize = QStringLiteral("%1x%2").arg(video.Width).arg(video.Height);
            }
        }
        // The fixture is reused for every case in a loop, so the tasks and terminate state of the
        // previous Run are cleared.
        Encoder.ClearTasks();
        Ending = {};
        RunOver = false;
        const QString input = QString::fromStdString(AFileName);
        outcome.Output = OutputPathFor(input, QString::fromStdString(Dir.File("out")), "MP4", true).toStdString();
        const TInputOptions inputOptions = BuildInputOptions(input);
        const int task = Encoder.AddTask(AFileName, &inputOptions);
        // A refused AddTask or SetOutputFile ends the outcome at once, with the encoder's
        // LastErrMsg as the reason.
        if (task < 0) {
            outcome.Ended = true;
            outcome.Reason = Encoder.LastErrMsg();
        } else {
            const TOutputOptions options = BuildOutputOptions(choices);
            if (!Encoder.SetOutputFile(task, outcome.Output, &options)) {
                outcome.Ended = true;
                outcome.Reason = Encoder.LastErrMsg();
            } else {
                Encoder.Start(1);
                const auto deadline = std::chrono::steady_clock::now() + 60s;
                TEvent never;
                // The event is never set, so each WaitPumping call only pumps events for up to 5
                // ms until the run ends or 60 s pass.
                while (!RunOver && std::chrono::steady_clock::now() < deadline)
                    WaitPumping(never, 5ms);
                // Past the deadline the run is stopped and Ended stays false, so the caller
                // reports a hang instead of waiting forever.
                if (!RunOver)
                    Encoder.Stop(true);
                outcome.Ended = RunOver;
                // Done needs both a finished task and no exception.
                outcome.Done = Ending.Finished && !Ending.Exception;
                outcome.Reason = Ending.ExceptionMsg;
            }
        }
        // The byte comparison covers every outcome, refusals included, so the source must be
        // unchanged even when the conversion fails.
        EXPECT_TRUE(media::FileBytes(AFileName) == before) << "the source changed";
        return outcome;
    }

    media::TTempDir Dir;
    TLogCapture Log{TLogLevel::llError};
    TFFEncoder Encoder;
    TTerminateInfo Ending;
    bool RunOver = false;
};

// Files that are no media: refused by the probe and by the conversion, each
// with its reason.
TEST_F(BadInputTest, FilesThatAreNoMediaAreRefusedWithAReason)
{
    // A whole MP4 is made first, so a cut copy can be taken from it below.
    const std::string clip = Dir.Media("clip.mp4", [this] {
        media::TMediaRecipe r = Clip();
        r.Format = "mp4";
        return r;
    }());
    std::mt19937 random(7);
    // The noise is 40000 bytes from the seed 7, the same on every run.
    std::string noise(40000, '\0');
    std::generate(noise.begin(), noise.end(), [&random] { return static_cast<char>(random()); });
    const std::string whole = media::FileBytes(clip);
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"empty.mov", ""},
        {"text.mov", "This is a text file, not a film.\n"},
        {"noise.mp4", noise},
        // The index of an MP4 comes last: cut off, nothing is left to read.
        {"cut.mp4", whole.substr(0, whole.size() * 6 / 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir.File(c.Name);
        WriteBytes(file, c.Bytes);
        const TOutcome outcome = Run(file);
        EXPECT_FALSE(outcome.Probed);
        // Both the probe and the conversion must name the file in their messages.
        EXPECT_NE(outcome.ProbeError.find(c.Name), std::string::npos) << outcome.ProbeError;
        EXPECT_TRUE(outcome.Ended);
        EXPECT_FALSE(outcome.Done);
        EXPECT_NE(outcome.Reason.find(c.Name), std::string::npos) << outcome.Reason;
        // A refused input must leave no output file behind.
        EXPECT_FALSE(fs::exists(outcome.Output));
    }
}

// Files that are media in part: the conversion ends in bounded time, and
// either converts (a valid output) or says why not.
TEST_F(BadInputTest, DamagedMediaEndsWithAValidOutputOrAReason)
{
    // MustConvert marks damage that the conversion must get past. The other cases may fail, but
    // only with a reason.
    const struct {
        const char* Name;
        std::function<std::string()> Make;
        bool MustConvert;
    } cases[] = {
        {"index-first-cut.mov",
         [this] {
             media::TMediaRecipe r = Clip();
             r.MuxerOptions["movflags"] = "faststart";
             const std::string bytes = media::FileBytes(Dir.Media("faststart.mov", r));
             // With faststart the index comes first, so keeping 60% keeps the index but loses the
             // end of the media data.
             return bytes.substr(0, bytes.size() * 6 / 10);
         },
         true},
        {"garbage-inside.mov",
         [this] {
             std::string bytes = media::FileBytes(Dir.Media("whole.mov", Clip()));
             std::mt19937 random(11);
             const size_t at = bytes.size() / 2;
             // Up to 4000 bytes from the middle of the file are overwritten with seeded random
             // values.
             for (size_t i = at; i < std::min(bytes.size(), at + 4000); ++i)
                 bytes[i] = static_cast<char>(random());
             return bytes;
         },
         true},
        {"no-pictures.mov",
         [this] {
             media::TMediaRecipe r = Clip();
             r.Video[0].NoPictures = true;
             return media::FileBytes(Dir.Media("nopictures.mov", r));
         },
         false},
        {"huge-pictures.mov",
         [this] {
             std::string bytes = media::FileBytes(Dir.Media("whole.mov", Clip()));
             // Both the width and the height are set to 30000.
             const size_t entry = FindBox(bytes, "mp4v");
             EXPECT_NE(entry, std::string::npos);
             // The sample entry's width and height, after its type.
             PutBigEndian(bytes, entry + 4 + 24, 30000, 2);
             PutBigEndian(bytes, entry + 4 + 26, 30000, 2);
             return bytes;
         },
         false},
        {"no-channels.mov",
         [this] {
             std::string bytes = media::FileBytes(Dir.Media("whole.mov", Clip()));
             const size_t entry = FindBox(bytes, "mp4a");
             EXPECT_NE(entry, std::string::npos);
             PutBigEndian(bytes, entry + 4 + 16, 0, 2); // channel count
             return bytes;
         },
         false},
        {"no-rate.mov",
         [this] {
             std::string bytes = media::FileBytes(Dir.Media("whole.mov", Clip()));
             const size_t entry = FindBox(bytes, "mp4a");
             EXPECT_NE(entry, std::string::npos);
             PutBigEndian(bytes, entry + 4 + 24, 0, 4); // sample rate, 16.16
             return bytes;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir.File(c.Name);
        WriteBytes(file, c.Make());
        const TOutcome outcome = Run(file);
        ASSERT_TRUE(outcome.Ended) << "the conversion did not end";
        // The outcome of each case goes into the test report, whether it is Done or the reason for
        // failing.
        RecordProperty(c.Name, outcome.Done ? "Done" : "Fail: " + outcome.Reason);
        if (c.MustConvert) {
            EXPECT_TRUE(outcome.Done) << outcome.Reason;
        }
        if (outcome.Done) {
            const media::TFileSummary out = media::ReadBack(outcome.Output);
            // A converted output must read back with at least one video or audio stream.
            EXPECT_TRUE(out.First(AVMEDIA_TYPE_VIDEO) || out.First(AVMEDIA_TYPE_AUDIO));
        } else {
            EXPECT_FALSE(outcome.Reason.empty());
        }
    }
}

// Names the shell and the libraries treat specially are just names.
TEST_F(BadInputTest, NamesWithSpecialCharactersConvert)
{
    // The names include a leading dash, quotes and an ampersand, non-ASCII letters, colons, and a
    // "file:" prefix.
    for (const char* name : {"-clip.mov", "a \"quoted\" & 'odd' name.mov", "Grüße aus Köln.mov", "colon:in:name.mov",
                             "file:looks-like-a-url.mov"}) {
        SCOPED_TRACE(name);
        const std::string file = Dir.Media(name, Clip());
        const TOutcome outcome = Run(file);
        EXPECT_TRUE(outcome.Probed) << outcome.ProbeError;
        EXPECT_TRUE(outcome.Done) << outcome.Reason;
        EXPECT_TRUE(fs::exists(outcome.Output));
    }
}

// Watches a file for being opened for writing or changed.
class TWriteWatch {
public:
    // Uses a non-blocking inotify instance that watches for changes and for closes after writing.
    // If init fails, FWatch is -1 and Watching() reports false.
    explicit TWriteWatch(const std::string& AFileName)
        : FHandle(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          FWatch(FHandle >= 0 ? inotify_add_watch(FHandle, AFileName.c_str(), IN_MODIFY | IN_CLOSE_WRITE) : -1)
    {
    }
    ~TWriteWatch()
    {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    TWriteWatch(const TWriteWatch&) = delete;
    TWriteWatch& operator=(const TWriteWatch&) = delete;
    bool Watching() const { return FWatch >= 0; }
    // True when the file was written to, or opened for writing and closed.
    bool Written() const
    {
        alignas(inotify_event) char buffer[4096];
        // The read is non-blocking, so it returns more than 0 only when an event is already
        // queued. Otherwise it fails at once.
        return ::read(FHandle, buffer, sizeof buffer) > 0;
    }

private:
    int FHandle;
    int FWatch;
};

// The engine opens its inputs for reading only, by plain and "unicode:"
// names: the source is not even opened for writing.
TEST_F(BadInputTest, SourcesAreOpenedForReadingOnly)
{
    const std::string file = Dir.Media("source.mov", Clip());
    // The same file is also run under its "unicode:" name, so both ways of opening the file are
    // watched.
    for (const std::string& name : {file, "unicode:" + file}) {
        SCOPED_TRACE(name);
        // A fresh watch for each name means an event from the first run cannot count against the
        // second.
        const TWriteWatch watch(file);
        ASSERT_TRUE(watch.Watching());
        const TOutcome outcome = Run(name);
        EXPECT_TRUE(outcome.Done) << outcome.Reason;
        EXPECT_FALSE(watch.Written());
    }
}

// A source cut short while it is being converted ends the conversion; it
// does not wait for data that will never come.
TEST_F(BadInputTest, ASourceCutShortDuringTheConversionEndsIt)
{
    media::TMediaRecipe recipe = Clip();
    // The clip is longer than the default and has its index first, so the cut can happen while the
    // conversion is under way.
    recipe.Duration = 4000000;
    recipe.MuxerOptions["movflags"] = "faststart";
    const std::string file = Dir.Media("shrinking.mov", recipe);
    const std::string bytes = media::FileBytes(file);
    TTaskChoices choices = DefaultTaskChoices(*FindOutputFormat("MP4 - MPEG4 Video (*.mp4)"));
    const TInputOptions input = BuildInputOptions(QString::fromStdString(file));
    const int task = Encoder.AddTask(file, &input);
    ASSERT_GE(task, 0) << Encoder.LastErrMsg();
    TOutputOptions options = BuildOutputOptions(choices);
    options.ExtOptions += "\nre=1"; // at the pace of playback, so the cut comes mid-way
    ASSERT_TRUE(Encoder.SetOutputFile(task, Dir.File("out/shrinking.mp4"), &options)) << Encoder.LastErrMsg();
    bool progressed = false;
    // The flag is set on the first progress report, which shows the conversion has started reading
    // before the source is cut.
    Encoder.OnProgress = [&progressed](TCustomEncoder*, TProgressInfo*) { progressed = true; };
    Encoder.Start(1);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    TEvent never;
    while (!progressed && std::chrono::steady_clock::now() < deadline)
        WaitPumping(never, 5ms);
    // The source is cut to half its size while the conversion is still reading it.
    WriteBytes(file, bytes.substr(0, bytes.size() / 2));
    while (!RunOver && std::chrono::steady_clock::now() < deadline)
        WaitPumping(never, 5ms);
    ASSERT_TRUE(RunOver) << "the conversion did not end";
    // A run that still finishes must give an output with a video stream. Otherwise it must give an
    // error message.
    if (Ending.Finished) {
        EXPECT_TRUE(media::ReadBack(Dir.File("out/shrinking.mp4")).First(AVMEDIA_TYPE_VIDEO));
    } else {
        EXPECT_FALSE(Ending.ExceptionMsg.empty());
    }
}

} // namespace
