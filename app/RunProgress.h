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
    // A progress report of a converting row (µs) with the bytes its output
    // has so far (negative: not known); a known total replaces the expected
    // length.
    void Report(int Row, int64_t Current, int64_t Total, int64_t Bytes = -1);
    // The row has ended (done, failed, aborted or passed over): nothing more
    // is to come from it.
    void End(int Row);

    // Output written so far over all rows, in µs of output.
    int64_t Done() const;
    // Bytes written so far over all rows, ended ones included.
    int64_t Written() const;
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
        int64_t Bytes = 0;
        bool Ended = false;
    };
    std::map<int, TRow> FRows;
};

// The time a run has spent converting: its wall time less the pauses, such
// as the time the stop question was up. The clock's readings (µs) come from
// the caller.
class TConvertingTime {
public:
    // Starts counting from nothing.
    void Start(int64_t Now);
    // Stops counting until Resume; nothing when not counting.
    void Pause(int64_t Now);
    // Counts on after a Pause; nothing while counting or before Start.
    void Resume(int64_t Now);
    bool Counting() const { return FSince >= 0; }
    int64_t Elapsed(int64_t Now) const;

private:
    int64_t FBefore = 0;  // counted before the current stretch
    int64_t FSince = -1;  // start of the current stretch; -1 when not counting
    bool FStarted = false;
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
