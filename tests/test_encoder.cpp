// The encoder component: tasks built from option records, runs with their
// notifications, pause and stop, and the working checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FFEncode.h"
#include "FFLog.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"
#include "support/UnchangedFiles.h"

namespace {

using namespace std::chrono_literals;

// What the application saw of a run, in order.
struct TSeen {
    // Terminate notifications in arrival order. EndThreads is parallel to it: entry i is the
    // thread that delivered Ends[i], and both are pushed together under SeenLock.
    std::vector<TTerminateInfo> Ends;
    std::vector<std::thread::id> EndThreads;
    // Filled by the progress handler set in SetUp. A test that installs its own OnProgress leaves
    // this empty.
    std::vector<TProgressInfo> Progress;
    // The run's final notification carries TaskIndex -1, so the run counts as over only when the
    // latest ending has that index. An empty list is not over.
    bool Over() const { return !Ends.empty() && Ends.back().TaskIndex == -1; }
};

// Each test gets a fresh encoder with the library loaded, handlers recording into Seen, a
// temporary directory, and a record of every source clip so TearDown can check that none was
// written.
class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed load stops the test here and reports LastErrMsg, so no test body runs without
        // the library.
        ASSERT_TRUE(Encoder.LoadAVLib("")) << Encoder.LastErrMsg();
        // Some tests take the notifications on the delivering threads.
        Encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
            // Locked because with TriggerEventInMainThread off this runs on a worker thread while
            // WaitForEnd reads Seen on the main thread.
            std::lock_guard<std::mutex> lock(SeenLock);
            Seen.Ends.push_back(AInfo);
            Seen.EndThreads.push_back(std::this_thread::get_id());
        };
        // The record is copied out of the pointer so the stored value does not depend on it after
        // the call returns.
        Encoder.OnProgress = [this](TCustomEncoder*, TProgressInfo* AInfo) { Seen.Progress.push_back(*AInfo); };
    }

    // Makes a 160x120 MOV clip of length ADuration in Dir. The checks below expect the default
    // length to give 25 video frames, and 2000000 to give 50.
    std::string Clip(const std::string& AName, int64_t ADuration = 1000000)
    {
        media::TMediaRecipe recipe = media::MovRecipe(160, 120);
        recipe.Duration = ADuration;
        const std::string file = Dir.Media(AName, recipe);
        // Recorded as soon as it is created, so TearDown compares against the clip exactly as
        // made.
        Sources.Record(file);
        return file;
    }
    // No conversion writes its sources.
    void TearDown() override { Sources.ExpectUnchanged(); }
    // A task converting AInput into AOutput as MP4; its index.
    int AddConversion(const std::string& AInput, const std::string& AOutput, const std::string& AExtOptions = {})
    {
        // AddTask gives -1 on failure. EXPECT rather than ASSERT lets the index still be returned,
        // so the caller sees the -1.
        const int index = Encoder.AddTask(AInput);
        EXPECT_GE(index, 0) << Encoder.LastErrMsg();
        // MPEG-4 video and AAC audio. ExtOptions passes through; the tests use "re=1" for a
        // real-time pace.
        TOutputOptions options;
        options.VideoCodec = "mpeg4";
        options.AudioCodec = "aac";
        options.ExtOptions = AExtOptions;
        EXPECT_TRUE(Encoder.SetOutputFile(index, AOutput, &options)) << Encoder.LastErrMsg();
        return index;
    }
    // Serves main-thread calls until the run's final notification, or fails
    // after a generous time.
    void WaitForEnd()
    {
        // A deadline of 60 seconds keeps a run that never ends from hanging the suite.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // An event nobody signals, so each WaitPumping call only serves main-thread calls for
        // about 2ms before the next check.
        TEvent never;
        // Reads Seen under the lock because endings may be appended from other threads.
        const auto over = [this] {
            std::lock_guard<std::mutex> lock(SeenLock);
            return Seen.Over();
        };
        while (!over() && std::chrono::steady_clock::now() < deadline)
            WaitPumping(never, 2ms);
        // A fatal failure here returns only from this helper. The calling test then continues and
        // fails on its own checks as well.
        ASSERT_TRUE(over()) << "the run did not end";
    }
    void WaitUntil(const std::function<bool()>& ACondition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        TEvent never;
        while (!ACondition() && std::chrono::steady_clock::now() < deadline)
            WaitPumping(never, 2ms);
        // Evaluated once more after the loop, so a timeout reports the condition's final state.
        ASSERT_TRUE(ACondition());
    }

    media::TTempDir Dir;
    TLogCapture Log;
    TFFEncoder Encoder;
    TSeen Seen;
    std::mutex SeenLock;
    TUnchangedFiles Sources;
};

