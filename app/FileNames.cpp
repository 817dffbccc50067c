/*
 * Converts between byte names and text with QFile's local encoding. It stores a row's bytes under
 * a user data role so RowFileName returns them exactly.
 */
#include "FileNames.h"

#include <QFile>
#include <QTreeWidgetItem>
#include <QUrl>
#include <filesystem>

#include "Unit1.h"

namespace {

constexpr int FileNameRole = Qt::UserRole;

} // namespace

QString DisplayName(const QByteArray& Name)
{
    return QFile::decodeName(Name);
}

QByteArray NativeName(const QString& Name)
{
    return QFile::encodeName(Name);
}

QByteArray LocalFileOfUrl(const QUrl& Url)
{
    if (!Url.isLocalFile())
        return {};
    // The encoded path keeps bytes that are not UTF-8 as escapes, where the
    // decoded one has replaced them.
    return QByteArray::fromPercentEncoding(Url.path(QUrl::FullyEncoded).toLatin1());
}

QByteArray AbsoluteName(const QByteArray& Name)
{
    if (Name.isEmpty())
        return Name;
    std::error_code error;
    // With an error_code the call does not throw; on failure the name comes back unchanged.
    std::filesystem::path path = std::filesystem::absolute(Name.toStdString(), error);
    if (error)
        return Name;
    path = path.lexically_normal();
    // Worked case: "/a/b/" stays "/a/b/" after normalizing and has an empty filename, so
    // parent_path gives "/a/b". The root "/" has no relative path and stays as it is.
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return QByteArray::fromStdString(path.native());
}

void SetRowFileName(QTreeWidgetItem& Row, const QByteArray& Name)
{
    Row.setText(lcFileName, DisplayName(Name));
    Row.setData(lcFileName, FileNameRole, Name);
}

QByteArray RowFileName(const QTreeWidgetItem& Row)
{
    const QVariant name = Row.data(lcFileName, FileNameRole);
    // A row without stored bytes falls back to encoding its trimmed caption.
    return name.isValid() ? name.toByteArray() : NativeName(Row.text(lcFileName).trimmed());
}
