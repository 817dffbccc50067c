/*
 * Keeps each row's progress in a map keyed by row index and sums it into run-wide figures.
 * TConvertingTime measures converting time across pauses, and two helpers parse and format
 * durations. A run calls Clear, then Expect for each row, Report as the encoder reports, and End
 * when a row finishes. Done, Written, Remaining and Percent recompute from all rows on each call.
 * Report and End on a row that was never expected create it with an expected length of 0.
 */
#include "RunProgress.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "Unit1.h"

void TRunProgress::Clear()
{
    FRows.clear();
}

void TRunProgress::Expect(int Row, int64_t Duration)
{
    // Replaces any earlier state of the row, so Current, Bytes and Ended start over. A negative
    // duration is stored as 0, meaning unknown.
    FRows[Row] = TRow{.Expected = std::max<int64_t>(Duration, 0)};
}

void TRunProgress::Report(int Row, int64_t Current, int64_t Total, int64_t Bytes)
{
    TRow& row = FRows[Row];
    // A total of 0 or less keeps the length known so far.
    if (Total > 0)
        row.Expected = Total;
    row.Current = std::max<int64_t>(Current, 0);
    if (Bytes >= 0)
        row.Bytes = Bytes;
}

void TRunProgress::End(int Row)
{
    FRows[Row].Ended = true;
}

int64_t TRunProgress::Done() const
{
    int64_t done = 0;
    for (const auto& [index, row] : FRows)
        done += row.Current;
    return done;
}

int64_t TRunProgress::Written() const
{
    int64_t written = 0;
    for (const auto& [index, row] : FRows)
        written += row.Bytes;
    return written;
}

int64_t TRunProgress::Remaining() const
{
    int64_t remaining = 0;
    for (const auto& [index, row] : FRows)
        if (!row.Ended)
            remaining += std::max<int64_t>(row.Expected - row.Current, 0);
    return remaining;
}

std::optional<int> TRunProgress::Percent() const
{
    int64_t total = 0;
    int64_t reached = 0;
    for (const auto& [index, row] : FRows) {
        total += row.Expected;
        // Ended rows count in full even when they stopped early, and running rows are capped at
        // their length. Rows of 60 s (ended) and 40 s (10 s done) give 70 of 100, that is 70%.
        reached += row.Ended ? row.Expected : std::min(row.Current, row.Expected);
    }
    if (total <= 0)
        return std::nullopt;
    // Integer division truncates, so 99.9% shows as 99 and the bar reaches 100 only when
    // everything is reached.
    return static_cast<int>(reached * 100 / total);
}

void TConvertingTime::Start(int64_t Now)
{
    FBefore = 0;
    FSince = Now;
    FStarted = true;
}

void TConvertingTime::Pause(int64_t Now)
{
    if (!Counting())
        return;
    // Adds the finished stretch to the total and marks the clock as not counting.
    FBefore += Now - FSince;
    FSince = -1;
}

void TConvertingTime::Resume(int64_t Now)
{
    // Before Start, FStarted is false, so a Resume cannot begin counting.
    if (FStarted && !Counting())
        FSince = Now;
}

int64_t TConvertingTime::Elapsed(int64_t Now) const
{
    return FBefore + (Counting() ? Now - FSince : 0);
}

int64_t DurationFromText(const QString& Text)
{
    // Hours need two or more digits. Minutes and seconds are not range-checked, so "00:75:00" is
    // read as 75 minutes.
    static const QRegularExpression form(QStringLiteral("^(\\d{2,}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch match = form.match(Text.trimmed());
    if (!match.hasMatch())
        return -1;
    const int64_t seconds =
        (match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60 + match.captured(3).toLongLong();
    // "01:02:03" gives (1*60+2)*60+3 = 3723 s, which is 3,723,000,000 µs.
    return seconds * 1000000;
}

QString RunSpeedText(int64_t Done, int64_t Remaining, int64_t Elapsed)
{
    if (Done <= 0 || Elapsed <= 0)
        return {};
    const double speed = static_cast<double>(Done) / static_cast<double>(Elapsed);
    // About two significant digits: 0.45x, 2.5x, 12x.
    const int decimals = speed < 1 ? 2 : speed < 10 ? 1 : 0;
    const QString speedText = QStringLiteral("Speed %1x").arg(speed, 0, 'f', decimals);
    if (Remaining <= 0)
        return speedText;
    // Remaining output is divided by the speed and rounded up to whole seconds. For example, Done
    // 150 s in 60 s elapsed gives 2.5x; 160 s remaining then takes 64 s, shown as "00:01:04".
    const auto left = static_cast<int64_t>(std::ceil(static_cast<double>(Remaining) / speed / 1000000.0));
    return speedText + QStringLiteral(", %1 left").arg(DurationToText(left * 1000000));
}
