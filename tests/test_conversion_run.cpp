// The conversion run on the real window: "Go Convert " with its refusals,
// the rows converted one after another, skipped and failed rows, the stop
// buttons with their question, the progress reports, and the window's list
// controls that the run relies on (file list rows, output format list,
// tooltips, options dialog).
#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "EngineEvents.h"
#include "FileConversion.h"
#include "RowMarks.h"
#include "FFLoad.h"
#include "Notifier.h"
#include "TaskBuilder.h"
#include "Unit4.h"
#include "support/FileListDriver.h"
#include "support/MediaFixtures.h"
#include "test_app_support.h"

namespace {

constexpr int RunTimeoutMs = 120000;
const QString ConvertEntry = "MOV - QuickTime Video (*.mov)";
const QString Completed = "All Conversions Completed";

QStringList Column(const QTreeWidget& List, int Column)
{
    QStringList cells;
    for (int i = 0; i < List.topLevelItemCount(); ++i)
        cells << List.topLevelItem(i)->text(Column);
    return cells;
}

QStringList MessageTexts(const TScriptedDialogs& Dialogs)
{
    QStringList texts;
    for (const auto& message : Dialogs.Messages)
        texts << message.Text;
    return texts;
}

int RowOf(const QComboBox& Combo, const QString& Caption)
{
    const int row = Combo.findText(Caption);
    EXPECT_GE(row, 0) << Caption.toStdString();
    return row;
}

// The small media files the runs convert, written once for the suite.
class ConversionRunTest : public AppTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        Media = std::make_unique<media::TTempDir>();
        media::TMediaRecipe clip = media::MovRecipe(160, 120, {25, 1});
        clip.Duration = 1000000;
        for (const char* name : {"first.mov", "second.mov", "third.mov"})
            media::WriteMediaFile(Media->File(name), clip);
        // Long enough to report progress before its end.
        clip.Duration = 30000000;
        media::WriteMediaFile(Media->File("long.mov"), clip);
        media::WriteTextFile(Media->File("notes.mov"), "Not a movie.\n");
        media::TMediaRecipe silent = media::MovRecipe(160, 120, {25, 1});
        silent.Audio.clear();
        silent.Duration = 1000000;
        media::WriteMediaFile(Media->File("silent.mov"), silent);
        // A header with a track and not one sample, as a stop right after
        // the start may leave it.
        media::TMediaRecipe header = silent;
        header.Video[0].NoPictures = true;
        media::WriteMediaFile(Media->File("header.mov"), header);
        // The camera's sound stops halfway through its pictures.
        media::TMediaRecipe camera = media::MovRecipe(160, 120, {25, 1});
        camera.Duration = 3000000;
        camera.Audio[0].Duration = 1500000;
        media::WriteMediaFile(Media->File("camera.mov"), camera);
        // More than an output keeps: a second sound track and subtitles.
        media::TMediaRecipe tracks = media::MovRecipe(160, 120, {25, 1});
        tracks.Duration = 1000000;
        tracks.Audio.push_back(tracks.Audio[0]);
        tracks.Subtitles.push_back({});
        media::WriteMediaFile(Media->File("tracks.mov"), tracks);
        media::TMediaRecipe song = media::M4aRecipe();
        song.Duration = 1000000;
        media::WriteMediaFile(Media->File("song.m4a"), song);
    }
    static void TearDownTestSuite() { Media.reset(); }

    static QString Input(const char* Name) { return QString::fromStdString(Media->File(Name)); }
    QString Output(const QString& Name) const { return OutFolder + '/' + Name; }

    // Later windows write into a new, empty output folder.
    void UseNewOutputFolder(const QString& Name)
    {
        OutFolder = QString::fromStdString(OutDir.File(Name.toStdString()));
        ASSERT_TRUE(QDir().mkpath(OutFolder));
    }

    // The window with the conversion entry chosen, the output folder set and
    // Files added through "Add File".
    std::unique_ptr<TForm1> StartWith(const QStringList& Files)
    {
        auto form = Start();
        Choose(*form, RowOf(*form->ComboOutputFormat, ConvertEntry));
        form->EditOutputFolder->setText(OutFolder);
        if (!Files.isEmpty()) {
            Dialogs.OpenAnswers.push_back(Files);
            ClickAddFile(*form);
        }
        return form;
    }

    // The user clicks "Go Convert " and waits for the run to end.
    static bool ConvertAll(TForm1& Form)
    {
        Form.ButtonConvert->click();
        return QTest::qWaitFor([&] { return RunEnded(Form); }, RunTimeoutMs);
    }

    // Rows that show a percentage, that is convert, at this moment.
    static int RowsConverting(const TForm1& Form)
    {
        int rows = 0;
        for (const QString& cell : Column(*Form.ListView1, lcProgress))
            rows += cell.endsWith('%') ? 1 : 0;
        return rows;
    }

    static int PlacesBusy(const TForm1& Form)
    {
        int busy = 0;
        for (std::size_t p = 0; p < Form.RunPlaces.Count(); ++p)
            busy += Form.RunPlaces[p].Conversion->Busy() ? 1 : 0;
        return busy;
    }

    static void ExpectIdle(const TForm1& Form)
    {
        EXPECT_FALSE(Form.TimerConvertAgain.isActive());
        EXPECT_FALSE(ConversionInProgress);
        EXPECT_TRUE(Form.ButtonConvert->isEnabled());
        EXPECT_TRUE(Form.ComboOutputFormat->isEnabled());
        EXPECT_TRUE(Form.File1->menuAction()->isEnabled());
        EXPECT_EQ(Form.ProgressBar1->value(), 0);
    }

    const TEngineEventLink EngineEvents;
    const media::TTempDir OutDir;
    QString OutFolder = QString::fromStdString(OutDir.Path().string());
    static inline std::unique_ptr<media::TTempDir> Media;
};

TEST_F(ConversionRunTest, CheckedRowsConvertInTurnAndTheRunEndsWithOneMessage)
{
    const auto form = StartWith({Input("first.mov"), Input("second.mov"), Input("third.mov")});
    ASSERT_TRUE(ConvertAll(*form));

    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Done", "Done", "Done"}));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Caption, "Information");
    EXPECT_EQ(Dialogs.Messages[0].Text, Completed);
    for (const char* name : {"first.mov", "second.mov", "third.mov"})
        EXPECT_GT(QFileInfo(Output(name)).size(), 0) << name;
    EXPECT_TRUE(form->StatusPanels[1]->text().startsWith("File Size : "));
    EXPECT_EQ(form->Run.ListviewItem, 2);
    ExpectIdle(*form);
}

