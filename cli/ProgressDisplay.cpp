#include "ProgressDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "FFUtils.h"
#include "Report.h"

namespace {

std::string Clock(int64_t ASeconds)
{
    const int64_t h = ASeconds / 3600, m = ASeconds / 60 % 60, s = ASeconds % 60;
    return h > 0 ? Format("%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                          static_cast<long long>(s))
                 : Format("%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
}

// One line per running file, redrawn in place; the cursor rests on the
// line below them.
class TLiveDisplay : public TProgressDisplay {
public:
    void Show(const std::vector<const TProgressState*>& ARunning) override
    {
        const TClock::time_point now = TClock::now();
        if (now - FLastDrawn < std::chrono::milliseconds(200) && ARunning.size() == FLines)
            return;
        FLastDrawn = now;
        std::string out = Up();
        for (const TProgressState* state : ARunning)
            out += "\r\x1b[2K" + Fit(ProgressLine(*state, now, false)) + "\n";
        // Lines of files that ended since the last drawing.
        for (std::size_t i = ARunning.size(); i < FLines; ++i)
            out += "\r\x1b[2K\n";
        const std::size_t drawn = std::max(FLines, ARunning.size());
        // Back to just below the live lines.
        if (drawn > ARunning.size())
            out += "\x1b[" + std::to_string(drawn - ARunning.size()) + "A";
        FLines = ARunning.size();
        Write(out);
    }

    void Ended(const TProgressState&) override {}

    void Close() override
    {
        std::string out = Up();
        out += "\x1b[J";
        FLines = 0;
        Write(out);
    }

private:
    std::string Up() const { return FLines > 0 ? "\x1b[" + std::to_string(FLines) + "A" : std::string(); }

    static std::string Fit(const std::string& ALine)
    {
        winsize size{};
        const std::size_t columns =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
        return ALine.size() > columns ? ALine.substr(0, columns) : ALine;
    }

    static void Write(const std::string& AText)
    {
        std::fwrite(AText.data(), 1, AText.size(), stderr);
        std::fflush(stderr);
    }

    std::size_t FLines = 0;
    TClock::time_point FLastDrawn{};
};

class TLineDisplay : public TProgressDisplay {
public:
    void Show(const std::vector<const TProgressState*>&) override {}
    void Ended(const TProgressState& AState) override
    {
        std::fprintf(stderr, "%s\n", ProgressLine(AState, TClock::now(), true).c_str());
        std::fflush(stderr);
    }
    void Close() override {}
};

class TNoDisplay : public TProgressDisplay {
public:
    void Show(const std::vector<const TProgressState*>&) override {}
    void Ended(const TProgressState&) override {}
    void Close() override {}
};

} // namespace

std::string ProgressLine(const TProgressState& AState, TClock::time_point ANow, bool AEnded)
{
    const double elapsed = std::chrono::duration<double>(ANow - AState.Started).count();
    const double speed = elapsed > 0 ? static_cast<double>(AState.Position) / 1e6 / elapsed : 0;
    std::string line = ShownName(std::filesystem::path(AState.Name).filename().string());
    line += AState.Total > 0
                ? Format("  %3d%%", static_cast<int>(std::clamp<int64_t>(AState.Position * 100 / AState.Total, 0, 100)))
                : std::string("  ...");
    // A conversion without pictures counts no frames.
    if (AState.Frames >= 0)
        line += Format("  frames %d", AState.Frames);
    line += Format("  %.1f MB  %.1fx", static_cast<double>(AState.Size) / 1e6, speed);
    if (AEnded)
        return line + "  took " + Clock(static_cast<int64_t>(elapsed + 0.5));
    if (AState.Total > 0 && speed > 0)
        return line + "  " +
               Clock(static_cast<int64_t>(static_cast<double>(std::max<int64_t>(AState.Total - AState.Position, 0)) /
                                              1e6 / speed +
                                          0.5)) +
               " left";
    return line + "  --:-- left";
}

std::unique_ptr<TProgressDisplay> MakeProgressDisplay(bool AQuiet)
{
    if (AQuiet)
        return std::make_unique<TNoDisplay>();
    if (isatty(STDERR_FILENO))
        return std::make_unique<TLiveDisplay>();
    return std::make_unique<TLineDisplay>();
}
