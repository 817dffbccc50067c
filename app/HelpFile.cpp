/*
 * Checks the copy beside the program first, then the installed path. That path is built from the
 * compile-time relative folder and cleaned so its ".." steps resolve. If neither exists, the path
 * beside the program is returned.
 */
#include "HelpFile.h"

#include <QDir>
#include <QFileInfo>

#ifndef REELSMITH_HELP_FROM_PROGRAM
#define REELSMITH_HELP_FROM_PROGRAM "../share/doc/reelsmith"
#endif

QString FindHelpFile(const QString& ProgramFolder)
{
    const QDir folder(ProgramFolder);
    const QString beside = folder.filePath(QStringLiteral("help.html"));
    const QString installed =
        QDir::cleanPath(folder.filePath(QStringLiteral(REELSMITH_HELP_FROM_PROGRAM "/help.html")));
    for (const QString& candidate : {beside, installed})
        if (QFileInfo(candidate).isFile())
            return candidate;
    return beside;
}