// Unchecked rows are passed over without a mark and without an output
// file; the run still ends with its message, even when nothing was
// converted.
TEST_F(ConversionRunTest, UncheckedRowsArePassedOver)
{
    const struct {
        std::vector<bool> Checked;
        QStringList Progress;
    } cases[] = {
        {{true, true, false}, {"Done", "Done", ""}},
        {{false, true, false}, {"", "Done", ""}},
        {{false, false, false}, {"", "", ""}},
    };
    const char* const names[] = {"first.mov", "second.mov", "third.mov"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Progress.join('|').toStdString());
        Dialogs.Messages.clear();
        UseNewOutputFolder(c.Progress.join('-'));
        const auto form = StartWith({Input(names[0]), Input(names[1]), Input(names[2])});
        for (int row = 0; row < 3; ++row)
            form->ListView1->topLevelItem(row)->setCheckState(lcFileName,
                                                              c.Checked[row] ? Qt::Checked : Qt::Unchecked);
        ASSERT_TRUE(ConvertAll(*form));
        EXPECT_EQ(Column(*form->ListView1, lcProgress), c.Progress);
        EXPECT_EQ(MessageTexts(Dialogs), QStringList{Completed});
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(QFileInfo::exists(Output(names[row])), c.Checked[row]) << names[row];
        ExpectIdle(*form);
    }
}

// Rows whose input cannot be read, or is gone by the time the run reaches
// it, show "Fail"; the run goes on and ends as usual.
TEST_F(ConversionRunTest, FailedRowsAreMarkedAndTheRunStillEndsWithItsMessage)
{
    const QString gone = QString::fromStdString(OutDir.File("gone.mov"));
    ASSERT_TRUE(QFile::copy(Input("first.mov"), gone));
    const auto form = StartWith({Input("notes.mov"), gone});
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(ConvertAll(*form));

    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Fail", "Fail"}));
    EXPECT_EQ(MessageTexts(Dialogs), QStringList{Completed});
    EXPECT_EQ(form->Run.KountAgain, 0);
    ExpectIdle(*form);
}

TEST_F(ConversionRunTest, FailedAndDoneRowsMixInOneRun)
{
    const auto form = StartWith({Input("first.mov"), Input("notes.mov"), Input("second.mov")});
    ASSERT_TRUE(ConvertAll(*form));
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Done", "Fail", "Done"}));
    EXPECT_EQ(MessageTexts(Dialogs), QStringList{Completed});
}

// A list text the builder cannot read fails the row with that reason, not
// with the engine's word for a task without an output.
TEST_F(ConversionRunTest, AChoiceThatMakesNoTaskFailsTheRowSayingWhy)
{
    const auto form = StartWith({Input("first.mov")});
    form->ComboSamplingRate->addItem("fast");
    form->ComboSamplingRate->setCurrentText("fast");
    ASSERT_TRUE(ConvertAll(*form));
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Fail"}));
    EXPECT_EQ(form->ListView1->topLevelItem(0)->toolTip(lcProgress), "\"fast\" is not a whole number");
}

// An existing output is kept (the new one takes the next free name) unless
// the options dialog says to overwrite it.
TEST_F(ConversionRunTest, TheOverwriteOptionDecidesTheOutputName)
{
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        UseNewOutputFolder(overwrite ? "overwrite" : "keep");
        media::WriteTextFile(Output("first.mov").toStdString(), "an earlier output\n");
        const qint64 earlierSize = QFileInfo(Output("first.mov")).size();
        const auto form = StartWith({Input("first.mov")});
        form->Form4->CheckBoxOverWrite->setChecked(overwrite);
        ASSERT_TRUE(ConvertAll(*form));
        EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList{"Done"});
        EXPECT_EQ(QFileInfo(Output("first.mov")).size() != earlierSize, overwrite);
        EXPECT_EQ(QFileInfo::exists(Output("first-1.mov")), !overwrite);
    }
}

// The record handed to the task builder: the lists as shown, the aspect
// ratio position, the slider's volume and the row's own cells.
TEST_F(ConversionRunTest, TheTaskChoicesComeFromTheListsTheSliderAndTheRow)
{
    const auto form = StartWith({});
    Choose(*form, RowOf(*form->ComboOutputFormat, "AVI - Audio Video Interleave (*.avi)"));
    form->ComboVideoCodec->setCurrentText("XVID");
    form->ComboAudioCodec->setCurrentText("ac3");
    form->ComboVideoSize->setCurrentIndex(form->ComboVideoSize->count() - 1);
    form->ComboAudioChannels->setCurrentText("Mono");
    form->ComboAspectRatio->setCurrentIndex(2);
    form->TrackBar1->setValue(8);
    QTreeWidgetItem row;
    row.setText(lcVideoSize, "720x576");
    row.setText(lcOutput, "AVI");

    const TTaskChoices choices = form->TaskChoices(row);
    EXPECT_EQ(choices.OutputFormat, "AVI - Audio Video Interleave (*.avi)");
    EXPECT_EQ(choices.VideoCodec, "XVID");
    EXPECT_EQ(choices.AudioCodec, "ac3");
    EXPECT_EQ(choices.VideoSize, form->ComboVideoSize->itemText(form->ComboVideoSize->count() - 1));
    EXPECT_EQ(choices.VideoBitrate, "6000 Kbps");
    EXPECT_EQ(choices.VideoFramerate, "Auto");
    EXPECT_EQ(choices.AudioBitrate, "128 Kbps");
    EXPECT_EQ(choices.SamplingRate, "44100 Hz");
    EXPECT_EQ(choices.AudioChannels, "Mono");
    EXPECT_EQ(choices.AspectRatioIndex, 2);
    EXPECT_EQ(choices.VolumeLevel, 400);
    // The source's own facts come from the probe of the row's task, not
    // from the row's cells.
    EXPECT_EQ(choices.SourceVideoSize, "");
    EXPECT_EQ(choices.RowOutput, "AVI");
    EXPECT_EQ(choices.SourceAudioBitrate, 0);
}

// Answered No, either stop button pauses the task while it asks and lets
// the run go on afterwards.
TEST_F(ConversionRunTest, StopAnsweredNoPausesWhileAskingAndTheRunGoesOn)
{
    for (const bool small : {false, true}) {
        SCOPED_TRACE(small ? "Stop" : "Stop Convert");
        Dialogs.Messages.clear();
        Dialogs.Questions.clear();
        const auto form = StartWith({Input("first.mov"), Input("second.mov")});
        bool pausedWhileAsked = false;
        Dialogs.WhileAsked = [&] { pausedWhileAsked = form->FFEncoder1->Paused(); };
        Dialogs.ConfirmAnswers = {false};

        form->ButtonConvert->click();
        ASSERT_TRUE(ConversionInProgress);
        (small ? static_cast<QAbstractButton*>(form->ButtonStopSmall) : form->ButtonStopConvert)->click();
        ASSERT_EQ(Dialogs.Questions.size(), 1u);
        EXPECT_EQ(Dialogs.Questions[0].Caption, "Confirmation");
        EXPECT_EQ(Dialogs.Questions[0].Text, "Stop all conversions?");
        EXPECT_TRUE(pausedWhileAsked);
        EXPECT_FALSE(form->FFEncoder1->Paused());
        EXPECT_FALSE(StoppedByUser);
        EXPECT_TRUE(form->TimerConvertAgain.isActive());

        ASSERT_TRUE(QTest::qWaitFor([&] { return RunEnded(*form); }, RunTimeoutMs));
        EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Done", "Done"}));
        EXPECT_EQ(MessageTexts(Dialogs), QStringList{Completed});
        Dialogs.WhileAsked = nullptr;
    }
}

