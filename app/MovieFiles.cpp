#include "MovieFiles.h"

#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

bool IsMovieFile(const QString& FileName)
{
    static const QStringList extensions = {"mov", "qt", "mp4", "m4a", "m4v"};
    return extensions.contains(QFileInfo(FileName).suffix(), Qt::CaseInsensitive);
}

QStringList MovieFilesUnder(const QString& Folder)
{
    QStringList files;
    QDirIterator it(Folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QFileInfo(it.next()).absoluteFilePath();
        if (IsMovieFile(file))
            files << file;
    }
    std::sort(files.begin(), files.end(), [](const QString& A, const QString& B) {
        const int folded = A.compare(B, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : A < B;
    });
    return files;
}

QStringList FilesToAdd(const QStringList& Paths)
{
    QStringList files;
    for (const QString& path : Paths) {
        const QFileInfo info(path);
        if (info.isDir())
            files << MovieFilesUnder(info.absoluteFilePath());
        else
            files << info.absoluteFilePath();
    }
    return files;
}
