// The files an add command takes from folders and from paths named outside
// the open dialog (dropped on the window, given on the command line).
#pragma once

#include <QString>
#include <QStringList>

// A file of the MOV family by its extension (.mov .qt .mp4 .m4a .m4v), in
// any case.
bool IsMovieFile(const QString& FileName);

// Every file of the MOV family under Folder and its subfolders, as absolute
// paths in name order (ignoring case, then exactly). Hidden files and folders
// (e.g. the "._clip.mov" companions other systems leave) are passed over.
QStringList MovieFilesUnder(const QString& Folder);

// Paths as the user named them: a folder gives the MOV family files under it,
// anything else is taken as it is (the probe marks what it cannot open).
// Relative paths are taken from the current folder.
QStringList FilesToAdd(const QStringList& Paths);
