// Probing cost per file along the path the file list takes: open and
// analyse, find the video stream, read its size and rate and the duration.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "support/MediaFixtures.h"

namespace {

constexpr int FileCount = 200;

struct TProbeSet {
    media::TTempDir Dir;
    std::vector<std::string> Files;

    TProbeSet()
    {
        if (!FFLoader().Load(EncoderLibraries))
            throw std::runtime_error(FFLoader().LastErrMsg());
        // The three kinds a user adds, short and small.
        const media::TMediaSpec kinds[] = {media::MovSpec(96, 64, {30000, 1001}), media::Mp4Spec(96, 64, {25, 1}),
                                           media::M4aSpec()};
        for (int i = 0; i < FileCount; ++i) {
            media::TMediaSpec spec = kinds[i % 3];
            spec.Duration = 200000;
            const char* ext = spec.Format == "ipod" ? ".m4a" : spec.Format == "mp4" ? ".mp4" : ".mov";
            Files.push_back(Dir.File("clip" + std::to_string(i) + ext));
            media::WriteMediaFile(Files.back(), spec);
        }
    }
};

TProbeSet& ProbeSet()
{
    static TProbeSet set;
    return set;
}

void BM_ProbeFiles(benchmark::State& state)
{
    const TProbeSet& set = ProbeSet();
    TFFDecoder decoder;
    for (auto _ : state) {
        for (const std::string& file : set.Files) {
            if (!decoder.LoadFile(file, "")) {
                state.SkipWithError(decoder.LastErrMsg().c_str());
                return;
            }
            int i = 0;
            while (i < decoder.StreamCount() && !decoder.IsVideoStream(i))
                ++i;
            TVideoStreamInfo video;
            decoder.GetVideoStreamInfo(i, video);
            TFileStreamInfo info;
            decoder.GetFileStreamInfo(info);
            benchmark::DoNotOptimize(video);
            benchmark::DoNotOptimize(info);
        }
    }
    state.counters["per_file"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * FileCount,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProbeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
