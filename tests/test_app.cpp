// The main window: its regions, the volume control, the switching of the
// controls during a run, its commands, the about box and the options dialog.
#include <QAbstractButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "AboutBox.h"
#include "FFLoad.h"
#include "Unit4.h"
#include "test_app_support.h"

namespace {

// Lists a menu's entries in order, writing "-" for each separator, so a whole menu's layout
// compares as one string list; the File menu, for example, must give {"Add Files", "Add Folder",
// "-", "Convert", "-", "Exit"}.
QStringList Captions(const QMenu& Menu)
{
    QStringList captions;
    for (const QAction* action : Menu.actions())
        captions << (action->isSeparator() ? QString("-") : action->text());
    return captions;
}

// Finds the caption that a form layout pairs with a field. When the field's parent has no
// QFormLayout, the parent itself is treated as the field and the search climbs one level. The
// field and every parent it climbs through must have a parent widget. The result is empty when the
// layout pairs the field with something other than a QLabel.
QString LabelOf(QWidget* Field)
{
    const auto* form = qobject_cast<QFormLayout*>(Field->parentWidget()->layout());
    if (!form) // the volume slider sits in a box of its own
        return LabelOf(Field->parentWidget());
    const auto* label = qobject_cast<QLabel*>(form->labelForField(Field));
    return label ? label->text() : QString();
}

// Walks outward through the parents and returns the title of the nearest enclosing QGroupBox, so
// any containers between the field and its box don't matter; the result is empty when no group box
// encloses it.
QString GroupOf(QWidget* Field)
{
    for (QWidget* w = Field->parentWidget(); w; w = w->parentWidget())
        if (const auto* group = qobject_cast<QGroupBox*>(w))
            return group->title();
    return {};
}

// Opens the list's context menu as a right click does; true when the pop-up
// menu appeared (it is closed again).
bool RightClickOpensPopup(TForm1& Form)
{
    // Mouse events of an item view arrive on its viewport, so the right click is sent there, with
    // the global position computed from the same local point.
    QWidget* viewport = Form.ListView1->viewport();
    const QPoint pos(20, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &event);
    // The send is synchronous, so the visibility is read straight after the handler runs. Hiding
    // the menu again lets the next call start from a closed menu, which matters because the run
    // test calls this three times.
    const bool shown = Form.PopupListView1->isVisible();
    Form.PopupListView1->hide();
    return shown;
}

// Labels and buttons show their whole caption, a list shows the whole text
// of whichever item is chosen, and no two visible neighbours overlap.
void ExpectTidy(QWidget& Window)
{
    // findChildren reaches every descendant but never Window itself, so each widget checked here
    // has a parent widget. Hidden widgets are skipped because their geometry shows nothing.
    for (const QWidget* w : Window.findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            // The option is initialised from the combo itself, so the edit field's width follows
            // the current style and size. Every item must fit, not only the current one, because
            // any of them can be chosen; the widest item therefore decides.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const int room =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
            for (int i = 0; i < combo->count(); ++i)
                EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), room)
                    << combo->itemText(i).toStdString();
        }
        // A label or button smaller than its minimum size hint would clip its caption, so both the
        // width and the height are checked.
        if (qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w)) {
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->metaObject()->className() << " "
                                                                << w->property("text").toString().toStdString();
            EXPECT_GE(w->height(), w->minimumSizeHint().height());
        }
        // Siblings are the other visible children of the same parent, all with geometry in the
        // same parent coordinates. Top-level windows parented here are left out, since their
        // geometry is not in those coordinates. Each overlapping pair is reported twice, once from
        // each side.
        QList<const QWidget*> siblings;
        for (const QObject* o : w->parentWidget()->children())
            if (const auto* s = qobject_cast<const QWidget*>(o); s && s != w && s->isVisible() && !s->isWindow())
                siblings << s;
        for (const QWidget* s : siblings)
            EXPECT_FALSE(w->geometry().intersects(s->geometry()))
                << w->metaObject()->className() << " overlaps " << s->metaObject()->className();
    }
}

