// The whole run's progress, speed and time left as the status bar and the
// progress bar show them, from progress reports and the clock.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "RunProgress.h"
#include "Unit1.h"

namespace {

// Durations count a million units per second, so times here are in microseconds; for example,
// 2500000 below is 2.5 s.
constexpr int64_t Second = 1000000;

TEST(RunSpeedTextTest, SpeedAsAMultipleOfRealTimeAndTheTimeLeft)
{
    // Done is media time converted, Remaining is media time still to convert, and Elapsed is time
    // spent. Speed is Done/Elapsed, and time left is Remaining*Elapsed/Done, rounded up to whole
    // seconds. E.g. 1 s done in 64 s gives 0.015625x, shown as "0.02x", and 99 s to come take
    // 99*64 = 6336 s, "01:45:36". Fewer decimals show as speed grows: 0.50x, 2.5x, 12x.
    const struct {
        int64_t Done, Remaining, Elapsed;
        const char* Text;
    } cases[] = {
        {0, 60 * Second, 5 * Second, ""},                                 // nothing converted yet
        {10 * Second, 60 * Second, 0, ""},                                // no time has passed
        {10 * Second, 20 * Second, 4 * Second, "Speed 2.5x, 00:00:08 left"},
        {30 * Second, 90 * Second, 60 * Second, "Speed 0.50x, 00:03:00 left"},
        {3 * Second, 10 * Second, Second, "Speed 3.0x, 00:00:04 left"},   // 3.33 s left: whole seconds, up
        {3600 * Second, 7200 * Second, 3600 * Second, "Speed 1.0x, 02:00:00 left"},
        {120 * Second, 0, 10 * Second, "Speed 12x"},                     // nothing more known to come
        {Second, 99 * Second, 64 * Second, "Speed 0.02x, 01:45:36 left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunSpeedText(c.Done, c.Remaining, c.Elapsed), c.Text)
            << c.Done << " done, " << c.Remaining << " to come, " << c.Elapsed << " elapsed";
}

TEST(DurationFromTextTest, ReadsTheDurationCellBack)
{
    // Hours take two or more digits, and minutes and seconds exactly two. Surrounding spaces are
    // ignored, and any other form yields -1.
    const std::pair<const char*, int64_t> cases[] = {
        {"00:00:00", 0},
        {"00:00:02", 2 * Second},
        {"01:02:03", 3723 * Second},
        {"100:00:05", 360005 * Second},
        {" 00:01:00 ", 60 * Second},
        {"", -1},
        {"1:2:3", -1},
        {"00:00", -1},
        {"ab:cd:ef", -1},
    };
    for (const auto& [text, duration] : cases)
        EXPECT_EQ(DurationFromText(text), duration) << text;
    // The round trip must be exact; 1234 hours checks that hours wider than two digits survive
    // both ways.
    for (const int64_t duration : {int64_t(0), 59 * Second, 3723 * Second, 1234 * 3600 * Second})
        EXPECT_EQ(DurationFromText(DurationToText(duration)), duration);
}

// Rows are expected, report, end; the run's figures follow.
TEST(RunProgressTest, RowsAddUpToTheWholeRun)
{
    using TStep = std::function<void(TRunProgress&)>;
    const struct {
        const char* What;
        std::vector<TStep> Steps;
        // Done and Remaining are media time. For "first row half way", 5 of 40 s is 12.5%, shown
        // as 12, so the percent rounds down. For the overshoot, 12 s on a 10 s row counts 10 of 20
        // s, 50%, and leaves 0 to come rather than -2 s.
        int64_t Done, Remaining;
        // nullopt when nothing is expected. An unexpected row reporting 5 of 10 s adds its 10 s
        // total, giving 5 of 20 s, 25%.
        std::optional<int> Percent;
    } cases[] = {
        {"nothing expected", {}, 0, 0, std::nullopt},
        {"two rows, none started",
         {[](TRunProgress& P) { P.Expect(0, 10 * Second); }, [](TRunProgress& P) { P.Expect(1, 30 * Second); }},
         0, 40 * Second, 0},
        {"first row half way",
         {[](TRunProgress& P) { P.Expect(0, 10 * Second); }, [](TRunProgress& P) { P.Expect(1, 30 * Second); },
          [](TRunProgress& P) { P.Report(0, 5 * Second, 10 * Second); }},
         5 * Second, 35 * Second, 12},
        {"two rows converting at once",
         {[](TRunProgress& P) { P.Expect(0, 10 * Second); }, [](TRunProgress& P) { P.Expect(1, 30 * Second); },
          [](TRunProgress& P) { P.Report(0, 10 * Second, 10 * Second); },
          [](TRunProgress& P) { P.Report(1, 10 * Second, 30 * Second); }},
         20 * Second, 20 * Second, 50},
        {"an ended row counts in full for the bar, only what it wrote for the speed",
         {[](TRunProgress& P) { P.Expect(0, 10 * Second); }, [](TRunProgress& P) { P.Expect(1, 30 * Second); },
          [](TRunProgress& P) { P.Report(0, 4 * Second, 10 * Second); }, [](TRunProgress& P) { P.End(0); }},
         4 * Second, 30 * Second, 25},
        {"a reported total replaces the cell's whole seconds",
         {[](TRunProgress& P) { P.Expect(0, 2 * Second); },
          [](TRunProgress& P) { P.Report(0, Second, 2500000); }},
         Second, 1500000, 40},
        {"a row of unknown length counts nothing to come",
         {[](TRunProgress& P) { P.Expect(0, -1); }, [](TRunProgress& P) { P.Expect(1, 10 * Second); },
          [](TRunProgress& P) { P.Report(0, 3 * Second, -1); }},
         3 * Second, 10 * Second, 0},
        {"a row checked during the run reports without being expected",
         {[](TRunProgress& P) { P.Expect(0, 10 * Second); },
          [](TRunProgress& P) { P.Report(1, 5 * Second, 10 * Second); }},
         5 * Second, 15 * Second, 25},
        {"passed-over rows end without output",
         {[](TRunProgress& P) { P.Expect(0, 10 * Second); }, [](TRunProgress& P) { P.Expect(1, 10 * Second); },
          [](TRunProgress& P) { P.End(1); }},
         0, 10 * Second, 50},
        {"an overshoot counts as the row's length for the bar",
         {[](TRunProgress& P) { P.Expect(0, 10 * Second); }, [](TRunProgress& P) { P.Expect(1, 10 * Second); },
          [](TRunProgress& P) { P.Report(0, 12 * Second, 10 * Second); }},
         12 * Second, 10 * Second, 50},
        {"cleared for a new run",
         {[](TRunProgress& P) { P.Expect(0, 10 * Second); }, [](TRunProgress& P) { P.Report(0, Second, 0); },
          [](TRunProgress& P) { P.Clear(); }},
         0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh object per case keeps state from carrying over between cases.
        TRunProgress progress;
        for (const TStep& step : c.Steps)
            step(progress);
        EXPECT_EQ(progress.Done(), c.Done);
        EXPECT_EQ(progress.Remaining(), c.Remaining);
        EXPECT_EQ(progress.Percent(), c.Percent);
    }
}

// Several files at once: the run's size adds up every row's output and does
// not fall back when a row ends and the next one starts.
TEST(RunProgressTest, TheBytesWrittenAddUpOverTheRowsOfTheRun)
{
    // Written sums each row's last reported byte count.
    TRunProgress progress;
    progress.Expect(0, 10 * Second);
    progress.Expect(1, 10 * Second);
    progress.Report(0, Second, 10 * Second, 3000000);
    progress.Report(1, Second, 10 * Second, 2000000);
    EXPECT_EQ(progress.Written(), 5000000);
    // Row 0 grows from 3,000,000 to 3,500,000 bytes and then ends, and its bytes stay counted.
    // Once row 2 reports 0, the sum is 3,500,000 + 2,000,000 + 0.
    progress.Report(0, 2 * Second, 10 * Second, 3500000);
    progress.End(0);
    progress.Report(2, 0, 10 * Second, 0); // the next row takes the free place
    EXPECT_EQ(progress.Written(), 5500000);
    progress.Report(1, 3 * Second, 10 * Second); // a report without a size keeps the last
    EXPECT_EQ(progress.Written(), 5500000);
    // Clear also resets the byte sum.
    progress.Clear();
    EXPECT_EQ(progress.Written(), 0);
}

// Converting time counts the stretches between Start, the pauses and the
// resumes; a pause or resume out of turn changes nothing.
TEST(ConvertingTimeTest, PausesDoNotCount)
{
    using TStep = std::function<void(TConvertingTime&)>;
    // These helpers wrap each call together with its time, so each case's steps read as a
    // timeline.
    const auto start = [](int64_t At) { return TStep([At](TConvertingTime& T) { T.Start(At); }); };
    const auto pause = [](int64_t At) { return TStep([At](TConvertingTime& T) { T.Pause(At); }); };
    const auto resume = [](int64_t At) { return TStep([At](TConvertingTime& T) { T.Resume(At); }); };
    const struct {
        const char* What;
        std::vector<TStep> Steps;
        // Each case is read at time 100. E.g. start 0, pause 30, resume 50 counts 0–30 and 50–100,
        // 80 in all.
        int64_t Elapsed; // at 100
        bool Counting;
    } cases[] = {
        {"not started", {}, 0, false},
        {"running", {start(40)}, 60, true},
        {"paused once", {start(0), pause(30), resume(50)}, 80, true},
        {"paused at the end", {start(0), pause(30), resume(50), pause(70)}, 50, false},
        {"a second pause is none", {start(0), pause(30), pause(60), resume(90)}, 40, true},
        {"resume while counting", {start(0), resume(50)}, 100, true},
        {"resume before start", {resume(10)}, 0, false},
        {"a new start forgets the old run", {start(0), pause(20), start(90)}, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh clock per case keeps steps from one case out of the next.
        TConvertingTime time;
        for (const TStep& step : c.Steps)
            step(time);
        EXPECT_EQ(time.Elapsed(100), c.Elapsed);
        EXPECT_EQ(time.Counting(), c.Counting);
    }
}

} // namespace
