// The stored settings: first run, reading back, repair, and when they are
// written.
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <QToolButton>

#include "Unit4.h"
#include "test_app_support.h"

namespace {

// The values in the order they are read, with what a first run writes.
const std::pair<QString, QVariant> Defaults[] = {{"Output Folder", QString()},
                                                 {"ComboOutputFormat", 0},
                                                 {"Overwrite", 0},
                                                 {"DropDownItems", 26},
                                                 {"LetterBox", 0},
                                                 {"SimultaneousFiles", 1}};

// A complete store of an earlier run.
const std::map<QString, QVariant> EarlierRun{{"Output Folder", QString("/srv/video/out")},
                                             {"ComboOutputFormat", 5},
                                             {"Overwrite", 1},
                                             {"DropDownItems", 30},
                                             {"LetterBox", 1}};

// Every value the window shows from the store, gathered into one struct so that a single EXPECT_EQ
// compares them all and a failure reports all five together.
struct TShown {
    QString Folder;
    int Format;
    bool Overwrite;
    int DropDownItems;
    int LetterBox;
    bool operator==(const TShown&) const = default;
};

// The overwrite flag and the drop-down count are read from the options form Form4, and the other
// three from the main form.
TShown Shown(const TForm1& Form)
{
    return {Form.EditOutputFolder->text(), Form.ComboOutputFormat->currentIndex(),
            Form.Form4->CheckBoxOverWrite->isChecked(), Form.Form4->SpinEdit1->value(),
            Form.ComboLetterBox->currentIndex()};
}

// gtest finds this overload by argument lookup and uses it to print a TShown in failure messages,
// instead of dumping raw bytes.
void PrintTo(const TShown& S, std::ostream* Out)
{
    *Out << "{\"" << S.Folder.toStdString() << "\", " << S.Format << ", " << S.Overwrite << ", " << S.DropDownItems
         << ", " << S.LetterBox << "}";
}

// The store starts empty. Values are compared through toString, so a default written as the int 26
// still matches whether it reads back as a number or as text.
TEST_F(AppTest, TheFirstRunCreatesEveryValueWithItsDefault)
{
    const auto form = Start();
    EXPECT_EQ(Shown(*form), (TShown{"", 0, false, 26, 0}));
    for (const auto& [name, value] : Defaults) {
        ASSERT_TRUE(QSettings("Tarnwell", "Reelsmith").contains(name)) << name.toStdString();
        EXPECT_EQ(Stored(name).toString(), value.toString()) << name.toStdString();
    }
}

// Row 5 is expected to bring its own codec and bitrate lists with it, so restoring the row must go
// through the same path as picking it. The count 30 must reach the combo's visible rows, the
// form's field and the store alike.
TEST_F(AppTest, AStoredRunIsRestoredWithItsEntryInEffect)
{
    Store(EarlierRun);
    const auto form = Start();
    EXPECT_EQ(Shown(*form), (TShown{"/srv/video/out", 5, true, 30, 1}));
    EXPECT_EQ(form->ComboOutputFormat->currentText(), "AVI - Uncompress (*.avi)");
    EXPECT_EQ(form->CurrentOutputFormat, "AVI");
    EXPECT_EQ(form->ComboVideoCodec->currentText(), "RAWVIDEO");
    EXPECT_EQ(form->ComboAudioCodec->currentText(), "pcm_s16le");
    EXPECT_EQ(form->ComboAudioBitrate->itemText(0), "Original");
    EXPECT_EQ(form->ComboOutputFormat->maxVisibleItems(), 30);
    EXPECT_EQ(form->CurrentComboDropDownItem, 30);
    EXPECT_EQ(Stored("DropDownItems").toInt(), 30);
}

TEST_F(AppTest, TheDropDownCountIsBroughtIntoRange)
{
    // Each pair is a stored count and the count expected on screen. 100 is expected to be cut to
    // the number of format rows, 10 and -4 to fall back to the default 26, and 33 and 47 to pass
    // unchanged.
    const std::pair<int, int> cases[] = {
        {100, OutputFormatRowCount()}, {10, 26}, {47, 47}, {33, 33}, {-4, 26}};
    for (const auto& [stored, shown] : cases) {
        Store({{"Output Folder", ""}, {"ComboOutputFormat", 0}, {"Overwrite", 0}, {"DropDownItems", stored},
               {"LetterBox", 0}});
        const auto form = Start();
        EXPECT_EQ(form->Form4->SpinEdit1->value(), shown) << stored;
        EXPECT_EQ(form->ComboOutputFormat->maxVisibleItems(), shown) << stored;
    }
}

TEST_F(AppTest, PositionsThatNameNoEntryAreNotApplied)
{
    // Each position is stored for both the format list and the letter box. Every one is expected
    // to leave both lists at row 0, with 3GP as the current format.
    for (const int position : {-1, 18, 28, 34, 47, 1000}) {
        Store({{"Output Folder", ""}, {"ComboOutputFormat", position}, {"Overwrite", 0}, {"DropDownItems", 26},
               {"LetterBox", position}});
        const auto form = Start();
        EXPECT_EQ(form->ComboOutputFormat->currentIndex(), 0) << position;
        EXPECT_EQ(form->CurrentOutputFormat, "3GP") << position;
        EXPECT_EQ(form->ComboLetterBox->currentIndex(), 0) << position;
    }
}

TEST_F(AppTest, AMissingOrWronglyTypedValueStopsTheReadingAndRepairsTheStore)
{
    const TShown applied{"/srv/video/out", 5, true, 30, 1};
    const TShown defaults{"", 0, false, 26, 0};
    // The faults are listed in the order the values are read, so index f also tells how many
    // values come before the faulty one.
    const std::pair<QString, QVariant> faults[] = {
        {"Output Folder", QStringList{"/srv", "video"}},
        {"ComboOutputFormat", "five"},
        {"Overwrite", "yes"},
        {"DropDownItems", 12.5},
        {"LetterBox", QVariant()}, // missing
    };
    for (std::size_t f = 0; f < std::size(faults); ++f) {
        const auto& [faulty, value] = faults[f];
        SCOPED_TRACE(faulty.toStdString());
        // The store is cleared first, so the repair written by the previous round cannot mask a
        // fault in this one.
        QSettings("Tarnwell", "Reelsmith").clear();
        Store(EarlierRun);
        // An invalid QVariant marks the missing case, so the key is removed instead of written.
        if (value.isValid())
            Store({{faulty, value}});
        else
            QSettings("Tarnwell", "Reelsmith").remove(faulty);

        const auto form = Start();
        // What was read before the faulty value is applied; the rest keeps its default.
        const TShown shown = Shown(*form);
        // Each value before the faulty one is applied, and it and every later one keep their
        // defaults. For f = 2 (Overwrite "yes"), the folder and format come from the earlier run,
        // while Overwrite, the count and the letter box stay at false, 26 and 0. LetterBox is
        // always the default because it is the faulty value or comes after it.
        const TShown expected{f > 0 ? applied.Folder : defaults.Folder, f > 1 ? applied.Format : defaults.Format,
                              f > 2 ? applied.Overwrite : defaults.Overwrite,
                              f > 3 ? applied.DropDownItems : defaults.DropDownItems,
                              defaults.LetterBox};
        EXPECT_EQ(shown, expected);
        // The store now holds what the window shows, each value of its own type.
        EXPECT_EQ(Stored("Output Folder").toString(), shown.Folder);
        EXPECT_EQ(Stored("ComboOutputFormat").toString(), QString::number(shown.Format));
        EXPECT_EQ(Stored("Overwrite").toString(), shown.Overwrite ? "1" : "0");
        EXPECT_EQ(Stored("DropDownItems").toString(), QString::number(shown.DropDownItems));
        EXPECT_EQ(Stored("LetterBox").toString(), QString::number(shown.LetterBox));
    }
}

TEST_F(AppTest, ClosingWithTheCloseBoxSavesWhenNoTaskRuns)
{
    // The scripted folder chooser answers the browse button with this path.
    Dialogs.FolderAnswers = {"/srv/video/out"};
    {
        const auto form = Start();
        form->ButtonBrowseForFolder->click();
        Choose(*form, 13);
        form->Form4->CheckBoxOverWrite->setChecked(true);
        form->Form4->SpinEdit1->setValue(40);
        form->ComboLetterBox->setCurrentIndex(1);

        // While a conversion runs, close must be refused, the window must stay up and nothing may
        // be written; the format row in the store still reads 0.
        ConversionInProgress = true;
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(Stored("ComboOutputFormat").toInt(), 0);
        ConversionInProgress = false;
        EXPECT_TRUE(form->close());
    }
    // Neither close attempt may show a message. The second start proves that the successful close
    // saved every changed value, row 13 included.
    EXPECT_TRUE(Dialogs.Messages.empty());
    const auto next = Start();
    EXPECT_EQ(Shown(*next), (TShown{"/srv/video/out", 13, true, 40, 1}));
    EXPECT_EQ(next->CurrentOutputFormat, "RM");
}

TEST_F(AppTest, ClosingTheWindowEndsTheProgramWithTheOptionsDialogOpen)
{
    const auto form = Start();
    form->SetGeneralOptions1->trigger();
    // The close is posted so that it happens inside exec, while the options dialog is open. exec
    // returning 0 means the loop ended on its own rather than through the 30-second guard, which
    // exits with 1.
    QTimer::singleShot(0, form.get(), &QWidget::close);
    // Only guards against a program that would not end.
    QTimer::singleShot(30000, form.get(), [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
    // The count stays at the first run's 26 because nothing in the dialog was changed.
    EXPECT_EQ(Stored("DropDownItems").toInt(), 26);
}

TEST_F(AppTest, ExitEndsTheProgramWithoutClosingTheWindowOrSaving)
{
    {
        const auto form = Start();
        Choose(*form, 13);
        form->Form4->CheckBoxOverWrite->setChecked(true);
        ConversionInProgress = true; // no question, even during a run
        // Exit is triggered from inside exec. The loop must end with 0 while the window is still
        // visible, so no close event and no save happen.
        QTimer::singleShot(0, form->Exit1, &QAction::trigger);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_TRUE(form->isVisible());
    }
    ConversionInProgress = false;
    EXPECT_TRUE(Dialogs.Messages.empty());
    // The chosen row 13 and the overwrite tick were never written, so the first run's defaults
    // remain.
    EXPECT_EQ(Stored("ComboOutputFormat").toInt(), 0);
    EXPECT_EQ(Stored("Overwrite").toInt(), 0);
}

// "Files converted at the same time": one at first, at most one per core,
// stored with the other values and kept by closing the window.
TEST_F(AppTest, TheFilesConvertedAtTheSameTimeAreStoredWithTheOthers)
{
    // Clamped to 1 so the expectations stay meaningful on a machine that reports fewer than one
    // core.
    const int cores = std::max(1, QThread::idealThreadCount());
    {
        const auto form = Start();
        const QSpinBox& box = *form->Form4->SpinSimultaneous;
        EXPECT_EQ(box.minimum(), 1);
        EXPECT_EQ(box.maximum(), cores);
        EXPECT_EQ(box.value(), 1);
        EXPECT_EQ(form->SimultaneousFiles(), 1);
    }
    // Each stored value is paired with the value expected in the box. 2 is expected to be capped
    // by the core count, 64 to become the core count, and 0 and -3 to be raised to 1.
    const std::pair<QVariant, int> stored[] = {{2, std::min(2, cores)}, {64, cores}, {0, 1}, {-3, 1}};
    for (const auto& [value, shown] : stored) {
        SCOPED_TRACE(value.toString().toStdString());
        Store(EarlierRun);
        Store({{"SimultaneousFiles", value}});
        const auto form = Start();
        EXPECT_EQ(form->Form4->SpinSimultaneous->value(), shown);
        EXPECT_EQ(form->SimultaneousFiles(), shown);
    }

    // A wrongly typed value is repaired like the others, after the rest was read.
    Store(EarlierRun);
    // The text "two" is written last, so every earlier value of the run is read and applied before
    // the faulty one is met.
    Store({{"SimultaneousFiles", "two"}});
    {
        const auto form = Start();
        EXPECT_EQ(Shown(*form), (TShown{"/srv/video/out", 5, true, 30, 1}));
        EXPECT_EQ(form->Form4->SpinSimultaneous->value(), 1);
        EXPECT_EQ(Stored("SimultaneousFiles").toString(), "1");
        form->Form4->SpinSimultaneous->setValue(cores);
        EXPECT_TRUE(form->close());
    }
    EXPECT_EQ(Stored("SimultaneousFiles").toInt(), cores);
    EXPECT_EQ(Start()->Form4->SpinSimultaneous->value(), cores);
}

} // namespace
