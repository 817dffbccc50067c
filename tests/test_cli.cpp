// reelsmith-cli driven as a process: every output entry converts a file with
// video and one with audio only into good files; usage errors stop before
// anything is converted and name the candidates; a folder that cannot be
// written (file-size limit, full or read-only file system) fails with the
// cause and leaves no file; the exit statuses; Ctrl-C stops like the Stop
// button; no run writes the files it is given; --version, --json, the
// manual page and the bash completion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pty.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FFLoad.h"
#include "OutputProfiles.h"
#include "TaskBuilder.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"
#include "support/UnchangedFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t Second = 1000000; // µs
constexpr int64_t SourceDuration = Second;

// ---------------------------------------------------------------------------
// Running the program
// ---------------------------------------------------------------------------

struct TCliResult {
    int Exit = -1; // the exit status, or 128 + the signal that ended it
    std::string Out;
    std::string Err;
    std::vector<std::string> OutLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(Out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// The program and AArgs as execv takes them.
struct TCommandLine {
    explicit TCommandLine(const std::vector<std::string>& AArgs) : Args{REELSMITH_CLI}
    {
        Args.insert(Args.end(), AArgs.begin(), AArgs.end());
        for (std::string& arg : Args)
            Argv.push_back(arg.data());
        Argv.push_back(nullptr);
    }
    TCommandLine(const TCommandLine&) = delete;
    TCommandLine& operator=(const TCommandLine&) = delete;

    std::vector<std::string> Args;
    std::vector<char*> Argv;
};

// The program running with AArgs, its output going to files in ALogDir. A
// file-size limit makes writes beyond it fail with EFBIG (the signal the
// system sends then is ignored, as a server would).
class TCliProcess {
public:
    // AFolder: the folder the program starts in; empty: this process's.
    TCliProcess(const std::vector<std::string>& AArgs, const fs::path& ALogDir,
                std::optional<rlim_t> AFileSizeLimit = std::nullopt, const fs::path& AFolder = {})
        : FOut(ALogDir / "cli.out"), FErr(ALogDir / "cli.err")
    {
        // Every file named is an input, and no run writes its inputs.
        for (const std::string& arg : AArgs)
            if (std::error_code error; fs::is_regular_file(AFolder / arg, error))
                FInputs.Record((AFolder / arg).string());
        TCommandLine command(AArgs);
        const std::string out = FOut.string(), err = FErr.string(), folder = AFolder.string();
        FPid = fork();
        if (FPid == 0) {
            // Only calls that are safe after fork until exec.
            if (!folder.empty() && chdir(folder.c_str()) != 0)
                _exit(126);
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(outFd, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            if (AFileSizeLimit) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{*AFileSizeLimit, *AFileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execv(command.Argv[0], command.Argv.data());
            _exit(127);
        }
    }

    ~TCliProcess()
    {
        if (FPid > 0 && !FReaped) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }

    void Signal(int ASignal) const { kill(FPid, ASignal); }
    pid_t Pid() const { return FPid; }

    TCliResult Wait()
    {
        int status = 0;
        waitpid(FPid, &status, 0);
        FReaped = true;
        TCliResult result;
        result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.Out = media::FileBytes(FOut);
        result.Err = media::FileBytes(FErr);
        FInputs.ExpectUnchanged();
        return result;
    }

private:
    fs::path FOut, FErr;
    TUnchangedFiles FInputs;
    pid_t FPid = -1;
    bool FReaped = false;
};

TCliResult RunCli(const std::vector<std::string>& AArgs, const fs::path& ALogDir,
                  std::optional<rlim_t> AFileSizeLimit = std::nullopt)
{
    return TCliProcess(AArgs, ALogDir, AFileSizeLimit).Wait();
}

std::vector<std::string> Args(std::initializer_list<std::string> AFirst, const std::vector<std::string>& AFiles)
{
    std::vector<std::string> args(AFirst);
    args.insert(args.end(), AFiles.begin(), AFiles.end());
    return args;
}

bool FolderEmpty(const fs::path& AFolder)
{
    return fs::is_empty(AFolder);
}

std::string Describe(const TCliResult& AResult)
{
    return "exit " + std::to_string(AResult.Exit) + "\nstdout:\n" + AResult.Out + "stderr:\n" + AResult.Err;
}

// ---------------------------------------------------------------------------
// Sources, written once for the suite
// ---------------------------------------------------------------------------

class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        Sources = std::make_unique<media::TTempDir>();
        media::TMediaRecipe movie = media::MovRecipe(320, 240);
        movie.Duration = SourceDuration;
        Movie = Sources->Media("movie.mov", movie);
        media::TMediaRecipe sound = media::M4aRecipe();
        sound.Duration = SourceDuration;
        Sound = Sources->Media("sound.m4a", sound);
        media::TMediaRecipe longer = media::MovRecipe(640, 480);
        longer.Duration = 2 * Second;
        Longer = Sources->Media("longer.mov", longer);
        Text = Sources->File("notes.mov");
        media::WriteTextFile(Text, "not a movie\n");
    }

    static void TearDownTestSuite() { Sources.reset(); }

    // A fresh, empty folder of this test.
    fs::path Folder(const std::string& AName) const
    {
        const fs::path folder = Dir.Path() / AName;
        fs::create_directories(folder);
        return folder;
    }

    // Long enough to be still converting when a test interrupts it.
    std::string BigSource() const
    {
        media::TMediaRecipe recipe = media::MovRecipe(640, 480);
        recipe.Duration = 20 * Second;
        return Dir.Media("big.mov", recipe);
    }

    TCliResult Run(const std::vector<std::string>& AArgs, std::optional<rlim_t> AFileSizeLimit = std::nullopt) const
    {
        return RunCli(AArgs, Dir.Path(), AFileSizeLimit);
    }

    static std::unique_ptr<media::TTempDir> Sources;
    static std::string Movie, Sound, Longer, Text;
    media::TTempDir Dir;
};

std::unique_ptr<media::TTempDir> CliTest::Sources;
std::string CliTest::Movie, CliTest::Sound, CliTest::Longer, CliTest::Text;

// ---------------------------------------------------------------------------
// Every entry
// ---------------------------------------------------------------------------

const char* const Mov = "mov,mp4,m4a,3gp,3g2,mj2";

// The container the probe names for each entry's format id.
const std::map<QString, const char*> ContainerOf{
    {"3GP", Mov},   {"3G2", Mov},  {"MOV", Mov},  {"MP4", Mov}, {"M4A", Mov}, {"ASF", "asf"},
    {"WMV", "asf"}, {"WMA", "asf"}, {"AVI", "avi"}, {"MPG", "mpeg"}, {"FLV", "flv"}, {"RM", "rm"},
    {"RA", "rm"},   {"SWF", "swf"}, {"AAC", "aac"}, {"AU", "au"},   {"MP2", "mp3"}, {"MP3", "mp3"},
    {"OGG", "ogg"}, {"WAV", "wav"}, {"WEBM", "matroska,webm"}, {"FLAC", "flac"}, {"OPUS", "ogg"},
};

// "Done <input> -> <output>": the output.
std::optional<std::string> DoneOutput(const std::string& ALine, const std::string& AInput)
{
    const std::string prefix = "Done " + AInput + " -> ";
    if (ALine.rfind(prefix, 0) != 0)
        return std::nullopt;
    // Without the note of what the output left out, " (...)".
    std::string output = ALine.substr(prefix.size());
    if (const std::size_t note = output.find(" ("); note != std::string::npos && output.ends_with(')'))
        output.resize(note);
    return output;
}

void ExpectGoodOutput(const std::string& AOutput, const TOutputFormat& AFormat, bool AWithVideo)
{
    SCOPED_TRACE(AOutput);
    EXPECT_EQ(fs::path(AOutput).extension().string(), "." + AFormat.FormatId.toLower().toStdString());
    const media::TFileSummary file = media::ReadBack(AOutput);
    EXPECT_EQ(file.Format, ContainerOf.at(AFormat.FormatId));
    const media::TStreamSummary* video = file.First(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video != nullptr, AWithVideo);
    if (video) {
        EXPECT_NEAR(video->Duration(), SourceDuration, SourceDuration / 10) << "video";
    }
    const media::TStreamSummary* audio = file.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr) << "no audio";
    EXPECT_NEAR(audio->Duration(), SourceDuration, SourceDuration / 10) << "audio";
}

TEST_F(CliTest, EveryEntryConvertsAMovieAndASound)
{
    ASSERT_EQ(OutputFormatTable.size(), 52u);
    int n = 0;
    for (const TOutputFormat& format : OutputFormatTable) {
        SCOPED_TRACE(format.Caption.toStdString());
        const fs::path out = Folder("entry" + std::to_string(n++));
        const TCliResult result =
            Run({"-q", "-j", "2", "-f", format.Caption.toStdString(), "-o", out.string(), Movie, Sound});
        ASSERT_EQ(result.Exit, 0) << Describe(result);
        const std::vector<std::string> lines = result.OutLines();
        ASSERT_EQ(lines.size(), 2u) << Describe(result);
        const bool entryMakesVideo = !DefaultTaskChoices(format).VideoCodec.isEmpty();
        const std::optional<std::string> movie = DoneOutput(lines[0], Movie);
        const std::optional<std::string> sound = DoneOutput(lines[1], Sound);
        ASSERT_TRUE(movie && sound) << Describe(result);
        EXPECT_EQ(fs::path(*movie).parent_path(), out);
        ExpectGoodOutput(*movie, format, entryMakesVideo);
        ExpectGoodOutput(*sound, format, false);
        EXPECT_TRUE(result.Err.empty()) << "quiet, yet: " << result.Err;
    }
}

// ---------------------------------------------------------------------------
// Usage errors
// ---------------------------------------------------------------------------

struct TUsageCase {
    const char* Name;
    std::vector<std::string> Args; // after -o OUT and the source
    std::vector<std::string> Named; // what the message must name
    bool WithFolder = true;
};

const TUsageCase UsageCases[] = {
    {"an unknown option", {"-f", "MP3", "--speed", "2"}, {"unknown option --speed"}},
    {"an entry matching several",
     {"-f", "avi"},
     {"\"AVI - Audio Video Interleave (*.avi)\"", "\"AVI - DivX Video (*.avi)\"", "\"Archos AV700 (*.avi)\"",
      "\"Creative Zen Vision (*.avi)\""}},
    {"an entry matching none", {"-f", "Matroska"}, {"\"Matroska\" matches no entry"}},
    {"an item not in the list",
     {"-f", "QuickTime", "--video-bitrate", "7 Kbps"},
     {"\"7 Kbps\"", "\"192 Kbps\"", "\"6000 Kbps\""}},
    {"a sample rate of another entry",
     {"-f", "PSP Video", "--sample-rate", "44100 Hz"},
     {"\"44100 Hz\"", "\"24000 Hz\""}},
    {"an aspect ratio not offered", {"-f", "MP3 -", "--aspect", "21:9"}, {"\"Original\"", "\"16:9 (Wide Screen)\""}},
    {"a list the entry has not", {"-f", "WAV", "--video-size", "640 x 480"}, {"has no Video size list"}},
    {"a volume out of range", {"-f", "WAV", "--volume", "250"}, {"--volume", "0 to 200"}},
    {"no jobs", {"-f", "WAV", "-j", "0"}, {"--jobs"}},
    {"an option without its value", {"-f"}, {"option -f needs a value"}},
    {"no entry", {"--overwrite"}, {"-f ENTRY"}},
    {"a missing folder", {"-f", "WAV", "-o", "/no/such/folder"}, {"\"/no/such/folder\"", "not an existing folder"},
     false},
};

TEST_F(CliTest, UsageErrorsStopBeforeConverting)
{
    for (const TUsageCase& c : UsageCases) {
        SCOPED_TRACE(c.Name);
        const fs::path out = Folder("usage");
        std::vector<std::string> args;
        if (c.WithFolder)
            args = {"-o", out.string()};
        args.push_back(Movie);
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TCliResult result = Run(args);
        EXPECT_EQ(result.Exit, 2) << Describe(result);
        EXPECT_TRUE(result.Out.empty()) << Describe(result);
        EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << "one line: " << result.Err;
        for (const std::string& named : c.Named)
            EXPECT_NE(result.Err.find(named), std::string::npos) << "not named: " << named << "\n" << result.Err;
        EXPECT_TRUE(FolderEmpty(out));
    }
}

TEST_F(CliTest, ListAndShowTellTheCatalogue)
{
    const TCliResult list = Run({"--list"});
    ASSERT_EQ(list.Exit, 0) << Describe(list);
    const std::vector<std::string> captions = list.OutLines();
    ASSERT_EQ(captions.size(), OutputFormatTable.size());
    for (std::size_t i = 0; i < captions.size(); ++i)
        EXPECT_EQ(captions[i], OutputFormatTable[i].Caption.toStdString());

    // A part of the caption, in any case; the entry's own choices marked.
    const TCliResult show = Run({"--show", "psp video"});
    ASSERT_EQ(show.Exit, 0) << Describe(show);
    const std::vector<std::string> lines = show.OutLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "PSP Video (*.mp4)");
    for (const char* marked : {"  * MPEG4", "  * 368 x 208", "  * 29.97 fps", "  * 24000 Hz", "  * Stereo",
                               "  * Original", "    H264", "    160 x 112"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), marked), lines.end()) << marked << "\n" << show.Out;
}

