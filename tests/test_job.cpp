// The conversion job's lifecycle: start, stop, pause, the end notification,
// the interrupt callbacks and the release of a job's files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FFLog.h"
#include "FFmpeg.h"
#include "UnicodeProtocol.h"
#include "support/FixtureEntries.h"
#include "support/MediaFixtures.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A job whose run is the test's: it finishes at once, fails, blocks in its
// main loop until stopped, or waits in a blocking library open.
class TTestJob : public TFFmpeg {
public:
    enum class TRun { Finish, Fail, LoopUntilStopped, SleepUntilStopped, BlockingOpen, FailWhenStopped };

    explicit TTestJob(int AMaxFiles = 4) : TFFmpeg(AMaxFiles) {}
    ~TTestJob() override { Stop(true); }

    TRun Run = TRun::Finish;
    // Called once per main loop round, after the pause gate.
    std::function<void()> EachRound;
    std::chrono::microseconds SleepInterval{1000};
    // The blocking open: a local socket waiting for a peer that never comes.
    std::string ListenURL;

    std::atomic<int> Runs{0};
    std::atomic<int> GateEntries{0};
    std::atomic<int> Rounds{0};
    std::atomic<int> OpenResult{0};
    std::thread::id RunThread;
    TEvent RunStarted;
    TEvent Blocking; // the blocking call's start time is set

    // An output file as file setup leaves it: context allocated, file open.
    void AddOutput(const std::string& AFileName)
    {
        AVFormatContext* ctx = nullptr;
        ASSERT_GE(ff::avformat_alloc_output_context2(&ctx, nullptr, "wav", AFileName.c_str()), 0);
        Foutput_files.emplace_back(ctx, ffown::OutputContextDeleter());
        ASSERT_GE(OpenOutputIO(ctx, AFileName), 0);
    }
    void AddInput(const std::string& AFileName)
    {
        AVFormatContext* ctx = nullptr;
        ASSERT_GE(OpenInputContext(&ctx, AFileName, nullptr, nullptr), 0);
        Finput_files.push_back(TAVInputFile{TInputContextPtr(ctx)});
    }
    void SetLastRead(int64_t AValue) { FLastRead = AValue; }
    static bool TimedOut(TTestJob& AJob) { return ReadTimeoutCallback(&AJob); }
    // Whether the stop interrupts the calling thread's blocking call now.
    static bool Cut(TTestJob& AJob) { return BrokenCallback(&AJob); }
    // ACall's blocking calls are writes of this job's outputs.
    void WhileWriting(const std::function<void()>& ACall)
    {
        const TWriteScope writing(*this);
        ACall();
    }
    static int64_t Now() { return LibraryClock(); }

protected:
    void Transcode() override
    {
        ++Runs;
        RunThread = std::this_thread::get_id();
        RunStarted.Set();
        switch (Run) {
        case TRun::Finish: break;
        case TRun::Fail: throw FFmpegException("Could not write header for output file #0");
        case TRun::LoopUntilStopped:
            while (!FBroken) {
                ++GateEntries;
                PauseGate();
                ++Rounds;
                if (EachRound)
                    EachRound();
            }
            break;
        case TRun::SleepUntilStopped:
            while (SleepInRun(SleepInterval))
                ++Rounds;
            break;
        case TRun::BlockingOpen: BlockingOpen(); break;
        case TRun::FailWhenStopped:
            // As a header write does whose blocking call a stop cut short.
            while (SleepInRun(SleepInterval))
                ++Rounds;
            throw FFmpegException("Could not write header for output file #0 (incorrect codec parameters ?)");
        }
        FFinished = !FBroken;
    }
    int ConfigureVideoFilters(TAVInputStream&, TAVOutputStream&) override
    {
        ADD_FAILURE() << "these runs prepare no streams";
        return AVERROR(ENOSYS);
    }

private:
    // Guarded the way file setup guards its opens: the read time-out on the
    // caller's thread, the stop flag on a worker thread.
    void BlockingOpen()
    {
        TBlockingGuard guard(*this, IsMainThread() ? ReadTimeoutCallback : BrokenCallback);
        AVDictionary* raw = nullptr;
        ff::av_dict_set(&raw, "listen", "1", 0);
        TDictionaryPtr options(raw);
        // A network peer that never comes: only the library's own I/O waits
        // for one (inputs are local files).
        AVIOContext* pb = nullptr;
        AVDictionary* opts = options.release();
        const AVIOInterruptCB interrupt = EngineInterruptCallback();
        fx::Bind();
        OpenResult = guard.Call([&] {
            Blocking.Set();
            return fx::avio_open2(&pb, ListenURL.c_str(), AVIO_FLAG_READ, &interrupt, &opts);
        });
        options.reset(opts);
        ff::avio_closep(&pb);
    }
};

