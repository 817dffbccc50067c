// The conversion run of the main window: "Go Convert ", the run timer that
// asks for the next row once a place of the run is free, the encoders'
// progress and end reports, and the stop buttons.
//
// Several files at once: the run has one place per file converted at the
// same time (the run layer's TRunPlaces), each with an encoder of its own
// that runs one task (one row) at a time, exactly as the single encoder does
// when one file converts at a time. A place's encoder is the sender of its
// reports, which is how a report finds its row; stop, pause and resume go to
// every place. The handlers here only carry reports between the run layer
// and the rows.
//
// A place's output is read back (the check that makes it "Done") off the
// window's thread: the row gets its mark when the check returns, and the
// place stays busy until then.
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "FailureReason.h"
#include "Notifier.h"
#include "RowMarks.h"
#include "Unit1.h"
#include "Unit4.h"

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
}

void TForm1::ConnectEncoder(TFFEncoder& Encoder)
{
    Encoder.OnProgress = [this](TCustomEncoder* Sender, TProgressInfo* Info) { FFEncoder1Progress(Sender, Info); };
    Encoder.OnTerminate = [this](TCustomEncoder* Sender, const TTerminateInfo& Info) {
        FFEncoder1Terminate(Sender, Info);
    };
}

int TForm1::SimultaneousFiles() const
{
    return Form4 ? Form4->SpinSimultaneous->value() : 1;
}

void TForm1::PrepareRunPlaces()
{
    // The places of an earlier run have ended; their encoders are kept when
    // the count stays.
    RunPlaces.Resize(SimultaneousFiles());
    for (std::size_t p = 0; p < RunPlaces.Count(); ++p)
        RunPlaces[p].Item = -1;
}

