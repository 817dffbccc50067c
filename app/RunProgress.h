// How far a conversion run has come over all its rows: the whole run's share
// for the progress bar when several rows convert at once, and the speed and
// time left the status bar shows. Plain values; the window feeds it from the
// encoders' reports and the clock.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>

class TRunProgress {
public:
    // Forgets every row: a new run begins.
    void Clear();
    // A row the run is to convert, with its source's length in µs (0 or less
    // when not known).
    void Expect(int Row, int64_t Duration);
    // A progress report of a converting row (µs); a known total replaces the
    // expected length.
    void Report(int Row, int64_t Current, int64_t Total);
    // The row has ended (done, failed, aborted or passed over): nothing more
    // is to come from it.
    void End(int Row);

    // Output written so far over all rows, in µs of output.
    int64_t Done() const;
    // Output still expected from the rows that have not ended; rows of
    // unknown length count nothing.
    int64_t Remaining() const;
    // The whole run's share done, 0 to 100, ended rows counting in full;
    // nothing while no row has a known length.
    std::optional<int> Percent() const;

private:
    struct TRow {
        int64_t Expected = 0;
        int64_t Current = 0;
        bool Ended = false;
    };
    std::map<int, TRow> FRows;
};

// "01:02:03" (DurationToText's form) back to µs; -1 when the text is not of
// that form.
int64_t DurationFromText(const QString& Text);

// The status bar's run text from the output done and still expected (µs of
// output) and the wall time the run has taken (µs): the speed as a multiple
// of real time and the time left at that speed, e.g. "Speed 2.5x, 00:01:04
// left". Only the speed while nothing more is known to come; empty before
// anything has been converted.
QString RunSpeedText(int64_t Done, int64_t Remaining, int64_t Elapsed);