// Answered Yes: the task is stopped and its row reads "Abort"; the later
// rows are not touched and no completion message follows.
TEST_F(ConversionRunTest, StopAnsweredYesAbortsTheRowAndEndsTheRunQuietly)
{
    const auto form = StartWith({Input("long.mov"), Input("second.mov"), Input("third.mov")});
    // The user stops while the task converts: it is held at its first
    // report in mid-run, after the window has shown it.
    form->FFEncoder1->SetProgressInterval(100);
    const TCustomEncoder::TProgressEvent windowProgress = form->FFEncoder1->OnProgress;
    bool held = false;
    form->FFEncoder1->OnProgress = [&](TCustomEncoder* Sender, TProgressInfo* Info) {
        windowProgress(Sender, Info);
        if (Info->FileIndex >= 0 && !held) {
            held = true;
            Sender->Pause();
        }
    };
    const TCustomEncoder::TTerminateEvent windowTerminate = form->FFEncoder1->OnTerminate;
    bool encoderDone = false;
    form->FFEncoder1->OnTerminate = [&](TCustomEncoder* Sender, const TTerminateInfo& Info) {
        windowTerminate(Sender, Info);
        encoderDone = encoderDone || Info.TaskIndex < 0;
    };
    Dialogs.ConfirmAnswers = {true};
    form->ButtonConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held; }, RunTimeoutMs));
    ASSERT_TRUE(ConversionInProgress);
    EXPECT_TRUE(form->ListView1->topLevelItem(0)->text(lcProgress).endsWith('%'));
    form->ButtonStopConvert->click();

    EXPECT_TRUE(StoppedByUser);
    EXPECT_TRUE(form->Run.NoMoreFilesToConvert);
    ExpectIdle(*form);
    // Nothing more comes from the encoder after its run's final report; the
    // row is marked once its output has been read back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return encoderDone && PlacesBusy(*form) == 0; }, RunTimeoutMs));
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Abort", "", ""}));
    EXPECT_TRUE(Dialogs.Messages.empty());
    ASSERT_EQ(Dialogs.Questions.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(Output("second.mov")));
    EXPECT_FALSE(QFileInfo::exists(Output("third.mov")));
    ExpectIdle(*form);
}

// With no task running the stop takes effect at once, without a question.
TEST_F(ConversionRunTest, StopWithoutARunningTaskAsksNothing)
{
    const auto form = StartWith({Input("first.mov")});
    form->DisableMainControls();
    form->ButtonStopSmall->click();
    EXPECT_TRUE(Dialogs.Questions.empty());
    EXPECT_FALSE(StoppedByUser);
    EXPECT_TRUE(form->Run.NoMoreFilesToConvert);
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList{""});
    ExpectIdle(*form);
}

// "Go Convert " refuses to start without rows or without an existing
// output folder, and says why; the folder cases open the folder chooser.
TEST_F(ConversionRunTest, GoConvertRefusesWithoutRowsOrFolder)
{
    const QString deleted = QString::fromStdString(OutDir.File("deleted"));
    const struct {
        int Rows;
        QString Folder;
        QString Message;
        bool ChoosesFolder;
    } cases[] = {
        {0, QString::fromStdString(OutDir.Path().string()), "Please Add Files To Convert!", false},
        {2, "", "Please select an output folder!", true},
        {2, deleted,
         "The output folder \"" + deleted +
             "\"\n\rdoes not exist or has been deleted!\n\rPlease choose a new output folder.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message.toStdString());
        Dialogs.Messages.clear();
        Dialogs.FolderQuestions.clear();
        Dialogs.FolderAnswers = {""};
        const auto form = Start();
        for (int i = 0; i < c.Rows; ++i) {
            auto* row = new QTreeWidgetItem(form->ListView1);
            row->setText(lcFileName, Input("first.mov"));
            row->setCheckState(lcFileName, Qt::Checked);
            row->setText(lcProgress, "Done");
            row->setText(lcFrames, "25");
        }
        form->EditOutputFolder->setText(c.Folder);
        form->ButtonConvert->click();

        ASSERT_EQ(Dialogs.Messages.size(), 1u);
        EXPECT_EQ(Dialogs.Messages[0].Caption, "Information");
        EXPECT_EQ(Dialogs.Messages[0].Text, c.Message);
        EXPECT_EQ(Dialogs.FolderQuestions.size(), c.ChoosesFolder ? 1u : 0u);
        EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList(c.Rows, ""));
        EXPECT_EQ(Column(*form->ListView1, lcFrames), QStringList(c.Rows, ""));
        ExpectIdle(*form);
    }
}

// While files are being added (the open dialog is up), "Go Convert " and
// the "Convert" menu item do nothing at all.
TEST_F(ConversionRunTest, GoConvertDuringAnAddDoesNothing)
{
    const auto form = StartWith({Input("first.mov")});
    bool addRunning = false;
    Dialogs.WhileOpen = [&] {
        addRunning = form->AddFileInProgress;
        // The add command has cleared the cells; "Go Convert " would again.
        form->ListView1->topLevelItem(0)->setText(lcFrames, "25");
        form->ButtonConvert->click();
        form->Convert1->trigger();
    };
    Dialogs.OpenAnswers.push_back({});
    ClickAddFile(*form);

    EXPECT_TRUE(addRunning);
    EXPECT_EQ(form->ListView1->topLevelItem(0)->text(lcFrames), "25");
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_FALSE(QFileInfo::exists(Output("first.mov")));
    ExpectIdle(*form);
}

// Progress reports, as the encoder hands them to the window.
TEST_F(ConversionRunTest, ProgressReportsShowPercentFramesAndSize)
{
    const struct {
        const char* What;
        TProgressInfo Info;
        QString Progress;
        QString Frames;
        QString Panel;
        int Bar;
    } cases[] = {
        {"half way", {.FrameNumber = 12, .CurrentSize = 1200000, .CurrentDuration = 500000, .TotalDuration = 1000000},
         "50%", "12", "File Size : 1 MBytes", 50},
        {"truncated", {.FrameNumber = 3, .CurrentSize = 0, .CurrentDuration = 999, .TotalDuration = 1000},
         "99%", "3", "File Size : 0 MBytes", 99},
        {"overshoot", {.FrameNumber = 30, .CurrentSize = 10, .CurrentDuration = 1500000, .TotalDuration = 1000000},
         "100%", "30", "File Size : 0 MBytes", 100},
        {"no pictures", {.FrameNumber = -1, .CurrentSize = 2500000, .CurrentDuration = 1, .TotalDuration = 4},
         "25%", " ", "File Size : 2 MBytes", 25},
        {"half up to even", {.FrameNumber = 0, .CurrentSize = 3500000, .CurrentDuration = 0, .TotalDuration = 4},
         "0%", "0", "File Size : 4 MBytes", 0},
        {"above half", {.FrameNumber = 7, .CurrentSize = 2500001, .CurrentDuration = 2, .TotalDuration = 4},
         "50%", "7", "File Size : 3 MBytes", 50},
        {"unknown length", {.FrameNumber = 9, .CurrentSize = 5600000, .CurrentDuration = 800000, .TotalDuration = -1},
         "...", "9", "File Size : 6 MBytes", 0},
        {"zero length", {.FrameNumber = 4, .CurrentSize = 900000, .CurrentDuration = 800000, .TotalDuration = 0},
         "...", "4", "File Size : 1 MBytes", 0},
    };
    const auto form = Start();
    for (int i = 0; i < 3; ++i)
        new QTreeWidgetItem(form->ListView1, QStringList{QString("/media/clip%1.mov").arg(i)});
    // The window's own encoder converts the second row.
    form->RunPlaces[0].Item = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        form->ProgressBar1->setValue(37);
        form->StatusPanels[1]->setText("before");
        TProgressInfo info = c.Info;
        form->FFEncoder1Progress(form->FFEncoder1.get(), &info);
        EXPECT_EQ(form->ListView1->topLevelItem(1)->text(lcProgress), c.Progress);
        EXPECT_EQ(form->ListView1->topLevelItem(1)->text(lcFrames), c.Frames);
        EXPECT_EQ(form->StatusPanels[1]->text(), c.Panel);
        EXPECT_EQ(form->ProgressBar1->value(), c.Bar);
    }
    // Only the row being converted changes.
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"", "...", ""}));
}

