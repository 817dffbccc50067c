// The main window's side of starting a row: one row of the file list, the
// settings lists and the options dialog become one file conversion of a free
// place of the run (the run layer opens, names and starts it). The options
// themselves come from the task builder.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FailureReason.h"
#include "FileNames.h"
#include "LiveFilters.h"
#include "RowMarks.h"
#include "TaskBuilder.h"
#include "Unit1.h"
#include "Unit4.h"

TTaskChoices TForm1::TaskChoices(const QTreeWidgetItem& Row) const
{
    return {
        .OutputFormat = ComboOutputFormat->currentText(),
        .VideoCodec = ComboVideoCodec->currentText(),
        .AudioCodec = ComboAudioCodec->currentText(),
        .VideoSize = ComboVideoSize->currentText(),
        .VideoBitrate = ComboVideoBitrate->currentText(),
        .VideoFramerate = ComboVideoFramerate->currentText(),
        .AudioBitrate = ComboAudioBitrate->currentText(),
        .SamplingRate = ComboSamplingRate->currentText(),
        .AudioChannels = ComboAudioChannels->currentText(),
        .AspectRatioIndex = ComboAspectRatio->currentIndex(),
        .VolumeLevel = VolumeLevel,
        // The source's own fields come from the probe of the row's task.
        .SourceVideoSize = {},
        .RowOutput = Row.text(lcOutput),
        .SourceAudioBitrate = 0,
        .SourceCodecs = {},
    };
}

void TForm1::ResumeRunTimer()
{
    Run.NoMoreFilesToConvert = Run.ThisIsTheLastItem;
    TimerConvertAgain.start();
}

void TForm1::FailRow(QTreeWidgetItem& Row, const QString& Reason)
{
    MarkRow(Row, "Fail", Reason);
    ShowFailReason(Row, Reason);
    RunProgress.End(Run.ListviewItem);
    ShowRunBar(0);
    ConversionInProgress = RunPlaces.AnyBusy();
    Run.KountAgain = 0;
    ResumeRunTimer();
}

std::unique_ptr<TOutputNames> TForm1::RunOutputNames() const
{
    // The files of the list's rows, which no output replaces.
    std::vector<std::string> sources;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        sources.push_back(RowFileName(*ListView1->topLevelItem(i)).toStdString());
    return std::make_unique<TOutputNames>(QFile::encodeName(EditOutputFolder->text().trimmed()).toStdString(),
                                          CurrentOutputFormat, Form4 && Form4->CheckBoxOverWrite->isChecked(),
                                          sources);
}

int TForm1::CheckedRowCount() const
{
    int checked = 0;
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row)
        checked += ListView1->topLevelItem(row)->checkState(lcFileName) == Qt::Checked ? 1 : 0;
    return checked;
}

void TForm1::AddFileToFFMPEG()
{
    ShowRunBar(0);
    Run.ThisIsTheLastItem = false;
    Run.NoMoreFilesToConvert = false;
    ConversionInProgress = RunPlaces.AnyBusy();
    TimerConvertAgain.stop();

    ++Run.ListviewItem;
    Run.ThisIsTheLastItem = Run.ListviewItem >= ListView1->topLevelItemCount() - 1;
    QTreeWidgetItem* const row = ListView1->topLevelItem(Run.ListviewItem);
    TRunPlace* const place = RunPlaces.Free();
    if (!row || !place || row->checkState(lcFileName) != Qt::Checked) {
        // Skipped without a mark; a row that is gone ends the run.
        Run.ThisIsTheLastItem = Run.ThisIsTheLastItem || !row;
        RunProgress.End(Run.ListviewItem);
        ResumeRunTimer();
        return;
    }
    TFileConversion& conversion = *place->Conversion;

    RegisterNativeEqFilter();
    RegisterNativeHueFilter();
    const std::string input = RowFileName(*row).toStdString();
    std::optional<std::string> reason;
    try {
        reason = conversion.Open(input, CodecThreadsPerFile(SimultaneousFiles(), CheckedRowCount()));
    } catch (const std::exception& e) {
        reason = FailureReason(e, {input, {}});
    }
    if (!reason) {
        const TOutputClaim claim = RunNames->Claim(input);
        reason = conversion.Start(TaskChoices(*row), claim, RunNames->Sources());
        if (reason)
            RunNames->Release(claim);
    }
    if (reason) {
        FailRow(*row, ReasonText(*reason));
        return;
    }
    place->Item = Run.ListviewItem;
    ConversionInProgress = true;
    TimerConvertAgain.start();
    Run.NoMoreFilesToConvert = Run.ThisIsTheLastItem;
}
