// The add commands of the file list: "Add File" with the open dialog, "Add
// Folder" with the folder chooser, and files and folders dropped on the
// window or named on the command line. Each asks on the UI thread for what
// to add; the add worker's thread then lists and probes the files one after
// another, and their rows are appended in order as they arrive, so the
// window keeps painting and answering while files are added.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>
#include <exception>
#include <utility>

#include "AddJob.h"
#include "FileNames.h"
#include "MovieFiles.h"
#include "RowMarks.h"
#include "Unit1.h"

namespace {

// The local files and folders among dropped addresses.
QList<QByteArray> LocalPaths(const QMimeData* Data)
{
    QList<QByteArray> paths;
    if (!Data || !Data->hasUrls())
        return paths;
    for (const QUrl& url : Data->urls())
        if (const QByteArray path = LocalFileOfUrl(url); !path.isEmpty())
            paths << path;
    return paths;
}

QList<QByteArray> AbsoluteNames(const QList<QByteArray>& Names)
{
    QList<QByteArray> names;
    for (const QByteArray& name : Names)
        names << AbsoluteName(name);
    return names;
}

} // namespace

void TForm1::RunAddCommand(std::function<void()> Body)
{
    // A command while files are being added must not end the guard of the
    // running one.
    if (ConversionInProgress || AddFileInProgress || WorkerThread1.Running())
        return;
    // The last run's marks and frame counts go, as "Go Convert " clears them.
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        MarkRow(*ListView1->topLevelItem(row), QString());
        ListView1->topLevelItem(row)->setText(lcFrames, QString());
    }
    AddFileInProgress = true;
    FAddCommand = std::move(Body);
    try {
        WorkerThread1.Start();
    } catch (const std::exception&) {
        // The run was given up before its thread executed: no end notice.
        EndAddCommand();
    }
    FAddCommand = nullptr;
}

void TForm1::WorkerThread1Start(TWorkerThread*, TWorkerExecuteThread*, void*&)
{
    if (FAddCommand)
        FAddCommand();
}

void TForm1::WorkerThread1Execute(TWorkerThread*, TWorkerExecuteThread* Thread, void*&)
{
    if (!FAddJob)
        return;
    FAddJob->Run(
        FFDecoder, [Thread] { return Thread->Terminated(); },
        [this] { QMetaObject::invokeMethod(this, [this] { TakeAddedFiles(); }, Qt::QueuedConnection); });
}

void TForm1::WorkerThread1Terminate(TWorkerThread*, TWorkerExecuteThread*, void*&)
{
    TakeAddedFiles();
    EndAddCommand();
}

void TForm1::AddWithWorker(std::function<QList<QByteArray>()> Files)
{
    FAddJob = std::make_unique<TAddJob>(std::move(Files));
    FAddedCount = 0;
}

void TForm1::EndAddCommand()
{
    FAddJob.reset();
    StatusPanels[0]->setText("Ready");
    AddFileInProgress = false;
}

void TForm1::ButtonAddFileClick()
{
    RunAddCommand([this] { AddFilesToList(); });
}

void TForm1::AddFilesToList()
{
    OpenDialog1.AllowMultiSelect = true;
    QList<QByteArray> files;
    for (const QString& file : FDialogs.OpenFiles(this, OpenDialog1))
        files << AbsoluteName(NativeName(file));
    if (!files.isEmpty())
        AddWithWorker([files] { return files; });
}

void TForm1::ButtonAddFolderClick()
{
    RunAddCommand([this] { AddFolderToList(); });
}

void TForm1::AddFolderToList()
{
    const auto folder = FDialogs.ChooseFolder(this, BrowseForAddFolder.Headline, BrowseForAddFolder.Folder);
    if (!folder)
        return;
    BrowseForAddFolder.Folder = *folder;
    AddWithWorker([folder = NativeName(*folder)] { return MovieFilesUnder(folder); });
}

void TForm1::AddPaths(const QList<QByteArray>& Paths)
{
    if (Paths.isEmpty())
        return;
    // Relative names mean the current folder of now, not of when the
    // worker gets to them.
    QTimer::singleShot(0, this, [this, paths = AbsoluteNames(Paths)] {
        RunAddCommand([this, paths] { AddWithWorker([paths] { return FilesToAdd(paths); }); });
    });
}

void TForm1::TakeAddedFiles()
{
    if (!FAddJob)
        return;
    for (const TAddedFile& file : FAddJob->Take())
        AppendAddedFile(file);
}

void TForm1::AppendAddedFile(const TAddedFile& File)
{
    StatusPanels[0]->setText(QStringLiteral("Adding %1 of %2").arg(++FAddedCount).arg(FAddJob->Total()));
    auto* row = new QTreeWidgetItem(ListView1);
    SetRowFileName(*row, File.FileName);
    row->setCheckState(lcFileName, Qt::Checked);
    if (File.Problem.isEmpty())
        FillProbedRow(*row, File);
    else
        MarkRow(*row, "Error", File.Problem);
    ListView1->scrollToItem(row);
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event)
{
    if (!ConversionInProgress && !AddFileInProgress && !LocalPaths(Event->mimeData()).isEmpty())
        Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event)
{
    const QList<QByteArray> paths = LocalPaths(Event->mimeData());
    if (paths.isEmpty() || ConversionInProgress || AddFileInProgress)
        return;
    Event->acceptProposedAction();
    // The drop returns to the desktop at once; the files are added after it.
    AddPaths(paths);
}