// ---------------------------------------------------------------------------
// Results and exit statuses
// ---------------------------------------------------------------------------

TEST_F(CliTest, ResultLinesAndExitStatuses)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Files;
        int Exit;
        std::vector<std::string> Lines; // "Done <input>" lines end in " -> "
    };
    const std::string missing = Sources->File("missing.mov");
    const TCase cases[] = {
        {"every file done", {Movie, Sound}, 0, {"Done " + Movie + " -> ", "Done " + Sound + " -> "}},
        {"a file that is no media",
         {Text, Movie},
         1,
         {"Fail " + Text + ": not a media file that can be read", "Done " + Movie + " -> "}},
        {"a missing file", {missing}, 1, {"Fail " + missing + ": No such file or directory"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path out = Folder(c.Name);
        const TCliResult result = Run(Args({"-f", "MP3 - ", "-o", out.string()}, c.Files));
        EXPECT_EQ(result.Exit, c.Exit) << Describe(result);
        const std::vector<std::string> lines = result.OutLines();
        ASSERT_EQ(lines.size(), c.Lines.size()) << Describe(result);
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.Lines[i], 0), 0u) << lines[i];
        // Not on a terminal: one progress line per file that ran.
        const auto ran = std::count_if(c.Lines.begin(), c.Lines.end(),
                                       [](const std::string& ALine) { return ALine.rfind("Done", 0) == 0; });
        EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), ran) << result.Err;
    }
}