// ---- The window's lists -----------------------------------------------------

// Every row is tall enough for a line of the list's font plus the grid line
// under it, so underscores and descenders stay visible.
TEST_F(ConversionRunTest, FileListRowsLeaveRoomForTheGridLine)
{
    const auto form = Start();
    for (const int points : {8, 9, 11, 14}) {
        SCOPED_TRACE(points);
        QFont font = form->ListView1->font();
        font.setPointSize(points);
        form->ListView1->setFont(font);
        form->ListView1->clear();
        auto* checked = new QTreeWidgetItem(form->ListView1, QStringList{"/media/clip_ntsc.mov", "320x240"});
        checked->setCheckState(lcFileName, Qt::Checked);
        auto* plain = new QTreeWidgetItem(form->ListView1, QStringList{"/media/jpg_gyq.mov", "176x144"});
        const int lineHeight = QFontMetrics(font).height();
        for (QTreeWidgetItem* row : {checked, plain})
            EXPECT_GE(form->ListView1->visualItemRect(row).height(), lineHeight + 1);
    }
}

// The output format list drops down with the number of rows the options
// dialog sets, in every style the toolkit offers.
TEST_F(ConversionRunTest, TheOutputFormatListShowsTheChosenNumberOfRows)
{
    const QString appStyle = QApplication::style()->name();
    for (const QString& styleName : QStyleFactory::keys()) {
        SCOPED_TRACE(styleName.toStdString());
        QApplication::setStyle(styleName);
        const auto form = Start();
        QComboBox& combo = *form->ComboOutputFormat;
        for (const int rows : {26, 30}) {
            form->Form4->SpinEdit1->setValue(rows);
            combo.showPopup();
            const QAbstractItemView* view = combo.view();
            int visible = 0;
            for (int row = 0; row < combo.count(); ++row)
                if (view->viewport()->rect().contains(view->visualRect(combo.model()->index(row, 0))))
                    ++visible;
            EXPECT_EQ(visible, rows);
            combo.hidePopup();
        }
    }
    QApplication::setStyle(appStyle);
}

// The separator rows cannot be chosen; the arrow keys pass over them in
// both directions.
TEST_F(ConversionRunTest, TheArrowKeysPassTheSeparatorRows)
{
    const auto form = Start();
    QComboBox& combo = *form->ComboOutputFormat;
    const auto* model = qobject_cast<const QStandardItemModel*>(combo.model());
    ASSERT_NE(model, nullptr);
    int separators = 0;
    for (int row = 0; row < combo.count(); ++row) {
        const bool separator = combo.itemText(row).contains("-----");
        EXPECT_EQ(model->item(row)->isEnabled(), !separator) << row;
        if (!separator)
            continue;
        ++separators;
        Choose(*form, row + 1);
        const QString below = form->CurrentOutputFormat;
        QTest::keyClick(&combo, Qt::Key_Up);
        EXPECT_EQ(combo.currentIndex(), row - 1);
        EXPECT_EQ(LastOutputFormatIndex, row - 1);
        QTest::keyClick(&combo, Qt::Key_Down);
        EXPECT_EQ(combo.currentIndex(), row + 1);
        EXPECT_EQ(form->CurrentOutputFormat, below);
    }
    EXPECT_EQ(separators, 4);

    // Down from the first row to the end and Up back again visits every
    // entry once in each direction.
    const auto walk = [&](Qt::Key Key) {
        QStringList visited{combo.currentText()};
        for (int step = 0; step < combo.count(); ++step) {
            const int before = combo.currentIndex();
            QTest::keyClick(&combo, Key);
            if (combo.currentIndex() == before)
                break;
            visited << combo.currentText();
        }
        return visited;
    };
    Choose(*form, 0);
    const QStringList down = walk(Qt::Key_Down);
    EXPECT_EQ(down.size(), qsizetype(OutputFormatTable.size()));
    EXPECT_EQ(down.back(), OutputFormatTable.back().Caption);
    const QStringList up = walk(Qt::Key_Up);
    EXPECT_EQ(up.size(), qsizetype(OutputFormatTable.size()));
    EXPECT_EQ(up.back(), OutputFormatTable.front().Caption);
}

// The timer that hides the tooltip of a list cell runs as long as the
// window's other tooltips stay.
TEST_F(ConversionRunTest, ListCellTooltipsStayAsLongAsTheOthers)
{
    const auto form = Start();
    const QString path = "/media/" + QString(80, 'v') + "/holiday.mov";
    auto* row = new QTreeWidgetItem(form->ListView1, QStringList{path});
    QWidget* viewport = form->ListView1->viewport();
    const QRect rowRect = form->ListView1->visualItemRect(row);
    const QPoint pos(rowRect.left() + form->ListView1->columnWidth(lcFileName) / 2, rowRect.center().y());
    QHelpEvent event(QEvent::ToolTip, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &event);

    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            tip = w;
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(qobject_cast<QLabel*>(tip)->text(), path);
    QList<int> intervals;
    for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(tip))
        intervals << timer.interval;
    EXPECT_TRUE(intervals.contains(form->ComboLetterBox->toolTipDuration()));
    EXPECT_EQ(form->ComboLetterBox->toolTipDuration(), 30000);
    tip->hide();
}

// The overwrite caption runs over two lines, and a click on its second line
// still sets the box.
TEST_F(ConversionRunTest, TheOverwriteCaptionRunsOverTwoLines)
{
    const auto form = Start();
    form->Form4->show();
    QCheckBox& box = *form->Form4->CheckBoxOverWrite;
    const QFontMetrics metrics = box.fontMetrics();
    EXPECT_EQ(box.text(), "Overwrite Existing File With The Same Name");
    EXPECT_GE(box.height(), 2 * metrics.height());
    QCheckBox oneLine(box.text());
    oneLine.setFont(box.font());
    EXPECT_LT(box.sizeHint().width(), oneLine.sizeHint().width());

    ASSERT_FALSE(box.isChecked());
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() / 2, box.height() - metrics.height() / 2));
    EXPECT_TRUE(box.isChecked());
}

