/*
 * Finds movie files by their extension. IsMovieFile checks a name's suffix, MovieFilesUnder walks
 * a folder tree with std::filesystem, and FilesToAdd expands any folders among the given paths
 * into their movie files and passes every other path on as an absolute name. Names stay as raw
 * file-system bytes in QByteArray; only the sort key goes through DisplayName. File-system errors
 * end the walk or drop an entry rather than throwing.
 */
#include "MovieFiles.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "FileNames.h"

namespace fs = std::filesystem;

namespace {

bool IsHidden(const fs::path& Path)
{
    // Only the last path component is checked, so a visible file inside a hidden folder still
    // counts; the walk never reaches such files because hidden folders are not entered.
    return Path.filename().native().starts_with('.');
}

// The entry is a file of the family, whatever kind: not a folder, and a link
// that leads somewhere. Links are looked through without opening anything.
bool IsListedFile(const fs::directory_entry& Entry)
{
    std::error_code error;
    // status() follows links, so a link that leads nowhere gives an error or a status that does
    // not exist, and is dropped.
    const fs::file_status target = Entry.status(error);
    return !error && fs::exists(target) && !fs::is_directory(target) &&
           IsMovieFile(QByteArray::fromStdString(Entry.path().filename().native()));
}

} // namespace

bool IsMovieFile(const QByteArray& FileName)
{
    static constexpr std::string_view extensions[] = {"mov", "qt", "mp4", "m4a", "m4v"};
    const qsizetype slash = FileName.lastIndexOf('/');
    const qsizetype dot = FileName.lastIndexOf('.');
    // For "clip", slash and dot are both -1, so -1 <= 0 gives false. For "a/.mov", slash is 1 and
    // dot is 2, so 2 <= 2 gives false. For "a.mov", dot is 1 and greater than 0, so the suffix is
    // checked.
    if (dot <= slash + 1) // no extension, or a hidden name without one
        return false;
    const QByteArray suffix = FileName.mid(dot + 1).toLower();
    return std::find(std::begin(extensions), std::end(extensions), std::string_view(suffix)) !=
           std::end(extensions);
}

QList<QByteArray> MovieFilesUnder(const QByteArray& Folder)
{
    QList<QByteArray> files;
    std::error_code error;
    fs::recursive_directory_iterator it(AbsoluteName(Folder).toStdString(),
                                        fs::directory_options::skip_permission_denied, error);
    // An error from the constructor or from increment stops the loop, and the files found so far
    // are kept.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (IsHidden(it->path())) {
            // Stops the walk from entering a hidden folder, so nothing inside it is listed.
            it.disable_recursion_pending();
            continue;
        }
        if (IsListedFile(*it))
            files << QByteArray::fromStdString(it->path().native());
    }
    // Names are compared case-insensitively by their displayed form, and ties are broken by raw
    // bytes. This makes the order total, so "A.mov" and "a.mov" always land in the same order.
    std::sort(files.begin(), files.end(), [](const QByteArray& A, const QByteArray& B) {
        const int folded = DisplayName(A).compare(DisplayName(B), Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : A < B;
    });
    return files;
}

QList<QByteArray> FilesToAdd(const QList<QByteArray>& Paths)
{
    QList<QByteArray> files;
    for (const QByteArray& path : Paths) {
        const QByteArray absolute = AbsoluteName(path);
        std::error_code error;
        if (fs::is_directory(absolute.toStdString(), error))
            files << MovieFilesUnder(absolute);
        else
            files << absolute;
    }
    return files;
}