struct TTerminate {
    bool Finished;
    bool Exception;
    std::string Message;
    bool OnMainThread;
    bool Stopped;
};

class JobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        FFLogger().SetLogLevel(TLogLevel::llInfo);
        FFLogger().TriggerEventInMainThread = false;
        FFLogger().OnLog = [this](const void*, uint32_t, TLogLevel, const std::string& msg) {
            std::lock_guard<std::mutex> lock(Lock);
            Log.push_back(msg);
        };
    }
    void TearDown() override
    {
        FFLogger().OnLog = nullptr;
        FFLogger().TriggerEventInMainThread = true;
    }

    void Watch(TTestJob& AJob)
    {
        AJob.OnTerminate = [this](TCustomFFmpeg* sender) {
            std::lock_guard<std::mutex> lock(Lock);
            Ends.push_back({sender->Finished(), sender->FatalException(), sender->FatalMessage(), IsMainThread(),
                            sender->Stopped()});
            Ended.Set();
        };
    }
    std::vector<TTerminate> EndsSoFar()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Ends;
    }
    bool Logged(const std::string& AText)
    {
        std::lock_guard<std::mutex> lock(Lock);
        return std::find(Log.begin(), Log.end(), AText) != Log.end();
    }
    // Waits, serving main-thread calls, until ACondition holds.
    static void WaitUntil(const std::function<bool()>& ACondition)
    {
        TEvent never;
        while (!ACondition())
            WaitPumping(never, 1ms);
    }

    media::TTempDir Dir;
    std::mutex Lock;
    std::vector<TTerminate> Ends;
    std::vector<std::string> Log;
    TEvent Ended;
};

TEST_F(JobTest, CreationChecksTheCapacityAndSetsTheDefaults)
{
    for (int bad : {0, -1, 513})
        EXPECT_THROW(TTestJob{bad}, std::logic_error) << bad;
    for (int good : {1, 512})
        EXPECT_EQ(TTestJob(good).MaxFiles(), good);

    TTestJob job;
    const TFFmpegOptions& o = job.Options();
    EXPECT_EQ(o.Fmetadata_global_autocopy, 1);
    EXPECT_EQ(o.Fmetadata_streams_autocopy, 1);
    EXPECT_EQ(o.Fmetadata_chapters_autocopy, 1);
    EXPECT_EQ(o.Fframe_pix_fmt, AV_PIX_FMT_NONE);
    EXPECT_EQ(o.Faudio_sample_fmt, AV_SAMPLE_FMT_NONE);
    for (int limit : o.Fmax_frames)
        EXPECT_EQ(limit, 2147483647);
    EXPECT_EQ(o.Ftop_field_first, -1);
    EXPECT_EQ(o.Floop_output, -1);
    EXPECT_EQ(o.Fintra_dc_precision, 8);
    EXPECT_EQ(o.Faudio_qscale, -99999);
    EXPECT_FLOAT_EQ(o.Fmux_preload, 0.5f);
    EXPECT_FLOAT_EQ(o.Fmux_max_delay, 0.7f);
    EXPECT_EQ(o.Frecording_time, INT64_MAX);
    EXPECT_EQ(o.Fvideo_sync_method, -1);
    EXPECT_EQ(o.Faudio_sync_method, 0);
    EXPECT_FLOAT_EQ(o.Faudio_drift_threshold, 0.1f);
    EXPECT_EQ(o.Faudio_volume, 256);
    EXPECT_EQ(o.Fverbose, 1);
    EXPECT_EQ(o.Fthread_count, 1);
    EXPECT_FLOAT_EQ(o.Fdts_delta_threshold, 10.0f);
    EXPECT_EQ(o.FTotalOutputDuration, -1);
    EXPECT_EQ(o.Fstart_time, 0);
    EXPECT_TRUE(o.Fvideo_codec_name.empty());
    EXPECT_FALSE(o.Fintra_matrix);
    EXPECT_TRUE(job.HaltOnInvalidOption);
    EXPECT_EQ(job.ReportInterval, 500000);
    EXPECT_EQ(job.PreviewInterval, 100000);
    EXPECT_EQ(job.ReadTimeout(), 10000);
    EXPECT_FALSE(job.Converting() || job.Finished() || job.Terminated() || job.FatalException());
}