TEST_F(AppTest, TheWindowShowsItsRegionsWithTheirCaptions)
{
    const auto form = Start();
    EXPECT_EQ(form->windowTitle(), "Reelsmith");
    EXPECT_EQ(form->width(), 760);
    // The height is compared without the menu bar, so the check holds whatever height the platform
    // gives the menu bar. Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(form->height() - form->menuBar()->height(), 513);
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);

    // Captions are compared exactly, including the trailing space in "Clear All " and "Go Convert
    // ".
    const std::pair<QAbstractButton*, const char*> buttons[] = {
        {form->ButtonAddFile, "Add File"},         {form->ButtonAddFolder, "Add Folder"},
        {form->ButtonRemove, "Remove File"},
        {form->ButtonClear, "Clear All "},         {form->ButtonStopConvert, "Stop Convert"},
        {form->ButtonConvert, "Go Convert "},      {form->ButtonStopSmall, "Stop"}};
    for (const auto& [button, caption] : buttons)
        EXPECT_EQ(button->text(), caption);
    EXPECT_TRUE(form->ButtonConvert->font().bold());
    EXPECT_TRUE(form->ButtonConvert->autoRaise());

    QStringList labels;
    for (const QLabel* label : form->findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains("Output Folder :"));
    EXPECT_TRUE(labels.contains("Set Output Format :"));
    EXPECT_TRUE(form->EditOutputFolder->isReadOnly());
    EXPECT_FALSE(form->EditOutputFolder->isEnabled());
    EXPECT_FALSE(form->ComboOutputFormat->isEditable());

    // Each field is listed with its group title and label text, both with their exact leading and
    // trailing spaces. TrackBar1 reaches its label through LabelOf's climb to the parent box.
    const std::tuple<QWidget*, const char*, const char*> fields[] = {
        {form->ComboAudioCodec, " Audio Settings ", "Audio Codec : "},
        {form->ComboAudioBitrate, " Audio Settings ", "Audio Bitrate :"},
        {form->ComboAudioChannels, " Audio Settings ", "Audio Channels :"},
        {form->ComboSamplingRate, " Audio Settings ", "Sampling Rate : "},
        {form->ComboVideoCodec, " Video Settings ", "Video Codec : "},
        {form->ComboVideoSize, " Video Settings ", "Video Size : "},
        {form->ComboVideoBitrate, " Video Settings ", "Video Bitrate : "},
        {form->ComboVideoFramerate, " Video Settings ", "Video Framerate : "},
        {form->ComboLetterBox, " General Settings ", "Letterbox : "},
        {form->ComboAspectRatio, " General Settings ", "Aspect Ratio : "},
        {form->TrackBar1, " General Settings ", "Volume : "}};
    for (const auto& [field, group, label] : fields) {
        EXPECT_EQ(GroupOf(field), group);
        EXPECT_EQ(LabelOf(field), label);
        if (auto* combo = qobject_cast<QComboBox*>(field)) {
            EXPECT_FALSE(combo->isEditable()) << label;
        }
    }
    EXPECT_EQ(form->ComboLetterBox->toolTip(), "Add a letterbox to keep video aspect ratio");
    EXPECT_EQ(form->ComboLetterBox->toolTipDuration(), 30000);
    EXPECT_EQ(StateOf(*form->ComboLetterBox), (TListState{{"None", "LetterBox"}, "None"}));
    EXPECT_EQ(StateOf(*form->ComboAspectRatio),
              (TListState{{"Original", "4:3 (Standard", "16:9 (Wide Screen)"}, "Original"}));
    EXPECT_EQ(form->TrackBar1->minimum(), 0);
    EXPECT_EQ(form->TrackBar1->maximum(), 10);
    EXPECT_EQ(form->ProgressBar1->minimum(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    EXPECT_EQ(form->ProgressBar1->value(), 0);

    // Each column is given as caption, width and horizontal alignment. The header alignment is
    // masked to its horizontal bits, so any vertical bits it carries don't affect the comparison.
    const std::tuple<const char*, int, Qt::Alignment> columns[] = {
        {"Video File Name", 310, Qt::AlignLeft}, {"Video Size", 90, Qt::AlignHCenter},
        {"FrameRate", 80, Qt::AlignHCenter},     {"Duration", 60, Qt::AlignHCenter},
        {"Output", 65, Qt::AlignHCenter},        {"Progress", 57, Qt::AlignHCenter},
        {"Frames", 60, Qt::AlignHCenter}};
    ASSERT_EQ(form->ListView1->columnCount(), 7);
    for (int c = 0; c < 7; ++c) {
        const auto& [caption, width, alignment] = columns[c];
        EXPECT_EQ(form->ListView1->headerItem()->text(c), caption);
        EXPECT_EQ(form->ListView1->columnWidth(c), width);
        EXPECT_EQ(Qt::Alignment(form->ListView1->headerItem()->textAlignment(c)) & Qt::AlignHorizontal_Mask,
                  alignment);
    }
    EXPECT_EQ(form->ListView1->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(form->ListView1->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(form->ListView1->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The three status panels have fixed widths. The first panel reads "Ready" while idle, and the
    // second is empty.
    const int widths[] = {150, 300, 50};
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(form->StatusPanels[p]->width(), widths[p]);
    EXPECT_EQ(form->StatusPanels[0]->text(), "Ready");
    EXPECT_EQ(form->StatusPanels[1]->text(), "");

    QStringList topLevel;
    for (const QAction* action : form->menuBar()->actions())
        topLevel << action->text();
    EXPECT_EQ(topLevel, QStringList({"File", "Options", "Help"}));
    EXPECT_EQ(Captions(*form->File1), QStringList({"Add Files", "Add Folder", "-", "Convert", "-", "Exit"}));
    EXPECT_EQ(Captions(*form->Options1), QStringList({"Set Options"}));
    EXPECT_EQ(Captions(*form->Help1),
              QStringList({"Open Help File", "-", "Visit Tarnwell Website", "-", "About"}));
    EXPECT_EQ(Captions(*form->PopupListView1),
              QStringList({"Check All Items", "Uncheck All Items", "-", "Remove Selected Item", "Clear All Items"}));

    // Showing the window made the first entry take effect.
    EXPECT_EQ(form->CurrentOutputFormat, "3GP");
    // The codec list's current entry is checked together with the output format, because showing
    // the window applied the first entry.
    EXPECT_EQ(form->ComboVideoCodec->currentText(), "MPEG4");
    EXPECT_EQ(form->ComboOutputFormat->maxVisibleItems(), 26);
    EXPECT_FALSE(form->TimerConvertAgain.isActive());
    EXPECT_EQ(form->TimerConvertAgain.interval(), 50);
    ExpectTidy(*form);
}

TEST_F(AppTest, EveryEntryLeavesTheWindowTidy)
{
    const auto form = Start();
    // Every entry of the output format list is chosen in turn, and the whole window is checked
    // after each one. SCOPED_TRACE names the entry in any failure that ExpectTidy reports.
    for (int row = 0; row < form->ComboOutputFormat->count(); ++row) {
        Choose(*form, row);
        SCOPED_TRACE(form->ComboOutputFormat->currentText().toStdString());
        ExpectTidy(*form);
    }
}

TEST_F(AppTest, BeforeTheFirstShowTheListsHoldTheirDesignedItems)
{
    // The form is built but never shown, so no entry has been applied yet: CurrentOutputFormat is
    // still empty. The previous test found it set to "3GP" once the window was shown.
    const TForm1 form(Dialogs);
    EXPECT_EQ(form.CurrentOutputFormat, "");
    EXPECT_EQ(StateOf(*form.ComboAudioCodec), (TListState{{"MP3"}, "MP3"}));
    EXPECT_EQ(StateOf(*form.ComboAudioBitrate),
              (TListState{{"32 Kbps", "48 Kbps", "56 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps",
                           "160 Kbps", "192 Kbps"},
                          "128 Kbps"}));
    EXPECT_EQ(StateOf(*form.ComboAudioChannels), (TListState{{"Stereo", "Mono"}, "Stereo"}));
    EXPECT_EQ(StateOf(*form.ComboSamplingRate),
              (TListState{{"11025 Hz", "12000 Hz", "16000 Hz", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz"},
                          "44100 Hz"}));
    EXPECT_EQ(StateOf(*form.ComboVideoCodec), (TListState{{"MPEG4", "XVid", "H264"}, "MPEG4"}));
    EXPECT_EQ(StateOf(*form.ComboVideoSize),
              (TListState{{"Original Video Size", "128 x 96   (SQCIF)", "160 x 120 (QVGA)", "176 x 120",
                           "176 x 144 (QCIF)", "192 x 144", "208 x 176", "220 x 176", "240 x 180", "320 x 200",
                           "320 x 240 (VGA)", "352 x 240", "352 x 288 (CIF)", "480 x 272", "480 x 360", "480 x 480",
                           "480 x 576", "624 x 352", "640 x 352", "640 x 480", "704 x 576 (CIF)", "720 x 480",
                           "720 x 576"},
                          "Original Video Size"}));
    EXPECT_EQ(StateOf(*form.ComboVideoBitrate),
              (TListState{{"128 Kbps", "192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps",
                           "768 Kbps", "1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps"},
                          "512 Kbps"}));
    EXPECT_EQ(StateOf(*form.ComboVideoFramerate),
              (TListState{{" Auto", "10.0 fps", "14.985 fps", "15.0 fps", "23.976 fps", "25.0 fps", "29.97 fps",
                           "30.0 fps"},
                          " Auto"}));
}

TEST_F(AppTest, TheVolumeSliderSetsLabelAndLevel)
{
    const auto form = Start();
    // The slider starts at position 5, which reads "100%" and gives level 255.
    EXPECT_EQ(form->TrackBar1->value(), 5);
    EXPECT_EQ(form->LabelVolume->text(), "100%");
    EXPECT_EQ(VolumeLevel, 255);

    const std::pair<const char*, int> steps[] = {{"0%", 1},     {"20%", 50},   {"40%", 100},  {"60%", 150},
                                                 {"80%", 200},  {"100%", 255}, {"120%", 300}, {"140%", 350},
                                                 {"160%", 400}, {"180%", 450}, {"200%", 600}};
    // The order starts at 10 and ends at 5. Each setValue moves the slider to a new value, so its
    // change is never skipped as a repeat. Position 3, for example, must read "60%" and give level
    // 150, taken from steps[3].
    for (const int position : {10, 0, 1, 2, 3, 4, 6, 7, 8, 9, 5}) {
        form->TrackBar1->setValue(position);
        EXPECT_EQ(form->LabelVolume->text(), steps[position].first) << position;
        EXPECT_EQ(VolumeLevel, steps[position].second) << position;
    }
}

TEST_F(AppTest, DuringARunOnlyTheStopButtonsTheFolderButtonAndTheListStayUsable)
{
    const auto form = Start();
    // A checked row is added directly, so the run test can check the pop-up menu and the check box
    // without adding a real file.
    auto* row = new QTreeWidgetItem(form->ListView1);
    row->setText(lcFileName, "/media/clip.mov");
    row->setCheckState(lcFileName, Qt::Checked);
    ASSERT_TRUE(RightClickOpensPopup(*form));

    QWidget* const blocked[] = {form->ButtonAddFile,     form->ButtonAddFolder,     form->ButtonClear,
                                form->ButtonRemove,
                                form->ButtonConvert,     form->ComboOutputFormat,   form->ComboVideoSize,
                                form->ComboVideoBitrate, form->ComboVideoFramerate, form->ComboAudioBitrate,
                                form->ComboAudioChannels, form->ComboVideoCodec,    form->ComboSamplingRate,
                                form->ComboAudioCodec,   form->TrackBar1,           form->ComboAspectRatio,
                                form->ComboLetterBox};
    QWidget* const usable[] = {form->ButtonStopConvert, form->ButtonStopSmall, form->ButtonBrowseForFolder,
                               form->ListView1};
    QMenu* const menus[] = {form->File1, form->Options1, form->Help1};

    // Each blocked control goes disabled and each usable one stays enabled. The three menus are
    // disabled through their menu actions, which leaves Exit1 itself enabled.
    form->DisableMainControls();
    for (QWidget* w : blocked)
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    for (QWidget* w : usable)
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    for (QMenu* menu : menus)
        EXPECT_FALSE(menu->menuAction()->isEnabled()) << menu->title().toStdString();
    EXPECT_TRUE(form->Exit1->isEnabled()); // sub-items stay as they are
    EXPECT_FALSE(RightClickOpensPopup(*form));
    form->ListView1->setCurrentItem(row);
    // Space toggles the check box of the current item, which shows that the list still takes input
    // during a run.
    QTest::keyClick(form->ListView1, Qt::Key_Space);
    EXPECT_EQ(row->checkState(lcFileName), Qt::Unchecked);

    // Enabling restores every blocked control and every menu, and the pop-up menu opens again.
    form->EnableMainControls();
    for (QWidget* w : blocked)
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    for (QMenu* menu : menus)
        EXPECT_TRUE(menu->menuAction()->isEnabled());
    EXPECT_TRUE(RightClickOpensPopup(*form));
}

TEST_F(AppTest, CommandsReachTheirButtonsDialogsAndDocuments)
{
    const auto form = Start();
    Dialogs.OpenAnswers = {{}}; // the open dialog is cancelled
    Dialogs.FolderAnswers = {""}; // and so is the folder chooser
    // The spies count the clicked signal of each button, which shows that each menu command went
    // through its button rather than around it.
    QSignalSpy addFile(form->ButtonAddFile, &QAbstractButton::clicked);
    QSignalSpy addFolder(form->ButtonAddFolder, &QAbstractButton::clicked);
    QSignalSpy convert(form->ButtonConvert, &QAbstractButton::clicked);
    QSignalSpy stop(form->ButtonStopConvert, &QAbstractButton::clicked);
    form->AddFiles1->trigger();
    // The add command's worker run ends before the next add command starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerThread1.Running(); }));
    form->AddFolder1->trigger();
    // Waits until the folder chooser has been asked and the worker is idle before Convert is
    // triggered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialogs.FolderQuestions.empty() && !form->WorkerThread1.Running(); }));
    // Convert with an empty list only shows a message. The small Stop button passes its click on
    // to ButtonStopConvert, so the stop spy counts one.
    form->Convert1->trigger();
    form->ButtonStopSmall->click();
    EXPECT_EQ(addFile.count(), 1);
    EXPECT_EQ(Dialogs.OpenQuestions.size(), 1u);
    EXPECT_EQ(addFolder.count(), 1);
    EXPECT_EQ(Dialogs.FolderQuestions.size(), 1u);
    EXPECT_EQ(convert.count(), 1);
    EXPECT_EQ(stop.count(), 1);

    form->OpenHelpFile1->trigger();
    form->VisitOurWebsite1->trigger();
    // The help document is expected beside the executable, as help.html in the application's
    // folder. The web site link opens its fixed URL.
    EXPECT_EQ(Dialogs.OpenedUrls,
              (std::vector<QUrl>{QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/help.html"),
                                 QUrl(TarnwellWebsiteUrl)}));

    form->About1->trigger();
    EXPECT_EQ(Dialogs.ModalDialogs, std::vector<QDialog*>{form->FormAbout.get()});

    // The options dialog opens without being modal. Its Done button hides it, and the main window
    // stays shown.
    form->SetGeneralOptions1->trigger();
    EXPECT_TRUE(form->Form4->isVisible());
    EXPECT_FALSE(form->Form4->isModal());
    form->Form4->Button1->click();
    EXPECT_FALSE(form->Form4->isVisible());
    EXPECT_TRUE(form->isVisible());
    // Only "Convert" with an empty list had something to say.
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Text, "Please Add Files To Convert!");
}

// Without a program for HTML files the help command says where the help
// file is.
TEST_F(AppTest, OpenHelpFileWithoutAHandlerNamesTheHelpFile)
{
    const auto form = Start();
    // UrlHandled set to false makes every URL open fail. The help command must then give a message
    // that both starts with the missing-program text and ends with the help file's path.
    Dialogs.UrlHandled = false;
    form->OpenHelpFile1->trigger();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_TRUE(Dialogs.Messages[0].Text.endsWith("The help file is: " + form->HelpFile))
        << Dialogs.Messages[0].Text.toStdString();
    EXPECT_TRUE(Dialogs.Messages[0].Text.startsWith("No program to show HTML files"));
    // A page of the web site that does not open says nothing more.
    form->VisitOurWebsite1->trigger();
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
}

TEST_F(AppTest, TheAboutBoxShowsNameVersionAndLinks)
{
    const auto form = Start();
    TFormAbout& about = *form->FormAbout;
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
    QStringList texts;
    // Labels are read in findChildren order and the empty ones are skipped, so the list holds
    // exactly the four visible texts in that order.
    for (const QLabel* label : about.findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    EXPECT_EQ(texts, QStringList({"Reelsmith", "Version 4.2", "Visit Tarnwell Website", "Contact Support Department"}));
    for (const QLabel* label : about.findChildren<QLabel*>())
        EXPECT_EQ(label->font().bold(), label->text() == "Reelsmith") << label->text().toStdString();
    // The two link labels look like links: underlined, blue text and a pointing-hand cursor.
    for (const TLinkLabel* link : {about.Label2, about.Label3}) {
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }

    // The box is shown first, so the clicks land on visible labels. Each click opens its own URL:
    // the web site first, then the mail link.
    about.show();
    QTest::mouseClick(about.Label2, Qt::LeftButton);
    QTest::mouseClick(about.Label3, Qt::LeftButton);
    EXPECT_EQ(Dialogs.OpenedUrls, (std::vector<QUrl>{QUrl(TarnwellWebsiteUrl), QUrl(SupportMailUrl)}));
    EXPECT_EQ(about.SpeedButton1->text(), "OK");
    about.SpeedButton1->click();
    EXPECT_FALSE(about.isVisible());
    ExpectTidy(about);
}

TEST_F(AppTest, TheOptionsDialogSetsTheDropDownRowCount)
{
    const auto form = Start();
    TForm4& options = *form->Form4;
    EXPECT_EQ(options.windowTitle(), "Additional Options");
    EXPECT_TRUE(options.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(GroupOf(options.CheckBoxOverWrite), " Additional Options ");
    EXPECT_EQ(options.CheckBoxOverWrite->text(), "Overwrite Existing File With The Same Name");
    EXPECT_FALSE(options.CheckBoxOverWrite->isChecked());
    EXPECT_EQ(LabelOf(options.SpinEdit1), "Drop Down Items in Output Format List");
    EXPECT_EQ(options.SpinEdit1->minimum(), 26);
    EXPECT_EQ(options.SpinEdit1->maximum(), OutputFormatRowCount());
    EXPECT_EQ(options.SpinEdit1->value(), 26);
    EXPECT_EQ(options.Button1->text(), "Done");

    // The spin box clamps to its range from 26 to OutputFormatRowCount(), so this value sticks
    // only when the list has at least 40 rows. The new value reaches the form and the combo at
    // once.
    options.SpinEdit1->setValue(40);
    EXPECT_EQ(form->CurrentComboDropDownItem, 40);
    EXPECT_EQ(form->ComboOutputFormat->maxVisibleItems(), 40);

    // Dropping the list down takes the count from the dialog again.
    form->ComboOutputFormat->setMaxVisibleItems(5);
    form->ComboOutputFormat->showPopup();
    EXPECT_EQ(form->ComboOutputFormat->maxVisibleItems(), 40);
    form->ComboOutputFormat->hidePopup();
    // So does a change of the entry.
    form->ComboOutputFormat->setMaxVisibleItems(5);
    Choose(*form, 9);
    EXPECT_EQ(form->ComboOutputFormat->maxVisibleItems(), 40);

    options.show();
    ExpectTidy(options);
}

TEST_F(AppTest, TheFolderChooserSetsTheOutputFolderAndRemembersIt)
{
    const auto form = Start();
    // The answers are used in order. The click refused during a run asks nothing, so "/srv/other"
    // answers the fourth click. That is why only three questions are recorded.
    Dialogs.FolderAnswers = {"/srv/video/out", "", "/srv/other"};
    form->ButtonBrowseForFolder->click();
    EXPECT_EQ(form->EditOutputFolder->text(), "/srv/video/out");
    form->ButtonBrowseForFolder->click(); // cancelled
    EXPECT_EQ(form->EditOutputFolder->text(), "/srv/video/out");

    ConversionInProgress = true;
    form->ButtonBrowseForFolder->click(); // refused without a question
    ConversionInProgress = false;
    form->ButtonBrowseForFolder->click();
    EXPECT_EQ(form->EditOutputFolder->text(), "/srv/other");

    ASSERT_EQ(Dialogs.FolderQuestions.size(), 3u);
    // The first question offers a placeholder because no folder has been chosen yet. Later
    // questions offer the folder last chosen, and neither the cancel nor the refused click changes
    // it.
    const char* const preselected[] = {"Select Output Directory", "/srv/video/out", "/srv/video/out"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Dialogs.FolderQuestions[i].Headline, "Choose the required output folder below :");
        EXPECT_EQ(Dialogs.FolderQuestions[i].Folder, preselected[i]);
    }
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(AppTest, WithoutTheMediaLibrariesTheStartShowsTheMessageAndGoesNoFurther)
{
    // All libraries are unloaded and avFormat is pointed at a path that does not exist, so loading
    // fails while the form is built. The name is reset right afterwards so that later tests load
    // normally.
    FFLoader().Unload(AllLibraries);
    FFLoader().SetLibraryName(TLibrary::avFormat, "/nonexistent/libavformat-missing.so.59");
    const TForm1 form(Dialogs);
    FFLoader().SetLibraryName(TLibrary::avFormat, "");

    EXPECT_TRUE(form.StartupFailed());
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Caption, "Information");
    EXPECT_EQ(Dialogs.Messages[0].Text, "Some files are missing. Please re-install this software");
    // A failed start creates neither dialog, fills no output format list and stores no settings.
    EXPECT_EQ(form.Form4, nullptr);
    EXPECT_EQ(form.FormAbout, nullptr);
    EXPECT_EQ(form.ComboOutputFormat->count(), 0);
    EXPECT_TRUE(QSettings("Tarnwell", "Reelsmith").allKeys().isEmpty());
}

} // namespace
