// The input file list: adding files through the open dialog with one probe
// per file, the cells of a row, removing, clearing, checking and unchecking,
// and the guards that keep the list still while files are added or
// converted.
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "FFLoad.h"
#include "Threading.h"
#include "support/MediaFixtures.h"
#include "test_app_support.h"

namespace {

// The cells of a row, caption first, then whether its box is checked.
struct TRow {
    QString FileName, VideoSize, FrameRate, Duration, Output, Progress, Frames;
    bool Checked = true;
    bool operator==(const TRow&) const = default;
};

void PrintTo(const TRow& Row, std::ostream* Out)
{
    *Out << "[" << QStringList({Row.FileName, Row.VideoSize, Row.FrameRate, Row.Duration, Row.Output, Row.Progress,
                                Row.Frames})
                       .join(" | ")
                       .toStdString()
         << "] " << (Row.Checked ? "checked" : "unchecked");
}

std::vector<TRow> RowsOf(const QTreeWidget& List)
{
    std::vector<TRow> rows;
    for (int i = 0; i < List.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = List.topLevelItem(i);
        rows.push_back({item->text(lcFileName), item->text(lcVideoSize), item->text(lcFrameRate),
                        item->text(lcDuration), item->text(lcOutput), item->text(lcProgress), item->text(lcFrames),
                        item->checkState(lcFileName) == Qt::Checked});
    }
    return rows;
}

// Media files written once for the whole suite.
class FileListTest : public AppTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        Dir = std::make_unique<media::TTempDir>();

        media::TMediaRecipe mov = media::MovRecipe(320, 240, {30000, 1001});
        mov.Duration = 2500000;
        media::WriteMediaFile(Dir->File("clip.mov"), mov);

        media::TMediaRecipe m4a = media::M4aRecipe();
        m4a.Audio[0].Channels = 1;
        m4a.Audio[0].SampleRate = 8000;
        m4a.Duration = 61500000;
        media::WriteMediaFile(Dir->File("song.m4a"), m4a);

        media::WriteMediaFile(Dir->File("clip.mp4"), media::Mp4Recipe(176, 144, {25, 1}));

        // A raw elementary stream: its container knows no duration.
        media::TMediaRecipe raw = media::MovRecipe(160, 120, {15, 1});
        raw.Format = "m4v";
        raw.Audio.clear();
        media::WriteMediaFile(Dir->File("raw.m4v"), raw);

        // A phone clip stored landscape, to be shown turned a quarter.
        media::TMediaRecipe turned = media::MovRecipe(320, 180, {25, 1});
        turned.Video[0].Rotation = 90;
        media::WriteMediaFile(Dir->File("turned.mov"), turned);

        // Music with its cover art.
        media::TMediaRecipe cover = media::M4aRecipe();
        cover.CoverArt = true;
        cover.Duration = 2000000;
        media::WriteMediaFile(Dir->File("cover.m4a"), cover);

        media::WriteTextFile(Dir->File("notes.mov"), "This is not a movie, only a text file.\n");
        media::WriteEmptyFile(Dir->File("empty.mov"));
    }

    static void TearDownTestSuite() { Dir.reset(); }

    static QString File(const std::string& Name) { return QString::fromStdString(Dir->File(Name)); }

    // The user clicks "Add File" and the dialog answers Files; returns once
    // the worker's run has ended, as it has when the user clicks next.
    void AddFiles(TForm1& Form, const QStringList& Files)
    {
        Dialogs.OpenAnswers.push_back(Files);
        Form.ButtonAddFile->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Form.WorkerThread1.Running(); }));
    }

    // Nothing but the open dialog was shown.
    void ExpectNoOtherDialog() const
    {
        EXPECT_TRUE(Dialogs.Messages.empty());
        EXPECT_TRUE(Dialogs.FolderQuestions.empty());
        EXPECT_TRUE(Dialogs.ModalDialogs.empty());
    }

    static inline std::unique_ptr<media::TTempDir> Dir;
};

