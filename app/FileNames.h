// The window's input file names as the file system has them: bytes, which
// need not be UTF-8 (a name written on a system set to Latin-1). Text made
// from such bytes cannot give them back, so the bytes travel unchanged from
// the command line, drops and folder walks to the engine, and text is made of
// them only to be shown, with replacement characters where they are not
// UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

class QTreeWidgetItem;
class QUrl;

// A name as the window shows it.
QString DisplayName(const QByteArray& Name);
// The bytes of a name that came as text (the dialogs give text).
QByteArray NativeName(const QString& Name);
// The bytes of the local file a dropped address names; empty when it names
// none.
QByteArray LocalFileOfUrl(const QUrl& Url);
// Name from the current folder when relative, with "." and ".." steps and a
// trailing separator removed. An absolute name is never read as an engine
// address ("unicode:a.mov" is the file of that name).
QByteArray AbsoluteName(const QByteArray& Name);

// A row's input file: its caption shows it, the row keeps its bytes.
void SetRowFileName(QTreeWidgetItem& Row, const QByteArray& Name);
// The bytes of the row's input file, as the engine is to open it.
QByteArray RowFileName(const QTreeWidgetItem& Row);
