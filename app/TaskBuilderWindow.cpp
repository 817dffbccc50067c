// The main window's side of building a task: one row of the file list, the
// settings lists and the options dialog become one engine task, started on
// its own. The options themselves come from the task builder.
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <exception>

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

void TForm1::FailRow(QTreeWidgetItem& Row)
{
    Row.setText(lcProgress, "Fail");
    ProgressBar1->setValue(0);
    ConversionInProgress = false;
    KountAgain = 0;
    ResumeRunTimer();
}

void TForm1::AddFileToFFMPEG()
{
    ProgressBar1->setValue(0);
    ThisIsTheLastItem = false;
    NoMoreFilesToConvert = false;
    ConversionInProgress = false;
    TimerConvertAgain.stop();

    ++ListviewItem;
    ThisIsTheLastItem = ListviewItem >= ListView1->topLevelItemCount() - 1;
    QTreeWidgetItem* const row = ListView1->topLevelItem(ListviewItem);
    if (!row || row->checkState(lcFileName) != Qt::Checked) {
        // Skipped without a mark; a row that is gone ends the run.
        ThisIsTheLastItem = ThisIsTheLastItem || !row;
        ResumeRunTimer();
        return;
    }

    RegisterNativeEqFilter();
    RegisterNativeHueFilter();
    try {
        const QString input = row->text(lcFileName).trimmed();
        const QString output = OutputPathFor(input, EditOutputFolder->text().trimmed(), CurrentOutputFormat,
                                             Form4 && Form4->CheckBoxOverWrite->isChecked());
        FFEncoder1->ClearTasks();
        const TInputOptions inputOptions = BuildInputOptions(input);
        const int task = FFEncoder1->AddTask(inputOptions.FileName, &inputOptions);
        if (task < 0) {
            FailRow(*row);
            return;
        }
        const TOutputOptions outputOptions = BuildOutputOptions(TaskChoices(*row));
        if (!FFEncoder1->SetOutputFile(task, output.toStdString(), &outputOptions)) {
            FFEncoder1->RemoveTask(task);
            FailRow(*row);
            return;
        }
    } catch (const std::exception&) {
        // The task starts as far as it was built: one without an output file
        // is refused by the engine and ends as failed.
    }

    ConversionInProgress = true;
    TimerConvertAgain.start();
    try {
        FFEncoder1->Start(1);
    } catch (const std::exception&) {
        FFEncoder1->Stop(true);
        FailRow(*row);
        return;
    }
    NoMoreFilesToConvert = ThisIsTheLastItem;
}
