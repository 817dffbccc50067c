// The worker component: the order and threads of its events, one run at a
// time, stopping, suspending, priorities, update ticks and a failing start.
#include <QTest>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "WorkerThread.h"
#include "test_app_support.h"

namespace {

using namespace std::chrono_literals;

// What the handlers saw, in order; handlers may run on the run's thread.
class TEventLog {
public:
    // Handlers call this from the test thread and from the run's thread, so the lock guards the
    // vector. The calling thread's id is recorded so that tests can check where each event ran.
    void Add(const std::string& Event, void* Data)
    {
        const std::lock_guard lock(FLock);
        FEvents.push_back({Event, std::this_thread::get_id(), Data});
    }
    struct TEntry {
        std::string Event;
        std::thread::id Thread;
        void* Data;
    };
    // Returns a copy taken under the lock, so callers can read it while a run may still be adding
    // events.
    std::vector<TEntry> Events() const
    {
        const std::lock_guard lock(FLock);
        return FEvents;
    }
    // Takes one snapshot through Events, so the names cannot mix two different moments of the log.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const TEntry& e : Events())
            names.push_back(e.Event);
        return names;
    }

private:
    mutable std::mutex FLock;
    std::vector<TEntry> FEvents;
};

class WorkerThreadTest : public ::testing::Test {
protected:
    // Default handlers only log. Individual tests replace the ones they need before calling Start.
    void SetUp() override
    {
        Worker.OnStart = [this](TWorkerThread*, TWorkerExecuteThread*, void*& Data) { Log.Add("start", Data); };
        Worker.OnExecute = [this](TWorkerThread*, TWorkerExecuteThread*, void*& Data) { Log.Add("execute", Data); };
        Worker.OnTerminate = [this](TWorkerThread*, TWorkerExecuteThread*, void*& Data) {
            Log.Add("terminate", Data);
        };
    }

    // Processes window messages until the run's end has been handled.
    ::testing::AssertionResult RunEnds()
    {
        // qWaitFor keeps processing events while it polls. This matters because the end of a run,
        // and its terminate handler, is handled on this thread through the event loop.
        if (QTest::qWaitFor([this] { return !Worker.Running(); }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the run did not end";
    }

    TEventLog Log;
    TWorkerThread Worker;
};

TEST_F(WorkerThreadTest, StartHereThenExecuteOnItsOwnThreadThenTerminateHere)
{
    int first = 1, second = 2;
    Worker.OnStart = [&](TWorkerThread* Sender, TWorkerExecuteThread* Thread, void*& Data) {
        EXPECT_EQ(Sender, &Worker);
        EXPECT_NE(Thread, nullptr);
        EXPECT_TRUE(Worker.Running());
        Log.Add("start", Data);
        // Data is passed by reference, so this assignment changes what execute and terminate
        // receive. The checks below expect &first only in the start event.
        Data = &second; // handed on to the later handlers
    };
    Worker.Start(&first);
    EXPECT_TRUE(Worker.Running());
    ASSERT_TRUE(RunEnds());

    const auto events = Log.Events();
    ASSERT_EQ(Log.Names(), (std::vector<std::string>{"start", "execute", "terminate"}));
    const auto here = std::this_thread::get_id();
    // Start and terminate are expected on the test thread and execute on another one.
    EXPECT_EQ(events[0].Thread, here);
    EXPECT_NE(events[1].Thread, here);
    EXPECT_EQ(events[2].Thread, here);
    EXPECT_EQ(events[0].Data, &first);
    EXPECT_EQ(events[1].Data, &second);
    EXPECT_EQ(events[2].Data, &second);
}

TEST_F(WorkerThreadTest, StartDuringARunDoesNothing)
{
    TEvent release;
    Worker.OnExecute = [&](TWorkerThread*, TWorkerExecuteThread*, void*& Data) {
        Log.Add("execute", Data);
        // Execute blocks here, so the run is still going when the second Start is called. That
        // Start must add no events, leaving exactly two complete runs in the log.
        release.Wait();
    };
    Worker.Start();
    Worker.Start();
    release.Set();
    ASSERT_TRUE(RunEnds());
    Worker.Start();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Log.Names(),
              (std::vector<std::string>{"start", "execute", "terminate", "start", "execute", "terminate"}));
}

TEST_F(WorkerThreadTest, ASuspendedRunWaitsUntilResumedOrStopped)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "resumed");
        TEvent began, release;
        std::atomic<bool> passed = false, terminated = false;
        Worker.OnExecute = [&](TWorkerThread*, TWorkerExecuteThread* Thread, void*&) {
            began.Set();
            release.Wait();
            Thread->WaitWhileSuspended();
            passed = true;
            terminated = Thread->Terminated();
        };
        Worker.Start();
        ASSERT_TRUE(began.WaitFor(10s));
        // The suspension is requested while execute is held at release. WaitWhileSuspended is
        // therefore certain to see it, and only Stop or Resume lets the handler pass. Terminated
        // is expected to be true only after Stop.
        Worker.Suspend();
        release.Set();
        if (stop)
            Worker.Stop();
        else
            Worker.Resume();
        ASSERT_TRUE(RunEnds());
        EXPECT_TRUE(passed);
        EXPECT_EQ(terminated, stop);
    }
}

