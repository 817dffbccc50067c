// The main window's side of building a task: one row of the file list, the
// settings lists and the options dialog become one engine task of a free
// place of the run, started on its own. The options themselves come from the
// task builder.
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <exception>

#include "OutputCheck.h"
#include "RowMarks.h"
#include "TaskBuilder.h"
#include "Unit1.h"
#include "Unit4.h"
#include "vf_eq.h"
#include "vf_hue.h"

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
        .SourceVideoSize = Row.text(lcVideoSize),
        .RowOutput = Row.text(lcOutput),
        // The file list keeps no audio bit rate of its files.
        .SourceAudioBitrate = 0,
    };
}

void TForm1::ResumeRunTimer()
{
    NoMoreFilesToConvert = ThisIsTheLastItem;
    TimerConvertAgain.start();
}

void TForm1::FailRow(QTreeWidgetItem& Row, const QString& Reason)
{
    MarkRow(Row, "Fail", Reason);
    ShowFailReason(Row, Reason);
    RunProgress.End(ListviewItem);
    ShowRunBar(0);
    ConversionInProgress = AnySlotBusy();
    KountAgain = 0;
    ResumeRunTimer();
}

namespace {

// What the output of a task built from Options must have, from the probe the
// encoder made of its input. Its length is known once the task has read its
// input: a header's may be wrong, and a kept stream may be shorter than the
// file.
TOutputExpectation ExpectationOfTask(TFFmpegTask& Task, const TOutputOptions& Options)
{
    TFFDecoder* const source = Task.Decoders.empty() ? nullptr : Task.Decoders.front().get();
    if (!source)
        return ExpectationOf(Options, true, true, -1);
    return ExpectationOf(Options, source->VideoStreamCount() > 0, source->AudioStreamCount() > 0, -1);
}

} // namespace

void TForm1::AddFileToFFMPEG()
{
    ShowRunBar(0);
    ThisIsTheLastItem = false;
    NoMoreFilesToConvert = false;
    ConversionInProgress = AnySlotBusy();
    TimerConvertAgain.stop();

    ++ListviewItem;
    ThisIsTheLastItem = ListviewItem >= ListView1->topLevelItemCount() - 1;
    QTreeWidgetItem* const row = ListView1->topLevelItem(ListviewItem);
    TRunSlot* const slot = FreeSlot();
    if (!row || !slot || row->checkState(lcFileName) != Qt::Checked) {
        // Skipped without a mark; a row that is gone ends the run.
        ThisIsTheLastItem = ThisIsTheLastItem || !row;
        RunProgress.End(ListviewItem);
        ResumeRunTimer();
        return;
    }
    TFFEncoder& encoder = *slot->Encoder;
    slot->OutputFile.clear();
    slot->Expected = {};

    RegisterNativeEqFilter();
    RegisterNativeHueFilter();
    try {
        const QString input = row->text(lcFileName).trimmed();
        const QString output = OutputPathFor(input, EditOutputFolder->text().trimmed(), CurrentOutputFormat,
                                             Form4 && Form4->CheckBoxOverWrite->isChecked());
        // Only a file this task makes may be removed when the task cannot be set up.
        const bool outputExisted = QFileInfo::exists(output);
        encoder.ClearTasks();
        const TInputOptions inputOptions = BuildInputOptions(input);
        const int task = encoder.AddTask(inputOptions.FileName, &inputOptions);
        if (task < 0) {
            FailRow(*row, FailReasonText(encoder.LastErrMsg(), *row));
            return;
        }
        const TOutputOptions outputOptions = BuildOutputOptions(TaskChoices(*row));
        if (!encoder.SetOutputFile(task, output.toStdString(), &outputOptions)) {
            const QString reason = FailReasonText(encoder.LastErrMsg(), *row, output.toStdString());
            encoder.RemoveTask(task);
            if (!outputExisted)
                RemoveOutput(output.toStdString());
            FailRow(*row, reason);
            return;
        }
        slot->OutputFile = output.toStdString();
        slot->Expected = ExpectationOfTask(encoder.Task(task), outputOptions);
    } catch (const TChoiceError& e) {
        // A choice that makes no task (a size no encoder takes): the row
        // says which, rather than the engine's missing output.
        encoder.ClearTasks();
        FailRow(*row, QString::fromUtf8(e.what()));
        return;
    } catch (const std::exception&) {
        // The task starts as far as it was built: one without an output file
        // is refused by the engine and ends as failed.
    }

    slot->Row = ListviewItem;
    slot->Busy = true;
    ConversionInProgress = true;
    TimerConvertAgain.start();
    try {
        encoder.Start(1);
    } catch (const std::exception& e) {
        encoder.Stop(true);
        slot->Row = -1;
        slot->Busy = false;
        FailRow(*row, FailReasonText(e.what(), *row, slot->OutputFile));
        return;
    }
    NoMoreFilesToConvert = ThisIsTheLastItem;
}