TEST_F(FileListTest, FiveFilesGiveFiveCheckedRowsInTheDialogsOrder)
{
    const auto form = Start();
    EXPECT_FALSE(form->OpenDialog1.AllowMultiSelect);
    const QStringList files = {File("clip.mov"), File("notes.mov"), File("song.m4a"), File("clip.mp4"),
                               File("empty.mov")};
    AddFiles(*form, files);

    // Sizes, rates and durations as probed; a file without video leaves
    // size and rate empty; files that cannot be opened are marked.
    const std::vector<TRow> expected = {
        {files[0], "320x240", "29.97002997003", "00:00:02", "3GP", "", ""},
        {files[1], "", "", "", "", "Error", ""},
        {files[2], "", "", "00:01:01", "3GP", "", ""},
        {files[3], "176x144", "25", "00:00:00", "3GP", "", ""},
        {files[4], "", "", "", "", "Error", ""},
    };
    EXPECT_EQ(RowsOf(*form->ListView1), expected);
    EXPECT_FALSE(form->AddFileInProgress);

    ASSERT_EQ(Dialogs.OpenQuestions.size(), 1u);
    EXPECT_TRUE(Dialogs.OpenQuestions[0].AllowMultiSelect);
    EXPECT_EQ(Dialogs.OpenQuestions[0].Filter, OpenDialogFilter);
    ExpectNoOtherDialog();
}

TEST_F(FileListTest, LaterFilesAppendAndTheSameFileMakesARowEachTime)
{
    const auto form = Start();
    AddFiles(*form, {File("clip.mp4"), File("clip.mp4")});
    AddFiles(*form, {File("raw.m4v"), File("clip.mp4")});

    const TRow clip{File("clip.mp4"), "176x144", "25", "00:00:00", "3GP", "", ""};
    // The raw stream's container reports no duration.
    const TRow raw{File("raw.m4v"), "160x120", "15", "", "3GP", "", ""};
    EXPECT_EQ(RowsOf(*form->ListView1), (std::vector<TRow>{clip, clip, raw, clip}));
    EXPECT_EQ(Dialogs.OpenQuestions.size(), 2u);
    ExpectNoOtherDialog();
}

// The Video Size cell shows the pictures as they are seen, the size the
// output gets: a turned clip upright, music with cover art none.
TEST_F(FileListTest, TurnedClipsShowTheirUprightSizeAndCoverArtNoSize)
{
    const auto form = Start();
    AddFiles(*form, {File("turned.mov"), File("cover.m4a")});
    const std::vector<TRow> expected = {
        {File("turned.mov"), "180x320", "25", "00:00:00", "3GP", "", ""},
        {File("cover.m4a"), "", "", "00:00:02", "3GP", "", ""},
    };
    EXPECT_EQ(RowsOf(*form->ListView1), expected);
}

TEST_F(FileListTest, TheFrameRateIsWrittenInTheUsersNotation)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto form = Start();
    AddFiles(*form, {File("clip.mov")});
    QLocale::setDefault(previous);

    ASSERT_EQ(form->ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(form->ListView1->topLevelItem(0)->text(lcFrameRate), "29,97002997003");
}

TEST_F(FileListTest, TheOutputCellNamesTheChosenEntry)
{
    const auto form = Start();
    for (const TOutputFormat& format : OutputFormatTable) {
        SCOPED_TRACE(format.Caption.toStdString());
        Choose(*form, form->ComboOutputFormat->findText(format.Caption));
        AddFiles(*form, {File("clip.mp4")});
        const int last = form->ListView1->topLevelItemCount() - 1;
        EXPECT_EQ(form->ListView1->topLevelItem(last)->text(lcOutput), format.FormatId);
    }
    Choose(*form, form->ComboOutputFormat->findText("RM - Real Video (*.rm)"));
    AddFiles(*form, {File("song.m4a")});
    EXPECT_EQ(form->ListView1->topLevelItem(form->ListView1->topLevelItemCount() - 1)->text(lcOutput), "RM");
}