TEST_F(JobTest, AJobThatNeverRanEndsOnceThroughStopConversion)
{
    TTestJob job;
    Watch(job);
    job.StopConversion(true);
    ASSERT_EQ(EndsSoFar().size(), 1u); // the wait covered the notification
    const TTerminate end = EndsSoFar()[0];
    EXPECT_FALSE(end.Finished);
    EXPECT_FALSE(end.Exception);
    EXPECT_FALSE(end.OnMainThread); // delivered from a thread of its own
    EXPECT_TRUE(end.Stopped);
    EXPECT_TRUE(job.Terminated());

    job.StopConversion(true);
    EXPECT_EQ(job.StartConvert(true), nullptr);
    EXPECT_EQ(EndsSoFar().size(), 1u);
    EXPECT_EQ(job.Runs, 0);
}

TEST_F(JobTest, AStartWithoutFilesEndsAtOnceWithTheOutputCheckFirst)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    const struct {
        bool Output, Input;
        const char* Message;
    } cases[] = {
        {false, false, "At least one output file must be specified"},
        {false, true, "At least one output file must be specified"},
        {true, false, "At least one input file must be specified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        Ends.clear();
        const std::string output = Dir.File("out.wav");
        TTestJob job;
        Watch(job);
        if (c.Output)
            job.AddOutput(output);
        if (c.Input)
            job.AddInput(Dir.File("in.mov"));
        for (bool thread : {true, false})
            EXPECT_EQ(job.StartConvert(thread), nullptr);
        ASSERT_EQ(EndsSoFar().size(), 1u);
        EXPECT_TRUE(EndsSoFar()[0].Exception);
        EXPECT_EQ(EndsSoFar()[0].Message, c.Message);
        EXPECT_EQ(job.FatalMessage(), c.Message);
        EXPECT_TRUE(Logged(c.Message));
        EXPECT_FALSE(job.Converting());
        EXPECT_TRUE(job.Terminated());
        EXPECT_EQ(job.Runs, 0);
        // The job was released: no file left behind, nothing open.
        EXPECT_EQ(job.nb_output_files(), 0);
        EXPECT_EQ(job.nb_input_files(), 0);
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(JobTest, ARunInTheCallersThreadEndsOnceAndRunsOnce)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    const struct {
        TTestJob::TRun Run;
        bool Finished, Exception;
        const char* Message;
    } cases[] = {
        {TTestJob::TRun::Finish, true, false, ""},
        {TTestJob::TRun::Fail, false, true, "Could not write header for output file #0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        Ends.clear();
        TTestJob job;
        Watch(job);
        job.Run = c.Run;
        job.AddInput(Dir.File("in.mov"));
        job.AddOutput(Dir.File("out.wav"));
        EXPECT_EQ(job.StartConvert(false), nullptr);
        EXPECT_EQ(job.RunThread, std::this_thread::get_id());
        ASSERT_EQ(EndsSoFar().size(), 1u);
        EXPECT_EQ(EndsSoFar()[0].Finished, c.Finished);
        EXPECT_EQ(EndsSoFar()[0].Exception, c.Exception);
        EXPECT_EQ(EndsSoFar()[0].Message, c.Message);
        EXPECT_FALSE(EndsSoFar()[0].Stopped);
        EXPECT_FALSE(job.Converting());
        EXPECT_EQ(job.nb_output_files(), 0); // released after the run

        EXPECT_EQ(job.StartConvert(false), nullptr);
        EXPECT_EQ(job.StartConvert(true), nullptr);
        EXPECT_EQ(job.Runs, 1);
        EXPECT_EQ(EndsSoFar().size(), 1u);
    }
}

TEST_F(JobTest, TheWorkerThreadRunsOnlyOnceStartedAndEndsOnItsOwnThread)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    TTestJob job;
    Watch(job);
    job.AddInput(Dir.File("in.mov"));
    job.AddOutput(Dir.File("out.wav"));
    TConvertThread* thread = job.StartConvert(true, TThreadPriority::tpLower);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(job.Converting());
    EXPECT_EQ(job.Runs, 0);
    EXPECT_EQ(job.StartConvert(true), nullptr); // already converting

    thread->Start();
    WaitPumping(Ended);
    job.Stop(true); // returns at once: the run has ended
    ASSERT_EQ(EndsSoFar().size(), 1u);
    EXPECT_TRUE(EndsSoFar()[0].Finished);
    EXPECT_FALSE(EndsSoFar()[0].OnMainThread);
    EXPECT_NE(job.RunThread, std::this_thread::get_id());
    EXPECT_EQ(job.Runs, 1);
    EXPECT_TRUE(job.Terminated());
    EXPECT_FALSE(job.Converting());
}

TEST_F(JobTest, StopFromTheMainThreadWhileTheWorkerHandsCallsToItDoesNotDeadLock)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    for (bool startedByCaller : {true, false}) {
        SCOPED_TRACE(startedByCaller ? "started" : "never started by the caller");
        Ends.clear();
        TTestJob job;
        Watch(job);
        job.Run = TTestJob::TRun::LoopUntilStopped;
        std::atomic<int> served{0};
        job.EachRound = [&served] { CallInMainThread([&served] { ++served; }); };
        job.AddInput(Dir.File("in.mov"));
        job.AddOutput(Dir.File("out.wav"));
        TConvertThread* thread = job.StartConvert(true);
        ASSERT_NE(thread, nullptr);
        if (startedByCaller) {
            thread->Start();
            WaitUntil([&served] { return served >= 3; });
        }
        job.Stop(true);
        ASSERT_EQ(EndsSoFar().size(), 1u);
        EXPECT_FALSE(EndsSoFar()[0].Finished);
        EXPECT_FALSE(EndsSoFar()[0].Exception);
        EXPECT_TRUE(job.Terminated());
        EXPECT_FALSE(job.Converting());
        EXPECT_EQ(job.Runs, 1);
    }
}