// ---- Several files at once -------------------------------------------------

// With two files at a time the run keeps two rows converting, each showing
// its own progress, and still ends with one message.
TEST_F(ConversionRunTest, TwoFilesConvertAtTheSameTime)
{
    if (QThread::idealThreadCount() < 2)
        GTEST_SKIP() << "a single core converts one file at a time";
    const auto form = StartWith({Input("long.mov"), Input("long.mov"), Input("first.mov"), Input("second.mov")});
    form->Form4->SpinSimultaneous->setValue(2);
    form->FFEncoder1->SetProgressInterval(100);
    form->ButtonConvert->click();
    ASSERT_EQ(form->RunPlaces.Count(), 2u);
    form->RunPlaces[1].Conversion->Encoder().SetProgressInterval(100);

    int mostBusy = 0;
    int mostConverting = 0;
    QStringList rowsTogether;
    QString speed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (PlacesBusy(*form) > mostBusy) {
                mostBusy = PlacesBusy(*form);
                rowsTogether.clear();
                for (std::size_t p = 0; p < form->RunPlaces.Count(); ++p)
                    rowsTogether << QString::number(form->RunPlaces[p].Item);
            }
            mostConverting = std::max(mostConverting, RowsConverting(*form));
            if (!form->LabelRunSpeed->text().isEmpty())
                speed = form->LabelRunSpeed->text();
            return RunEnded(*form);
        },
        RunTimeoutMs));

    EXPECT_EQ(mostBusy, 2);
    EXPECT_EQ(rowsTogether, QStringList({"0", "1"}));
    EXPECT_EQ(mostConverting, 2);
    EXPECT_TRUE(speed.startsWith("Speed ")) << speed.toStdString();
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Done", "Done", "Done", "Done"}));
    EXPECT_EQ(MessageTexts(Dialogs), QStringList{Completed});
    for (const char* name : {"long.mov", "long-1.mov", "first.mov", "second.mov"})
        EXPECT_GT(QFileInfo(Output(name)).size(), 0) << name;
    EXPECT_EQ(form->LabelRunSpeed->text(), "");
    ExpectIdle(*form);
}

// Stop with two rows converting: both pause while the question is up, both
// end "Abort" with their outputs kept, the rows after them stay untouched.
TEST_F(ConversionRunTest, StopWithTwoFilesAtOnceAbortsBothAndKeepsTheirOutputs)
{
    if (QThread::idealThreadCount() < 2)
        GTEST_SKIP() << "a single core converts one file at a time";
    const auto form = StartWith({Input("long.mov"), Input("long.mov"), Input("third.mov")});
    form->Form4->SpinSimultaneous->setValue(2);
    form->FFEncoder1->SetProgressInterval(100);
    form->ButtonConvert->click();
    ASSERT_EQ(form->RunPlaces.Count(), 2u);
    form->RunPlaces[1].Conversion->Encoder().SetProgressInterval(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowsConverting(*form) == 2; }, RunTimeoutMs));

    std::vector<bool> pausedWhileAsked;
    Dialogs.WhileAsked = [&] {
        for (std::size_t p = 0; p < form->RunPlaces.Count(); ++p)
            pausedWhileAsked.push_back(form->RunPlaces[p].Conversion->Encoder().Paused());
    };
    Dialogs.ConfirmAnswers = {true};
    form->ButtonStopConvert->click();
    Dialogs.WhileAsked = nullptr;

    EXPECT_EQ(pausedWhileAsked, std::vector<bool>({true, true}));
    ExpectIdle(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return PlacesBusy(*form) == 0; }, RunTimeoutMs));
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Abort", "Abort", ""}));
    EXPECT_TRUE(QFileInfo::exists(Output("long.mov")));
    EXPECT_TRUE(QFileInfo::exists(Output("long-1.mov")));
    EXPECT_FALSE(QFileInfo::exists(Output("third.mov")));
    EXPECT_TRUE(Dialogs.Messages.empty());
}

// ---- Why a row failed, and what "Done" takes -------------------------------

TEST_F(ConversionRunTest, AFailedRowTellsWhyInItsTooltipAndTheStatusBar)
{
    const auto form = StartWith({Input("first.mov"), Input("notes.mov")});
    ASSERT_TRUE(ConvertAll(*form));
    ASSERT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Done", "Fail"}));

    const QTreeWidgetItem& failed = *form->ListView1->topLevelItem(1);
    const QString reason = failed.toolTip(lcProgress);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(reason.at(0).isUpper()) << reason.toStdString();
    // The task's own file names are not repeated in the reason.
    EXPECT_FALSE(reason.contains(Input("notes.mov"))) << reason.toStdString();
    for (int column = lcFileName; column <= lcFrames; ++column)
        EXPECT_EQ(failed.toolTip(column), reason) << column;
    EXPECT_EQ(form->ListView1->topLevelItem(0)->toolTip(lcProgress), "");
    EXPECT_EQ(form->StatusPanels[0]->toolTip(), "notes.mov: " + reason);
    EXPECT_FALSE(form->StatusPanels[0]->text().isEmpty());
    EXPECT_LE(form->StatusPanels[0]->fontMetrics().horizontalAdvance(form->StatusPanels[0]->text()),
              form->StatusPanels[0]->width());

    // The next run starts with a clean slate.
    form->ListView1->topLevelItem(1)->setCheckState(lcFileName, Qt::Unchecked);
    UseNewOutputFolder("again");
    form->EditOutputFolder->setText(OutFolder);
    ASSERT_TRUE(ConvertAll(*form));
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Done", ""}));
    EXPECT_EQ(form->ListView1->topLevelItem(1)->toolTip(lcProgress), "");
    EXPECT_EQ(form->StatusPanels[0]->text(), "Ready");
    EXPECT_EQ(form->StatusPanels[0]->toolTip(), "");
}