TEST_F(CliTest, OverwriteReplacesOutputsButNeverAnInput)
{
    const fs::path out = Folder("overwrite");
    media::WriteTextFile((out / "movie.mp3").string(), "old");
    const std::string inside = (out / "sound.mp3").string();
    fs::copy_file(Sound, inside);
    const TCliResult result = Run({"-q", "--overwrite", "-f", "MP3 - ", "-o", out.string(), Movie, inside});
    ASSERT_EQ(result.Exit, 0) << Describe(result);
    const std::vector<std::string> lines = result.OutLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Done " + Movie + " -> " + (out / "movie.mp3").string());
    EXPECT_EQ(lines[1], "Done " + inside + " -> " + (out / "sound-1.mp3").string());
    EXPECT_EQ(media::ReadBack((out / "movie.mp3").string()).Format, "mp3");
    EXPECT_EQ(media::FileBytes(inside), media::FileBytes(Sound)) << "an input was written over";
}

TEST_F(CliTest, VolumeInPercentOfTheSource)
{
    // The source's tone, converted into samples as they are.
    const auto levels = [this](const std::string& AFile) {
        const std::vector<double> windows = media::AudioLevels(AFile, SourceDuration / 10);
        return windows.size() > 5 ? windows[5] : -1.0;
    };
    const double source = levels(Movie);
    ASSERT_GT(source, 0.1);
    for (const auto& [percent, ratio] : std::vector<std::pair<int, double>>{{100, 1.0}, {50, 0.5}, {0, 0.0}}) {
        SCOPED_TRACE(percent);
        const fs::path out = Folder("volume" + std::to_string(percent));
        const TCliResult result = Run(
            {"-q", "-f", "WAV", "--sample-rate", "44100 hz", "--volume", std::to_string(percent), "-o", out.string(),
             Movie});
        ASSERT_EQ(result.Exit, 0) << Describe(result);
        EXPECT_NEAR(levels((out / "movie.wav").string()), source * ratio, 0.01);
    }
}

