// The conversion run of the main window: "Go Convert ", the run timer that
// asks for the next row once a task has ended, the encoder's progress and
// end reports, and the stop buttons.
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "Unit1.h"

namespace {

// The Progress cell while the length of the input is not known.
const QString UnknownProgressText = QStringLiteral("...");

// How far the task has come, in whole percent (truncated) from 0 to 100;
// nothing when the total length is not known.
std::optional<int> PercentDone(const TProgressInfo& Info)
{
    if (Info.TotalDuration <= 0)
        return std::nullopt;
    return static_cast<int>(std::clamp<int64_t>(Info.CurrentDuration * 100 / Info.TotalDuration, 0, 100));
}

// "File Size : 2 MBytes": whole millions of bytes, a half going to the even
// neighbour. Nothing for a size the encoder does not know.
std::optional<QString> FileSizeText(int64_t Bytes)
{
    if (Bytes < 0)
        return std::nullopt;
    const double megabytes = std::nearbyint(static_cast<double>(Bytes) / 1000000.0);
    return QStringLiteral("File Size : %1 MBytes").arg(megabytes, 0, 'f', 0);
}

// A task without pictures reports frame -1.
QString FramesText(int FrameNumber)
{
    return FrameNumber == -1 ? QStringLiteral(" ") : QString::number(FrameNumber);
}

} // namespace

void TForm1::ConnectConversionRun()
{
    connect(ButtonConvert, &QToolButton::clicked, this, [this] { ButtonConvertClick(); });
    connect(ButtonStopConvert, &QToolButton::clicked, this, [this] { ButtonStopConvertClick(); });
    connect(&TimerConvertAgain, &QTimer::timeout, this, [this] { TimerConvertAgainTimer(); });
    FFEncoder1->OnProgress = [this](TCustomEncoder* Sender, TProgressInfo* Info) { FFEncoder1Progress(Sender, Info); };
    FFEncoder1->OnTerminate = [this](TCustomEncoder* Sender, const TTerminateInfo& Info) {
        FFEncoder1Terminate(Sender, Info);
    };
}

bool TForm1::ClearEncoderTasks()
{
    try {
        FFEncoder1->ClearTasks();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TForm1::ButtonConvertClick()
{
    if (AddFileInProgress)
        return;
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        ListView1->topLevelItem(row)->setText(lcProgress, QString());
        ListView1->topLevelItem(row)->setText(lcFrames, QString());
    }
    if (ListView1->topLevelItemCount() == 0) {
        FDialogs.Information(this, "Information", "Please Add Files To Convert!");
        return;
    }
    const QString folder = EditOutputFolder->text();
    if (folder.isEmpty()) {
        FDialogs.Information(this, "Information", "Please select an output folder!");
        ButtonBrowseForFolder->click();
        return;
    }
    if (!QFileInfo(folder.trimmed()).isDir()) {
        FDialogs.Information(this, "Information",
                             "The output folder \"" + folder +
                                 "\"\n\rdoes not exist or has been deleted!\n\rPlease choose a new output folder.");
        ButtonBrowseForFolderClick();
        return;
    }

    ConversionInProgress = true;
    TimerConvertAgain.start();
    StoppedByUser = false;
    DisableMainControls();
    // Cannot fail once the last run has ended; if it still does, the task
    // builder clears again and reports the row.
    ClearEncoderTasks();
    ListviewItem = -1;
    AddFileToFFMPEG();
}

void TForm1::TimerConvertAgainTimer()
{
    if (ConversionInProgress)
        return;
    if (NoMoreFilesToConvert) {
        TimerConvertAgain.stop();
        FDialogs.Information(this, "Information", "All Conversions Completed");
        ProgressBar1->setValue(0);
        EnableMainControls();
        ConversionInProgress = false;
        return;
    }
    if (++KountAgain < 2)
        return;
    KountAgain = 0;
    // The encoder's final report of the last task may still be under way;
    // the next ticks try again.
    if (!ClearEncoderTasks())
        return;
    ConversionInProgress = true;
    ConvertAgain();
}

void TForm1::ConvertAgain()
{
    AddFileToFFMPEG();
}

void TForm1::FFEncoder1Progress(TCustomEncoder*, TProgressInfo* AProgressInfo)
{
    const std::optional<int> percent = PercentDone(*AProgressInfo);
    if (QTreeWidgetItem* row = ListView1->topLevelItem(ListviewItem)) {
        ListView1->scrollToItem(row);
        row->setText(lcProgress, percent ? QString::number(*percent) + '%' : UnknownProgressText);
        row->setText(lcFrames, FramesText(AProgressInfo->FrameNumber));
    }
    if (const std::optional<QString> size = FileSizeText(AProgressInfo->CurrentSize))
        StatusPanels[1]->setText(*size);
    ProgressBar1->setValue(percent.value_or(0));
}

void TForm1::FFEncoder1Terminate(TCustomEncoder*, const TTerminateInfo& ATerminateInfo)
{
    // A run's final report that arrives after the next task has started
    // belongs to the run before and says nothing about this one.
    if (ATerminateInfo.TaskIndex < 0 && FFEncoder1->Working() && !FFEncoder1->Terminated())
        return;
    ConversionInProgress = false;
    if (ATerminateInfo.TaskIndex >= 0) {
        if (QTreeWidgetItem* row = ListView1->topLevelItem(ListviewItem))
            row->setText(lcProgress, ATerminateInfo.Exception ? "Fail" : StoppedByUser ? "Abort" : "Done");
    }
    if (NoMoreFilesToConvert && ATerminateInfo.TaskIndex < 0)
        ProgressBar1->setValue(0);
}

void TForm1::ButtonStopConvertClick()
{
    if (ConversionInProgress) {
        FFEncoder1->Pause();
        if (!FDialogs.Confirm(this, "Confirmation", "Stop all conversions?")) {
            FFEncoder1->Resume();
            return;
        }
        StoppedByUser = true;
    }
    NoMoreFilesToConvert = true;
    TimerConvertAgain.stop();
    FFEncoder1->Stop(true);
    ProgressBar1->setValue(0);
    EnableMainControls();
    ConversionInProgress = false;
}

void TForm1::ButtonStopSmallClick()
{
    ButtonStopConvert->click();
}