// The end of a task as the encoder reports it, with the output the task
// left, settled by the run layer the window's rows show: a good one is "Done"; a short, incomplete, unreadable or failed one
// is "Fail" with the reason and removed; a stopped one is "Abort", kept when
// it plays and removed with the reason when nothing playable was written.
TEST_F(ConversionRunTest, OnlyAGoodOutputIsDoneAFailedOneIsRemovedAnAbortedOneKept)
{
    constexpr int64_t Second = 1000000;
    const QString output = Output("out.mov");
    const struct {
        const char* What;
        const char* Source; // copied as the output; nullptr leaves none
        TOutputExpectation Expected;
        bool Exception;
        std::string Message; // after the name of the file written
        bool Stopped;
        QString Mark;
        QString Reason; // the reason starts so
        bool Kept;      // under its final name; the file written is gone either way
    } cases[] = {
        {"good", "first.mov", {true, true, Second}, false, "", false, "Done", "", true},
        {"length unknown", "first.mov", {true, true, -1}, false, "", false, "Done", "", true},
        {"cut short", "first.mov", {true, true, 30 * Second}, false, "", false, "Fail", "Output incomplete", false},
        {"too long", "long.mov", {true, true, Second}, false, "", false, "Fail", "Output too long", false},
        {"no audio", "silent.mov", {true, true, Second}, false, "", false, "Fail", "Output has no audio", false},
        {"unreadable", "notes.mov", {true, true, Second}, false, "", false, "Fail", "Output cannot be read back",
         false},
        {"gone", nullptr, {true, true, Second}, false, "", false, "Fail", "Output cannot be read back", false},
        {"engine failure", "first.mov", {true, true, Second}, true, ": No space left on device", false, "Fail",
         "Cannot write to " + OutFolder + ": No space left on device", false},
        {"stopped", "first.mov", {true, true, 30 * Second}, false, "", true, "Abort", "", true},
        {"stopped with one of two streams", "silent.mov", {true, true, 30 * Second}, false, "", true, "Abort", "",
         true},
        {"stopped before a sample", "header.mov", {true, true, 30 * Second}, false, "", true, "Abort",
         "Stopped before anything was written", false},
        {"stopped before the file was made", nullptr, {true, true, 30 * Second}, false, "", true, "Abort",
         "Stopped before anything was written", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(output);
        auto out = std::make_unique<TOutputFile>(TOutputName{(OutFolder + "/out").toStdString(), ".mov"}, 0, true,
                                                 std::vector<TFileId>{});
        const QString written = QString::fromStdString(out->TempPath());
        QFile::remove(written);
        if (c.Source) {
            ASSERT_TRUE(QFile::copy(Input(c.Source), written));
        }
        const std::string message = c.Message.empty() ? c.Message : written.toStdString() + c.Message;
        // A stopped task does not finish, as the engine reports it.
        const TFailureCause cause =
            c.Exception ? TFailureCause{AVERROR(ENOSPC), TFileRole::frOutput} : TFailureCause();
        const TTerminateInfo end{0, !c.Exception && !c.Stopped, c.Exception, message, c.Stopped, cause};

        const TFileResult result =
            SettleOutput(std::move(out), end, c.Expected, c.Stopped, Input("first.mov").toStdString());

        EXPECT_EQ(OutcomeMark(result.Outcome), c.Mark);
        EXPECT_EQ(ReasonText(result.Reason).left(c.Reason.size()), c.Reason);
        EXPECT_EQ(result.Reason.empty(), c.Reason.isEmpty());
        EXPECT_EQ(QFileInfo::exists(output), c.Kept);
        EXPECT_EQ(result.Output.empty(), !c.Kept);
        EXPECT_FALSE(QFileInfo::exists(written));
    }
}

// Sound that stops halfway through the pictures, to an audio entry: the
// output holds all of the sound and is "Done", not "incomplete".
TEST_F(ConversionRunTest, SoundShorterThanItsPicturesIsDoneOnAnAudioEntry)
{
    const auto form = StartWith({Input("camera.mov")});
    Choose(*form, RowOf(*form->ComboOutputFormat, "MP3 - Mpeg Layer3 Audio (*.mp3)"));
    ASSERT_TRUE(ConvertAll(*form));
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Done"}));
    EXPECT_EQ(form->ListView1->topLevelItem(0)->toolTip(lcProgress), "");
    EXPECT_TRUE(QFileInfo::exists(Output("camera.mp3")));
}

// A real run whose output is cut short just before the check: the row is
// not "Done" and the short file is gone; the run ends as usual.
TEST_F(ConversionRunTest, AnOutputCutShortBeforeTheCheckIsNotDone)
{
    const auto form = StartWith({Input("long.mov"), Input("second.mov")});
    const TCustomEncoder::TTerminateEvent windowTerminate = form->FFEncoder1->OnTerminate;
    form->FFEncoder1->OnTerminate = [&](TCustomEncoder* Sender, const TTerminateInfo& Info) {
        if (Info.TaskIndex >= 0 && form->RunPlaces[0].Item == 0) {
            const QString written = QString::fromStdString(form->RunPlaces[0].Conversion->TempPath());
            QFile::remove(written);
            QFile::copy(Input("first.mov"), written);
        }
        windowTerminate(Sender, Info);
    };
    ASSERT_TRUE(ConvertAll(*form));
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Fail", "Done"}));
    EXPECT_TRUE(form->ListView1->topLevelItem(0)->toolTip(lcProgress).startsWith("Output incomplete"));
    EXPECT_FALSE(QFileInfo::exists(Output("long.mov")));
    EXPECT_TRUE(QFileInfo::exists(Output("second.mov")));
    EXPECT_EQ(MessageTexts(Dialogs), QStringList{Completed});
}

// The output folder goes while the first row converts: that row cannot be
// read back, every later row fails on the folder, and the run still ends
// with its message instead of hanging or reporting "Done".
TEST_F(ConversionRunTest, AnOutputFolderDeletedDuringTheRunFailsEveryRowAndTheRunEnds)
{
    UseNewOutputFolder("vanishing");
    const auto form = StartWith({Input("long.mov"), Input("first.mov"), Input("second.mov")});
    form->FFEncoder1->SetProgressInterval(100);
    const TCustomEncoder::TProgressEvent windowProgress = form->FFEncoder1->OnProgress;
    bool removedMidRun = false;
    // The engine waits for the handler, so the task is still converting
    // while the folder goes.
    form->FFEncoder1->OnProgress = [&](TCustomEncoder* Sender, TProgressInfo* Info) {
        windowProgress(Sender, Info);
        if (!removedMidRun && Info->FileIndex >= 0 && Info->CurrentDuration < Info->TotalDuration) {
            std::filesystem::remove_all(OutFolder.toStdString());
            removedMidRun = true;
        }
    };
    ASSERT_TRUE(ConvertAll(*form));

    ASSERT_TRUE(removedMidRun);
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList({"Fail", "Fail", "Fail"}));
    EXPECT_EQ(form->ListView1->topLevelItem(0)->toolTip(lcProgress),
              "Output cannot be read back: No such file or directory");
    for (int row = 1; row < 3; ++row)
        EXPECT_EQ(form->ListView1->topLevelItem(row)->toolTip(lcProgress),
                  "Cannot write to " + OutFolder + ": No such file or directory")
            << row;
    EXPECT_EQ(MessageTexts(Dialogs), QStringList{Completed});
    ExpectIdle(*form);
}

// ---- The stop question, the status bar, the read-back ----------------------

