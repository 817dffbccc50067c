// Pipes whose other side falls silent. The engine's file I/O never waits on
// a pipe blindly: a read or write that makes no headway for the stall
// time-out ends with a reason, a stop ends it about at once, and opening a
// pipe for writing waits for its reader in the same way. A conversion into a
// pipe whose reader stops taking data ends with that reason after the read
// time-out, or, stopped, ends stopped.
//
// Every peer here lets go of its pipe after a long while whatever happens,
// so that a wait the engine does not end makes a case fail instead of
// hanging the suite; the cases check that the engine ended first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "Threading.h"
#include "UnicodeProtocol.h"
#include "support/MediaFixtures.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t PeerBytes = 90 * 1024;
// How long a peer keeps its pipe open and silent unless released sooner.
constexpr auto PeerPatience = 30s;

// The engine's words for a reason.
std::string ReasonText(int ACode)
{
    return FormatError("", ACode).substr(2);
}

// The other side of a pipe: it opens its end at once (a reader, or a writer
// that is also a reader so that it needs no partner to open), moves
// PeerBytes through it, and then stays open and silent until released or
// until its patience ends.
class TSilentPeer {
public:
    TSilentPeer(const std::string& APipe, bool AWrites)
        : FHandle(::open(APipe.c_str(), (AWrites ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC)), FWrites(AWrites)
    {
        FThread = std::thread([this] { Run(); });
    }
    ~TSilentPeer()
    {
        Release();
        FThread.join();
        if (FHandle >= 0)
            ::close(FHandle);
    }
    TSilentPeer(const TSilentPeer&) = delete;
    TSilentPeer& operator=(const TSilentPeer&) = delete;

    bool Opened() const { return FHandle >= 0; }
    size_t Moved() const { return FMoved; }
    // Whether its patience ran out before it was released.
    bool LostPatience() const { return FLostPatience; }
    bool WaitUntilSilent() const { return FSilent.WaitFor(PeerPatience); }
    void Release()
    {
        std::lock_guard lock(FLock);
        FReleased = true;
        FWake.notify_all();
    }

private:
    void Run()
    {
        std::vector<char> chunk(4096, 'p');
        while (FHandle >= 0 && FMoved < PeerBytes && !Released()) {
            const size_t want = std::min(chunk.size(), PeerBytes - FMoved);
            const ssize_t n = FWrites ? ::write(FHandle, chunk.data(), want) : ::read(FHandle, chunk.data(), want);
            if (n > 0) {
                FMoved += static_cast<size_t>(n);
                continue;
            }
            // A reader sees an end before its writer has come as well.
            const bool waiting = n < 0 ? errno == EAGAIN : FMoved == 0;
            if (!waiting)
                break;
            pollfd ready{FHandle, static_cast<short>(FWrites ? POLLOUT : POLLIN), 0};
            if (n == 0)
                std::this_thread::sleep_for(20ms);
            else
                ::poll(&ready, 1, 20);
        }
        FSilent.Set();
        std::unique_lock lock(FLock);
        FLostPatience = !FWake.wait_for(lock, PeerPatience, [this] { return FReleased; });
        if (FLostPatience && FHandle >= 0)
            ::close(std::exchange(FHandle, -1));
    }
    bool Released()
    {
        std::lock_guard lock(FLock);
        return FReleased;
    }

    int FHandle;
    const bool FWrites;
    std::atomic<size_t> FMoved{0};
    TEvent FSilent;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FReleased = false;
    std::atomic<bool> FLostPatience{false};
    std::thread FThread;
};

// A stop of the thread that made it, the way a job's stop reaches the
// engine's waits: through the interrupt registry, asked between slices.
class TThreadStop {
public:
    TThreadStop() : FThread(CurrentThreadId()) { FFInterruptCB().Add(FThread, this, Raised); }
    ~TThreadStop()
    {
        if (FRaiser.joinable())
            FRaiser.join();
        FFInterruptCB().Remove(FThread, this, Raised);
    }
    TThreadStop(const TThreadStop&) = delete;
    TThreadStop& operator=(const TThreadStop&) = delete;

    // Raises the stop from another thread once AWhen has returned.
    template <class TWhen> void RaiseAfter(TWhen AWhen)
    {
        FRaiser = std::thread([this, AWhen] {
            AWhen();
            FRaised = true;
        });
    }

private:
    static bool Raised(void* ASender) { return static_cast<TThreadStop*>(ASender)->FRaised; }

    const uint32_t FThread;
    std::atomic<bool> FRaised{false};
    std::thread FRaiser;
};

// Reads through the context's own read call until it gives no more; the
// bytes and the final result.
std::pair<size_t, int> ReadAll(AVIOContext* AIO)
{
    std::vector<uint8_t> buffer(4096);
    size_t total = 0;
    int ret;
    while ((ret = AIO->read_packet(AIO->opaque, buffer.data(), static_cast<int>(buffer.size()))) > 0)
        total += static_cast<size_t>(ret);
    return {total, ret};
}

// Writes through the context's own write call until it fails (or far more
// than any pipe holds); the final result.
int WriteUntilFailure(AVIOContext* AIO)
{
    std::vector<uint8_t> chunk(4096, 'e');
    int ret = 0;
    for (int i = 0; i < 1024 && ret >= 0; ++i)
        ret = AIO->write_packet(AIO->opaque, chunk.data(), static_cast<int>(chunk.size()));
    return ret;
}

class StallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A peer that lets go makes a write fail, not the suite end.
        ::signal(SIGPIPE, SIG_IGN);
    }
    void SetUp() override
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        ASSERT_EQ(::mkfifo(Pipe.c_str(), 0600), 0);
    }

    media::TTempDir Dir;
    const std::string Pipe = Dir.File("pipe.mov");
};

