// The main window and the values the whole program shares. Everything here
// runs on the UI thread; none of it is locked.
#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "FFDecode.h"
#include "FFEncode.h"
#include "MessageBox.h"
#include "ProfileLists.h"
#include "WorkerThread.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TForm4;
struct TTaskChoices;
class TFormAbout;

// An engine task has been started and its end not yet handled.
extern bool ConversionInProgress;
// The user confirmed stopping the run.
extern bool StoppedByUser;
// The volume chosen with the slider, in the engine's scale (255 is 100%).
extern int VolumeLevel;
// List position of the last accepted output entry, to undo a separator pick.
extern int LastOutputFormatIndex;

// The open dialog's filter: every supported extension, then two groups.
extern const QString OpenDialogFilter;

// A duration in microseconds as hours, minutes and whole seconds, two digits
// each at least ("01:02:03"); fractions of a second are dropped.
QString DurationToText(int64_t Duration);

// The forms are laid out for an 8-point font in the desktop's own family.
void SetDesignFont(QWidget& Form);
// True on systems with the themed desktop; only Windows before Vista lacks it.
bool IsVistaOrLater();
// Gives Form the themed desktop's font, one point larger, when it is installed.
void SetVistaFont(QWidget& Form);

// A list that reports when it is about to drop down.
class TDropDownComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override;
};

// Sub-items of a file list row, by column; the caption is column 0.
enum TListColumn { lcFileName, lcVideoSize, lcFrameRate, lcDuration, lcOutput, lcProgress, lcFrames };

// The folder chooser's settings, kept between uses during a run.
struct TBrowseDialog {
    QString Headline;
    QString Folder; // preselected next time
};

class TForm1 : public QMainWindow {
public:
    // Creates the window (FormCreate), then the about box and the options
    // dialog, which loads the stored settings.
    explicit TForm1(TDialogs& Dialogs, QWidget* Parent = nullptr);
    ~TForm1() override;

    // The media libraries could not be loaded: the program is to end without
    // showing the window.
    bool StartupFailed() const { return FStartupFailed; }

    // Tool row.
    QToolButton* ButtonAddFile;
    QToolButton* ButtonRemove;
    QToolButton* ButtonClear;
    QToolButton* ButtonStopConvert;
    QToolButton* ButtonConvert;
    // Output row.
    QLineEdit* EditOutputFolder;
    QToolButton* ButtonBrowseForFolder;
    TDropDownComboBox* ComboOutputFormat;
    // The file list: one row per input file, sub-items by TListColumn.
    QTreeWidget* ListView1;
    // Settings region.
    QComboBox* ComboAudioCodec;
    QComboBox* ComboAudioBitrate;
    QComboBox* ComboAudioChannels;
    QComboBox* ComboSamplingRate;
    QComboBox* ComboVideoCodec;
    QComboBox* ComboVideoSize;
    QComboBox* ComboVideoBitrate;
    QComboBox* ComboVideoFramerate;
    QComboBox* ComboLetterBox;
    QComboBox* ComboAspectRatio;
    QSlider* TrackBar1;
    QLabel* LabelVolume;
    QProgressBar* ProgressBar1;
    QPushButton* ButtonStopSmall;
    // Status bar panels: "Ready", the output size during a run, empty.
    std::array<QLabel*, 3> StatusPanels;

    // Main menu.
    QMenu* File1;
    QAction* AddFiles1;
    QAction* Convert1;
    QAction* Exit1;
    QMenu* Options1;
    QAction* SetGeneralOptions1;
    QMenu* Help1;
    QAction* OpenHelpFile1;
    QAction* VisitOurWebsite1;
    QAction* About1;
    // Pop-up menu of the file list.
    QMenu* PopupListView1;
    QAction* CheckAllItems1;
    QAction* UncheckAllItems1;
    QAction* DeleteSelectedItem1;
    QAction* ClearAllItems1;

    // Non-visual members.
    TOpenDialog OpenDialog1;
    TBrowseDialog BrowseForFolder1{"Choose the required output folder below :", "Select Output Directory"};
    TWorkerThread WorkerThread1;
    QTimer TimerConvertAgain;
    std::unique_ptr<TFFEncoder> FFEncoder1;
    // Probes each added file; keeps the last one open until the next.
    TFFDecoder FFDecoder;
    std::unique_ptr<TFormAbout> FormAbout;
    std::unique_ptr<TForm4> Form4;

    // State.
    QString CurrentOutputFormat; // FormatId of the chosen output entry
    int CurrentComboDropDownItem = 0;
    bool AddFileInProgress = false;
    bool ThisIsTheLastItem = false;
    bool NoMoreFilesToConvert = false;
    int ListviewItem = 0;
    int KountAgain = 0;
    QString HelpFile; // the help document next to the program

    TSettingsLists SettingsLists() const;

    void FormShow();
    bool FormCloseQuery() const;
    void FormClose();
    void TrackBar1Change();
    void DisableMainControls();
    void EnableMainControls();
    void SetMenuBarDisabled(bool Disabled);

    void ComboOutputFormatChange();
    void ComboOutputFormatDropDown();
    void FillProfileLists();

    // The file list.
    void ButtonAddFileClick();
    void WorkerThread1Start(TWorkerThread* Sender, TWorkerExecuteThread* Thread, void*& Data);
    // Asks for files and appends one row per file, probing each on this
    // thread; window messages are processed between two files.
    void AddFilesToList();
    void DeleteSelectedItem1Click();
    void ClearAllItems1Click();
    void CheckAllItems1Click();
    void UncheckAllItems1Click();

    void ButtonBrowseForFolderClick();
    void Exit1Click();
    void SetGeneralOptions1Click();
    void OpenHelpFile1Click();
    void VisitOurWebsite1Click();
    void About1Click();

    // The conversion run: the checked rows one after another, one engine
    // task at a time. "Go Convert " starts it, the run timer asks for the
    // next row once a task has ended, the stop buttons end it early.
    void ButtonConvertClick();
    void TimerConvertAgainTimer();
    void ConvertAgain();
    // Turns the next row into an engine task and starts it, or skips the row
    // when it is unchecked; never waits for the task. On every path the run
    // timer runs again afterwards and NoMoreFilesToConvert tells whether that
    // was the last row; a row that could not become a task shows "Fail".
    void AddFileToFFMPEG();
    void FFEncoder1Progress(TCustomEncoder* Sender, TProgressInfo* AProgressInfo);
    void FFEncoder1Terminate(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo);
    void ButtonStopConvertClick();
    void ButtonStopSmallClick();
    // What the settings lists and the cells of Row say about converting it.
    TTaskChoices TaskChoices(const QTreeWidgetItem& Row) const;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void CreateControls();
    void CreateMenus();
    bool FormCreate();
    void SetMainControlsEnabled(bool Enabled);
    void SetAllChecked(bool Checked);
    // Fills the cells of a new row from the file FFDecoder has open.
    void FillProbedRow(QTreeWidgetItem& Row);
    int DropDownItemCount() const;
    // Hands the run's buttons, timer and encoder events to their handlers.
    void ConnectConversionRun();
    // Empties the encoder's task list; false while its last run has not
    // made its final notification.
    bool ClearEncoderTasks();
    // A row handled without a running task: the timer takes over again.
    void ResumeRunTimer();
    // A row whose task could not be added, configured or started.
    void FailRow(QTreeWidgetItem& Row);

    TDialogs& FDialogs;
    bool FStartupFailed = false;
};