// A row that ends while "Stop all conversions?" is up keeps its result;
// meanwhile no row starts and the files still converting stay paused. "No"
// lets the run go on, "Yes" stops the rest.
TEST_F(ConversionRunTest, TheStopQuestionHoldsTheRunWhileARowEnds)
{
    const struct {
        int AtOnce;
        bool Stop;
        std::vector<const char*> Inputs;
        QStringList Progress; // when everything has ended
        QStringList Messages;
    } cases[] = {
        {1, false, {"first.mov", "second.mov"}, {"Done", "Done"}, {Completed}},
        {2, true, {"first.mov", "long.mov", "third.mov"}, {"Done", "Abort", ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.AtOnce);
        if (c.AtOnce > QThread::idealThreadCount())
            continue;
        Dialogs.Messages.clear();
        UseNewOutputFolder(QString("hold-%1").arg(c.AtOnce));
        QStringList inputs;
        for (const char* name : c.Inputs)
            inputs << Input(name);
        const auto form = StartWith(inputs);
        form->Form4->SpinSimultaneous->setValue(c.AtOnce);
        // The first row's end reaches the window only once the question is up.
        std::vector<std::pair<TCustomEncoder*, TTerminateInfo>> held;
        bool holding = true;
        const TCustomEncoder::TTerminateEvent windowTerminate = form->FFEncoder1->OnTerminate;
        form->FFEncoder1->OnTerminate = [&](TCustomEncoder* Sender, const TTerminateInfo& Info) {
            if (holding)
                held.emplace_back(Sender, Info);
            else
                windowTerminate(Sender, Info);
        };
        form->ButtonConvert->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return held.size() == 2 && PlacesBusy(*form) == c.AtOnce; },
            RunTimeoutMs));

        QStringList progressWhileAsked;
        int busyWhileAsked = -1;
        bool othersPaused = true;
        Dialogs.WhileAsked = [&] {
            holding = false;
            for (const auto& [sender, info] : held)
                windowTerminate(sender, info);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return form->ListView1->topLevelItem(0)->text(lcProgress) == "Done"; }, RunTimeoutMs));
            // Time for the run timer to start several rows, were it running.
            QTest::qWait(10 * form->TimerConvertAgain.interval());
            progressWhileAsked = Column(*form->ListView1, lcProgress);
            busyWhileAsked = PlacesBusy(*form);
            for (std::size_t p = 0; p < form->RunPlaces.Count(); ++p)
                if (form->RunPlaces[p].Conversion->Busy())
                    othersPaused = othersPaused && form->RunPlaces[p].Conversion->Encoder().Paused();
        };
        Dialogs.ConfirmAnswers = {c.Stop};
        form->ButtonStopConvert->click();
        Dialogs.WhileAsked = nullptr;

        EXPECT_EQ(busyWhileAsked, c.AtOnce - 1);
        EXPECT_TRUE(othersPaused);
        ASSERT_EQ(progressWhileAsked.size(), inputs.size());
        EXPECT_EQ(progressWhileAsked.mid(c.AtOnce), QStringList(inputs.size() - c.AtOnce, ""));
        ASSERT_TRUE(QTest::qWaitFor([&] { return RunEnded(*form) && PlacesBusy(*form) == 0; }, RunTimeoutMs));
        EXPECT_EQ(Column(*form->ListView1, lcProgress), c.Progress);
        EXPECT_EQ(MessageTexts(Dialogs), c.Messages);
    }
}

// The speed counts only the time spent converting: the time the stop
// question was up does not count. The text goes when the run ends, before
// the completion message.
TEST_F(ConversionRunTest, TheSpeedCountsOnlyConvertingTimeAndGoesAtTheEnd)
{
    constexpr int AskedMs = 600;
    const auto form = StartWith({Input("long.mov")});
    form->FFEncoder1->SetProgressInterval(100);
    bool countingWhileAsked = true;
    Dialogs.WhileAsked = [&] {
        countingWhileAsked = form->RunTime.Counting();
        QTest::qWait(AskedMs);
    };
    Dialogs.ConfirmAnswers = {false};
    QString speedAtTheMessage = "no message";
    Dialogs.WhileTold = [&] { speedAtTheMessage = form->LabelRunSpeed->text(); };
    QElapsedTimer wall;
    wall.start();
    form->ButtonConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->LabelRunSpeed->text().isEmpty(); }, RunTimeoutMs));
    form->ButtonStopConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunEnded(*form); }, RunTimeoutMs));
    const int64_t wallTime = wall.nsecsElapsed() / 1000;
    Dialogs.WhileAsked = nullptr;
    Dialogs.WhileTold = nullptr;

    EXPECT_FALSE(countingWhileAsked);
    EXPECT_GT(form->RunTime.Elapsed(0), 0);
    EXPECT_LE(form->RunTime.Elapsed(0), wallTime - AskedMs * 1000);
    EXPECT_EQ(speedAtTheMessage, "");
    EXPECT_EQ(MessageTexts(Dialogs), QStringList{Completed});
}

// With several files at once "File Size" is what the whole run has written:
// it does not fall back when a place starts its next file.
TEST_F(ConversionRunTest, WithSeveralFilesAtOnceTheSizeIsTheWholeRuns)
{
    const auto form = Start();
    for (int i = 0; i < 3; ++i)
        new QTreeWidgetItem(form->ListView1, QStringList{QString("/media/clip%1.mov").arg(i)});
    form->RunPlaces.Resize(2);
    const auto report = [&](std::size_t Place, int Row, int64_t Bytes) {
        form->RunPlaces[Place].Item = Row;
        TProgressInfo info{.FrameNumber = 1, .CurrentSize = Bytes, .CurrentDuration = 1, .TotalDuration = 10};
        form->FFEncoder1Progress(&form->RunPlaces[Place].Conversion->Encoder(), &info);
        return form->StatusPanels[1]->text();
    };
    EXPECT_EQ(report(0, 0, 3000000), "File Size : 3 MBytes");
    EXPECT_EQ(report(1, 1, 2000000), "File Size : 5 MBytes");
    EXPECT_EQ(report(0, 2, 0), "File Size : 5 MBytes");
    EXPECT_EQ(report(0, 2, 1500000), "File Size : 6 MBytes"); // 6.5 millions, half to even
}

// The output is read back on a thread of its own: the row is not marked
// when the window handles the task's end, only once the check returns.
TEST_F(ConversionRunTest, TheOutputIsReadBackOffTheWindowsThread)
{
    const auto form = StartWith({Input("first.mov")});
    bool settlingAfterTheEnd = false;
    QString markAfterTheEnd = "no end";
    const TCustomEncoder::TTerminateEvent windowTerminate = form->FFEncoder1->OnTerminate;
    form->FFEncoder1->OnTerminate = [&](TCustomEncoder* Sender, const TTerminateInfo& Info) {
        windowTerminate(Sender, Info);
        if (Info.TaskIndex >= 0) {
            settlingAfterTheEnd = form->RunPlaces[0].Conversion->Settling();
            markAfterTheEnd = form->ListView1->topLevelItem(0)->text(lcProgress);
        }
    };
    ASSERT_TRUE(ConvertAll(*form));
    EXPECT_TRUE(settlingAfterTheEnd);
    EXPECT_NE(markAfterTheEnd, "Done");
    EXPECT_EQ(Column(*form->ListView1, lcProgress), QStringList{"Done"});

    // The run layer alone: the result is ready on another thread.
    UseNewOutputFolder("apart");
    form->EditOutputFolder->setText(OutFolder);
    TFileConversion conversion;
    conversion.Encoder().OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& Info) { conversion.NoteEnd(Info); };
    const std::string input = Input("first.mov").toStdString();
    ASSERT_FALSE(conversion.Open(input, 0));
    const std::unique_ptr<TOutputNames> names = form->RunOutputNames();
    ASSERT_FALSE(conversion.Start(form->TaskChoices(*form->ListView1->topLevelItem(0)), names->Claim(input),
                                  names->Sources()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return conversion.TaskEnded(); }, RunTimeoutMs));
    std::atomic<bool> ready = false;
    std::thread::id readyOn;
    conversion.SettleApart(false, [&] {
        readyOn = std::this_thread::get_id();
        ready = true;
    });
    EXPECT_TRUE(conversion.Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.load(); }, RunTimeoutMs));
    EXPECT_NE(readyOn, std::this_thread::get_id());
    const TFileResult result = conversion.TakeSettled();
    EXPECT_EQ(result.Outcome, TOutcome::Done) << result.Reason;
    EXPECT_EQ(result.Output, Output("first.mov").toStdString());
    EXPECT_FALSE(conversion.Busy());
}