// A stop that races with the natural end of a run either stops the run or
// finds the job ended: the end is notified exactly once either way.
TEST_F(JobTest, StopRacingWithTheEndOfARunNotifiesTheEndOnce)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    constexpr int Runs = 2000;
    int wrong = 0;
    for (int i = 0; i < Runs; ++i) {
        std::atomic<int> ends{0};
        {
            TTestJob job;
            job.OnTerminate = [&ends](TCustomFFmpeg*) { ++ends; };
            job.AddInput(Dir.File("in.mov"));
            job.AddOutput(Dir.File("out.wav"));
            job.StartConvert(true)->Start();
            // Varying head starts move the stop across the end of the run.
            std::thread stopper([&job, i] {
                std::atomic<int> spin{0};
                while (spin.fetch_add(1) < (i % 64) * 50) {
                }
                job.StopConversion(false);
            });
            stopper.join();
        } // the job waits for its threads, a second notification included
        wrong += ends != 1;
    }
    EXPECT_EQ(wrong, 0) << "of " << Runs << " runs";
}

// Ends the test program when a wait dead-locks, so the fault shows as a
// failure instead of a hung suite.
class TWatchdog {
public:
    explicit TWatchdog(std::chrono::seconds ALimit)
        : FThread([this, ALimit] {
              if (!FDisarmed.WaitFor(ALimit)) {
                  std::fprintf(stderr, "dead-lock: still waiting after %lld s\n", (long long)ALimit.count());
                  std::_Exit(1);
              }
          })
    {
    }
    ~TWatchdog()
    {
        FDisarmed.Set();
        FThread.join();
    }

private:
    TEvent FDisarmed;
    std::thread FThread;
};

// The end handler hands its work to the main thread while the main thread
// destroys the job: the destructor serves that call while it waits.
TEST_F(JobTest, DestroyingAJobWhoseEndHandlerWaitsForTheMainThreadReturns)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    for (bool ran : {true, false}) {
        SCOPED_TRACE(ran ? "after a run" : "ended without a run");
        TEvent inHandler;
        bool served = false;
        const TWatchdog watchdog(std::chrono::seconds(30));
        {
            TTestJob job;
            job.OnTerminate = [&](TCustomFFmpeg*) {
                inHandler.Set();
                CallInMainThread([&served] { served = true; });
            };
            if (ran) {
                job.AddInput(Dir.File("in.mov"));
                job.AddOutput(Dir.File("out.wav"));
                job.StartConvert(true)->Start();
            } else {
                job.StopConversion(false);
            }
            inHandler.Wait();
        }
        EXPECT_TRUE(served);
    }
}