TEST_F(StallTest, AWaitOnASilentPipeEndsWithTheStallReasonOrTheStop)
{
    const struct {
        const char* Name;
        int Flags;
        int StallTimeout; // ms
        bool Stopped;
        int Result;
    } cases[] = {
        {"read, stalled", AVIO_FLAG_READ, 300, false, ErrorSourceStalled},
        {"read, stopped", AVIO_FLAG_READ, 0, true, AVERROR_EXIT},
        {"write, stalled", AVIO_FLAG_WRITE, 300, false, ErrorOutputStalled},
        {"write, stopped", AVIO_FLAG_WRITE, 0, true, AVERROR_EXIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool reading = c.Flags == AVIO_FLAG_READ;
        TSilentPeer peer(Pipe, reading);
        ASSERT_TRUE(peer.Opened());
        TThreadStop stop;
        if (c.Stopped)
            stop.RaiseAfter([&peer] {
                peer.WaitUntilSilent();
                std::this_thread::sleep_for(200ms);
            });
        TCustomIOPtr io;
        ASSERT_EQ(OpenUnicodeIO("unicode:" + Pipe, c.Flags, io, c.StallTimeout), 0);
        // A pipe is never sought in.
        EXPECT_EQ(io->seekable, 0);
        if (reading) {
            const auto [bytes, result] = ReadAll(io.get());
            EXPECT_EQ(bytes, PeerBytes);
            EXPECT_EQ(result, c.Result) << FormatError(Pipe, result);
        } else {
            const int result = WriteUntilFailure(io.get());
            EXPECT_EQ(result, c.Result) << FormatError(Pipe, result);
            EXPECT_EQ(peer.Moved(), PeerBytes);
        }
        EXPECT_FALSE(peer.LostPatience());
    }
}

// Opening a pipe for writing waits for its reader, and only as long as the
// stall time-out or until a stop.
TEST_F(StallTest, OpeningAPipeForWritingWaitsForItsReaderAsLongAsAllowed)
{
    const struct {
        const char* Name;
        int StallTimeout; // ms
        bool ReaderComes;
        bool Stopped;
        int Result;
    } cases[] = {
        {"a reader comes", 0, true, false, 0},
        {"nobody reads", 300, false, false, AVERROR(ENXIO)},
        {"stopped", 0, false, true, AVERROR_EXIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::atomic<bool> opened{false};
        std::unique_ptr<TSilentPeer> reader; // goes after the stop's thread
        TThreadStop stop;
        // Without a reader or a stop to come, the stop comes late to end a
        // wait that would not end, and the case fails.
        stop.RaiseAfter([&] {
            if (c.ReaderComes) {
                std::this_thread::sleep_for(200ms);
                reader = std::make_unique<TSilentPeer>(Pipe, false);
            }
            const auto until = std::chrono::steady_clock::now() + (c.Stopped ? 200ms : PeerPatience);
            while (!opened && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
        });
        TCustomIOPtr io;
        EXPECT_EQ(OpenUnicodeIO("unicode:" + Pipe, AVIO_FLAG_WRITE, io, c.StallTimeout), c.Result);
        opened = true;
        EXPECT_EQ(io != nullptr, c.Result == 0);
    }
}

// A conversion into a pipe whose reader takes 90 kB and then nothing: with
// a read time-out the run fails with the stall reason; without one a stop
// ends it, stopped and not failed. In both modes of a run.
TEST_F(StallTest, AConversionIntoASilentPipeEndsByTheTimeOutOrTheStop)
{
    media::TMediaRecipe recipe = media::MovRecipe(160, 120);
    recipe.Duration = 2000000;
    const std::string input = Dir.Media("in.mov", recipe);
    const struct {
        const char* Threads;
        int ReadTimeout; // ms
    } cases[] = {{"1", 500}, {"2", 500}, {"1", 0}, {"2", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "threads " << c.Threads << ", read time-out " << c.ReadTimeout);
        TSilentPeer reader(Pipe, false);
        ASSERT_TRUE(reader.Opened());
        TFFmpeg job(4);
        job.SetReadTimeout(c.ReadTimeout);
        job.SetExtOption("threads", c.Threads);
        ASSERT_TRUE(job.OpenInputFile(input)) << job.LastErrMsg();
        job.SetExtOption("threads", c.Threads);
        job.SetExtOption("f", "matroska");
        job.SetExtOption("vcodec", "rawvideo");
        job.SetExtOption("acodec", "pcm_s16le");
        ASSERT_EQ(job.OpenOutputFile(Pipe, false), 1) << job.LastErrMsg();
        TEvent ended;
        job.OnTerminate = [&ended](TCustomFFmpeg*) { ended.Set(); };
        TConvertThread* thread = job.StartConvert(true);
        ASSERT_NE(thread, nullptr) << job.FatalMessage();
        thread->Start();
        ASSERT_TRUE(reader.WaitUntilSilent());
        if (c.ReadTimeout > 0) {
            ended.WaitFor(PeerPatience + 5s);
            EXPECT_NE(job.FatalMessage().find(ReasonText(ErrorOutputStalled)), std::string::npos)
                << job.FatalMessage();
        } else {
            std::this_thread::sleep_for(300ms);
            job.Stop(true);
            EXPECT_EQ(job.FatalMessage(), "");
        }
        EXPECT_TRUE(job.Terminated());
        EXPECT_FALSE(job.Finished());
        EXPECT_EQ(reader.Moved(), PeerBytes);
        EXPECT_FALSE(reader.LostPatience());
    }
}

} // namespace