// A cut-off cell of a row that has a reason shows the reason first, then
// the cell's whole text; a cell that fits shows the reason alone.
TEST_F(ConversionRunTest, ACutOffCellKeepsTheRowsReasonInItsTooltip)
{
    const auto form = Start();
    const QString path = "/media/" + QString(80, 'v') + "/holiday.mov";
    auto* row = new QTreeWidgetItem(form->ListView1, QStringList{path});
    MarkRow(*row, "Fail", "Not a media file that can be read");
    QTreeWidget& list = *form->ListView1;
    const auto tooltipOver = [&](int Column) {
        const QPoint pos = list.visualItemRect(row).topLeft() + QPoint(list.header()->sectionPosition(Column) + 5, 5);
        QHelpEvent event(QEvent::ToolTip, pos, list.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(list.viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tooltipOver(lcFileName), "Not a media file that can be read\n" + path);
    EXPECT_EQ(tooltipOver(lcProgress), "Not a media file that can be read");
    QToolTip::hideText();
}

// "Add File" empties the last run's Frames cells along with its marks.
TEST_F(ConversionRunTest, AddFileClearsTheFramesOfTheLastRun)
{
    const auto form = StartWith({Input("first.mov")});
    ASSERT_TRUE(ConvertAll(*form));
    ASSERT_FALSE(form->ListView1->topLevelItem(0)->text(lcFrames).isEmpty());
    Dialogs.OpenAnswers.push_back({});
    ClickAddFile(*form);
    EXPECT_EQ(form->ListView1->topLevelItem(0)->text(lcProgress), "");
    EXPECT_EQ(form->ListView1->topLevelItem(0)->text(lcFrames), "");
}

// What an output holds less than its source is said in the row's tooltip,
// and is so: one sound track, no subtitles, no pictures from a sound file.
TEST_F(ConversionRunTest, TheRowSaysWhatTheOutputLeftOut)
{
    const struct {
        const char* Source;
        const char* Output;
        QString Tip;
        int Video, Audio; // streams of the output
    } cases[] = {
        {"first.mov", "first.mov", "", 1, 1},
        {"tracks.mov", "tracks.mov", "Second sound track not kept; subtitles not kept", 1, 1},
        {"song.m4a", "song.mov", "Sound only: the source has no picture", 0, 1},
    };
    const auto form = StartWith({Input(cases[0].Source), Input(cases[1].Source), Input(cases[2].Source)});
    ASSERT_TRUE(ConvertAll(*form));
    for (int row = 0; row < 3; ++row) {
        const auto& c = cases[row];
        SCOPED_TRACE(c.Source);
        EXPECT_EQ(form->ListView1->topLevelItem(row)->text(lcProgress), "Done");
        EXPECT_EQ(form->ListView1->topLevelItem(row)->toolTip(lcProgress), c.Tip);
        TFFDecoder probe;
        probe.TriggerEventInMainThread = false;
        ASSERT_TRUE(probe.LoadFile(Output(c.Output).toStdString())) << probe.LastErrMsg();
        EXPECT_EQ(probe.VideoStreamCount(), c.Video);
        EXPECT_EQ(probe.AudioStreamCount(), c.Audio);
        EXPECT_EQ(probe.SubtitleStreamCount(), 0);
    }
}

// A desktop notification tells how a long run ended, only when the window
// is not the active one.
TEST_F(ConversionRunTest, ALongRunEndsWithANotificationWhenTheWindowIsNotActive)
{
    struct TSeen : TNotifier {
        QStringList Notes;
        void Notify(const QString& Summary, const QString& Body) override { Notes << Summary + ": " + Body; }
    };
    const struct {
        const char* What;
        bool Active;
        int64_t NotifyAfter;
        QStringList Notes;
    } cases[] = {
        {"inactive", false, 0, {"All Conversions Completed: 2 files done, 1 failed"}},
        {"active", true, 0, {}},
        {"short", false, 3600 * int64_t(1000000), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        UseNewOutputFolder(c.What);
        const auto form = StartWith({Input("first.mov"), Input("notes.mov"), Input("second.mov")});
        auto notifier = std::make_unique<TSeen>();
        const TSeen& seen = *notifier;
        form->Notifier = std::move(notifier);
        form->NotifyAfter = c.NotifyAfter;
        QWidget elsewhere;
        (c.Active ? static_cast<QWidget*>(form.get()) : &elsewhere)->show();
        (c.Active ? static_cast<QWidget*>(form.get()) : &elsewhere)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.Active ? static_cast<QWidget*>(form.get()) : &elsewhere));
        ASSERT_TRUE(ConvertAll(*form));
        EXPECT_EQ(seen.Notes, c.Notes);
    }
}

TEST(LeftOutTest, SaysWhatAnOutputOfTheEntryDoesNotHold)
{
    // Video, sound, every sound track, subtitles.
    const TOutputKeeps Converts{true, true, false, false};
    const struct {
        bool HasVideo;
        int AudioTracks, SubtitleTracks;
        TOutputKeeps Keeps;
        std::string Text;
    } cases[] = {
        {true, 1, 0, Converts, ""},
        {false, 1, 0, Converts, "sound only: the source has no picture"},
        {false, 1, 0, {false, true, false, false}, ""},
        {true, 2, 0, Converts, "second sound track not kept"},
        {true, 3, 0, {false, true, false, false}, "sound tracks after the first not kept"},
        {true, 2, 0, {true, false, false, false}, ""},
        {true, 3, 0, {true, true, true, false}, ""},
        {true, 0, 2, Converts, "subtitles not kept"},
        {true, 1, 2, {true, true, false, true}, ""},
        {false, 2, 1, Converts, "sound only: the source has no picture; second sound track not kept; subtitles not kept"},
    };
    for (const auto& c : cases) {
        TSourceFacts facts;
        facts.HasVideo = c.HasVideo;
        facts.HasAudio = c.AudioTracks > 0;
        facts.AudioTracks = c.AudioTracks;
        facts.SubtitleTracks = c.SubtitleTracks;
        EXPECT_EQ(LeftOut(facts, c.Keeps), c.Text) << c.HasVideo << c.AudioTracks << c.SubtitleTracks;
    }
}

} // namespace