// What fails because a stop cut a blocking call short ends as stopped, not
// as a fault of the conversion.
TEST_F(JobTest, AFailureCausedByAStopEndsTheRunAsStopped)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    TTestJob job;
    Watch(job);
    job.Run = TTestJob::TRun::FailWhenStopped;
    job.AddInput(Dir.File("in.mov"));
    job.AddOutput(Dir.File("out.wav"));
    job.StartConvert(true)->Start();
    job.RunStarted.Wait();
    job.Stop(true);
    ASSERT_EQ(EndsSoFar().size(), 1u);
    EXPECT_FALSE(EndsSoFar()[0].Finished);
    EXPECT_FALSE(EndsSoFar()[0].Exception);
    EXPECT_EQ(EndsSoFar()[0].Message, "");
    EXPECT_TRUE(EndsSoFar()[0].Stopped);
    EXPECT_TRUE(Logged("Stopped: Could not write header for output file #0 (incorrect codec parameters ?)"));
}

// A stop cuts a blocking read short at once. A write goes on, since what it
// carries is needed to finish the file, and is cut only once it is still at
// it a while after the stop: an output that makes no headway. Another job's
// writing shields nothing of this one's.
TEST_F(JobTest, AStopCutsReadsAtOnceAndWritesOnlyWhenTheyMakeNoHeadway)
{
    TTestJob job;
    TTestJob other;
    EXPECT_FALSE(TTestJob::Cut(job));
    job.WhileWriting([&] { EXPECT_FALSE(TTestJob::Cut(job)); });
    job.Stop(false);
    EXPECT_TRUE(TTestJob::Cut(job));
    other.WhileWriting([&] { EXPECT_TRUE(TTestJob::Cut(job)); });
    job.WhileWriting([&] {
        EXPECT_FALSE(TTestJob::Cut(job));
        // Cut in the end, however long that takes on a loaded machine.
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!TTestJob::Cut(job) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(TTestJob::Cut(job));
    });
    EXPECT_TRUE(TTestJob::Cut(job));
}

TEST_F(JobTest, PauseHoldsTheWorkerAtItsNextGateAndResumeReleasesIt)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    TTestJob job;
    Watch(job);
    job.Run = TTestJob::TRun::LoopUntilStopped;
    job.EachRound = [] { CallInMainThread([] {}); };
    job.AddInput(Dir.File("in.mov"));
    job.AddOutput(Dir.File("out.wav"));
    job.StartConvert(true)->Start();
    WaitUntil([&job] { return job.Rounds >= 2; });

    job.Pause();
    // A gate entered after the pause holds the worker for good.
    const int entered = job.GateEntries;
    WaitUntil([&job, entered] { return job.GateEntries > entered; });
    const int held = job.Rounds;
    EXPECT_EQ(held, job.GateEntries - 1);
    TEvent never;
    WaitPumping(never, 100ms);
    EXPECT_EQ(job.Rounds, held);
    EXPECT_TRUE(job.Converting());

    job.Resume();
    WaitUntil([&job, held] { return job.Rounds > held + 2; });

    // A stop releases a paused worker too.
    job.Pause();
    job.Stop(true);
    ASSERT_EQ(EndsSoFar().size(), 1u);
    EXPECT_FALSE(EndsSoFar()[0].Finished);
}

TEST_F(JobTest, SleepsInARunLastUntilTheirEndOrAStop)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    for (auto interval : {std::chrono::microseconds(1000), std::chrono::microseconds(std::chrono::hours(1))}) {
        Ends.clear();
        TTestJob job;
        Watch(job);
        job.Run = TTestJob::TRun::SleepUntilStopped;
        job.SleepInterval = interval;
        job.AddInput(Dir.File("in.mov"));
        job.AddOutput(Dir.File("out.wav"));
        job.StartConvert(true)->Start();
        job.RunStarted.Wait();
        if (interval.count() == 1000)
            WaitUntil([&job] { return job.Rounds >= 3; }); // short sleeps come back
        job.Stop(true); // and a stop ends even a long one
        ASSERT_EQ(EndsSoFar().size(), 1u);
        EXPECT_FALSE(EndsSoFar()[0].Finished);
        if (interval.count() != 1000) {
            EXPECT_EQ(job.Rounds, 0);
        }
    }
}

