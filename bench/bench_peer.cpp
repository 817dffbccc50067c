// reelsmith-cli side by side with the ffmpeg command-line program on the
// same inputs and the same settings, on this machine, in one run: each case
// alternates the two several times (the first of a round changes from round
// to round) and prints the median ratio ours / peer of the wall time and of
// the peak resident memory.
//
//   bench_peer [--rounds N] [--clips DIR] [--case TEXT]
//
// The clips (1080p H.264 + AAC, 20 s) are generated with the project's own
// fixture writer; --clips keeps them in DIR for the next run. Both programs
// use every core: their codecs take one thread per core, and reelsmith-cli
// converts with its default --jobs. --case runs only the cases whose name
// holds TEXT.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FFLoad.h"
#include "ProgramRun.h"
#include "support/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int BatchSize = 4;
constexpr int64_t ClipDuration = 20000000; // µs

// Runs a program that must succeed, with its output thrown away; its time
// and peak memory.
TProgramRun Measure(const std::vector<std::string>& AArgs)
{
    const TProgramRun run = RunProgram(AArgs);
    if (run.ExitStatus != 0) {
        std::string line;
        for (const std::string& arg : AArgs)
            line += arg + " ";
        throw std::runtime_error("failed: " + line);
    }
    return run;
}

// Programs run one after another: their times add up, memory is the largest.
TProgramRun RunInTurn(const std::vector<std::vector<std::string>>& ACommands)
{
    TProgramRun total{.ExitStatus = 0};
    for (const auto& command : ACommands) {
        const TProgramRun run = Measure(command);
        total.Seconds += run.Seconds;
        total.PeakMiB = std::max(total.PeakMiB, run.PeakMiB);
    }
    return total;
}

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    const size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// A folder emptied before every run, so that every output has its plain name.
fs::path FreshFolder(const fs::path& AFolder)
{
    fs::remove_all(AFolder);
    fs::create_directories(AFolder);
    return AFolder;
}

struct TCase {
    std::string Name;
    std::function<TProgramRun()> Ours;
    std::function<TProgramRun()> Peer;
    std::vector<TProgramRun> OursRuns{};
    std::vector<TProgramRun> PeerRuns{};
};

std::vector<std::string> Ours(const fs::path& AOut, const std::string& AEntry, const std::vector<std::string>& AFiles)
{
    std::vector<std::string> args{REELSMITH_CLI, "-q", "-f", AEntry, "-o", FreshFolder(AOut).string()};
    args.insert(args.end(), AFiles.begin(), AFiles.end());
    return args;
}

std::vector<std::string> Peer(const std::string& AInput, const std::vector<std::string>& ASettings,
                              const fs::path& AOutput)
{
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", AInput};
    args.insert(args.end(), ASettings.begin(), ASettings.end());
    args.push_back(AOutput.string());
    return args;
}

void WriteClips(const std::vector<fs::path>& AFiles)
{
    if (!FFLoader().Load(EncoderLibraries))
        throw std::runtime_error(FFLoader().LastErrMsg());
    media::TMediaRecipe recipe = media::Mp4Recipe(1920, 1080, {25, 1});
    recipe.Duration = ClipDuration;
    recipe.Video[0].Codec = "libx264";
    recipe.Video[0].GopSize = 50;
    recipe.Video[0].BitRate = 8000000;
    recipe.Audio[0].BitRate = 128000;
    media::WriteMediaFile(AFiles.front(), recipe);
    for (size_t i = 1; i < AFiles.size(); ++i)
        fs::copy_file(AFiles.front(), AFiles[i], fs::copy_options::overwrite_existing);
}

// The clips are written by a child process: a peak memory measured for a
// program started from here includes this process's before the program
// replaced it, so this one stays small.
std::vector<std::string> Clips(const fs::path& AFolder)
{
    fs::create_directories(AFolder);
    std::vector<fs::path> files;
    for (int i = 0; i < BatchSize; ++i)
        files.push_back(AFolder / ("clip" + std::to_string(i) + ".mp4"));
    if (!std::all_of(files.begin(), files.end(), [](const fs::path& AFile) { return fs::exists(AFile); })) {
        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("cannot start the clip writer");
        if (pid == 0) {
            int status = 0;
            try {
                WriteClips(files);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                status = 1;
            }
            _exit(status);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            for (const fs::path& file : files)
                fs::remove(file);
            throw std::runtime_error("the clips could not be written");
        }
    }
    return {files.begin(), files.end()};
}

