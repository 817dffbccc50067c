// The window and the command line settle a file the same way: for the same
// file and output entry both show the same outcome (Done, Fail, Abort) and
// the same reason, since both run it through one run layer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineEvents.h"
#include "FFLoad.h"
#include "FileNames.h"
#include "RowMarks.h"
#include "support/FileListDriver.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"
#include "test_app_support.h"

namespace {

namespace fs = std::filesystem;

// Microseconds in one second: the recipes below take `Duration = Second` as a one-second clip and
// `20 * Second` as a twenty-second one.
constexpr int64_t Second = 1000000; // µs
// Two minutes; this bounds both the wait for a temporary file and every `qWaitFor` below, so a
// stuck run fails instead of hanging.
constexpr int TimeoutMs = 120000;

// One front end's verdict on a file, reduced to two strings so that the window and the command
// line compare field by field.
struct TSettled {
    std::string Outcome; // "Done", "Fail" or "Abort"
    std::string Reason;  // as the window shows it: a sentence with a capital
};

// GoogleTest calls this overload to print a failed comparison, for example as `Fail "Has no sound
// to convert"`, instead of raw bytes.
void PrintTo(const TSettled& ASettled, std::ostream* AOut)
{
    *AOut << ASettled.Outcome << " \"" << ASettled.Reason << "\"";
}

// Both fields must match; two `Abort` results with empty reasons count as equal.
bool operator==(const TSettled& A, const TSettled& B)
{
    return A.Outcome == B.Outcome && A.Reason == B.Reason;
}

// Waits until a conversion into AFolder has written ABytes into its
// temporary, so that a stop finds something that plays.
bool WaitForTemporary(const fs::path& AFolder, std::uintmax_t ABytes, const std::function<void()>& AMeanwhile)
{
    // The deadline is on the steady clock, so a change to the wall clock neither shortens nor
    // stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The folder is listed again on each pass; a size error, for instance from a temporary
        // renamed away mid-scan, counts as not yet written.
        for (const fs::directory_entry& entry : fs::directory_iterator(AFolder))
            if (std::error_code error; entry.path().filename().string().find(".reelsmith-part-") != std::string::npos &&
                                       fs::file_size(entry.path(), error) >= ABytes && !error)
                return true;
        // The window's caller passes `qWait` here so the event loop keeps running while this
        // polls; the command line only sleeps.
        AMeanwhile();
    }
    return false;
}

class FrontEndsTest : public AppTest {
protected:
    // Libraries and source files are made once for the whole suite; each test writes only into its
    // own `Out`.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        Sources = std::make_unique<media::TTempDir>();
        media::TMediaRecipe movie = media::MovRecipe(160, 120);
        movie.Duration = Second;
        media::WriteMediaFile(Sources->File("movie.mov"), movie);
        media::TMediaRecipe silent = movie;
        silent.Audio.clear();
        media::WriteMediaFile(Sources->File("silent.mov"), silent);
        // At 640x480 and twenty seconds, the conversion is still running after 64 KiB, so a stop
        // lands mid-conversion.
        media::TMediaRecipe big = media::MovRecipe(640, 480);
        big.Duration = 20 * Second;
        media::WriteMediaFile(Sources->File("big.mov"), big);
        media::TMediaRecipe phone = movie;
        // The copy of the first sound track gets one channel, giving the clip two different sound
        // tracks beside its two subtitle tracks.
        phone.Audio.push_back(phone.Audio[0]);
        phone.Audio[1].Channels = 1;
        phone.Subtitles = {{"eng"}, {"deu"}};
        media::WriteMediaFile(Sources->File("phone.mov"), phone);
        media::WriteTextFile(Sources->File("notes.mov"), "not a movie\n");
        // The pipe is never opened for writing, so anything that waits for a writer would block.
        ASSERT_EQ(mkfifo(Sources->File("pipe.mov").c_str(), 0600), 0);
    }
    static void TearDownTestSuite() { Sources.reset(); }

    // `create_directories` does nothing if the folder already exists, so each case can call this
    // again after the last one's folder was removed.
    fs::path Folder(const std::string& AName) const
    {
        const fs::path folder = Out.Path() / AName;
        fs::create_directories(folder);
        return folder;
    }

    // The file converted with AEntry through the window's "Go Convert ",
    // stopped with the Stop button once it has written when AStop.
    TSettled ThroughWindow(const std::string& AInput, const QString& AEntry, bool AStop)
    {
        const fs::path out = Folder("window");
        auto form = Start();
        // The entry is chosen by its visible text, so the window and the command line (`-f entry`)
        // name the same one.
        Choose(*form, form->ComboOutputFormat->findText(AEntry));
        form->EditOutputFolder->setText(QString::fromStdString(out.string()));
        // The tree takes the row as its child; the test keeps the pointer only to read the row's
        // columns.
        auto* const row = new QTreeWidgetItem(form->ListView1);
        SetRowFileName(*row, QByteArray::fromStdString(AInput));
        row->setText(lcOutput, form->CurrentOutputFormat);
        row->setCheckState(lcFileName, Qt::Checked);
        form->ButtonConvert->click();
        if (AStop) {
            EXPECT_TRUE(WaitForTemporary(out, 64 * 1024, [] { QTest::qWait(5); }));
            // The answer is queued before the click, so the Stop confirmation is answered yes
            // without a person.
            Dialogs.ConfirmAnswers = {true};
            form->ButtonStopConvert->click();
        }
        // The run's end alone is not enough: the row may still show a percentage until its final
        // outcome arrives.
        EXPECT_TRUE(QTest::qWaitFor([&] { return RunEnded(*form) && !row->text(lcProgress).endsWith('%'); },
                                    TimeoutMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !row->text(lcProgress).isEmpty(); }, TimeoutMs));
        // The outcome comes from the progress column's text; the reason comes from its tooltip.
        return {row->text(lcProgress).toStdString(), row->toolTip(lcProgress).toStdString()};
    }

    // The same through reelsmith-cli, interrupted with Ctrl-C once it has
    // written when AStop.
    TSettled ThroughCommandLine(const std::string& AInput, const QString& AEntry, bool AStop)
    {
        const fs::path out = Folder("cli");
        const fs::path lines = Out.Path() / "cli.out";
        const std::string entry = AEntry.toStdString();
        // `-j 1` runs a single job and `-q` keeps stdout to the one result line that is parsed
        // below.
        const std::vector<std::string> args{REELSMITH_CLI, "-q", "-j", "1", "-f", entry, "-o", out.string(), AInput};
        const pid_t pid = fork();
        if (pid == 0) {
            // The child's stdout goes to `cli.out`, reopened with "w" so each run replaces the
            // last one's line; exit code 127 marks a failed redirect or `exec`.
            if (!freopen(lines.c_str(), "w", stdout))
                _exit(127);
            std::vector<char*> argv;
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (AStop) {
            EXPECT_TRUE(WaitForTemporary(out, 64 * 1024,
                                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }));
            // SIGINT is what Ctrl-C delivers in a terminal.
            kill(pid, SIGINT);
        }
        int status = 0;
        // `waitpid` reaps the child before its output file is read; the exit status is not
        // checked, only the printed line.
        waitpid(pid, &status, 0);
        std::ifstream in(lines);
        std::string line;
        std::getline(in, line);
        // "Done <input> -> <output>", "Fail <input>: <reason>", "Abort <input>[: <reason>]"
        const std::size_t space = line.find(' ');
        // Everything before the first space is the outcome; a line without a space leaves the
        // whole line as the outcome and the reason empty.
        TSettled settled{line.substr(0, space), {}};
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        // The reason is read only after `input: `, so `Done` lines and an `Abort` line without a
        // colon keep an empty reason; `ReasonText` makes it comparable with the window's tooltip.
        if (settled.Outcome != "Done" && rest.starts_with(AInput + ": "))
            settled.Reason = ReasonText(rest.substr(AInput.size() + 2)).toStdString();
        return settled;
    }

    // The one output a front end wrote into AName.
    std::string OutputIn(const std::string& AName) const
    {
        std::vector<std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(Out.Path() / AName))
            files.push_back(entry.path().string());
        // Directory order is unspecified, so exactly one file is required before the front one is
        // taken as the output.
        EXPECT_EQ(files.size(), 1u) << AName;
        return files.empty() ? std::string() : files.front();
    }

    // `Sources` is shared by every test in the suite, while `Out` is a fresh folder per test.
    static std::unique_ptr<media::TTempDir> Sources;
    media::TTempDir Out;
    // The engine's notifications reach the window through its event loop.
    const TEngineEventLink EngineEvents;
};

