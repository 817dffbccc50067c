// The add commands of the file list: "Add File" with the open dialog, "Add
// Folder" with the folder chooser, and files and folders dropped on the
// window or named on the command line. Each probes its files one after
// another on the UI thread through the same loop, with window messages
// processed between two files.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>
#include <exception>
#include <utility>

#include "MovieFiles.h"
#include "RowMarks.h"
#include "Unit1.h"

namespace {

// The local files and folders among dropped addresses.
QStringList LocalPaths(const QMimeData* Data)
{
    QStringList paths;
    if (!Data || !Data->hasUrls())
        return paths;
    for (const QUrl& url : Data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

void TForm1::RunAddCommand(std::function<void()> Body)
{
    // A command while files are being added (window messages are processed
    // between two files) must not end the guard of the running one.
    if (ConversionInProgress || AddFileInProgress)
        return;
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row)
        MarkRow(*ListView1->topLevelItem(row), QString());
    AddFileInProgress = true;
    FAddCommand = std::move(Body);
    try {
        WorkerThread1.Start();
    } catch (const std::exception&) {
    }
    FAddCommand = nullptr;
    AddFileInProgress = false;
}

void TForm1::WorkerThread1Start(TWorkerThread*, TWorkerExecuteThread*, void*&)
{
    if (FAddCommand)
        FAddCommand();
}

void TForm1::ButtonAddFileClick()
{
    RunAddCommand([this] { AddFilesToList(); });
}

void TForm1::AddFilesToList()
{
    OpenDialog1.AllowMultiSelect = true;
    const QStringList files = FDialogs.OpenFiles(this, OpenDialog1);
    if (!files.isEmpty())
        AddFiles(files);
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
    AddFiles(MovieFilesUnder(*folder));
}

void TForm1::AddPaths(const QStringList& Paths)
{
    if (Paths.isEmpty())
        return;
    QTimer::singleShot(0, this, [this, Paths] { RunAddCommand([this, Paths] { AddFiles(FilesToAdd(Paths)); }); });
}

void TForm1::AddFiles(const QStringList& Files)
{
    try {
        for (qsizetype i = 0; i < Files.size(); ++i) {
            const QString& file = Files[i];
            StatusPanels[0]->setText(QStringLiteral("Adding %1 of %2").arg(i + 1).arg(Files.size()));
            const bool probed = FFDecoder.LoadFile(file.toStdString());
            auto* row = new QTreeWidgetItem(ListView1);
            row->setText(lcFileName, file);
            row->setCheckState(lcFileName, Qt::Checked);
            if (probed)
                FillProbedRow(*row);
            else
                MarkRow(*row, "Error", FailReasonText(FFDecoder.LastErrMsg(), *row));
            ListView1->scrollToItem(row);
            QCoreApplication::processEvents();
        }
    } catch (const std::exception&) {
        // E.g. a media library is gone: the rows so far stay.
    }
    StatusPanels[0]->setText("Ready");
    AddFileInProgress = false;
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event)
{
    if (!ConversionInProgress && !AddFileInProgress && !LocalPaths(Event->mimeData()).isEmpty())
        Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event)
{
    const QStringList paths = LocalPaths(Event->mimeData());
    if (paths.isEmpty() || ConversionInProgress || AddFileInProgress)
        return;
    Event->acceptProposedAction();
    // The drop returns to the desktop at once; the files are added after it.
    AddPaths(paths);
}