void PrintTable(const std::vector<TCase>& ACases, int ARounds)
{
    std::printf("\n%u cores, %d rounds, medians\n\n", std::thread::hardware_concurrency(), ARounds);
    std::printf("| Case | reelsmith-cli | ffmpeg | time ours/peer | memory ours | memory peer | memory ours/peer |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const TCase& c : ACases) {
        std::vector<double> ourTime, peerTime, timeRatio, ourMemory, peerMemory, memoryRatio;
        for (size_t i = 0; i < c.OursRuns.size(); ++i) {
            ourTime.push_back(c.OursRuns[i].Seconds);
            peerTime.push_back(c.PeerRuns[i].Seconds);
            timeRatio.push_back(c.OursRuns[i].Seconds / c.PeerRuns[i].Seconds);
            ourMemory.push_back(c.OursRuns[i].PeakMiB);
            peerMemory.push_back(c.PeerRuns[i].PeakMiB);
            memoryRatio.push_back(c.OursRuns[i].PeakMiB / c.PeerRuns[i].PeakMiB);
        }
        std::printf("| %s | %.2f s | %.2f s | %.2f | %.0f MiB | %.0f MiB | %.2f |\n", c.Name.c_str(), Median(ourTime),
                    Median(peerTime), Median(timeRatio), Median(ourMemory), Median(peerMemory), Median(memoryRatio));
    }
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    fs::path clipFolder;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--clips" && i + 1 < argc)
            clipFolder = argv[++i];
        else if (arg == "--case" && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--clips DIR] [--case TEXT]\n", argv[0]);
            return 2;
        }
    }
    try {
        Measure({"ffmpeg", "-version"});
    } catch (const std::exception&) {
        std::fprintf(stderr, "The ffmpeg program is needed (Debian: apt-get install ffmpeg).\n");
        return 2;
    }
    try {
        media::TTempDir work;
        if (clipFolder.empty())
            clipFolder = work.Path() / "clips";
        std::fprintf(stderr, "Writing the clips...\n");
        const std::vector<std::string> clips = Clips(clipFolder);
        const fs::path ours = work.Path() / "ours";
        const fs::path peer = work.Path() / "peer";
        const std::string& clip = clips.front();
        const std::vector<std::string> mpeg4{"-c:v", "mpeg4", "-b:v", "6000k", "-c:a", "aac",
                                             "-b:a", "128k",  "-ar", "44100", "-ac",  "2"};
        std::vector<TCase> cases;
        cases.push_back({"1080p to \"MP4 - MPEG4 Video (*.mp4)\"",
                         [&] { return Measure(Ours(ours, "MP4 - MPEG4 Video (*.mp4)", {clip})); },
                         [&] { return Measure(Peer(clip, mpeg4, FreshFolder(peer) / "clip.mp4")); }});
        cases.push_back({"1080p to \"Apple iPod (*.mp4)\"",
                         [&] { return Measure(Ours(ours, "Apple iPod (*.mp4)", {clip})); },
                         [&] {
                             return Measure(Peer(clip,
                                                    {"-c:v", "mpeg4", "-s", "320x240", "-b:v", "1500k", "-r",
                                                     "29.97", "-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac",
                                                     "2"},
                                                    FreshFolder(peer) / "clip.mp4"));
                         }});
        cases.push_back({"1080p to \"MP3 - Mpeg Layer3 Audio (*.mp3)\"",
                         [&] { return Measure(Ours(ours, "MP3 - Mpeg Layer3 Audio (*.mp3)", {clip})); },
                         [&] {
                             return Measure(Peer(
                                 clip, {"-vn", "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "48000", "-ac", "2"},
                                 FreshFolder(peer) / "clip.mp3"));
                         }});
        cases.push_back({"4 clips to \"MP4 - MPEG4 Video (*.mp4)\"",
                         [&] { return Measure(Ours(ours, "MP4 - MPEG4 Video (*.mp4)", clips)); },
                         [&] {
                             std::vector<std::vector<std::string>> commands;
                             const fs::path folder = FreshFolder(peer);
                             for (const std::string& file : clips)
                                 commands.push_back(Peer(file, mpeg4, folder / fs::path(file).filename()));
                             return RunInTurn(commands);
                         }});
        // The entry's own choices: H.264 at its "medium" speed and quality
        // 23, AAC 160 kbit/s, the index at the front.
        cases.push_back({"1080p to \"MP4 - H.264 Video (*.mp4)\"",
                         [&] { return Measure(Ours(ours, "MP4 - H.264 Video (*.mp4)", {clip})); },
                         [&] {
                             return Measure(Peer(clip,
                                                 {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-pix_fmt",
                                                  "yuv420p", "-c:a", "aac", "-b:a", "160k", "-ac", "2", "-movflags",
                                                  "+faststart"},
                                                 FreshFolder(peer) / "clip.mp4"));
                         }});
        cases.push_back({"1080p to \"MP4 - Keep Streams, No Re-encoding (*.mp4)\"",
                         [&] { return Measure(Ours(ours, "MP4 - Keep Streams, No Re-encoding (*.mp4)", {clip})); },
                         [&] {
                             return Measure(Peer(clip, {"-map", "0", "-c", "copy", "-movflags", "+faststart"},
                                                 FreshFolder(peer) / "clip.mp4"));
                         }});
        std::erase_if(cases, [&only](const TCase& c) { return c.Name.find(only) == std::string::npos; });
        for (int round = 0; round < rounds; ++round) {
            for (TCase& c : cases) {
                std::fprintf(stderr, "round %d/%d: %s\n", round + 1, rounds, c.Name.c_str());
                if (round % 2 == 0) {
                    c.OursRuns.push_back(c.Ours());
                    c.PeerRuns.push_back(c.Peer());
                } else {
                    c.PeerRuns.push_back(c.Peer());
                    c.OursRuns.push_back(c.Ours());
                }
            }
        }
        PrintTable(cases, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
