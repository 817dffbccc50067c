/*
 * Turns the progress states of running conversions into reports. ProgressFigures derives percent,
 * speed and time left from a state, and ProgressLine and ProgressJson format those figures.
 * MakeProgressDisplay picks one of four displays, which are driven through three calls: Show,
 * often, with the files running now; Ended, when a file ends; and Close, at the end. The live
 * display redraws terminal lines in place and must remember how many it drew last. The JSON
 * display throttles its reports and skips files whose figures did not change.
 */
#include "ProgressDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "Interrupt.h"
#include "JsonText.h"
#include "Report.h"
#include "TextUtils.h"

namespace {

// Whole seconds as m:ss, or h:mm:ss from an hour on: 75 gives 1:15, 3725 gives 1:02:05.
std::string Clock(int64_t ASeconds)
{
    const int64_t h = ASeconds / 3600, m = ASeconds / 60 % 60, s = ASeconds % 60;
    return h > 0 ? Format("%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                          static_cast<long long>(s))
                 : Format("%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
}

// Rounds half up: 2.5 gives 3, 2.4 gives 2.
int64_t Rounded(double ASeconds)
{
    return static_cast<int64_t>(ASeconds + 0.5);
}

// Flushed at once so each drawing reaches the terminal whole before the next one.
void WriteError(const std::string& AText)
{
    std::fwrite(AText.data(), 1, AText.size(), stderr);
    std::fflush(stderr);
}

// One line per running file, redrawn in place; the cursor rests on the
// line below them. An ended file's last line stays above them.
class TLiveDisplay : public TProgressDisplay {
public:
    void Show(const std::vector<TFileProgress>& ARunning) override
    {
        const TClock::time_point now = TClock::now();
        // Redraws at most every 200 ms, but at once when the number of running files changed, so a
        // start or an end shows without delay.
        if (now - FLastDrawn < std::chrono::milliseconds(200) && ARunning.size() == FLines)
            return;
        FLastDrawn = now;
        // Up moves the cursor back to the first live line drawn last time; each line is cleared
        // with \x1b[2K before it is written.
        std::string out = Up();
        for (const TFileProgress& file : ARunning)
            out += "\r\x1b[2K" + Fit(ProgressLine(*file.State, now, TProgressStage::Running)) + "\n";
        // Lines of files that ended since the last drawing.
        for (std::size_t i = ARunning.size(); i < FLines; ++i)
            out += "\r\x1b[2K\n";
        // Example: 3 lines were drawn and 2 files run now. Two lines are written and one blank
        // line clears the third, then the cursor goes up 1 to rest just below the 2 live lines.
        const std::size_t drawn = std::max(FLines, ARunning.size());
        // Back to just below the live lines.
        if (drawn > ARunning.size())
            out += "\x1b[" + std::to_string(drawn - ARunning.size()) + "A";
        // Up relies on this count at the next drawing or ending.
        FLines = ARunning.size();
        WriteError(out);
    }

    // The live lines give way to the ended file's line; the next Show draws
    // them again below it.
    void Ended(const TFileProgress& AFile, bool ACompleted) override
    {
        const TProgressStage stage = ACompleted ? TProgressStage::Completed : TProgressStage::Ended;
        // \x1b[J erases from the first live line to the end of the screen, and the ended line
        // takes its place. With FLines at 0, the next Show draws the live lines below it without
        // moving up.
        WriteError(Up() + "\r\x1b[J" + Fit(ProgressLine(*AFile.State, TClock::now(), stage)) + "\n");
        FLines = 0;
    }

    void Close() override
    {
        // Moves up to the first live line and erases all below, leaving the cursor where the live
        // lines began.
        WriteError(Up() + "\x1b[J");
        FLines = 0;
    }

private:
    std::string Up() const { return FLines > 0 ? "\x1b[" + std::to_string(FLines) + "A" : std::string(); }

    // Cuts a line to one column less than the terminal's width, or to 79 when the width cannot be
    // read, so a line does not wrap onto extra rows that FLines would not count.
    static std::string Fit(const std::string& ALine)
    {
        winsize size{};
        const std::size_t columns =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
        return ALine.size() > columns ? ALine.substr(0, columns) : ALine;
    }

    std::size_t FLines = 0;
    TClock::time_point FLastDrawn{};
};

// Writes nothing while files run; each ended file gets one plain line, fit for a log or a pipe.
class TLineDisplay : public TProgressDisplay {
public:
    void Show(const std::vector<TFileProgress>&) override {}
    void Ended(const TFileProgress& AFile, bool ACompleted) override
    {
        const TProgressStage stage = ACompleted ? TProgressStage::Completed : TProgressStage::Ended;
        WriteError(ProgressLine(*AFile.State, TClock::now(), stage) + "\n");
    }
    void Close() override {}
};

// A report per running file whose progress moved, at most every quarter
// second, and one when it ends.
class TJsonDisplay : public TProgressDisplay {
public:
    void Show(const std::vector<TFileProgress>& ARunning) override
    {
        const TClock::time_point now = TClock::now();
        // One throttle for all files: within 250 ms of the last pass, no file is reported at all.
        if (now - FLastWritten < std::chrono::milliseconds(250))
            return;
        FLastWritten = now;
        for (const TFileProgress& file : ARunning) {
            // Nothing is written before the first report.
            const std::pair<int64_t, int64_t> reached{file.State->Position, file.State->Size};
            // A file seen for the first time gets a 0,0 entry, so it is skipped until its position
            // or size moves.
            std::pair<int64_t, int64_t>& written = FReached[file.File];
            if (written == reached)
                continue;
            written = reached;
            WriteOutputLine(ProgressJson(file.File, *file.State, now, TProgressStage::Running));
        }
    }

    void Ended(const TFileProgress& AFile, bool ACompleted) override
    {
        // Dropping the entry keeps the map to the files still running.
        FReached.erase(AFile.File);
        const TProgressStage stage = ACompleted ? TProgressStage::Completed : TProgressStage::Ended;
        WriteOutputLine(ProgressJson(AFile.File, *AFile.State, TClock::now(), stage));
    }

    void Close() override {}

private:
    std::map<std::size_t, std::pair<int64_t, int64_t>> FReached; // position and size last written
    TClock::time_point FLastWritten{};
};

class TNoDisplay : public TProgressDisplay {
public:
    void Show(const std::vector<TFileProgress>&) override {}
    void Ended(const TFileProgress&, bool) override {}
    void Close() override {}
};

} // namespace

// Position and Total are read as microseconds of media, hence the division by 1e6. Speed is media
// seconds per second of converting: 14,000,000 after 4 s gives 3.5x.
TProgressFigures ProgressFigures(const TProgressState& AState, TClock::time_point ANow, TProgressStage AStage)
{
    TProgressFigures figures;
    figures.Seconds = std::chrono::duration<double>(ANow - AState.Started).count();
    figures.Speed = figures.Seconds > 0 ? static_cast<double>(AState.Position) / 1e6 / figures.Seconds : 0;
    figures.Size = AState.Size;
    // A conversion without pictures counts no frames.
    if (AState.Frames >= 0)
        figures.Frames = AState.Frames;
    // The last report tells the time of the output's end as far as the
    // packets written say; the length the source declares may be longer by
    // a part of a packet, so a whole conversion would read 99 %.
    if (AStage == TProgressStage::Completed)
        figures.Percent = 100;
    else if (AState.Total > 0)
        figures.Percent = static_cast<int>(std::clamp<int64_t>(AState.Position * 100 / AState.Total, 0, 100));
    // Time left is the remaining media time divided by the speed: 90 s remaining at 3.5x gives
    // about 25.7 s, shown as 0:26. It is computed only while running and once the speed is above
    // 0.
    if (AStage == TProgressStage::Running && AState.Total > 0 && figures.Speed > 0)
        figures.SecondsLeft =
            static_cast<double>(std::max<int64_t>(AState.Total - AState.Position, 0)) / 1e6 / figures.Speed;
    return figures;
}

std::string ProgressLine(const TProgressState& AState, TClock::time_point ANow, TProgressStage AStage)
{
    const TProgressFigures figures = ProgressFigures(AState, ANow, AStage);
    // Only the file name, without its folder, made line-safe by ShownName.
    std::string line = ShownName(std::filesystem::path(AState.Name).filename().string());
    // Without a known length the percent column shows "...".
    line += figures.Percent ? Format("  %3d%%", *figures.Percent) : std::string("  ...");
    if (figures.Frames)
        line += Format("  frames %d", *figures.Frames);
    line += Format("  %.1f MB  %.1fx", static_cast<double>(figures.Size) / 1e6, figures.Speed);
    if (AStage != TProgressStage::Running)
        return line + "  took " + Clock(Rounded(figures.Seconds));
    if (figures.SecondsLeft)
        return line + "  " + Clock(Rounded(*figures.SecondsLeft)) + " left";
    return line + "  --:-- left";
}

std::string ProgressJson(std::size_t AFile, const TProgressState& AState, TClock::time_point ANow,
                         TProgressStage AStage)
{
    const TProgressFigures figures = ProgressFigures(AState, ANow, AStage);
    TJsonObject event;
    // Name adds "input_base64" when the name's bytes are not UTF-8.
    event.Text("event", "progress").Integer("file", static_cast<int64_t>(AFile)).Name("input", AState.Name);
    event.Integer("percent", figures.Percent ? std::optional<int64_t>(*figures.Percent) : std::nullopt);
    event.Integer("frames", figures.Frames ? std::optional<int64_t>(*figures.Frames) : std::nullopt);
    event.Integer("size", figures.Size).Number("speed", figures.Speed, 2).Number("seconds", figures.Seconds, 2);
    // "left" appears only in running reports, null until the speed tells.
    if (AStage == TProgressStage::Running)
        event.Integer("left", figures.SecondsLeft ? std::optional<int64_t>(Rounded(*figures.SecondsLeft))
                                                  : std::nullopt);
    return event.Boolean("ended", AStage != TProgressStage::Running).Line();
}

std::unique_ptr<TProgressDisplay> MakeProgressDisplay(TDisplayKind AKind)
{
    switch (AKind) {
    case TDisplayKind::Quiet: return std::make_unique<TNoDisplay>();
    case TDisplayKind::Json: return std::make_unique<TJsonDisplay>();
    case TDisplayKind::Human: break;
    }
    // Human output is live only when standard error is a terminal; redirected, it gets one line
    // per ended file and no escape sequences.
    if (isatty(STDERR_FILENO))
        return std::make_unique<TLiveDisplay>();
    return std::make_unique<TLineDisplay>();
}
