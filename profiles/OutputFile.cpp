/*
 * Creates a hidden temporary beside the wanted output, gives it the final name only when Publish
 * is called, and removes it otherwise. The constructor first sweeps the folder, once per process,
 * for temporaries whose writing process has ended, then claims a fresh temporary with O_EXCL.
 * Publish either renames over the target (replace mode, when the target is not a source) or walks
 * numbered names with a rename that never replaces. Discard and the destructor unlink an
 * unpublished temporary. Temporary names carry the writer's pid so the sweep can tell whose they
 * are.
 */
#include "OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>


namespace {

std::string FolderOf(const std::string& APath)
{
    const std::size_t slash = APath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A path directly under the root keeps "/" as its folder rather than an empty string.
    return slash == 0 ? std::string("/") : APath.substr(0, slash);
}

std::string NameOf(const std::string& APath)
{
    const std::size_t slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// The system's words for AError ("No space left on device"), the words the
// engine's messages carry for the same error.
std::string SystemReason(int AError)
{
    return std::system_category().message(AError);
}

// ".<final name>.reelsmith-part-<pid>-<serial><ext>", the final name cut
// short where the whole would pass the system's limit for a name.
std::string TemporaryName(const std::string& AFinalName, const std::string& AExt, unsigned ASerial)
{
    const std::string tail =
        TemporaryMark + std::to_string(::getpid()) + "-" + std::to_string(ASerial) + AExt;
    // room leaves space for the leading "." and the tail: with NAME_MAX 255 and a 30-byte tail,
    // the final name is cut to 224 bytes, 255 in all. A tail of NAME_MAX bytes or more leaves room
    // 0.
    const std::size_t room = NAME_MAX > tail.size() + 1 ? NAME_MAX - tail.size() - 1 : 0;
    return "." + AFinalName.substr(0, room) + tail;
}

// The process that wrote the temporary AName, or 0 when AName is none.
pid_t WriterOf(const std::string& AName)
{
    if (AName.empty() || AName.front() != '.')
        return 0;
    // rfind takes the last mark, so a final name that itself holds the mark still yields the pid
    // that follows the last one.
    const std::size_t mark = AName.rfind(TemporaryMark);
    if (mark == std::string::npos)
        return 0;
    const char* const first = AName.data() + mark + std::char_traits<char>::length(TemporaryMark);
    const char* const last = AName.data() + AName.size();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(first, last, pid);
    // The pid must be followed by '-' and the serial, so a name cut off after the digits, or with
    // no digits, is not taken for a temporary.
    if (error != std::errc() || end == last || *end != '-' || pid <= 0)
        return 0;
    return pid;
}

bool ProcessGone(pid_t APid)
{
    // Signal 0 only checks that the process exists; EPERM means it lives under another user, so
    // only ESRCH counts as gone.
    return ::kill(APid, 0) < 0 && errno == ESRCH;
}

// A rename that never replaces: where the file system cannot rename so, a
// hard link, which never replaces either. 0 or the system's error.
int RenameNoReplace(const std::string& AFrom, const std::string& ATo)
{
    if (::renameat2(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS mean the file system or kernel lacks RENAME_NOREPLACE; any other error,
    // EEXIST among them, goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // link fails with EEXIST when the name is taken; once it succeeds, the temporary name is
    // removed and the file keeps only the new one.
    if (::link(AFrom.c_str(), ATo.c_str()) < 0)
        return errno;
    ::unlink(AFrom.c_str());
    return 0;
}

void SweepOnce(const std::string& AFolder)
{
    static std::mutex Lock;
    static std::set<std::string> Swept;
    {
        const std::lock_guard<std::mutex> lock(Lock);
        // The set is checked under the lock but the sweep runs outside it, so outputs in other
        // folders do not wait on a slow sweep.
        if (!Swept.insert(AFolder).second)
            return;
    }
    RemoveStaleTemporaries(AFolder);
}

} // namespace

std::string TOutputName::Path(int ANumber) const
{
    return ANumber == 0 ? Base + Ext : Base + "-" + std::to_string(ANumber) + Ext;
}

std::optional<TFileId> FileIdOf(const std::string& APath)
{
    struct stat st {};
    if (::stat(APath.c_str(), &st) < 0)
        return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

std::vector<TFileId> FileIdsOf(const std::vector<std::string>& APaths)
{
    std::vector<TFileId> ids;
    for (const std::string& path : APaths)
        if (const std::optional<TFileId> id = FileIdOf(path))
            ids.push_back(*id);
    return ids;
}

void RemoveStaleTemporaries(const std::string& AFolder)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(AFolder.c_str()), ::closedir);
    if (!dir)
        return;
    const int folder = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const pid_t writer = WriterOf(name);
        // Skips names that are no temporaries, this process's own temporaries, which may still be
        // written, and those whose writer may still run.
        if (writer == 0 || writer == ::getpid() || !ProcessGone(writer))
            continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW with S_ISREG means only regular files are removed; a link under a
        // matching name stays.
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

TOutputFile::TOutputFile(TOutputName AName, int ANumber, bool AReplace, std::vector<TFileId> ASources)
    : FName(std::move(AName)), FNumber(ANumber), FReplace(AReplace), FSources(std::move(ASources))
{
    static std::atomic<unsigned> Serial{0};
    FFinal = FName.Path(FNumber);
    const std::string folder = FolderOf(FFinal);
    SweepOnce(folder);
    // A name of another output of this process is passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = folder + "/" + TemporaryName(NameOf(FFinal), FName.Ext, Serial++);
        // O_EXCL with O_NOFOLLOW creates only a new file and refuses a link in its place; EEXIST
        // moves on to the next serial, any other error ends with its reason.
        const int handle = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (handle >= 0) {
            ::close(handle);
            FTemp = temp;
            return;
        }
        if (errno != EEXIST) {
            FError = SystemReason(errno);
            return;
        }
    }
    // After 100 taken names the error reads as the system's text for EEXIST.
    FError = SystemReason(EEXIST);
}

TOutputFile::~TOutputFile()
{
    Discard();
}

bool TOutputFile::IsSource(const std::string& APath) const
{
    const std::optional<TFileId> id = FileIdOf(APath);
    return id && std::find(FSources.begin(), FSources.end(), *id) != FSources.end();
}

std::optional<std::string> TOutputFile::Publish()
{
    if (FPublished)
        return std::nullopt;
    if (FTemp.empty())
        return FError.empty() ? std::string("the output was discarded") : FError;
    // rename replaces an existing file in one step; a final name that is one of the sources is
    // never replaced and falls through to numbering.
    if (FReplace && !IsSource(FFinal)) {
        if (::rename(FTemp.c_str(), FFinal.c_str()) == 0) {
            FPublished = true;
            return std::nullopt;
        }
        // A folder of that name is not replaced: the next free name.
        if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST)
            return SystemReason(errno);
    }
    return PublishNumbered(FNumber);
}

std::optional<std::string> TOutputFile::PublishNumbered(int AFrom)
{
    // Starts at the run's own number and moves on one per taken name: with "clip.mp4" taken and
    // number 0, the file becomes "clip-1.mp4".
    for (int number = AFrom; number >= 0; ++number) {
        const std::string path = FName.Path(number);
        const int error = RenameNoReplace(FTemp, path);
        if (error == 0) {
            // FinalPath now reports the name actually used, which may differ from the one wanted.
            FFinal = path;
            FPublished = true;
            return std::nullopt;
        }
        if (error != EEXIST)
            return SystemReason(error);
    }
    return SystemReason(EEXIST);
}

void TOutputFile::Discard()
{
    // Discard clears FTemp, so a second call and the destructor do nothing, and a later Publish
    // reports the output as discarded.
    if (FPublished || FTemp.empty())
        return;
    ::unlink(FTemp.c_str());
    FTemp.clear();
}
