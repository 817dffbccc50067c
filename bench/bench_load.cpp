// A long run through the main window, the way a user converts a big batch:
// many small generated files added with "Add File" and converted with
// "Go Convert " (offscreen). Reports the memory as the run goes on (it must
// stay flat: no growth per file beyond a small bound), how late window
// events come while it runs, and how many rows end "Done".
//   bench_load [FILES [WIDTHxHEIGHT SECONDS]]
// By default 500 files of 64x48 and 0.4 s; "bench_load 2 1920x1080 10" has
// the window convert two big clips, every core busy, for the event lateness
// under full load; "bench_load 1 1920x1080 600" one long output, for the
// lateness while it is read back at its end (the figure "at the row ends":
// the two seconds before each row gets its mark).
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "EngineEvents.h"
#include "FFLoad.h"
#include "OutputCheck.h"
#include "support/FileListDriver.h"
#include "support/MediaFixtures.h"

namespace {

double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Rows that have their end mark.
int EndedRows(const TForm1& AForm)
{
    int ended = 0;
    for (int i = 0; i < AForm.ListView1->topLevelItemCount(); ++i) {
        const QString mark = AForm.ListView1->topLevelItem(i)->text(lcProgress);
        ended += mark == "Done" || mark == "Fail" || mark == "Abort";
    }
    return ended;
}

int DoneRows(const TForm1& AForm)
{
    int done = 0;
    for (int i = 0; i < AForm.ListView1->topLevelItemCount(); ++i)
        done += AForm.ListView1->topLevelItem(i)->text(lcProgress) == "Done";
    return done;
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    int width = 64, height = 48;
    double seconds = 0.4;
    if (argc > 3 && (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 ||
                     (seconds = std::atof(argv[3])) <= 0)) {
        std::fprintf(stderr, "usage: %s [FILES [WIDTHxHEIGHT SECONDS]]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const TEngineEventLink engineEvents;
    const TScratchSettings settings;
    const media::TTempDir dir;
    TAnsweredDialogs dialogs;

    if (!FFLoader().Load(EncoderLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
        return 1;
    }
    media::TMediaRecipe recipe = media::MovRecipe(width, height);
    recipe.Duration = static_cast<int64_t>(seconds * 1e6);
    // About the bits per pixel of a camera's clip, so decoding has real work.
    recipe.Video[0].BitRate = std::max<int64_t>(recipe.Video[0].BitRate, int64_t(width) * height * 4);
    for (int i = 0; i < files; ++i)
        dialogs.Files << QString::fromStdString(dir.Media("clip" + std::to_string(i) + ".mov", recipe));
    std::filesystem::create_directories(dir.Path() / "out");

    TForm1 form(dialogs);
    if (form.StartupFailed()) {
        std::fprintf(stderr, "%s\n", dialogs.Messages.join('\n').toStdString().c_str());
        return 1;
    }
    form.show();
    const int mp4 = form.ComboOutputFormat->findText("MP4 - MPEG4 Video (*.mp4)");
    form.ComboOutputFormat->setCurrentIndex(mp4);
    emit form.ComboOutputFormat->activated(mp4);
    form.EditOutputFolder->setText(QString::fromStdString(dir.File("out")));

    QElapsedTimer clock;
    clock.start();
    ClickAddFile(form);
    while (form.AddFileInProgress)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double addSeconds = clock.elapsed() / 1000.0;
    const double afterAdding = ResidentMiB();

    // Window events: a 20 ms timer measures how late it fires.
    std::vector<qint64> lateness;
    std::vector<std::pair<qint64, qint64>> latenessAt; // ms into the run, lateness
    QElapsedTimer tick;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (tick.isValid()) {
            lateness.push_back(std::max<qint64>(0, tick.restart() - 20));
            latenessAt.emplace_back(clock.elapsed(), lateness.back());
        } else {
            tick.start();
        }
    });
    probe.start();

    std::vector<std::pair<int, double>> memory; // rows done, MiB
    std::vector<qint64> rowEnds;                 // ms into the run a row got its mark
    clock.restart();
    form.ButtonConvert->click();
    const QDeadlineTimer deadline(std::max(60, files) * 2000 + static_cast<qint64>(files * seconds * 10000));
    while (!dialogs.Messages.contains("All Conversions Completed") && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int ended = EndedRows(form); int(rowEnds.size()) < ended;)
            rowEnds.push_back(clock.elapsed());
        const int done = DoneRows(form);
        if (memory.empty() || done >= memory.back().first + std::max(1, files / 10))
            memory.emplace_back(done, ResidentMiB());
    }
    const double convertSeconds = clock.elapsed() / 1000.0;
    if (!dialogs.Messages.contains("All Conversions Completed"))
        std::fprintf(stderr, "the run did not end: %s\n", dialogs.Messages.join(" | ").toStdString().c_str());
    probe.stop();
    std::sort(lateness.begin(), lateness.end());
    const auto percentile = [&](double p) {
        return lateness.empty() ? 0 : lateness[std::min(lateness.size() - 1, size_t(p * lateness.size()))];
    };

    std::printf("files: %d, added in %.1f s (%.1f ms per file), resident %.1f MiB after adding\n", files, addSeconds,
                1000.0 * addSeconds / files, afterAdding);
    std::printf("converted in %.1f s (%.1f files/s), rows Done: %d of %d\n", convertSeconds, files / convertSeconds,
                DoneRows(form), files);
    std::printf("resident memory by rows done:");
    for (const auto& [done, mib] : memory)
        std::printf(" %d:%.1f", done, mib);
    if (memory.size() >= 3) {
        // From the first tenth on, after the codecs' one-time allocations.
        const auto& [firstDone, firstMib] = memory[1];
        const auto& [lastDone, lastMib] = memory.back();
        if (lastDone > firstDone)
            std::printf("\ngrowth: %.1f KiB per file", 1024.0 * (lastMib - firstMib) / (lastDone - firstDone));
    }
    std::printf("\nwindow event lateness: median %lld ms, 99th percentile %lld ms, worst %lld ms\n",
                static_cast<long long>(percentile(0.5)), static_cast<long long>(percentile(0.99)),
                static_cast<long long>(lateness.empty() ? 0 : lateness.back()));
    qint64 worstAtEnds = 0;
    for (const auto& [at, late] : latenessAt)
        for (const qint64 end : rowEnds)
            if (at > end - 2000 && at <= end + 100)
                worstAtEnds = std::max(worstAtEnds, late);
    std::printf("window event lateness at the row ends: worst %lld ms\n", static_cast<long long>(worstAtEnds));
    // What the window's thread would stand still for, were the check on it.
    const std::string first = dir.File("out") + "/clip0.mp4";
    QElapsedTimer check;
    check.start();
    const std::optional<std::string> fault = CheckOutput(first, {true, true, recipe.Duration});
    std::printf("reading one output back takes %lld ms%s\n", static_cast<long long>(check.elapsed()),
                fault ? (" (" + *fault + ")").c_str() : "");
    return DoneRows(form) == files ? 0 : 1;
}