// Sound that stops halfway through the pictures, and music with cover art:
// every output holds all of its input, so each file ends "Done" and stays,
// on audio entries and on video entries alike; a video entry's line says
// that the music's output has no picture.
TEST_F(CliTest, OutputsHoldingAllTheirInputAreDone)
{
    media::TMediaRecipe camera = media::MovRecipe(160, 120);
    camera.Duration = 2 * Second;
    camera.Audio[0].Duration = Second;
    const std::string cameraFile = Dir.Media("camera.mov", camera);
    media::TMediaRecipe music = media::M4aRecipe();
    music.Duration = Second;
    music.CoverArt = true;
    const std::string musicFile = Dir.Media("music.m4a", music);
    const struct {
        const char* Entry;
        std::string Extension;
        bool Video;
    } cases[] = {
        {"MP3 - ", ".mp3", false},       {"M4A - ", ".m4a", false},       {"AVI - DivX", ".avi", true},
        {"MP4 - MPEG4", ".mp4", true}, {"WMV - Windows", ".wmv", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        const fs::path out = Folder(c.Entry);
        const TCliResult result = Run({"-q", "-f", c.Entry, "-o", out.string(), cameraFile, musicFile});
        EXPECT_EQ(result.Exit, 0) << Describe(result);
        const fs::path cameraOut = out / ("camera" + c.Extension), musicOut = out / ("music" + c.Extension);
        EXPECT_EQ(result.OutLines(),
                  (std::vector<std::string>{
                      "Done " + cameraFile + " -> " + cameraOut.string(),
                      "Done " + musicFile + " -> " + musicOut.string() +
                          (c.Video ? " (sound only: the source has no picture)" : "")}));
        EXPECT_TRUE(fs::exists(cameraOut) && fs::exists(musicOut));
    }
}

// ---------------------------------------------------------------------------
// Folders that cannot take the output
// ---------------------------------------------------------------------------

// A small file system of its own, mounted in a mount namespace of this
// test process only (the system's mounts stay untouched); needs the right
// to mount, usually root's.
class TPrivateTmpfs {
public:
    TPrivateTmpfs(const fs::path& AWhere, const std::string& AOptions) : FWhere(AWhere)
    {
        static const bool OwnNamespace =
            unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        FMounted = OwnNamespace && mount("tmpfs", AWhere.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                         AOptions.c_str()) == 0;
    }
    ~TPrivateTmpfs()
    {
        if (FMounted)
            umount2(FWhere.c_str(), MNT_DETACH);
    }
    TPrivateTmpfs(const TPrivateTmpfs&) = delete;
    TPrivateTmpfs& operator=(const TPrivateTmpfs&) = delete;

    bool Mounted() const { return FMounted; }
    void MakeReadOnly()
    {
        FMounted = FMounted && mount("tmpfs", FWhere.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    fs::path FWhere;
    bool FMounted = false;
};

TEST_F(CliTest, AFileSizeLimitFailsWithTheCauseAndLeavesNoFile)
{
    // Limits that let the header through and stop the file in its middle
    // or at its end, for containers finished in different ways.
    const struct {
        const char* Entry;
        rlim_t Limit;
    } cases[] = {
        {"MOV - QuickTime", 64 * 1024},
        {"MPEG-1 Movie", 64 * 1024},
        {"AVI - Audio Video", 64 * 1024},
        {"WAV", 64 * 1024},
        {"FLV", 32 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        const fs::path out = Folder(std::string("limit ") + c.Entry);
        const TCliResult result = Run({"-f", c.Entry, "-o", out.string(), Longer}, c.Limit);
        EXPECT_EQ(result.Exit, 1) << Describe(result);
        EXPECT_EQ(result.Out, "Fail " + Longer + ": Cannot write to " + out.string() + ": File too large\n");
        EXPECT_TRUE(FolderEmpty(out)) << "a partial file stayed";
    }
}

TEST_F(CliTest, AFullFileSystemFailsWithTheCauseAndLeavesNoFile)
{
    const fs::path out = Folder("full");
    TPrivateTmpfs tmpfs(out, "size=64k");
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "no right to mount a file system here";
    const TCliResult result = Run({"-f", "QuickTime", "-o", out.string(), Longer});
    EXPECT_EQ(result.Exit, 1) << Describe(result);
    EXPECT_EQ(result.Out, "Fail " + Longer + ": Cannot write to " + out.string() + ": No space left on device\n");
    EXPECT_TRUE(FolderEmpty(out)) << "a partial file stayed";
}

// The folder and the cause a conversion into it must fail with. Not root:
// a folder without write permission. Root passes over permissions: a
// read-only file system of its own, or else /sys, which takes no new files.
struct TUnwritable {
    fs::path Folder;
    std::string Cause;
};

TUnwritable MakeUnwritable(const fs::path& AFolder, TPrivateTmpfs& ATmpfs)
{
    if (geteuid() != 0) {
        fs::permissions(AFolder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        return {AFolder, "Permission denied"};
    }
    ATmpfs.MakeReadOnly();
    if (ATmpfs.Mounted())
        return {AFolder, "Read-only file system"};
    return {"/sys", "Permission denied"};
}

TEST_F(CliTest, AFolderThatCannotBeWrittenFailsWithTheCause)
{
    const fs::path folder = Folder("read-only");
    TPrivateTmpfs tmpfs(folder, "size=1m");
    const TUnwritable out = MakeUnwritable(folder, tmpfs);
    const TCliResult result = Run({"-f", "QuickTime", "-o", out.Folder.string(), Movie});
    if (geteuid() != 0)
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(result.Exit, 1) << Describe(result);
    EXPECT_EQ(result.Out, "Fail " + Movie + ": Cannot write to " + out.Folder.string() + ": " + out.Cause + "\n");
    EXPECT_FALSE(fs::exists(out.Folder / "movie.mov"));
}

// ---------------------------------------------------------------------------
// Ctrl-C
// ---------------------------------------------------------------------------

// The hidden temporaries an output is written into until it is finished.
std::vector<fs::path> Temporaries(const fs::path& AFolder)
{
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(AFolder))
        if (entry.path().filename().string().find(".reelsmith-part-") != std::string::npos)
            found.push_back(entry.path());
    return found;
}

// Waits until a conversion into AFolder has written into its temporary.
bool WaitForTemporary(const fs::path& AFolder, std::uintmax_t ABytes = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const fs::path& temporary : Temporaries(AFolder))
            if (std::error_code error; fs::file_size(temporary, error) >= ABytes && !error)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(CliTest, InterruptStopsTheRunningFileAndKeepsIt)
{
    const std::string big = BigSource();
    const fs::path out = Folder("interrupted");
    TCliProcess cli({"-j", "1", "-f", "PS3 Video", "-o", out.string(), big, Movie}, Dir.Path());
    ASSERT_TRUE(WaitForTemporary(out));
    cli.Signal(SIGINT);
    const TCliResult result = cli.Wait();
    EXPECT_EQ(result.Exit, 130) << Describe(result);
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Abort " + big, "Abort " + Movie})) << Describe(result);
    EXPECT_TRUE(fs::exists(out / "big.mp4")) << "the stopped file is kept";
    EXPECT_FALSE(fs::exists(out / "movie.mp4")) << "a file after the stop was started";
}

// ---------------------------------------------------------------------------
// Names a user gives, and outputs that appear only when whole
// ---------------------------------------------------------------------------

// The size of the first video stream of AFile, "WxH".
std::string PictureSize(const std::string& AFile)
{
    const media::TFileSummary file = media::ReadBack(AFile);
    const media::TStreamSummary* video = file.First(AVMEDIA_TYPE_VIDEO);
    return video ? std::to_string(video->Width) + "x" + std::to_string(video->Height) : std::string("none");
}

// The names in AFolder, hidden ones too.
std::set<std::string> NamesIn(const fs::path& AFolder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(AFolder))
        names.insert(entry.path().filename().string());
    return names;
}

// A name that reads like the engine's own "unicode:" scheme is the file of
// that name, as input and as output folder: the program converts that file,
// never the one the scheme would name, and writes nowhere else.
TEST_F(CliTest, NamesThatLookLikeTheEnginesSchemeAreFiles)
{
    const fs::path work = Folder("work");
    // Two different files: the one named, and the one the scheme would name.
    fs::copy_file(Movie, work / "unicode:a.mov");
    media::TMediaRecipe other = media::MovRecipe(160, 120);
    other.Duration = SourceDuration;
    fs::copy_file(Dir.Media("other.mov", other), work / "a.mov");
    fs::create_directory(work / "out");
    media::WriteTextFile((work / "out" / "a.mp4").string(), "kept");
    const auto run = [&](const std::vector<std::string>& AArgs) {
        return TCliProcess(AArgs, Dir.Path(), std::nullopt, work).Wait();
    };

    // Into a folder that does not exist under that name: nothing is written.
    const TCliResult missing = run({"-q", "-f", "MP4 - MPEG4", "-o", "unicode:out", "unicode:a.mov"});
    EXPECT_EQ(missing.Exit, 2) << Describe(missing);
    EXPECT_EQ(media::FileBytes((work / "out" / "a.mp4").string()), "kept");

    fs::create_directory(work / "unicode:out");
    const TCliResult made = run({"-q", "-f", "MP4 - MPEG4", "-o", "unicode:out", "unicode:a.mov"});
    ASSERT_EQ(made.Exit, 0) << Describe(made);
    EXPECT_EQ(made.OutLines(),
              std::vector<std::string>{"Done unicode:a.mov -> " + (work / "unicode:out" / "unicode:a.mp4").string()});
    EXPECT_EQ(PictureSize((work / "unicode:out" / "unicode:a.mp4").string()), "320x240") << "another file converted";
    EXPECT_EQ(NamesIn(work / "out"), std::set<std::string>{"a.mp4"});
    EXPECT_EQ(media::FileBytes((work / "out" / "a.mp4").string()), "kept");

    // With --overwrite, a scheme name of a source beside the folder: the
    // source stays whole, whatever the name gives.
    fs::copy_file(Movie, work / "x.mp4");
    const std::string before = media::FileBytes((work / "x.mp4").string());
    const TCliResult scheme =
        run({"-q", "--overwrite", "-f", "MP4 - MPEG4", "-o", work.string(), "unicode:" + (work / "x.mp4").string()});
    EXPECT_EQ(scheme.Exit, 1) << Describe(scheme);
    EXPECT_EQ(media::FileBytes((work / "x.mp4").string()), before) << "a source was written";
}

// No option makes an output replace a source: one named like the output,
// its hard link under the output's name, or a link to it there; without
// --overwrite nothing is replaced at all. A link under the output's name is
// replaced, never written through.
TEST_F(CliTest, OutputsNeverReplaceASourceNorWriteThroughALink)
{
    struct TCase {
        const char* Name;
        bool Overwrite;
        // What lies under the output's name before the run: "source" (the
        // input itself, named like the output), "hard link", "link to
        // source", "link outside" (to a file that is not there), "link to
        // outside file" (to one that is).
        std::string Placed;
        std::string Output; // the name the output gets
    };
    const TCase cases[] = {
        {"input named like the output", true, "source", "clip-1.mp4"},
        {"hard link of the input", true, "hard link", "clip-1.mp4"},
        {"link to the input", true, "link to source", "clip-1.mp4"},
        {"link outside, overwriting", true, "link outside", "clip.mp4"},
        {"link outside", false, "link outside", "clip-1.mp4"},
        {"link to an outside file, overwriting", true, "link to outside file", "clip.mp4"},
        {"link to an outside file", false, "link to outside file", "clip-1.mp4"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path folder = Folder(std::string("names ") + c.Name);
        const fs::path outside = Folder(std::string("outside ") + c.Name) / "outside.mp4";
        fs::path input = folder / "clip.mov";
        if (c.Placed == "source") {
            input = folder / "clip.mp4";
            fs::copy_file(Movie, input);
        } else {
            fs::copy_file(Movie, input);
        }
        if (c.Placed == "hard link")
            fs::create_hard_link(input, folder / "clip.mp4");
        if (c.Placed == "link to source")
            fs::create_symlink(input, folder / "clip.mp4");
        if (c.Placed == "link to outside file")
            media::WriteTextFile(outside.string(), "outside");
        if (c.Placed.starts_with("link outside") || c.Placed == "link to outside file")
            fs::create_symlink(outside, folder / "clip.mp4");
        std::vector<std::string> args{"-q", "-f", "MP4 - MPEG4", "-o", folder.string(), input.string()};
        if (c.Overwrite)
            args.insert(args.begin(), "--overwrite");
        const TCliResult result = Run(args); // the input is checked byte for byte
        ASSERT_EQ(result.Exit, 0) << Describe(result);
        EXPECT_EQ(result.OutLines(),
                  std::vector<std::string>{"Done " + input.string() + " -> " + (folder / c.Output).string()});
        EXPECT_EQ(PictureSize((folder / c.Output).string()), "320x240");
        EXPECT_FALSE(fs::is_symlink(folder / c.Output));
        if (c.Placed == "link to outside file")
            EXPECT_EQ(media::FileBytes(outside.string()), "outside");
        else
            EXPECT_FALSE(fs::exists(outside)) << "written through a link";
        EXPECT_TRUE(Temporaries(folder).empty());
    }
}

// Two programs converting files of the same name into one folder at the
// same time: each output is whole and has a name of its own.
TEST_F(CliTest, RunsRacingIntoOneFolderMakeDistinctWholeOutputs)
{
    media::TMediaRecipe small = media::MovRecipe(160, 120);
    small.Duration = SourceDuration;
    const fs::path first = Folder("race a"), second = Folder("race b");
    const std::string a = (first / "clip.mov").string(), b = (second / "clip.mov").string();
    fs::copy_file(Dir.Media("small.mov", small), a);
    fs::copy_file(Movie, b);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const fs::path out = Folder("race out " + std::to_string(round));
        const fs::path logs = Folder("race logs " + std::to_string(round));
        fs::create_directories(logs / "a");
        fs::create_directories(logs / "b");
        TCliProcess one({"-q", "-f", "MP4 - MPEG4", "-o", out.string(), a}, logs / "a");
        TCliProcess two({"-q", "-f", "MP4 - MPEG4", "-o", out.string(), b}, logs / "b");
        const TCliResult resultOne = one.Wait(), resultTwo = two.Wait();
        ASSERT_EQ(resultOne.Exit, 0) << Describe(resultOne);
        ASSERT_EQ(resultTwo.Exit, 0) << Describe(resultTwo);
        const std::optional<std::string> outOne = DoneOutput(resultOne.OutLines().at(0), a);
        const std::optional<std::string> outTwo = DoneOutput(resultTwo.OutLines().at(0), b);
        ASSERT_TRUE(outOne && outTwo);
        EXPECT_NE(*outOne, *outTwo);
        EXPECT_EQ(NamesIn(out), (std::set<std::string>{"clip.mp4", "clip-1.mp4"}));
        EXPECT_EQ(PictureSize(*outOne), "160x120");
        EXPECT_EQ(PictureSize(*outTwo), "320x240");
    }
}

// A run killed in the middle of a file leaves nothing under a final name;
// its temporary goes when the next run writes into the folder.
TEST_F(CliTest, AKilledRunLeavesNoFileUnderAFinalName)
{
    const std::string big = BigSource();
    const fs::path out = Folder("killed");
    {
        TCliProcess cli({"-q", "-f", "PS3 Video", "-o", out.string(), big}, Dir.Path());
        ASSERT_TRUE(WaitForTemporary(out, 64 * 1024));
        cli.Signal(SIGKILL);
        EXPECT_EQ(cli.Wait().Exit, 128 + SIGKILL);
    }
    ASSERT_EQ(Temporaries(out).size(), 1u);
    EXPECT_EQ(NamesIn(out).size(), 1u) << "a file under a final name";

    const TCliResult next = Run({"-q", "-f", "PS3 Video", "-o", out.string(), Movie});
    ASSERT_EQ(next.Exit, 0) << Describe(next);
    EXPECT_EQ(NamesIn(out), std::set<std::string>{"movie.mp4"});
}

// Names are bytes: one that is not UTF-8 converts and its output keeps its
// bytes; lines show it with replacement characters. A name with control
// characters is quoted as `ls` quotes it, so that one file is one line, in
// the result lines and in the progress lines alike.
TEST_F(CliTest, AnyNameConvertsAndTakesOneLine)
{
    const struct {
        const char* Name;
        std::string File;   // bytes
        std::string Shown;       // in the lines
        std::string Output;      // bytes
        std::string ShownOutput; // "{}" stands for the folder
    } cases[] = {
        {"Latin-1", "latin1-\xE9t\xE9.mov", "latin1-\xEF\xBF\xBDt\xEF\xBF\xBD.mov", "latin1-\xE9t\xE9.mp3",
         "{}/latin1-\xEF\xBF\xBDt\xEF\xBF\xBD.mp3"},
        {"line feed", "new\nline.mov", "'new'$'\\n''line.mov'", "new\nline.mp3", "'{}/new'$'\\n''line.mp3'"},
        {"escape sequence", "\x1B[31mred.mov", "$'\\033''[31mred.mov'", "\x1B[31mred.mp3",
         "'{}/'$'\\033''[31mred.mp3'"},
        {"quote and tab", "it's\there.mov", "'it'\\''s'$'\\t''here.mov'", "it's\there.mp3",
         "'{}/it'\\''s'$'\\t''here.mp3'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path folder = Folder(std::string("names ") + c.Name);
        fs::copy_file(Movie, folder / c.File);
        const TCliResult result =
            TCliProcess({"-f", "MP3 - ", "-o", ".", c.File}, Dir.Path(), std::nullopt, folder).Wait();
        ASSERT_EQ(result.Exit, 0) << Describe(result);
        std::string shownOutput = c.ShownOutput;
        shownOutput.replace(shownOutput.find("{}"), 2, folder.string());
        EXPECT_EQ(result.Out, "Done " + c.Shown + " -> " + shownOutput + "\n");
        EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
        EXPECT_EQ(result.Err.rfind(c.Shown + "  100%", 0), 0u) << result.Err;
        EXPECT_EQ(media::ReadBack((folder / c.Output).string()).Format, "mp3");
    }
}

// Files that are no media for the entry fail with a reason a person
// understands, without waiting on a pipe; the file after them converts.
TEST_F(CliTest, FilesThatCannotBeConvertedSayWhy)
{
    const fs::path in = Folder("reasons");
    media::TMediaRecipe pictures = media::MovRecipe(160, 120);
    pictures.Duration = SourceDuration;
    pictures.Audio.clear();
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Make;
        std::string Reason;
    } cases[] = {
        {"folder.mov", [](const std::string& A) { fs::create_directory(A); }, "is a folder"},
        {"empty.mov", [](const std::string& A) { media::WriteTextFile(A, ""); }, "is empty"},
        {"pipe.mov", [](const std::string& A) { ASSERT_EQ(mkfifo(A.c_str(), 0644), 0); }, "is a named pipe, not a regular file"},
        {"pictures.mov", [&](const std::string& A) { fs::copy_file(Dir.Media("pictures.mov", pictures), A); },
         "has no sound to convert"},
        {"words.srt",
         [](const std::string& A) { media::WriteTextFile(A, "1\n00:00:00,000 --> 00:00:01,000\nHello\n"); },
         "has no picture or sound to convert"},
        {"chapters.txt",
         [](const std::string& A) {
             media::WriteTextFile(A, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n");
         },
         "has no picture or sound to convert"},
        {"list.mov",
         [this](const std::string& A) { media::WriteTextFile(A, "ffconcat version 1.0\nfile '" + Movie + "'\n"); },
         "refers to other files, which are not read"},
        {"relative list.mov",
         [](const std::string& A) { media::WriteTextFile(A, "ffconcat version 1.0\nfile 'list.mov'\n"); },
         "not a media file that can be read"},
    };
    std::vector<std::string> args{"-q", "-f", "MP3 - ", "-o", Folder("reasons out").string()};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const std::string file = (in / c.Name).string();
        c.Make(file);
        args.push_back(file);
        expected.push_back("Fail " + file + ": " + c.Reason);
    }
    args.push_back(Movie);
    const TCliResult result = Run(args);
    EXPECT_EQ(result.Exit, 1) << Describe(result);
    const std::vector<std::string> lines = result.OutLines();
    ASSERT_EQ(lines.size(), expected.size() + 1) << Describe(result);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    EXPECT_TRUE(DoneOutput(lines.back(), Movie)) << lines.back();
}

// --log writes the engine's log, the libraries' lines among them.
TEST_F(CliTest, TheLogGoesToTheFileNamed)
{
    const fs::path out = Folder("logged");
    const std::string log = (Dir.Path() / "engine.log").string();
    const TCliResult result = Run({"-q", "--log", log, "-f", "MP3 - ", "-o", out.string(), Movie});
    ASSERT_EQ(result.Exit, 0) << Describe(result);
    const std::string text = media::FileBytes(log);
    EXPECT_NE(text.find("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '" + Movie + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("Output #0, mp3"), std::string::npos) << text;
    EXPECT_EQ(NamesIn(out), std::set<std::string>{"movie.mp3"}) << "the log is no output";

    const TCliResult unwritable = Run({"-q", "--log", "/no/such/folder/engine.log", "-f", "MP3 - ", "-o",
                                       out.string(), Movie});
    EXPECT_EQ(unwritable.Exit, 2) << Describe(unwritable);
}

// True once APid has taken ASignal in (no longer pending).
bool SignalTaken(pid_t APid, int ASignal)
{
    std::ifstream status("/proc/" + std::to_string(APid) + "/status");
    const unsigned long long bit = 1ull << (ASignal - 1);
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            if (std::stoull(line.substr(7), nullptr, 16) & bit)
                return false;
    return true;
}

// A second Ctrl-C ends the run at once, yet every file gets its line and
// the running file's temporary goes.
TEST_F(CliTest, ASecondInterruptEndsAtOnceWithTheLines)
{
    const std::string big = BigSource();
    const fs::path out = Folder("interrupted twice");
    TCliProcess cli({"-j", "1", "-f", "PS3 Video", "-o", out.string(), Movie, big, Sound}, Dir.Path());
    // The first file done, the second written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(out / "movie.mp4") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(WaitForTemporary(out, 64 * 1024));
    cli.Signal(SIGINT);
    while (!SignalTaken(cli.Pid(), SIGINT))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    cli.Signal(SIGINT);
    const TCliResult result = cli.Wait();
    EXPECT_EQ(result.Exit, 130) << Describe(result);
    const std::vector<std::string> lines = result.OutLines();
    ASSERT_EQ(lines.size(), 3u) << Describe(result);
    EXPECT_TRUE(DoneOutput(lines[0], Movie)) << lines[0];
    EXPECT_EQ(lines[1], "Abort " + big);
    EXPECT_EQ(lines[2], "Abort " + Sound);
    EXPECT_EQ(NamesIn(out), std::set<std::string>{"movie.mp4"}) << "the stopped file was finished after all";
}

// An encoder that refuses its settings says why in the library's words.
TEST_F(CliTest, AnEncoderThatRefusesSaysWhy)
{
    // More pictures a second than the MPEG-4 standard can count.
    media::TMediaRecipe recipe = media::MovRecipe(160, 120);
    recipe.Duration = Second / 100;
    recipe.Audio.clear();
    recipe.Video[0].Codec = "mjpeg";
    recipe.Video[0].PixFmt = AV_PIX_FMT_YUVJ420P;
    recipe.Video[0].FrameRate = {70000, 1};
    const std::string fast = Dir.Media("fast.mov", recipe);
    const fs::path out = Folder("refused");
    const TCliResult result = Run({"-q", "-f", "MP4 - MPEG4", "-o", out.string(), fast});
    EXPECT_EQ(result.Exit, 1) << Describe(result);
    EXPECT_EQ(result.Out.rfind("Fail " + fast + ": the video encoder refused its settings: timebase 1/70000 not "
                               "supported by MPEG 4 standard", 0),
              0u)
        << result.Out;
    EXPECT_TRUE(fs::is_empty(out));
}

// ---------------------------------------------------------------------------
// What a Linux command-line tool offers
// ---------------------------------------------------------------------------

TEST_F(CliTest, VersionNamesTheProgramAndTheLibrariesInUse)
{
    const TCliResult result = Run({"--version"});
    ASSERT_EQ(result.Exit, 0) << Describe(result);
    const std::vector<std::string> lines = result.OutLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "reelsmith-cli " REELSMITH_VERSION);
    // The system's libraries are those the headers describe.
    for (const char* library : {"libavutil " AV_STRINGIFY(LIBAVUTIL_VERSION),
                                "libavcodec " AV_STRINGIFY(LIBAVCODEC_VERSION),
                                "libavformat " AV_STRINGIFY(LIBAVFORMAT_VERSION),
                                "libavfilter " AV_STRINGIFY(LIBAVFILTER_VERSION),
                                "libavdevice " AV_STRINGIFY(LIBAVDEVICE_VERSION),
                                "libswscale " AV_STRINGIFY(LIBSWSCALE_VERSION),
                                "libswresample " AV_STRINGIFY(LIBSWRESAMPLE_VERSION)})
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("  ") + library), lines.end())
            << library << "\n" << result.Out;
}

// The program's output as a terminal shows it: its standard output and
// error on one pseudo-terminal, escape sequences and all.
std::string RunOnTerminal(const std::vector<std::string>& AArgs)
{
    TCommandLine command(AArgs);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(command.Argv[0], command.Argv.data());
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(terminal);
    waitpid(pid, nullptr, 0);
    return out;
}

// The lines a terminal keeps of ATerminalText: the text after each line's
// last erase, without escape sequences.
std::vector<std::string> KeptLines(const std::string& ATerminalText)
{
    std::vector<std::string> lines;
    std::istringstream in(ATerminalText);
    for (std::string line; std::getline(in, line);) {
        const std::size_t erased = line.rfind("\x1b[");
        if (erased != std::string::npos)
            line = line.substr(line.find_first_of("JKA", erased) + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (const std::size_t start = line.rfind('\r'); start != std::string::npos)
            line = line.substr(start + 1);
        lines.push_back(line);
    }
    return lines;
}

// The last report of a conversion tells where its last packet ends, which
// may fall short of the length the source declares; a file converted whole
// reads 100 % all the same, on a terminal and in a log.
TEST_F(CliTest, AFinishedFileReadsOneHundredPercent)
{
    media::TMediaRecipe sound = media::M4aRecipe();
    sound.Duration = 13 * Second / 10;
    media::TMediaRecipe movie = media::MovRecipe(160, 120);
    movie.Duration = 13 * Second / 10;
    const std::string sources[] = {Dir.Media("odd sound.m4a", sound), Dir.Media("odd movie.mov", movie)};
    for (const char* entry : {"AVI - DivX", "MP4 - MPEG4", "MP3 - ", "FLV"}) {
        for (const bool terminal : {false, true}) {
            SCOPED_TRACE(std::string(entry) + (terminal ? " on a terminal" : " in a log"));
            const fs::path out = Folder(std::string("percent ") + entry + (terminal ? " t" : " l"));
            const std::vector<std::string> args{"-j", "1", "-f", entry, "-o", out.string(), sources[0], sources[1]};
            std::vector<std::string> lines;
            if (terminal) {
                lines = KeptLines(RunOnTerminal(args));
            } else {
                const TCliResult result = Run(args);
                ASSERT_EQ(result.Exit, 0) << Describe(result);
                std::istringstream err(result.Err);
                for (std::string line; std::getline(err, line);)
                    lines.push_back(line);
            }
            for (const std::string& source : sources) {
                const std::string name = fs::path(source).filename().string();
                const auto last = std::find_if(lines.rbegin(), lines.rend(), [&name](const std::string& ALine) {
                    return ALine.rfind(name + "  ", 0) == 0;
                });
                ASSERT_NE(last, lines.rend()) << name << " has no progress line";
                EXPECT_EQ(last->rfind(name + "  100%", 0), 0u) << *last;
                EXPECT_NE(last->find(" took "), std::string::npos) << *last;
            }
        }
    }
}

QJsonObject JsonLine(const std::string& ALine)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(ALine.data(), static_cast<qsizetype>(ALine.size())), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << ": " << ALine;
    EXPECT_TRUE(document.isObject()) << ALine;
    return document.object();
}

// A name's bytes from a JSON result: "<key>_base64" when the name is not
// UTF-8, else its text.
std::string NameBytes(const QJsonObject& AObject, const QString& AKey)
{
    const QJsonValue bytes = AObject[AKey + "_base64"];
    if (bytes.isString())
        return QByteArray::fromBase64(bytes.toString().toLatin1()).toStdString();
    return AObject[AKey].toString().toStdString();
}

// --json: every line of standard output is one JSON object; each file's
// result says what the human line says; names come through whole, those
// that are not UTF-8 with their bytes; a file converted whole ends at 100 %.
TEST_F(CliTest, JsonLinesTellWhatTheHumanLinesTell)
{
    const fs::path in = Folder("json in");
    const std::string odd = (in / "quote\"back\\slash\nline\x1B[1m\xE9.mov").string();
    fs::copy_file(Movie, odd);
    const std::vector<std::string> files{Movie, Text, Sources->File("missing.mov"), odd, Sound};
    const fs::path humanOut = Folder("json human"), jsonOut = Folder("json json");
    const TCliResult human = Run(Args({"-f", "MP3 - ", "-o", humanOut.string()}, files));
    const TCliResult json = Run(Args({"--json", "-f", "MP3 - ", "-o", jsonOut.string()}, files));
    EXPECT_EQ(json.Exit, human.Exit);
    EXPECT_EQ(json.Exit, 1) << Describe(json);
    EXPECT_TRUE(json.Err.empty()) << json.Err;
    const std::vector<std::string> humanLines = human.OutLines();
    ASSERT_EQ(humanLines.size(), files.size()) << Describe(human);

    std::map<int, QJsonObject> results;
    std::set<int> completed; // files whose last progress read 100 %
    for (const std::string& line : json.OutLines()) {
        const QJsonObject object = JsonLine(line);
        const int file = object["file"].toInt(-1);
        ASSERT_GE(file, 0) << line;
        ASSERT_LT(file, static_cast<int>(files.size())) << line;
        EXPECT_FALSE(results.contains(file)) << "after its result: " << line;
        if (object["event"] == "progress") {
            if (object["ended"].toBool() && object["percent"].toInt() == 100)
                completed.insert(file);
        } else {
            ASSERT_EQ(object["event"], "result") << line;
            results[file] = object;
        }
    }
    ASSERT_EQ(results.size(), files.size()) << json.Out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QJsonObject& result = results[static_cast<int>(i)];
        const std::string outcome = result["outcome"].toString().toStdString();
        const std::string& line = humanLines[i];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.substr(0, line.find(' ')), outcome);
        if (outcome == "Done") {
            EXPECT_TRUE(completed.contains(static_cast<int>(i)));
            // The same name as the human run's output, in the folder given.
            const fs::path output = NameBytes(result, "output");
            EXPECT_EQ(output.parent_path(), jsonOut);
            EXPECT_TRUE(fs::exists(output));
            EXPECT_TRUE(fs::exists(humanOut / output.filename()));
        } else {
            const std::string reason = result["reason"].toString().toStdString();
            ASSERT_FALSE(reason.empty());
            EXPECT_EQ(line.substr(line.size() - reason.size() - 2), ": " + reason);
        }
    }
    // A name that is not UTF-8: its text with a replacement character, its
    // bytes as they are.
    const QJsonObject& oddResult = results[3];
    EXPECT_EQ(oddResult["input"].toString(), QString::fromUtf8(odd.substr(0, odd.size() - 5)) + u'\uFFFD' + ".mov");
    EXPECT_EQ(NameBytes(oddResult, "input"), odd);
    EXPECT_TRUE(oddResult.contains("output_base64"));
    EXPECT_FALSE(results[0].contains("input_base64"));
}