// Example: index 0, not finished, exception with message "x" gives "0 not finished exception x". A
// clean end gives "0 finished " with a trailing space and an empty message.
std::string Ending(const TTerminateInfo& AInfo)
{
    return std::to_string(AInfo.TaskIndex) + (AInfo.Finished ? " finished" : " not finished") +
           (AInfo.Exception ? " exception " : " ") + AInfo.ExceptionMsg;
}

std::vector<std::string> Endings(const TSeen& ASeen)
{
    std::vector<std::string> endings;
    for (const TTerminateInfo& e : ASeen.Ends)
        endings.push_back(Ending(e));
    return endings;
}

// ---------------------------------------------------------------------------
// Endings
// ---------------------------------------------------------------------------

// One row per way a task ends, each with the run's final notification after
// it. (Stops are in the tests below; a task without an input cannot be made
// through the component.)
TEST_F(EncoderTest, EveryEndingIsNotifiedWithWhatItMeans)
{
    // One clip shared by all the cases. Each case rebuilds task 0 from it.
    const std::string input = Clip("in.mov");
    const struct {
        const char* Name;
        std::function<void()> Build; // adds task 0
        std::string Ending;
    } cases[] = {
        {"ran to the end", [&] { AddConversion(input, Dir.File("a.mp4")); }, "0 finished "},
        {"no output file", [&] { Encoder.AddTask(input); },
         "0 not finished exception At least one output file must be specified"},
        {"fatal error",
         [&] {
             // The encoder refuses an odd picture size when it opens.
             const int task = Encoder.AddTask(input);
             TOutputOptions options;
             options.VideoCodec = "libx264";
             // 15x15 is an odd size, which libx264 refuses only when the encoder opens during the
             // run. DisableAudio leaves video as stream #0.0, as named in the expected message.
             options.FrameSize = "15x15";
             options.DisableAudio = true;
             // SetOutputFile itself still succeeds; the error only surfaces as the task's ending.
             // An ASSERT inside a lambda returns from the lambda only.
             ASSERT_TRUE(Encoder.SetOutputFile(task, Dir.File("bad.mp4"), &options)) << Encoder.LastErrMsg();
         },
         "0 not finished exception Error while opening encoder for output stream #0.0 (Video) - maybe incorrect "
         "parameters such as bit_rate, rate, width or height. Please check error log message to find out more "
         "detail information."},
    };
    // One encoder serves every case. Seen is reset and the list cleared so that each case's task
    // is index 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // No lock is needed because the previous run has already ended, so no thread is
        // delivering.
        Seen = {};
        Encoder.ClearTasks();
        c.Build();
        ASSERT_EQ(Encoder.TasksCount(), 1);
        // With 1, tasks run one at a time off this thread. With 0 they run in the caller's thread.
        Encoder.Start(1);
        WaitForEnd();
        EXPECT_EQ(Endings(Seen), (std::vector<std::string>{c.Ending, "-1 finished "}));
    }
}