TEST_F(FileListTest, ACellTooNarrowForItsTextShowsItAsATooltip)
{
    const auto form = Start();
    AddFiles(*form, {File("clip.mov")});
    QTreeWidget& list = *form->ListView1;
    // The tooltip the list shows over a cell, empty when none.
    const auto tooltipOver = [&](int Column) {
        const QPoint pos = list.visualItemRect(list.topLevelItem(0)).topLeft() +
                           QPoint(list.header()->sectionPosition(Column) + 5, 5);
        QHelpEvent event(QEvent::ToolTip, pos, list.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(list.viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tooltipOver(lcVideoSize), "");
    EXPECT_EQ(tooltipOver(lcDuration), "");
    // The rate's fifteen digits are wider than their column.
    EXPECT_EQ(tooltipOver(lcFrameRate), "29.97002997003");
    QToolTip::hideText();
}

TEST_F(FileListTest, AddFileClearsTheProgressMarksAndACancelAddsNothing)
{
    const auto form = Start();
    AddFiles(*form, {File("clip.mp4"), File("notes.mov")});
    form->ListView1->topLevelItem(0)->setText(lcProgress, "Done");
    form->ListView1->topLevelItem(0)->setCheckState(lcFileName, Qt::Unchecked);

    AddFiles(*form, {}); // cancelled
    std::vector<TRow> expected = {{File("clip.mp4"), "176x144", "25", "00:00:00", "3GP", "", "", false},
                                  {File("notes.mov"), "", "", "", "", "", ""}};
    EXPECT_EQ(RowsOf(*form->ListView1), expected);
    EXPECT_FALSE(form->AddFileInProgress);

    // While a conversion runs the command does nothing at all.
    form->ListView1->topLevelItem(1)->setText(lcProgress, "Fail");
    ConversionInProgress = true;
    form->AddFiles1->trigger();
    expected[1].Progress = "Fail";
    EXPECT_EQ(RowsOf(*form->ListView1), expected);
    EXPECT_EQ(Dialogs.OpenQuestions.size(), 2u);
    ExpectNoOtherDialog();
}

// The probe runs on the add worker's thread: while it is held, the window
// goes on painting and answering, the rows probed before it are shown, and
// the commands that would change the list do nothing, so it only grows.
TEST_F(FileListTest, WhileAProbeRunsTheWindowAnswersAndTheListOnlyGrows)
{
    // Holds the probe of clip.mov on the worker's thread until let go; let
    // go however the test ends, before the window waits for its worker.
    TEvent release;
    std::atomic<bool> held = false;
    const auto form = Start();
    const struct TRelease {
        TEvent& Event;
        ~TRelease() { Event.Set(); }
    } releaseAtEnd{release};
    AddFiles(*form, {File("clip.mp4")});

    form->FFDecoder.OnBeforeFindStreamInfo = [&](TCustomDecoder*, AVFormatContext* Context) {
        if (std::string_view(Context->url).ends_with("clip.mov")) {
            held = true;
            // Bounded: a probe on the UI thread would wait here for itself.
            release.WaitFor(std::chrono::seconds(20));
        }
    };
    Dialogs.OpenAnswers.push_back({File("notes.mov"), File("clip.mov"), File("song.m4a")});
    form->ButtonAddFile->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held && form->ListView1->topLevelItemCount() == 2; }));

    struct TPaints : QObject {
        int Count = 0;
        bool eventFilter(QObject*, QEvent* Event) override
        {
            Count += Event->type() == QEvent::Paint;
            return false;
        }
    } paints;
    form->ListView1->viewport()->installEventFilter(&paints);
    form->ListView1->viewport()->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.Count > 0; }));
    form->ListView1->viewport()->removeEventFilter(&paints);

    EXPECT_TRUE(form->AddFileInProgress);
    form->ListView1->setCurrentItem(form->ListView1->topLevelItem(0));
    form->ButtonRemove->click();
    form->DeleteSelectedItem1->trigger();
    form->ButtonClear->click();
    form->ClearAllItems1->trigger();
    form->ButtonAddFile->click(); // no second dialog, and the marks stay
    form->UncheckAllItems1->trigger();
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 2);

    release.Set();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerThread1.Running(); }));
    form->FFDecoder.OnBeforeFindStreamInfo = nullptr;
    EXPECT_FALSE(form->AddFileInProgress);
    const std::vector<TRow> expected = {
        {File("clip.mp4"), "176x144", "25", "00:00:00", "3GP", "", "", false},
        {File("notes.mov"), "", "", "", "", "Error", "", false},
        {File("clip.mov"), "320x240", "29.97002997003", "00:00:02", "3GP", "", ""},
        {File("song.m4a"), "", "", "00:01:01", "3GP", "", ""},
    };
    EXPECT_EQ(RowsOf(*form->ListView1), expected);
    EXPECT_EQ(Dialogs.OpenQuestions.size(), 2u);
    ExpectNoOtherDialog();
}