// The options the usage names are all in the manual page, and so are the
// exit statuses.
TEST_F(CliTest, TheManualPageTellsEveryOptionAndExitStatus)
{
    std::string page = media::FileBytes(REELSMITH_CLI_MANPAGE);
    ASSERT_FALSE(page.empty());
    // Dashes are written "\-" in the page.
    for (std::size_t at; (at = page.find("\\-")) != std::string::npos;)
        page.erase(at, 1);
    EXPECT_NE(page.find("Reelsmith " REELSMITH_VERSION), std::string::npos);
    const QRegularExpression option(QStringLiteral("(?:^|[\\s,])(--?[a-z][a-z-]*)"));
    const auto options = [&option](const QString& AText) {
        std::set<std::string> names;
        for (const QRegularExpressionMatch& match : option.globalMatch(AText))
            names.insert(match.captured(1).toStdString());
        return names;
    };
    // The options the page describes: those of its bold lines.
    QString described;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(".B"))
            described += QString::fromStdString(line.substr(line.find(' ') + 1)) + u'\n';
    const std::set<std::string> inPage = options(described);
    const TCliResult help = Run({"--help"});
    ASSERT_EQ(help.Exit, 0);
    const std::set<std::string> inHelp = options(QString::fromStdString(help.Out));
    EXPECT_GE(inHelp.size(), 20u);
    for (const std::string& name : inHelp)
        EXPECT_TRUE(inPage.contains(name)) << name << " is not in the manual page";
    const std::size_t statuses = page.find(".SH EXIT STATUS");
    ASSERT_NE(statuses, std::string::npos);
    for (const char* status : {"0", "1", "2", "130", "143"})
        EXPECT_NE(page.find(std::string(".TP\n.B ") + status + "\n", statuses), std::string::npos) << status;
}