TEST_F(EncoderTest, AStopWhileConvertingLeavesACompleteFileAndEndsTheRun)
{
    // At real-time pace the 4000000 clip would take about 4 seconds and give about 100 frames. The
    // stop comes after the first report, well before the end.
    AddConversion(Clip("long.mov", 4000000), Dir.File("stopped.mp4"), "re=1");
    Encoder.Start(1);
    WaitUntil([this] { return !Seen.Progress.empty(); });
    Encoder.Stop(true);
    WaitForEnd();
    // A stopped task ends not finished but with no exception, and the run still sends its -1
    // ending.
    EXPECT_EQ(Endings(Seen), (std::vector<std::string>{"0 not finished ", "-1 finished "}));
    // The trailer was written: the file opens and has the frames converted.
    const media::TFileSummary out = media::ReadBack(Dir.File("stopped.mp4"));
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_GT(out.First(AVMEDIA_TYPE_VIDEO)->Packets, 0);
    // Fewer than the 100 frames the whole clip holds.
    EXPECT_LT(out.First(AVMEDIA_TYPE_VIDEO)->Packets, 100);
}

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------

TEST_F(EncoderTest, OneAtATimeRunsTheTasksInOrderThenEndsTheRun)
{
    for (int i = 0; i < 3; ++i)
        AddConversion(Clip("in" + std::to_string(i) + ".mov"), Dir.File("out" + std::to_string(i) + ".mp4"));
    Encoder.Start(1);
    // Start(1) returns while the tasks are still running, so Working is already true.
    EXPECT_TRUE(Encoder.Working());
    WaitForEnd();
    EXPECT_EQ(Endings(Seen), (std::vector<std::string>{"0 finished ", "1 finished ", "2 finished ", "-1 finished "}));
    // Handed to the main thread, which is this one.
    for (std::thread::id thread : Seen.EndThreads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    // Each task reported its last progress with file index -1.
    for (int task = 0; task < 3; ++task)
        EXPECT_TRUE(std::any_of(Seen.Progress.begin(), Seen.Progress.end(), [task](const TProgressInfo& p) {
            // FileIndex -1 marks a task's last report. 25 frames is the default clip length.
            return p.TaskIndex == task && p.FileIndex == -1 && p.FrameNumber == 25 && p.CurrentSize > 0;
        })) << task;
    // Stays true after the run until ClearTasks, as TheListIsLockedWhileWorking shows.
    EXPECT_TRUE(Encoder.Terminated());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(media::ReadBack(Dir.File("out" + std::to_string(i) + ".mp4")).First(AVMEDIA_TYPE_VIDEO)->Packets, 25);
}

TEST_F(EncoderTest, TwoAtATimeStartsTheThirdWhenOneEnds)
{
    // Two tasks at real-time pace and a quick one: the quick one can only
    // start once a slow one has ended, and the two slow ones overlap.
    AddConversion(Clip("slow0.mov", 1000000), Dir.File("s0.mp4"), "re=1");
    AddConversion(Clip("slow1.mov", 1000000), Dir.File("s1.mp4"), "re=1");
    AddConversion(Clip("quick.mov"), Dir.File("q.mp4"));
    // Guards running and overlap, because with main-thread delivery off, reports from two tasks
    // can arrive at the same time.
    std::mutex lock;
    std::vector<int> running; // tasks reporting, in the order seen
    int overlap = 0;
    Encoder.TriggerEventInMainThread = false;
    Encoder.OnProgress = [&](TCustomEncoder*, TProgressInfo* AInfo) {
        std::lock_guard<std::mutex> guard(lock);
        // Each reporting task appears at most once, and its final report (FileIndex -1) removes
        // it. Example: reports from 0 then 1 give {0,1} and overlap 2; task 0's last report leaves
        // {1}.
        running.erase(std::remove(running.begin(), running.end(), AInfo->TaskIndex), running.end());
        if (AInfo->FileIndex != -1)
            running.push_back(AInfo->TaskIndex);
        overlap = std::max(overlap, static_cast<int>(running.size()));
    };
    Encoder.Start(2);
    WaitForEnd();
    ASSERT_EQ(Seen.Ends.size(), 4u);
    // Task 2 starts only after a slow task ends, so it cannot be the first to end.
    EXPECT_NE(Seen.Ends[0].TaskIndex, 2);
    EXPECT_EQ(Seen.Ends.back().TaskIndex, -1);
    // Exactly 2: the slow pair overlapped, and no third task ever ran at the same time.
    EXPECT_EQ(overlap, 2);
}

TEST_F(EncoderTest, InTheCallersThreadEverythingIsDeliveredBeforeStartReturns)
{
    for (int i = 0; i < 3; ++i)
        AddConversion(Clip("in" + std::to_string(i) + ".mov"), Dir.File("out" + std::to_string(i) + ".mp4"));
    // Start(0) runs everything in this thread, so all endings are recorded before it returns and
    // no waiting is needed.
    Encoder.Start(0);
    EXPECT_EQ(Endings(Seen), (std::vector<std::string>{"0 finished ", "1 finished ", "2 finished ", "-1 finished "}));
}

TEST_F(EncoderTest, AnEmptyListEndsAtOnce)
{
    // Tries both a threaded start and a caller-thread start. Each gives only the run's -1 ending.
    for (int threads : {1, 0}) {
        Seen = {};
        Encoder.ClearTasks();
        Encoder.Start(threads);
        WaitForEnd();
        EXPECT_EQ(Endings(Seen), std::vector<std::string>{"-1 finished "});
        EXPECT_TRUE(Encoder.Terminated());
    }
}

// A task that cannot start ends before its thread exists; the next ones
// still start once each.
TEST_F(EncoderTest, ATaskThatCannotStartDoesNotHoldUpTheOthers)
{
    // Tasks 0 and 2 have no output file, so each ends with an exception without ever getting a
    // thread.
    Encoder.AddTask(Clip("lonely.mov"));
    AddConversion(Clip("in1.mov"), Dir.File("out1.mp4"));
    Encoder.AddTask(Clip("lonely2.mov"));
    AddConversion(Clip("in3.mov"), Dir.File("out3.mp4"));
    Encoder.Start(1);
    WaitForEnd();
    std::vector<std::string> endings = Endings(Seen);
    ASSERT_EQ(endings.size(), 5u);
    EXPECT_EQ(endings.back(), "-1 finished ");
    endings.pop_back();
    // Sorting makes the check independent of the order in which failed and finished tasks end.
    // With single-digit indexes the strings sort by task.
    std::sort(endings.begin(), endings.end());
    EXPECT_EQ(endings, (std::vector<std::string>{"0 not finished exception At least one output file must be specified",
                                                 "1 finished ",
                                                 "2 not finished exception At least one output file must be specified",
                                                 "3 finished "}));
}

TEST_F(EncoderTest, StopDuringTheFirstOfThreeEndsAllWithoutADeadLock)
{
    AddConversion(Clip("slow.mov", 4000000), Dir.File("s.mp4"), "re=1");
    AddConversion(Clip("in1.mov"), Dir.File("o1.mp4"));
    AddConversion(Clip("in2.mov"), Dir.File("o2.mp4"));
    // Reports every 100ms. Waiting for two of them puts the stop in the middle of task 0's
    // conversion.
    Encoder.SetProgressInterval(100);
    Encoder.Start(1);
    WaitUntil([this] { return Seen.Progress.size() >= 2; });
    Encoder.Stop(true);
    WaitForEnd();
    // Tasks 1 and 2 never started, yet each still gets its own not-finished ending.
    EXPECT_EQ(Endings(Seen),
              (std::vector<std::string>{"0 not finished ", "1 not finished ", "2 not finished ", "-1 finished "}));
}

TEST_F(EncoderTest, PauseHoldsAConversionAndResumeCompletesIt)
{
    AddConversion(Clip("slow.mov", 2000000), Dir.File("p.mp4"), "re=1");
    Encoder.SetProgressInterval(100);
    Encoder.Start(1);
    WaitUntil([this] { return !Seen.Progress.empty(); });
    Encoder.Pause();
    EXPECT_TRUE(Encoder.Paused());
    TEvent never;
    // The first wait lets a report already under way land. After that, the count must not change
    // over the longer wait.
    WaitPumping(never, 100ms); // a report under way may still arrive
    const size_t held = Seen.Progress.size();
    WaitPumping(never, 600ms);
    EXPECT_EQ(Seen.Progress.size(), held);
    EXPECT_FALSE(Seen.Over());
    Encoder.Resume();
    WaitForEnd();
    EXPECT_EQ(Endings(Seen), (std::vector<std::string>{"0 finished ", "-1 finished "}));
    // All 50 frames of the 2000000 clip arrive, so the pause lost nothing.
    EXPECT_EQ(media::ReadBack(Dir.File("p.mp4")).First(AVMEDIA_TYPE_VIDEO)->Packets, 50);
}

// ---------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------

TEST_F(EncoderTest, TheListIsLockedWhileWorking)
{
    const std::string input = Clip("in.mov");
    // Real-time pace keeps the task running while every call below is tried.
    AddConversion(input, Dir.File("a.mp4"), "re=1");
    Encoder.Start(1);
    // Each call must throw FFmpegException with exactly this message. Note that Start's message
    // names StartTask.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"Cannot AddTask while working.", [&] { Encoder.AddTask(input); }},
        {"Cannot AddInputFile while working.", [&] { Encoder.AddInputFile(0, input); }},
        {"Cannot SetOutputFile while working.", [&] { Encoder.SetOutputFile(0, Dir.File("b.mp4")); }},
        {"Cannot RemoveTask while working.", [&] { Encoder.RemoveTask(0); }},
        {"Cannot Exchange while working.", [&] { Encoder.Exchange(0, 0); }},
        {"Cannot StartTask while working.", [&] { Encoder.Start(1); }},
        {"Cannot ClearTasks while working.", [&] { Encoder.ClearTasks(); }},
    };
    for (const auto& [message, call] : calls) {
        try {
            call();
            ADD_FAILURE() << message << " not raised";
        } catch (const FFmpegException& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // None of the refused calls changed the list.
    EXPECT_EQ(Encoder.TasksCount(), 1);
    Encoder.Stop(true);
    WaitForEnd();
    // After the final notification only ClearTasks is allowed, and returns
    // the component to idle.
    EXPECT_THROW(Encoder.AddTask(input), FFmpegException);
    Encoder.ClearTasks();
    EXPECT_FALSE(Encoder.Working());
    EXPECT_FALSE(Encoder.Terminated());
    EXPECT_EQ(Encoder.TasksCount(), 0);
    EXPECT_GE(Encoder.AddTask(input), 0);
}

TEST_F(EncoderTest, FailedAdditionsLeaveNoTaskAndSayWhy)
{
    // The limit counts the task's first input, so with 3 the third AddInputFile fails with the
    // message checked below.
    Encoder.CustomMaxFiles = 3;
    const std::string input = Clip("in.mov");
    // A missing input gives -1, a message made of the path and the system error text, and no task.
    EXPECT_EQ(Encoder.AddTask(Dir.File("missing.mov")), -1);
    EXPECT_EQ(Encoder.LastErrMsg(), Dir.File("missing.mov") + ": No such file or directory");
    EXPECT_EQ(Encoder.TasksCount(), 0);

    const int task = Encoder.AddTask(input);
    ASSERT_EQ(task, 0);
    EXPECT_TRUE(Encoder.AddInputFile(task, input));
    EXPECT_TRUE(Encoder.AddInputFile(task, input));
    EXPECT_FALSE(Encoder.AddInputFile(task, input));
    EXPECT_EQ(Encoder.LastErrMsg(), "max input files 3 reached");

    // An unknown output extension makes SetOutputFile return false, but the task is left in the
    // list.
    EXPECT_FALSE(Encoder.SetOutputFile(task, Dir.File("out.nosuchformat")));
    EXPECT_EQ(Encoder.TasksCount(), 1); // the caller removes it
    Encoder.CustomMaxFiles = 0;
    // With the limit at 0, AddTask throws std::logic_error instead of returning -1.
    EXPECT_THROW(Encoder.AddTask(input), std::logic_error);
}

TEST_F(EncoderTest, ProgressIntervalIsAtLeastATenthOfASecond)
{
    // Values below 100ms are raised to 100; 250 is kept as given.
    Encoder.SetProgressInterval(50);
    EXPECT_EQ(Encoder.ProgressInterval(), 100);
    Encoder.SetProgressInterval(250);
    EXPECT_EQ(Encoder.ProgressInterval(), 250);
}

} // namespace
