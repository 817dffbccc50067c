// The files an add command takes from folders and from paths named outside
// the open dialog (dropped on the window, given on the command line). Names
// are the file system's bytes (see FileNames.h).
#pragma once

#include <QByteArray>
#include <QList>

// A file of the MOV family by its extension (.mov .qt .mp4 .m4a .m4v), in
// any case.
bool IsMovieFile(const QByteArray& FileName);

// Every file of the MOV family under Folder and its subfolders, as absolute
// paths in name order (as shown, ignoring case, then by their bytes). Hidden
// files and folders (e.g. the "._clip.mov" companions other systems leave)
// are passed over, and so are links to folders (a link to a parent would
// never end) and links to nothing. A named pipe or a device of such a name,
// or a link to one, is listed like a file: the add command tells why it is
// none without opening it.
QList<QByteArray> MovieFilesUnder(const QByteArray& Folder);

// Paths as the user named them: a folder gives the MOV family files under it,
// anything else is taken as it is (the add command marks what it cannot
// open). Relative paths are taken from the current folder.
QList<QByteArray> FilesToAdd(const QList<QByteArray>& Paths);
