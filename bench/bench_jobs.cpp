// Files converted at once: reelsmith-cli converts four generated 640x480
// clips to MPEG-4 with --jobs 1 and with --jobs 2, run as a process as a
// script would; seconds per run. Every output is read back.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "ProgramRun.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"

namespace {

namespace fs = std::filesystem;

// This count also names the outputs that are checked after each run.
constexpr int ClipCount = 4;

struct TClips {
    media::TTempDir Dir;
    std::vector<std::string> Files;

    TClips()
    {
        // The libraries are loaded here so the clips can be written; a failure throws with the
        // loader's message.
        if (!FFLoader().Load(EncoderLibraries))
            throw std::runtime_error(FFLoader().LastErrMsg());
        media::TMediaRecipe recipe = media::MovRecipe(640, 480, {25, 1});
        recipe.Duration = 4000000;
        for (int i = 0; i < ClipCount; ++i)
            Files.push_back(Dir.Media("clip" + std::to_string(i) + ".mov", recipe));
    }
};

TClips& Clips()
{
    // The clips are written once and reused for both jobs values.
    static TClips clips;
    return clips;
}

void ConvertFourFiles(benchmark::State& AState)
{
    const TClips& clips = Clips();
    const std::string jobs = std::to_string(AState.range(0));
    int run = 0;
    for (auto _ : AState) {
        AState.PauseTiming();
        // A new folder per iteration, named by jobs and a run counter such as out-2-0, keeps one
        // run from finding another's files.
        const fs::path out = clips.Dir.Path() / ("out-" + jobs + "-" + std::to_string(run++));
        fs::create_directories(out);
        std::vector<std::string> args{REELSMITH_CLI, "-q", "-j", jobs, "-f", "MP4 - MPEG4 Video", "-o", out.string()};
        args.insert(args.end(), clips.Files.begin(), clips.Files.end());
        // Only the process run is timed; folder setup, read-back and deletion are paused.
        AState.ResumeTiming();
        const int status = RunProgram(args, (clips.Dir.Path() / "cli.log").string()).ExitStatus;
        AState.PauseTiming();
        if (status != 0) {
            AState.SkipWithError("a file was not converted");
            break;
        }
        for (int i = 0; i < ClipCount; ++i) {
            // Each output is looked up under its input's name with .mp4, so clip0.mov is read back
            // as clip0.mp4.
            const media::TFileSummary file = media::ReadBack((out / ("clip" + std::to_string(i) + ".mp4")).string());
            if (!file.First(AVMEDIA_TYPE_VIDEO) || !file.First(AVMEDIA_TYPE_AUDIO))
                AState.SkipWithError("an output lacks a stream");
        }
        // The folder is removed after checking, so outputs of earlier iterations do not pile up.
        fs::remove_all(out);
        AState.ResumeTiming();
    }
}

} // namespace

// Each jobs value gets three fixed iterations, each a full process run measured in seconds.
BENCHMARK(ConvertFourFiles)->ArgName("jobs")->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
