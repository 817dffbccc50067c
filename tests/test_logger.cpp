/*
 * Tests the process-wide logger that FFLogger returns. Text enters it the way the libraries send
 * it, through LogCallback, or directly through Log and LogFmt. SetUp loads the encoder libraries,
 * sets the level to llInfo, asks for delivery on the main thread and installs an OnLog handler
 * that stores every delivered line in Lines. TearDown removes the handler and sends the end-of-job
 * message, so a pending repeat count does not carry into the next test. Lines logged on a worker
 * thread arrive only while the main thread pumps queued calls with PumpMainThreadCalls or
 * WaitPumping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FFLoad.h"
#include "FFLog.h"
#include "Threading.h"

namespace {

// Packs the arguments into a va_list and passes it to LogCallback, the way the libraries call
// their log callback. va_end must come after LogCallback has used vl.
void LibraryLog(void* ptr, int level, const char* fmt, ...)
{
    va_list vl;
    va_start(vl, fmt);
    LogCallback(ptr, level, fmt, vl);
    va_end(vl);
}

// The message every conversion job sends when it ends.
void EndOfJob()
{
    // A null string argument at AV_LOG_QUIET is the end-of-job signal. The repeat test shows that
    // it flushes a pending "Last message repeated" report and clears the repeat state.
    LibraryLog(nullptr, AV_LOG_QUIET, "%s", static_cast<const char*>(nullptr));
}

// One delivered line as the handler received it. OnMainThread records where the handler ran, not
// which thread logged the text.
struct TLine {
    uint32_t Thread;
    TLogLevel Level;
    std::string Text;
    bool OnMainThread;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        FFLogger().SetLogLevel(TLogLevel::llInfo);
        FFLogger().TriggerEventInMainThread = true;
        // FLinesLock serialises appends in case the handler is entered from more than one thread.
        // The text arrives without its trailing newline.
        FFLogger().OnLog = [this](const void*, uint32_t tid, TLogLevel level, const std::string& msg) {
            std::lock_guard<std::mutex> lock(FLinesLock);
            Lines.push_back({tid, level, msg, IsMainThread()});
        };
    }
    void TearDown() override
    {
        // The handler is cleared before EndOfJob, so any repeat report that the flush produces
        // reaches no handler at all.
        FFLogger().OnLog = nullptr;
        EndOfJob(); // forget the repeat state of this test
        FFLogger().SetLogLevel(TLogLevel::llInfo);
    }
    // Copies the texts in delivery order without taking FLinesLock. It is called only after all
    // logging has ended or a worker has joined.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> out;
        for (const TLine& l : Lines)
            out.push_back(l.Text);
        return out;
    }

    std::mutex FLinesLock;
    std::vector<TLine> Lines;
};

// Each level maps exactly to its AV number and back. Between levels, a number takes the lower
// level: 15 gives llFatal and 39 gives llInfo. Two exceptions: -7 gives llPanic, and anything at
// or below -8 gives llQuiet. Anything above 48 gives llDebug.
TEST(LogLevels, MappingBothWays)
{
    const struct {
        TLogLevel Level;
        int AV;
    } exact[] = {{TLogLevel::llQuiet, -8},  {TLogLevel::llPanic, 0},   {TLogLevel::llFatal, 8},
                 {TLogLevel::llError, 16},  {TLogLevel::llWarning, 24}, {TLogLevel::llInfo, 32},
                 {TLogLevel::llVerbose, 40}, {TLogLevel::llDebug, 48}};
    for (const auto& c : exact) {
        EXPECT_EQ(ToAVLogLevel(c.Level), c.AV);
        EXPECT_EQ(ToLogLevel(c.AV), c.Level);
    }
    const struct {
        int AV;
        TLogLevel Level;
    } ranges[] = {{-100, TLogLevel::llQuiet}, {-9, TLogLevel::llQuiet},  {-7, TLogLevel::llPanic},
                  {7, TLogLevel::llPanic},    {15, TLogLevel::llFatal},  {23, TLogLevel::llError},
                  {31, TLogLevel::llWarning}, {39, TLogLevel::llInfo},   {47, TLogLevel::llVerbose},
                  {56, TLogLevel::llDebug},   {1000, TLogLevel::llDebug}};
    for (const auto& c : ranges)
        EXPECT_EQ(ToLogLevel(c.AV), c.Level) << c.AV;
}

// OptLogLevel accepts names and numbers. "20" lies between 16 and 24 and so becomes llError. A
// name it does not know throws FFmpegException and leaves the level unchanged. Of the two library
// messages, only the verbose one is delivered, because the warning was sent while the level was
// llError.
TEST_F(LoggerTest, OptLogLevelAcceptsNamesAndNumbersAndDropsWhatTheLevelHides)
{
    FFLogger().OptLogLevel("VERBOSE");
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llVerbose);
    LibraryLog(nullptr, AV_LOG_VERBOSE, "shown at verbose\n");
    FFLogger().OptLogLevel("20");
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llError);
    LibraryLog(nullptr, AV_LOG_WARNING, "hidden at error\n");
    FFLogger().OptLogLevel("-8");
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llQuiet);
    EXPECT_THROW(FFLogger().OptLogLevel("loud"), FFmpegException);
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llQuiet);
    EXPECT_EQ(Texts(), std::vector<std::string>{"shown at verbose"});
}

// At llError, the expected list shows an llWarning message dropped while llVerbose and llQuiet
// messages pass. At llQuiet, llVerbose is dropped as well. LogFmt formats with printf rules, so
// "error %d" becomes "error 7".
TEST_F(LoggerTest, EngineMessagesAreFilteredByLevel)
{
    FFLogger().SetLogLevel(TLogLevel::llError);
    FFLogger().Log(nullptr, TLogLevel::llWarning, "warning");
    FFLogger().Log(nullptr, TLogLevel::llVerbose, "verbose passes");
    FFLogger().Log(nullptr, TLogLevel::llQuiet, "quiet passes");
    FFLogger().LogFmt(nullptr, TLogLevel::llError, "error %d", 7);
    FFLogger().SetLogLevel(TLogLevel::llQuiet);
    FFLogger().Log(nullptr, TLogLevel::llVerbose, "verbose blocked at quiet");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"verbose passes", "quiet passes", "error 7"}));
}

// Pieces without a newline collect into one line, which is delivered when a newline arrives. The
// prefix comes from the context of the first piece. A single piece with two newlines yields two
// lines.
TEST_F(LoggerTest, PiecesMakeOneLineWithThePrefixOfTheFirstPiece)
{
    AVFormatContext* ctx = ff::avformat_alloc_context();
    LibraryLog(ctx, AV_LOG_INFO, "a");
    LibraryLog(ctx, AV_LOG_INFO, "b");
    LibraryLog(ctx, AV_LOG_INFO, "c\n");
    LibraryLog(nullptr, AV_LOG_INFO, "two\nlines\n");
    ff::avformat_free_context(ctx);
    char prefix[64];
    // The prefix uses only the pointer value, so building it after the context is freed reads no
    // freed memory.
    std::snprintf(prefix, sizeof prefix, "[NULL @ %p]", static_cast<void*>(ctx));
    EXPECT_EQ(Texts(), (std::vector<std::string>{std::string(prefix) + "abc", "two", "lines"}));
    EXPECT_EQ(Lines[0].Level, TLogLevel::llInfo);
}

// Five copies give the first line plus "repeated 4 times" once a different line arrives. Two
// copies drop the second copy with no report. Three copies followed by the end-of-job message
// report a count of 2.
TEST_F(LoggerTest, RepeatedLinesAreCountedAndReported)
{
    const struct {
        int Repeats;
        const char* Then; // nullptr: the end-of-job message
        std::vector<std::string> Expected;
    } cases[] = {
        {5, "other\n", {"same", "    Last message repeated 4 times", "other"}},
        {2, "other\n", {"same", "other"}},
        {3, nullptr, {"same", "    Last message repeated 2 times"}},
    };
    for (const auto& c : cases) {
        Lines.clear();
        for (int i = 0; i < c.Repeats; ++i)
            LibraryLog(nullptr, AV_LOG_INFO, "same\n");
        if (c.Then)
            LibraryLog(nullptr, AV_LOG_INFO, "%s", c.Then);
        else
            EndOfJob();
        EXPECT_EQ(Texts(), c.Expected) << c.Repeats;
        // Clears the repeat state, so this case's "same" is not counted as a repeat of the next
        // case's first line.
        EndOfJob();
    }
}

// A 5000-character line still arrives as one line, with nothing cut off.
TEST_F(LoggerTest, LongMessageIsDeliveredWhole)
{
    const std::string big(5000, 'x');
    LibraryLog(nullptr, AV_LOG_INFO, "%s|end\n", big.c_str());
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].Text, big + "|end");
}

// In the C locale the formatter gives up (-1) on a wide character it cannot
// convert; the line keeps what was formatted before.
TEST_F(LoggerTest, TextTheFormatterFailsOnIsKeptUpToTheFailure)
{
    const std::string big(5000, 'x');
    const struct {
        const char* Name;
        std::function<void()> Log;
        std::function<bool(const std::string&)> Expected;
    } cases[] = {
        {"unconvertible wide text",
         [] { LibraryLog(nullptr, AV_LOG_INFO, "kept %ls lost\n", L"caf\u00e9"); },
         [](const std::string& l) { return l == "kept |next"; }},
        {"failure beyond the first buffer",
         [&] { LibraryLog(nullptr, AV_LOG_INFO, "%s%ls\n", big.c_str(), L"\u00e9"); },
         [&](const std::string& l) {
             // Removes the five characters of "|next". What remains must be a non-empty leading
             // part of big.
             const std::string kept = l.substr(0, l.size() - 5);
             return !kept.empty() && l.ends_with("|next") && big.starts_with(kept);
         }},
    };
    // Formatting runs on a worker thread so that a hang can be caught. The main thread pumps
    // delivery for up to 20 seconds.
    TEvent done;
    std::thread worker([&] {
        for (const auto& c : cases) {
            c.Log();
            // The failed piece leaves its line open, so "|next" finishes that line. In the first
            // case the result is "kept |next".
            LibraryLog(nullptr, AV_LOG_INFO, "|next\n");
        }
        done.Set();
    });
    if (!WaitPumping(done, std::chrono::seconds(20))) {
        ADD_FAILURE() << "formatting did not end";
        // The worker keeps the callback lock: nothing in this process can log
        // any more.
        std::fflush(stdout);
        // _Exit skips destructors and atexit handlers, which could try to log and block on the
        // held lock. stdout is flushed first so that the failure text is written.
        std::_Exit(EXIT_FAILURE);
    }
    worker.join();
    const std::vector<std::string> lines = Texts();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(cases[i].Expected(lines[i])) << cases[i].Name << ": " << lines[i].substr(0, 80);
}

// 200 lines from a worker and 200 from the main thread. Because TriggerEventInMainThread is set,
// every line must be handled on the main thread. Each thread's lines must stay in the order that
// thread sent them.
TEST_F(LoggerTest, WorkerLinesReachTheMainThreadInOrderWhileItLogsToo)
{
    constexpr int Count = 200;
    TEvent done;
    std::thread worker([&] {
        for (int i = 0; i < Count; ++i)
            LibraryLog(nullptr, AV_LOG_INFO, "worker %d\n", i);
        FFLogger().Log(nullptr, TLogLevel::llInfo, "worker done");
        done.Set();
    });
    for (int i = 0; i < Count; ++i) {
        LibraryLog(nullptr, AV_LOG_INFO, "main %d\n", i);
        // Pumping inside the loop delivers queued worker lines in between the main thread's own
        // lines.
        PumpMainThreadCalls();
    }
    ASSERT_TRUE(WaitPumping(done, std::chrono::seconds(30)));
    worker.join();

    std::vector<std::string> fromWorker, fromMain;
    for (const TLine& l : Lines) {
        EXPECT_TRUE(l.OnMainThread) << l.Text;
        (l.Thread == CurrentThreadId() ? fromMain : fromWorker).push_back(l.Text);
    }
    // Count plus one, for the "worker done" line sent through Log.
    ASSERT_EQ(fromWorker.size(), Count + 1u);
    ASSERT_EQ(fromMain.size(), static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(fromWorker[i], "worker " + std::to_string(i));
        EXPECT_EQ(fromMain[i], "main " + std::to_string(i));
    }
    EXPECT_EQ(fromWorker.back(), "worker done");
}

// Creating a TFFLogger makes it the instance that FFLogger returns, even when an automatic one
// already exists. A second explicit instance throws std::logic_error. Once the explicit one is
// destroyed, FFLogger creates a fresh automatic instance with no handler.
TEST(LoggerInstance, ProgramLoggerReplacesTheAutoCreatedOneAndStaysSingle)
{
    FFLogger(); // make sure an automatic one exists
    std::vector<std::string> seen;
    {
        TFFLogger own;
        EXPECT_EQ(&FFLogger(), &own);
        EXPECT_THROW(TFFLogger second, std::logic_error);
        // With main-thread delivery off, the handler runs on the calling thread, so seen is filled
        // before Log returns.
        own.TriggerEventInMainThread = false;
        own.OnLog = [&](const void*, uint32_t, TLogLevel, const std::string& m) { seen.push_back(m); };
        FFLogger().Log(nullptr, TLogLevel::llError, "to the program's logger");
    }
    EXPECT_EQ(seen, std::vector<std::string>{"to the program's logger"});
    // With the program's logger gone, the next use creates an automatic one.
    EXPECT_FALSE(FFLogger().OnLog);
}

} // namespace