TEST_F(JobTest, PauseAndResumeWithoutAWorkerThreadChangeNothing)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    TTestJob job;
    Watch(job);
    job.Run = TTestJob::TRun::LoopUntilStopped;
    job.AddInput(Dir.File("in.mov"));
    job.AddOutput(Dir.File("out.wav"));
    // The run in this thread passes its gates although a pause came first;
    // it stops itself after a few rounds.
    job.Pause();
    job.EachRound = [&job] {
        if (job.Rounds == 5)
            job.Stop(false);
    };
    job.StartConvert(false);
    EXPECT_EQ(job.Rounds, 5);
    ASSERT_EQ(EndsSoFar().size(), 1u);
    EXPECT_FALSE(EndsSoFar()[0].Finished);
}

// The callback only decides; the reason is logged once the blocking call
// has returned, since the callback runs under the registry's lock.
TEST_F(JobTest, ReadTimeoutCallbackMeasuresFromTheStartOfTheBlockingCall)
{
    TTestJob job;
    job.SetReadTimeout(1000);
    const int64_t now = TTestJob::Now();
    const struct {
        int64_t LastRead;
        bool Interrupt;
    } cases[] = {
        {INT64_MAX, false},     // no blocking call
        {now, false},           // just started
        {now - 5000000, true},  // 5 s ago
        {0, true},              // a stop
    };
    for (const auto& c : cases) {
        Log.clear();
        job.SetLastRead(c.LastRead);
        EXPECT_EQ(TTestJob::TimedOut(job), c.Interrupt) << c.LastRead;
        EXPECT_TRUE(Log.empty()) << c.LastRead;
    }
    job.SetReadTimeout(0); // disabled
    job.SetLastRead(0);
    EXPECT_FALSE(TTestJob::TimedOut(job));
}

TEST_F(JobTest, BlockingOpensAreAbortedByStopOrByTheReadTimeout)
{
    media::WriteMediaFile(Dir.Path() / "in.mov", media::MovRecipe());
    enum class TEnd { StopInCallersRun, TimeOut, StopWorker };
    const struct {
        TEnd End;
        const char* Logged;
    } cases[] = {
        {TEnd::StopInCallersRun, "connecting/reading/writing canceled"},
        {TEnd::TimeOut, "connecting/reading/writing timeout"},
        {TEnd::StopWorker, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        Log.clear();
        Ends.clear();
        TTestJob job;
        Watch(job);
        job.Run = TTestJob::TRun::BlockingOpen;
        job.ListenURL = "unix:" + Dir.File("socket" + std::to_string(n++));
        job.AddInput(Dir.File("in.mov"));
        job.AddOutput(Dir.File("out.wav"));
        switch (c.End) {
        case TEnd::StopInCallersRun: {
            std::thread stopper([&job] {
                job.Blocking.Wait();
                job.Stop(false);
            });
            job.StartConvert(false);
            stopper.join();
            break;
        }
        case TEnd::TimeOut:
            job.SetReadTimeout(50);
            job.StartConvert(false);
            break;
        case TEnd::StopWorker:
            job.StartConvert(true)->Start();
            job.Blocking.Wait();
            job.Stop(true);
            break;
        }
        EXPECT_EQ(job.OpenResult, AVERROR_EXIT);
        ASSERT_EQ(EndsSoFar().size(), 1u);
        if (c.Logged) {
            EXPECT_TRUE(Logged(c.Logged));
        }
    }
}

TEST_F(JobTest, ReleaseRemovesOutputsThatReceivedNoByte)
{
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "written" : "empty");
        const std::string output = Dir.File(written ? "written.wav" : "empty.wav");
        {
            TTestJob job;
            job.AddOutput(output);
            if (written)
                std::ofstream(output, std::ios::binary | std::ios::app) << "RIFF";
            ASSERT_TRUE(fs::exists(output));
        }
        EXPECT_EQ(fs::exists(output), written);
    }
}

} // namespace
