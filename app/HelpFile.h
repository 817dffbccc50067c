// Where the help document is: next to the program in the build tree, or in
// the installed tree's documentation folder.
#pragma once

#include <QString>

// The help document for a program in ProgramFolder: "help.html" there when
// it exists, else the installed copy (ProgramFolder + the documentation
// folder relative to the program folder, set at build time) when that
// exists; else the first, so the desktop reports the missing file.
QString FindHelpFile(const QString& ProgramFolder);