// Stopping the add worker (as closing the window does) ends the command
// after the file in hand: the files before it keep their rows, no later
// file is probed.
TEST_F(FileListTest, AStoppedAddEndsAfterTheFileInHand)
{
    TEvent inSecond, release;
    std::atomic<int> probes = 0;
    const auto form = Start();
    const struct TRelease {
        TEvent& Event;
        ~TRelease() { Event.Set(); }
    } releaseAtEnd{release};
    form->FFDecoder.OnBeforeFindStreamInfo = [&](TCustomDecoder*, AVFormatContext*) {
        if (++probes == 2) {
            inSecond.Set();
            release.WaitFor(std::chrono::seconds(20));
        }
    };
    Dialogs.OpenAnswers.push_back(QStringList(5, File("clip.mp4")));
    form->ButtonAddFile->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return inSecond.IsSet(); }));
    form->WorkerThread1.Stop();
    release.Set();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerThread1.Running(); }));
    form->FFDecoder.OnBeforeFindStreamInfo = nullptr;

    EXPECT_EQ(probes, 2);
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 2);
    EXPECT_FALSE(form->AddFileInProgress);
    EXPECT_EQ(form->StatusPanels[0]->text(), "Ready");
}

TEST_F(FileListTest, RemoveClearCheckAndUncheck)
{
    const auto form = Start();
    const QStringList files = {File("clip.mp4"), File("notes.mov"), File("clip.mov"), File("song.m4a")};
    AddFiles(*form, files);
    QTreeWidget& list = *form->ListView1;
    const auto captions = [&] {
        QStringList names;
        for (const TRow& row : RowsOf(list))
            names << row.FileName;
        return names;
    };
    const auto checks = [&] {
        std::vector<bool> states;
        for (const TRow& row : RowsOf(list))
            states.push_back(row.Checked);
        return states;
    };

    form->ButtonRemove->click(); // nothing selected
    EXPECT_EQ(captions(), files);
    list.setCurrentItem(list.topLevelItem(1));
    form->ButtonRemove->click();
    EXPECT_EQ(captions(), QStringList({files[0], files[2], files[3]}));
    list.setCurrentItem(list.topLevelItem(2));
    form->DeleteSelectedItem1->trigger();
    EXPECT_EQ(captions(), QStringList({files[0], files[2]}));
    // The row that moved up keeps its cells.
    EXPECT_EQ(list.topLevelItem(1)->text(lcVideoSize), "320x240");

    // Checking works at any time; clearing waits for the conversion to end.
    ConversionInProgress = true;
    form->UncheckAllItems1->trigger();
    EXPECT_EQ(checks(), std::vector<bool>({false, false}));
    list.topLevelItem(1)->setCheckState(lcFileName, Qt::Checked);
    form->CheckAllItems1->trigger();
    EXPECT_EQ(checks(), std::vector<bool>({true, true}));
    form->ButtonClear->click();
    form->ClearAllItems1->trigger();
    EXPECT_EQ(list.topLevelItemCount(), 2);
    // Removing a row is guarded by the add command only.
    list.setCurrentItem(list.topLevelItem(0));
    form->ButtonRemove->click();
    EXPECT_EQ(captions(), QStringList({files[2]}));

    ConversionInProgress = false;
    form->ClearAllItems1->trigger();
    EXPECT_EQ(list.topLevelItemCount(), 0);
    AddFiles(*form, {File("clip.mp4")});
    form->ButtonClear->click();
    EXPECT_EQ(list.topLevelItemCount(), 0);
    ExpectNoOtherDialog();
}

TEST_F(FileListTest, AnErrorInTheProbeLoopEndsItSilentlyAndKeepsTheRows)
{
    const auto form = Start();
    // The probe of the second file fails with an error of the engine's.
    int probes = 0;
    form->FFDecoder.OnBeforeFindStreamInfo = [&probes](TCustomDecoder*, AVFormatContext*) {
        if (++probes == 2)
            throw FFmpegException("the probe broke down");
    };
    AddFiles(*form, {File("clip.mp4"), File("clip.mov"), File("song.m4a")});
    form->FFDecoder.OnBeforeFindStreamInfo = nullptr;

    EXPECT_EQ(RowsOf(*form->ListView1),
              (std::vector<TRow>{{File("clip.mp4"), "176x144", "25", "00:00:00", "3GP", "", ""}}));
    EXPECT_FALSE(form->AddFileInProgress);
    ExpectNoOtherDialog();

    AddFiles(*form, {File("clip.mov")});
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 2);
}