TEST_F(WorkerThreadTest, ARunStoppedByItsStartHandlerSkipsExecute)
{
    Worker.OnStart = [this](TWorkerThread* Sender, TWorkerExecuteThread*, void*& Data) {
        Log.Add("start", Data);
        // Stopping from inside the start handler must skip execute, yet terminate still runs.
        Sender->Stop();
    };
    Worker.Start();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Log.Names(), (std::vector<std::string>{"start", "terminate"}));
}

TEST_F(WorkerThreadTest, AFailingStartHandlerLeavesTheComponentReady)
{
    Worker.OnStart = [this](TWorkerThread*, TWorkerExecuteThread*, void*& Data) {
        Log.Add("start", Data);
        throw std::runtime_error("refused");
    };
    // The exception must reach the caller of Start and leave the component not running.
    EXPECT_THROW(Worker.Start(), std::runtime_error);
    EXPECT_FALSE(Worker.Running());
    // Any late end notice of the abandoned run is delivered here. It must not add a terminate
    // event, and the next Start must begin a normal run.
    QCoreApplication::processEvents(); // a late end notice of the abandoned run is ignored
    EXPECT_EQ(Log.Names(), std::vector<std::string>{"start"});

    Worker.OnStart = [this](TWorkerThread*, TWorkerExecuteThread*, void*& Data) { Log.Add("start", Data); };
    Worker.Start();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Log.Names(), (std::vector<std::string>{"start", "start", "execute", "terminate"}));
}

TEST_F(WorkerThreadTest, TheRunsThreadTakesThePriority)
{
    // On Linux, getpriority with a thread id reads that thread's nice value. The base is taken
    // from the test thread because tpNormal is expected to keep it.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    EXPECT_EQ(Worker.Priority(), TThreadPriority::tpNormal);
    for (const auto& [priority, nice] : {std::pair{TThreadPriority::tpNormal, base},
                                         std::pair{TThreadPriority::tpLower, std::min(base + 5, 19)},
                                         std::pair{TThreadPriority::tpIdle, 19}}) {
        // -100 lies outside the nice range of -20 to 19, so a handler that never ran cannot pass
        // as a priority.
        std::atomic<int> seen = -100;
        Worker.OnExecute = [&](TWorkerThread*, TWorkerExecuteThread*, void*&) {
            seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        };
        Worker.SetPriority(priority);
        Worker.Start();
        ASSERT_TRUE(RunEnds());
        // tpLower is expected to add 5 to the base, capped at 19, and tpIdle is expected to give
        // 19.
        EXPECT_EQ(seen, nice) << static_cast<int>(priority);
    }
}

TEST_F(WorkerThreadTest, UpdatesTickOnlyWhileEnabled)
{
    int ticks = 0;
    Worker.OnUpdate = [&](TWorkerThread* Sender) {
        EXPECT_EQ(Sender, &Worker);
        ++ticks;
    };
    EXPECT_FALSE(Worker.UpdateEnabled());
    Worker.SetUpdateEnabled(true);
    // Ticks arrive through the event loop, which qWaitFor keeps running. Two ticks show that they
    // repeat, not just fire once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 10000));
    Worker.SetUpdateEnabled(false);
    const int seen = ticks;
    // Events are still processed for 300 ms after disabling, so any tick that was still due would
    // show up in the count.
    QTest::qWait(300);
    EXPECT_EQ(ticks, seen);
}

TEST(WorkerThreadLifetimeTest, DestroyingTheComponentStopsAndWaitsForTheRun)
{
    TEvent began;
    std::atomic<bool> ended = false;
    {
        TWorkerThread worker;
        worker.OnExecute = [&](TWorkerThread*, TWorkerExecuteThread* Thread, void*&) {
            began.Set();
            // The handler ends only when told to stop. ended being true after the scope therefore
            // shows that the destructor stopped the run and waited for its thread.
            while (!Thread->Terminated())
                std::this_thread::sleep_for(1ms);
            ended = true;
        };
        worker.Start();
        ASSERT_TRUE(began.WaitFor(10s));
    }
    EXPECT_TRUE(ended);
}

} // namespace