// The completion script run by bash as a completion would: the words of
// the line and the one completed (the last); the replies as the shell
// reads them back.
std::vector<std::string> Completions(const std::vector<std::string>& AWords)
{
    QStringList args{"-c", QStringLiteral(R"(source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
_reelsmith_cli
for reply in "${COMPREPLY[@]}"; do
    case ${COMP_WORDS[COMP_CWORD]} in
    \"* | \'*) printf '%s\n' "$reply" ;;
    *) eval "set -- $reply"; (($# == 1)) && printf '%s\n' "$1" || printf 'split: %s\n' "$reply" ;;
    esac
done)"),
                     "bash", REELSMITH_CLI_COMPLETION, REELSMITH_CLI};
    for (const std::string& word : AWords)
        args << QString::fromStdString(word);
    QProcess bash;
    bash.start("bash", args);
    EXPECT_TRUE(bash.waitForFinished(30000));
    EXPECT_EQ(bash.readAllStandardError().toStdString(), "");
    std::vector<std::string> replies;
    std::istringstream in(bash.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(in, line);)
        replies.push_back(line);
    return replies;
}

TEST_F(CliTest, BashCompletesOptionsCaptionsAndItems)
{
    const struct {
        const char* Name;
        std::vector<std::string> Words; // after the program; the last is completed
        std::vector<std::string> Replies;
    } cases[] = {
        {"a caption", {"-f", "MP4\\ -\\ MP"}, {"MP4 - MPEG4 Video (*.mp4)"}},
        {"a caption in another case", {"--format", "psp"}, {"PSP Video (*.mp4)"}},
        {"a caption after a quote", {"-f", "\"MP4 - M"}, {"MP4 - MPEG4 Video (*.mp4)"}},
        {"the entry shown", {"--show", "WAV"}, {"WAV - Waveform Audio (*.wav)"}},
        {"the chosen entry's items",
         {"-f", "\"PSP Video (*.mp4)\"", "--video-size", ""},
         {"160 x 112", "320 x 240", "368 x 208", "480 x 272"}},
        {"an item by its start", {"-f", "psp", "--sample-rate", "24"}, {"24000 Hz"}},
        {"options", {"--video-"}, {"--video-bitrate", "--video-codec", "--video-size"}},
        {"a list of --list-items", {"--list-items", "sample"}, {"sample-rate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> replies = Completions(c.Words);
        std::sort(replies.begin(), replies.end());
        EXPECT_EQ(replies, c.Replies);
    }
    // Every caption is offered for an empty word, and read back whole.
    std::vector<std::string> captions = Completions({"-f", ""});
    ASSERT_EQ(captions.size(), OutputFormatTable.size());
    for (std::size_t i = 0; i < captions.size(); ++i)
        EXPECT_EQ(captions[i], OutputFormatTable[i].Caption.toStdString());
}

} // namespace
