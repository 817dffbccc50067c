// Conversion speed of the job's main loop: a generated 1080p clip into
// MPEG-4 video at 6 Mbit/s and AAC at 128 kbit/s, 44.1 kHz stereo, with the
// codecs on the run's thread alone and with one thread per core.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "FFLoad.h"
#include "FFmpeg.h"
#include "support/MediaFixtures.h"

namespace {

constexpr int ClipFrames = 75; // three seconds at 25 fps

struct TClip {
    media::TTempDir Dir;
    std::string File;

    TClip()
    {
        if (!FFLoader().Load(EncoderLibraries))
            throw std::runtime_error(FFLoader().LastErrMsg());
        media::TMediaRecipe recipe = media::MovRecipe(1920, 1080, {25, 1});
        recipe.Duration = int64_t(ClipFrames) * 40000;
        recipe.Video[0].BitRate = 8000000;
        recipe.Audio[0].BitRate = 128000;
        File = Dir.Media("clip1080.mov", recipe);
    }
};

TClip& Clip()
{
    static TClip clip;
    return clip;
}

// One whole run; the failure's message, empty on success.
std::string Convert(const std::string& AInput, const std::string& AOutput, const std::string& AThreads)
{
    TFFmpeg job(2);
    // The decoders take the thread count when their input is opened.
    job.SetExtOption("threads", AThreads);
    if (!job.OpenInputFile(AInput))
        return job.LastErrMsg();
    const std::pair<const char*, std::string> options[] = {
        {"threads", AThreads}, {"vcodec", "mpeg4"}, {"b", "6000000"}, {"acodec", "aac"},
        {"ab", "128000"},      {"ar", "44100"},     {"ac", "2"},
    };
    for (const auto& [name, value] : options)
        job.SetExtOption(name, value);
    if (job.OpenOutputFile(AOutput, false) < 0)
        return job.LastErrMsg();
    job.StartConvert(false);
    if (!job.Finished() && job.FatalMessage().empty())
        return "the run did not finish";
    return job.FatalMessage();
}

// Argument: the "threads" option (0: one per core).
void BM_Transcode1080p(benchmark::State& state)
{
    TClip& clip = Clip();
    const std::string threads = std::to_string(state.range(0));
    const std::string output = clip.Dir.File("out" + threads + ".mp4");
    for (auto _ : state) {
        const std::string failure = Convert(clip.File, output, threads);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ClipFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Transcode1080p)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
