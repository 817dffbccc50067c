// The main window's side of building a task: one row of the file list, the
// settings lists and the options dialog become one engine task of a free
// place of the run, started on its own. The options themselves come from the
// task builder.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "FailureReason.h"
#include "FileNames.h"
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

// The files of the list's rows, which no output replaces.
std::vector<TFileId> ListSources(const QTreeWidget& List)
{
    std::vector<std::string> names;
    for (int i = 0; i < List.topLevelItemCount(); ++i)
        names.push_back(RowFileName(*List.topLevelItem(i)).toStdString());
    return FileIdsOf(names);
}

// The output of a row's input in Folder: without overwriting the first name
// that is no file and no output another place of the run is writing; the
// final name is given when the output is finished (see TOutputFile).
std::unique_ptr<TOutputFile> RowOutput(const std::string& Input, const TForm1& Form, bool Overwrite)
{
    const TOutputName name = OutputNameFor(
        Input, QFile::encodeName(Form.EditOutputFolder->text().trimmed()).toStdString(), Form.CurrentOutputFormat);
    const auto running = [&Form](const std::string& Path) {
        return std::any_of(Form.RunSlots.begin(), Form.RunSlots.end(), [&Path](const TRunSlot& Slot) {
            return Slot.Busy && Slot.Output && Slot.Output->FinalPath() == Path;
        });
    };
    const bool replace = Overwrite && !running(name.Path(0));
    const int number = replace ? 0 : FirstFreeNumber(name, running);
    return std::make_unique<TOutputFile>(name, number, replace, ListSources(*Form.ListView1));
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
    slot->Output.reset();
    slot->Expected = {};

    RegisterNativeEqFilter();
    RegisterNativeHueFilter();
    try {
        const TInputOptions inputOptions = BuildInputOptions(RowFileName(*row).toStdString());
        std::unique_ptr<TOutputFile> output =
            RowOutput(inputOptions.FileName, *this, Form4 && Form4->CheckBoxOverWrite->isChecked());
        if (!output->Error().empty()) {
            FailRow(*row, ReasonText(CannotWriteReason(output->FinalPath(), output->Error())));
            return;
        }
        encoder.ClearTasks();
        const int task = encoder.AddTask(inputOptions.FileName, &inputOptions);
        if (task < 0) {
            FailRow(*row, FailReasonText(encoder.LastErrMsg(), *row));
            return;
        }
        const TOutputOptions outputOptions = BuildOutputOptions(TaskChoices(*row));
        if (!encoder.SetOutputFile(task, output->TempPath(), &outputOptions)) {
            const QString reason = FailReasonText(encoder.LastErrMsg(), *row, output->TempPath());
            encoder.RemoveTask(task);
            FailRow(*row, reason);
            return;
        }
        slot->Output = std::move(output);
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
        FailRow(*row, FailReasonText(e.what(), *row, slot->Output ? slot->Output->TempPath() : std::string()));
        slot->Output.reset();
        return;
    }
    NoMoreFilesToConvert = ThisIsTheLastItem;
}