bool TForm1::ClearEncoderTasks(TRunPlace& Place)
{
    try {
        Place.Conversion->Close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TForm1::ShowRunBar(int RowPercent)
{
    ProgressBar1->setValue(RunPlaces.Count() > 1 ? RunProgress.Percent().value_or(0) : RowPercent);
}

void TForm1::ShowRunSpeed()
{
    // Reports still under way when the run stops or asks must not bring the
    // text back.
    if (RunTime.Counting())
        LabelRunSpeed->setText(RunSpeedText(RunProgress.Done(), RunProgress.Remaining(), RunTime.Elapsed(Now())));
}

int64_t TForm1::Now() const
{
    return FMonotonic.nsecsElapsed() / 1000;
}

void TForm1::ShowWritten(int64_t TaskBytes)
{
    if (const std::optional<QString> size =
            FileSizeText(RunPlaces.Count() > 1 ? RunProgress.Written() : TaskBytes))
        StatusPanels[1]->setText(*size);
}

void TForm1::NotifyRunEnd()
{
    if (isActiveWindow() || RunTime.Elapsed(Now()) < NotifyAfter || !Notifier)
        return;
    const QStringList marks = [this] {
        QStringList cells;
        for (int row = 0; row < ListView1->topLevelItemCount(); ++row)
            cells << ListView1->topLevelItem(row)->text(lcProgress);
        return cells;
    }();
    const auto done = marks.count(QStringLiteral("Done"));
    const auto failed = marks.count(QStringLiteral("Fail"));
    Notifier->Notify(QStringLiteral("All Conversions Completed"),
                     (done == 1 ? QStringLiteral("1 file done") : QStringLiteral("%1 files done").arg(done)) +
                         QStringLiteral(", %1 failed").arg(failed));
}

void TForm1::ShowFailReason(const QTreeWidgetItem& Row, const QString& Reason)
{
    QLabel& panel = *StatusPanels[0];
    const QString text = QFileInfo(Row.text(lcFileName)).fileName() + ": " + Reason;
    panel.setToolTip(text);
    panel.setText(panel.fontMetrics().elidedText(text, Qt::ElideRight, panel.width()));
}

void TForm1::ButtonConvertClick()
{
    // A stopped run's last outputs may still be read back; their rows get
    // their marks in a moment.
    if (AddFileInProgress || RunPlaces.AnyBusy())
        return;
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        MarkRow(*ListView1->topLevelItem(row), QString());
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
    StatusPanels[0]->setText("Ready");
    StatusPanels[0]->setToolTip(QString());
    PrepareRunPlaces();
    // Cannot fail once the last run has ended; if it still does, the row's
    // open reports it.
    for (std::size_t p = 0; p < RunPlaces.Count(); ++p)
        ClearEncoderTasks(RunPlaces[p]);
    RunNames = RunOutputNames();
    RunProgress.Clear();
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row)
        if (ListView1->topLevelItem(row)->checkState(lcFileName) == Qt::Checked)
            RunProgress.Expect(row, DurationFromText(ListView1->topLevelItem(row)->text(lcDuration)));
    RunTime.Start(Now());
    LabelRunSpeed->clear();
    Run.ListviewItem = -1;
    AddFileToFFMPEG();
}

void TForm1::TimerConvertAgainTimer()
{
    // Every place converts (with one place: a task is running).
    TRunPlace* const place = RunPlaces.Free();
    if (!place)
        return;
    if (Run.NoMoreFilesToConvert) {
        // The last rows may still be converting elsewhere.
        if (RunPlaces.AnyBusy())
            return;
        TimerConvertAgain.stop();
        RunTime.Pause(Now());
        LabelRunSpeed->clear();
        NotifyRunEnd();
        FDialogs.Information(this, "Information", "All Conversions Completed");
        ProgressBar1->setValue(0);
        EnableMainControls();
        ConversionInProgress = false;
        return;
    }
    if (++Run.KountAgain < 2)
        return;
    Run.KountAgain = 0;
    // The encoder's final report of the place's last task may still be under
    // way; the next ticks try again.
    if (!ClearEncoderTasks(*place))
        return;
    ConversionInProgress = true;
    ConvertAgain();
}

void TForm1::ConvertAgain()
{
    AddFileToFFMPEG();
}

void TForm1::FFEncoder1Progress(TCustomEncoder* Sender, TProgressInfo* AProgressInfo)
{
    TRunPlace* const place = RunPlaces.Of(Sender);
    if (!place)
        return;
    place->Conversion->NoteProgress(*AProgressInfo);
    const std::optional<int> percent = PercentDone(*AProgressInfo);
    if (QTreeWidgetItem* row = place->Item >= 0 ? ListView1->topLevelItem(place->Item) : nullptr) {
        ListView1->scrollToItem(row);
        row->setText(lcProgress, percent ? QString::number(*percent) + '%' : UnknownProgressText);
        row->setText(lcFrames, FramesText(AProgressInfo->FrameNumber));
        RunProgress.Report(place->Item, AProgressInfo->CurrentDuration, AProgressInfo->TotalDuration,
                           AProgressInfo->CurrentSize);
        ShowRunSpeed();
    }
    ShowWritten(AProgressInfo->CurrentSize);
    ShowRunBar(percent.value_or(0));
}

void TForm1::FFEncoder1Terminate(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo)
{
    TRunPlace* const place = RunPlaces.Of(Sender);
    if (!place)
        return;
    // A run's final report that arrives after the place's next task has
    // started belongs to the run before and says nothing about this one.
    if (ATerminateInfo.TaskIndex < 0 && Sender->Working() && !Sender->Terminated())
        return;
    place->Conversion->NoteEnd(ATerminateInfo);
    // A run that ends without its task's end settles the row all the same.
    if (place->Conversion->Busy() && !place->Conversion->Settling())
        EndRow(*place);
}

void TForm1::EndRow(TRunPlace& Place)
{
    if (Place.Item >= 0)
        RunProgress.End(Place.Item);
    const TFileConversion* const conversion = Place.Conversion.get();
    Place.Conversion->SettleApart(StoppedByUser, [this, conversion] {
        QMetaObject::invokeMethod(this, [this, conversion] { RowSettled(conversion); }, Qt::QueuedConnection);
    });
}

void TForm1::RowSettled(const TFileConversion* Conversion)
{
    TRunPlace* place = nullptr;
    for (std::size_t p = 0; p < RunPlaces.Count(); ++p)
        if (RunPlaces[p].Conversion.get() == Conversion)
            place = &RunPlaces[p];
    if (!place || !place->Conversion->Settling())
        return;
    const int index = place->Item;
    place->Item = -1;
    const TFileResult result = place->Conversion->TakeSettled();
    ConversionInProgress = RunPlaces.AnyBusy();
    if (Run.NoMoreFilesToConvert && !ConversionInProgress)
        ProgressBar1->setValue(0);
    QTreeWidgetItem* const row = index >= 0 ? ListView1->topLevelItem(index) : nullptr;
    if (!row)
        return;
    const QString reason = ReasonText(result.Reason);
    MarkRow(*row, OutcomeMark(result.Outcome), RowTip(reason, result.LeftOut));
    if (!reason.isEmpty())
        ShowFailReason(*row, reason);
}

void TForm1::ButtonStopConvertClick()
{
    if (ConversionInProgress) {
        // The whole run holds while the question is up: the running files
        // pause and no row starts (a file that ends meanwhile keeps its
        // result), and the pause does not count as converting time.
        const bool timerOn = TimerConvertAgain.isActive();
        TimerConvertAgain.stop();
        RunPlaces.Pause();
        RunTime.Pause(Now());
        if (!FDialogs.Confirm(this, "Confirmation", "Stop all conversions?")) {
            RunTime.Resume(Now());
            RunPlaces.Resume();
            if (timerOn)
                TimerConvertAgain.start();
            return;
        }
        StoppedByUser = true;
    }
    RunTime.Pause(Now());
    Run.NoMoreFilesToConvert = true;
    TimerConvertAgain.stop();
    // Each stopped task's end notification marks its row "Abort", during the
    // wait or just after it.
    RunPlaces.StopAll(true);
    ProgressBar1->setValue(0);
    LabelRunSpeed->clear();
    EnableMainControls();
    ConversionInProgress = false;
}

void TForm1::ButtonStopSmallClick()
{
    ButtonStopConvert->click();
}
