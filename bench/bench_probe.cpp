// Probing cost per file along the path the file list takes: open and
// analyse, find the video stream, read its size and rate and the duration.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchFiles.h"
#include "FFDecode.h"

namespace {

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
        benchmark::Counter(static_cast<double>(state.iterations()) * BenchFileCount,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProbeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