std::unique_ptr<media::TTempDir> FrontEndsTest::Sources;

TEST_F(FrontEndsTest, TheSameFileAndEntryEndTheSameInTheWindowAndOnTheCommandLine)
{
    const QString Movie = "MOV - QuickTime Video (*.mov)";
    const QString Mp3 = "MP3 - Mpeg Layer3 Audio (*.mp3)";
    const struct {
        const char* Source;
        QString Entry;
        bool Stop;
        TSettled Expected;
    } cases[] = {
        {"movie.mov", Movie, false, {"Done", ""}},
        {"notes.mov", Movie, false, {"Fail", "Not a media file that can be read"}},
        {"silent.mov", Mp3, false, {"Fail", "Has no sound to convert"}},
        {"pipe.mov", Movie, false, {"Fail", "Is a named pipe, not a regular file"}},
        {"big.mov", Movie, true, {"Abort", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source);
        const std::string input = Sources->File(c.Source);
        const TSettled window = ThroughWindow(input, c.Entry, c.Stop);
        const TSettled commandLine = ThroughCommandLine(input, c.Entry, c.Stop);
        // The two front ends are compared with each other first, so a mismatch there shows even
        // when one of them matches the expected result.
        EXPECT_EQ(window, commandLine);
        EXPECT_EQ(window, c.Expected);
        // Clearing both folders keeps the next case's temporary search and output from seeing this
        // case's files.
        fs::remove_all(Out.Path() / "window");
        fs::remove_all(Out.Path() / "cli");
    }
}

// An entry that keeps streams keeps every sound and subtitle track of a clip
// in both front ends, and neither says anything was left out.
TEST_F(FrontEndsTest, KeepingStreamsKeepsEveryTrackInTheWindowAndOnTheCommandLine)
{
    const QString KeepMp4 = "MP4 - Keep Streams, No Re-encoding (*.mp4)";
    const std::string input = Sources->File("phone.mov");
    // The source's track counts are read first, as the reference that each output must match kind
    // by kind.
    const media::TFileSummary source = media::ReadBack(input);
    const TSettled window = ThroughWindow(input, KeepMp4, false);
    const TSettled commandLine = ThroughCommandLine(input, KeepMp4, false);
    EXPECT_EQ(window, (TSettled{"Done", ""}));
    EXPECT_EQ(commandLine, (TSettled{"Done", ""}));
    for (const char* front : {"window", "cli"}) {
        SCOPED_TRACE(front);
        const media::TFileSummary kept = media::ReadBack(OutputIn(front));
        for (const AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE})
            EXPECT_EQ(kept.Count(kind), source.Count(kind)) << kind;
    }
    // This is the line left by the `ThroughCommandLine` call above; a note in parentheses after
    // the output name would mean tracks were left out.
    std::ifstream lines(Out.Path() / "cli.out");
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.find(" ("), std::string::npos) << line;
}

} // namespace