TEST_F(FileListTest, AFailingDialogLeavesTheCommandUsable)
{
    const auto form = Start();
    Dialogs.WhileOpen = [] { throw std::runtime_error("no dialog today"); };
    form->ButtonAddFile->click();
    Dialogs.WhileOpen = nullptr;
    EXPECT_FALSE(form->AddFileInProgress);
    EXPECT_FALSE(form->WorkerThread1.Running());
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 0);

    AddFiles(*form, {File("clip.mp4")});
    EXPECT_EQ(Dialogs.OpenQuestions.size(), 2u);
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 1);
    ExpectNoOtherDialog();
}

TEST(DurationToTextTest, HoursMinutesAndWholeSeconds)
{
    constexpr int64_t Second = 1000000;
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00:00"},
        {Second - 1, "00:00:00"},
        {59 * Second + 999999, "00:00:59"},
        {60 * Second, "00:01:00"},
        {3723 * Second + 900000, "01:02:03"}, // 1 h 2 min 3.9 s: truncated, not rounded
        {(99 * 3600 + 59 * 60 + 59) * Second, "99:59:59"},
        {100 * 3600 * Second, "100:00:00"},
        {(1234 * 3600 + 5) * Second, "1234:00:05"},
    };
    for (const auto& [duration, text] : cases)
        EXPECT_EQ(DurationToText(duration), text) << duration;
}

TEST_F(AppTest, TheOpenDialogOffersTheThreeEntriesAndIgnoresCase)
{
    const auto form = Start();
    EXPECT_EQ(form->OpenDialog1.Filter, OpenDialogFilter);
    EXPECT_EQ(OpenDialogFilter, "All Supported Files|*.mov;*.qt;*.mp4;*.m4a;*.m4v|QuickTime Files (*.mov, *.qt, "
                                "*.m4v)|*.mov; *.qt; *.m4v|MPEG-4 Audio Files (*.m4a, *.mp4)|*.m4a; *.mp4|");

    QFileDialog dialog;
    SetUpOpenDialog(dialog, {OpenDialogFilter, true});
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    const QStringList filters = dialog.nameFilters();
    ASSERT_EQ(filters.size(), 3);
    // Shown without the patterns: the descriptions name their extensions.
    EXPECT_EQ(dialog.selectedNameFilter(), "All Supported Files");
    SetUpOpenDialog(dialog, {OpenDialogFilter, false});
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);

    // Which files of a folder each entry lists, compared with case.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"a.mov", "B.MOV", "c.Qt", "d.mp4", "E.M4A", "f.m4v", "g.txt", "h.mov.bak", "mov"})
        media::WriteEmptyFile(QDir(folder.path()).filePath(name).toStdString());
    const QStringList listed[] = {{"B.MOV", "E.M4A", "a.mov", "c.Qt", "d.mp4", "f.m4v"},
                                  {"B.MOV", "a.mov", "c.Qt", "f.m4v"},
                                  {"E.M4A", "d.mp4"}};
    const char* const descriptions[] = {"All Supported Files", "QuickTime Files (*.mov, *.qt, *.m4v)",
                                        "MPEG-4 Audio Files (*.m4a, *.mp4)"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(descriptions[i]);
        // "description (patterns)", the patterns separated by blanks.
        const qsizetype open = filters[i].lastIndexOf('(');
        ASSERT_TRUE(filters[i].endsWith(')'));
        EXPECT_EQ(filters[i].left(open), QString(descriptions[i]) + " ");
        const QStringList patterns = filters[i].mid(open + 1).chopped(1).split(' ');
        QDir dir(folder.path(), {}, QDir::Name, QDir::Files | QDir::CaseSensitive);
        dir.setNameFilters(patterns);
        EXPECT_EQ(dir.entryList(), listed[i]);
    }
}

} // namespace
