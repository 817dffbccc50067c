/*
 * Keeps the finished segments of one conversion in a private folder beside the output. The folder
 * is named from a hash of the output's file name and a hash of a key text built from the source's
 * identity and the settings. The constructor only works out names. Open must run before any
 * segment is written: it clears other keys' folders for the same output, checks or creates this
 * folder with its key file, and drops leftover part files. Segments are then written to
 * PartFile(Index) and published by Finish, and Finished and FinishedRun read them back. Finished
 * first compares the stored key file with FKeyText.
 */
#include "ResumeStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace segments {

namespace {

constexpr const char* FolderPrefix = ".reelsmith-segments-";
constexpr const char* KeyName = "key";
constexpr const char* FinishedExtension = ".seg";
constexpr const char* PartExtension = ".part";
constexpr size_t IndexDigits = 8;

std::system_error SystemError(const std::string& What, const fs::path& File)
{
    // errno is read here, when the error is built, so callers build it right after the failing
    // call; Sync restores errno before calling it.
    return std::system_error(errno, std::generic_category(), What + " " + File.string());
}

// Writes the file's contents to disk; a folder's too, which makes a rename
// in it last.
void Sync(const fs::path& File, int Flags)
{
    const int fd = ::open(File.c_str(), Flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw SystemError("Cannot open", File);
    const int synced = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) {
        errno = error;
        throw SystemError("Cannot write to disk", File);
    }
}

void Rename(const fs::path& From, const fs::path& To)
{
    if (::rename(From.c_str(), To.c_str()) != 0)
        throw SystemError("Cannot rename", From);
}

std::string IndexName(int Index)
{
    std::string digits = std::to_string(Index);
    // Pads to eight digits, e.g. 42 gives "00000042"; an index with more digits is left as it is.
    return std::string(IndexDigits - std::min(IndexDigits, digits.size()), '0') + digits;
}

// The index of a finished segment's name; -1 for any other name.
int FinishedIndex(const std::string& Name)
{
    const std::string extension = FinishedExtension;
    // Exactly eight characters plus ".seg", e.g. "00000042.seg"; "00000042.seg.part" and "key"
    // fail the length test.
    if (Name.size() != IndexDigits + extension.size() || Name.compare(IndexDigits, extension.size(), extension) != 0)
        return -1;
    if (!std::all_of(Name.begin(), Name.begin() + IndexDigits, [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const long value = std::stol(Name.substr(0, IndexDigits));
    return value <= INT32_MAX ? static_cast<int>(value) : -1;
}

bool EndsWith(const std::string& Text, const std::string& End)
{
    return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// A folder, not a link to one, that no other user made or may write into:
// in a shared output folder someone else could otherwise plant segments.
bool IsRealFolder(const fs::path& Path)
{
    struct stat st {};
    // lstat does not follow links, so a link to a folder fails S_ISDIR.
    return ::lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::optional<TSourceIdentity> SourceIdentity(const fs::path& Source)
{
    struct stat st {};
    if (::stat(Source.c_str(), &st) != 0)
        return std::nullopt;
    // Nanosecond modification time, so a rewrite within the same second still changes the identity
    // and so the key.
    return TSourceIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                           static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                           static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

std::string HexHash(const std::string& Bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : Bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // Sixteen hex digits plus the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

TResumeStore::TResumeStore(const fs::path& Output, const TSourceIdentity& Source, const std::string& Settings)
    : FParent(Output.parent_path().empty() ? fs::path(".") : Output.parent_path())
{
    std::ostringstream key;
    // Fixed labels, one field per line, with settings last, so newlines inside the settings cannot
    // pass for another field.
    key << "device " << Source.Device << "\ninode " << Source.Inode << "\nsize " << Source.Size << "\nmodified "
        << Source.ModifiedSeconds << '.' << Source.ModifiedNanoseconds << "\nsettings\n"
        << Settings;
    FKeyText = key.str();
    // The prefix depends only on the output name, which lets RemoveStale find the folders other
    // keys left for this output.
    FPrefix = FolderPrefix + HexHash(Output.filename().native()) + "-";
    FFolder = FParent / (FPrefix + HexHash(FKeyText));
}

bool TResumeStore::KeyMatches() const
{
    const fs::path key = FFolder / KeyName;
    std::error_code ec;
    // With the error code, a missing key file yields not_found instead of throwing; a link named
    // "key" is refused.
    if (!IsRealFolder(FFolder) || fs::symlink_status(key, ec).type() != fs::file_type::regular)
        return false;
    std::ifstream in(key, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed read leaves in false; otherwise the whole file must equal FKeyText byte for byte.
    return in && stored == FKeyText;
}

void TResumeStore::Open()
{
    // Runs first; it skips FFolder itself.
    RemoveStale();
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(FFolder, ec).type();
    // A file, a link or a folder owned or writable by others under this name makes Open throw
    // instead of deleting it.
    if (type != fs::file_type::not_found && !IsRealFolder(FFolder))
        throw std::runtime_error("Not a folder of finished segments: " + FFolder.string());
    // A folder whose key differs or is missing is wiped and then made anew below.
    if (type == fs::file_type::directory && !KeyMatches())
        fs::remove_all(FFolder);
    if (!IsRealFolder(FFolder)) {
        if (::mkdir(FFolder.c_str(), 0700) != 0)
            throw SystemError("Cannot create", FFolder);
        // The key is written as "key.part", flushed, renamed and the folder synced. A crash
        // therefore leaves no key or a whole one, and a keyless folder is wiped by the next Open.
        const fs::path part = FFolder / (std::string(KeyName) + PartExtension);
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out << FKeyText;
            if (!out.flush())
                throw SystemError("Cannot write", part);
        }
        Sync(part, O_RDONLY);
        Rename(part, FFolder / KeyName);
        Sync(FFolder, O_RDONLY | O_DIRECTORY);
        // A fresh folder has no part files to clear.
        return;
    }
    // Drops the part files of a stopped run, "key.part" included; finished ".seg" files stay for
    // resuming.
    for (const fs::directory_entry& entry : fs::directory_iterator(FFolder))
        if (EndsWith(entry.path().filename().native(), PartExtension))
            fs::remove(entry.path());
}

std::vector<TFinishedSegment> TResumeStore::Finished() const
{
    std::vector<TFinishedSegment> found;
    if (!KeyMatches())
        return found;
    for (const fs::directory_entry& entry : fs::directory_iterator(FFolder)) {
        const int index = FinishedIndex(entry.path().filename().native());
        // Checked without following links, so a link with a segment's name is not counted.
        if (index >= 0 && entry.symlink_status().type() == fs::file_type::regular)
            found.push_back({index, entry.path()});
    }
    // Directory order is unspecified, hence the sort by index.
    std::sort(found.begin(), found.end(),
              [](const TFinishedSegment& a, const TFinishedSegment& b) { return a.Index < b.Index; });
    return found;
}

int TResumeStore::FinishedRun() const
{
    // Indices 0, 1, 3 give 2; a missing segment 0 gives 0.
    int run = 0;
    for (const TFinishedSegment& segment : Finished()) {
        if (segment.Index != run)
            break;
        ++run;
    }
    return run;
}

fs::path TResumeStore::FinishedFile(int Index) const
{
    return FFolder / (IndexName(Index) + FinishedExtension);
}

fs::path TResumeStore::PartFile(int Index) const
{
    // Index 3 gives "00000003.seg.part".
    return FFolder / (IndexName(Index) + FinishedExtension + PartExtension);
}

void TResumeStore::Finish(int Index) const
{
    // The data reaches disk before the rename, so a finished name never points at a partial file;
    // the folder sync makes the rename itself last.
    Sync(PartFile(Index), O_RDONLY);
    Rename(PartFile(Index), FinishedFile(Index));
    Sync(FFolder, O_RDONLY | O_DIRECTORY);
}

void TResumeStore::Remove() const
{
    // The check keeps a link or another user's folder under this name from being removed through
    // it.
    if (IsRealFolder(FFolder))
        fs::remove_all(FFolder);
}

void TResumeStore::RemoveStale() const
{
    std::error_code ec;
    // An unreadable parent or a failed step ends the scan without throwing.
    for (fs::directory_iterator it(FParent, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().native();
        // Only names starting with this output's prefix qualify, and the current store is kept.
        if (name.compare(0, FPrefix.size(), FPrefix) != 0 || path == FFolder)
            continue;
        // What another user left is not ours to remove.
        std::error_code ignored;
        // Removing a link removes the link only; any other kind of entry is left alone.
        if (IsRealFolder(path))
            fs::remove_all(path, ignored);
        else if (fs::is_symlink(it->symlink_status(ignored)))
            fs::remove(path, ignored);
    }
}

} // namespace segments
