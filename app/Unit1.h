// The main window and the values the whole program shares. Everything here
// runs on the UI thread; none of it is locked.
#pragma once

#include <QComboBox>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "FFDecode.h"
#include "FFEncode.h"
#include "MessageBox.h"
#include "Notifier.h"
#include "ProfileLists.h"
#include "RunProgress.h"
#include "OutputNames.h"
#include "RunPlaces.h"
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
class TAddJob;
class TForm4;
struct TAddedFile;
struct TTaskChoices;
class TFormAbout;

// An engine task has been started and its end not yet handled.
extern bool ConversionInProgress;
// The user confirmed stopping the run.
extern bool StoppedByUser;

// Where the window's conversion run stands, beside the two program-wide
// flags above. The window owns it; everything is read and written on the UI
// thread.
struct TMainWindowRunState {
    // The row last handed to a place was the last row of the list; once no
    // place converts, the run is over.
    bool NoMoreFilesToConvert = false;
    bool ThisIsTheLastItem = false;
    // The row last handed to a place (or passed over); -1 before the first.
    int ListviewItem = 0;
    // Ticks of the run timer since a place became free: the next row starts
    // on the second, so a place's final notification has time to arrive.
    int KountAgain = 0;
};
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
    QToolButton* ButtonAddFolder;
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
    // Status bar panels: "Ready" (the count of files while files are added,
    // the reason of the last failed row after a run), the output size during
    // a run, empty.
    std::array<QLabel*, 3> StatusPanels;
    // After the panels: the run's speed and time left while it converts.
    QLabel* LabelRunSpeed;

    // Main menu.
    QMenu* File1;
    QAction* AddFiles1;
    QAction* AddFolder1;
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
    TBrowseDialog BrowseForAddFolder{"Choose the folder whose movies are to be added :", ""};
    // Runs the add commands: the dialog on the UI thread (OnStart), the
    // files' probes on its own thread (OnExecute), the end on the UI thread
    // (OnTerminate).
    TWorkerThread WorkerThread1;
    QTimer TimerConvertAgain;
    std::unique_ptr<TFFEncoder> FFEncoder1;
    // Probes each added file, on the add worker's thread while an add
    // command runs; keeps the last one open until the next.
    TFFDecoder FFDecoder;
    std::unique_ptr<TFormAbout> FormAbout;
    std::unique_ptr<TForm4> Form4;

    // State.
    QString CurrentOutputFormat; // FormatId of the chosen output entry
    int CurrentComboDropDownItem = 0;
    bool AddFileInProgress = false;
    TMainWindowRunState Run;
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
    void WorkerThread1Execute(TWorkerThread* Sender, TWorkerExecuteThread* Thread, void*& Data);
    void WorkerThread1Terminate(TWorkerThread* Sender, TWorkerExecuteThread* Thread, void*& Data);
    // Asks for files; the add worker then appends one row per file, in the
    // dialog's order, each once its probe is done.
    void AddFilesToList();
    // "Add Folder": asks for a folder and appends every file of the MOV
    // family under it, in name order.
    void ButtonAddFolderClick();
    void AddFolderToList();
    // Files and folders named outside the dialogs (dropped on the window,
    // given on the command line), as the file system's bytes: added by an
    // add command of their own once the current event has been handled.
    void AddPaths(const QList<QByteArray>& Paths);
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

    // The conversion run: the checked rows in list order, as many at the
    // same time as the options dialog says, each as a task of its own place's
    // encoder (RunPlaces). "Go Convert " starts it, the run timer asks for the
    // next row once a place is free, the stop buttons end it early.
    void ButtonConvertClick();
    void TimerConvertAgainTimer();
    void ConvertAgain();
    // Turns the next row into an engine task of a free place and starts it,
    // or skips the row when it is unchecked; never waits for the task. On
    // every path the run timer runs again afterwards and NoMoreFilesToConvert
    // tells whether that was the last row; a row that could not become a task
    // shows "Fail" with the reason.
    void AddFileToFFMPEG();
    void FFEncoder1Progress(TCustomEncoder* Sender, TProgressInfo* AProgressInfo);
    void FFEncoder1Terminate(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo);
    void ButtonStopConvertClick();
    void ButtonStopSmallClick();
    // What the settings lists and the cells of Row say about converting it.
    TTaskChoices TaskChoices(const QTreeWidgetItem& Row) const;
    // Files converted at the same time, from the options dialog (1 without it).
    int SimultaneousFiles() const;
    // The output names of a run starting now: the output folder and entry,
    // overwriting as the options say, never over a file of the list.
    std::unique_ptr<TOutputNames> RunOutputNames() const;
    int CheckedRowCount() const;

    // The run's places; the first uses FFEncoder1 and always exists.
    TRunPlaces RunPlaces;
    // The outputs the run has named, made when it starts.
    std::unique_ptr<TOutputNames> RunNames;
    // The whole run's progress and the time it has spent converting.
    TRunProgress RunProgress;
    TConvertingTime RunTime;
    // Says on the desktop how a run ended that converted at least
    // NotifyAfter µs, when the window is not the active one.
    std::unique_ptr<TNotifier> Notifier = std::make_unique<TDesktopNotifier>();
    int64_t NotifyAfter = 60 * int64_t(1000000);

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    // Files and folders dropped anywhere on the window are added.
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    void CreateControls();
    void CreateMenus();
    bool FormCreate();
    void SetMainControlsEnabled(bool Enabled);
    void SetAllChecked(bool Checked);
    // Fills the cells of a new row from what its file's probe found.
    void FillProbedRow(QTreeWidgetItem& Row, const TAddedFile& File);
    int DropDownItemCount() const;
    // Hands the run's buttons, timer and encoder events to their handlers.
    void ConnectConversionRun();
    void ConnectEncoder(TFFEncoder& Encoder);
    // Gives the run as many places as files are to convert at once.
    void PrepareRunPlaces();
    // Empties a place's task list; false while its last run has not made
    // its final notification.
    static bool ClearEncoderTasks(TRunPlace& Place);
    // A row handled without a running task: the timer takes over again.
    void ResumeRunTimer();
    // A row whose task could not be added, configured or started.
    void FailRow(QTreeWidgetItem& Row, const QString& Reason);
    // The end of a place's task: the run layer settles it apart, then
    // RowSettled marks its row with the outcome ("Done", "Abort" or "Fail"),
    // its reason and what the output left out.
    void EndRow(TRunPlace& Place);
    void RowSettled(const TFileConversion* Conversion);
    // Shows a failed row's reason in the first status bar panel.
    void ShowFailReason(const QTreeWidgetItem& Row, const QString& Reason);
    // The progress bar: the row's percentage while one row converts at a
    // time, the whole run's when several do.
    void ShowRunBar(int RowPercent);
    // The speed and time left of the run, from its progress and clock.
    void ShowRunSpeed();
    // The second status bar panel: the bytes the task has written, or the
    // whole run's when several files convert at once.
    void ShowWritten(int64_t TaskBytes);
    // The desktop notification at the end of a long run.
    void NotifyRunEnd();
    // The window's steady clock, in µs.
    int64_t Now() const;
    // One add command: refused during a conversion or another add, empties
    // the Progress cells, then runs Body through the add worker. Body asks
    // for what to add and hands it to AddWithWorker; the command lasts until
    // the worker has examined every file.
    void RunAddCommand(std::function<void()> Body);
    // Files lists the files to add, on the add worker's thread.
    void AddWithWorker(std::function<QList<QByteArray>()> Files);
    // Appends a row for each file the worker has examined since last time.
    void TakeAddedFiles();
    void AppendAddedFile(const TAddedFile& File);
    void EndAddCommand();

    TDialogs& FDialogs;
    QElapsedTimer FMonotonic;
    bool FStartupFailed = false;
    std::function<void()> FAddCommand; // the body of the add command under way
    std::unique_ptr<TAddJob> FAddJob;  // the files of the add command under way
    int FAddedCount = 0;               // rows the add command has appended
};
