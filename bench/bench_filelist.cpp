// Adding files through the main window's "Add File" command, the path a user
// takes: the open dialog's answer, one probe per file, the row's cells and
// the window messages processed between two files (offscreen).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include "BenchFiles.h"
#include "support/FileListDriver.h"

namespace {

void BM_AddFilesThroughTheWindow(benchmark::State& state)
{
    const TProbeSet& set = ProbeSet();
    const TScratchSettings settings;
    TAnsweredDialogs dialogs;
    for (const std::string& file : set.Files)
        dialogs.Files << QString::fromStdString(file);
    TForm1 form(dialogs);
    if (form.StartupFailed()) {
        state.SkipWithError(dialogs.Messages.join('\n').toStdString().c_str());
        return;
    }
    form.show();
    for (auto _ : state) {
        state.PauseTiming();
        form.ListView1->clear();
        state.ResumeTiming();
        ClickAddFile(form);
        if (form.ListView1->topLevelItemCount() != BenchFileCount) {
            state.SkipWithError("not every file got its row");
            return;
        }
    }
    state.counters["per_file"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BenchFileCount,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddFilesThroughTheWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
