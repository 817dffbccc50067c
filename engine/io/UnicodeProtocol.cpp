#include "UnicodeProtocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::string_view UnicodeScheme = "unicode:";
// The libraries' own default buffer size for file I/O.
constexpr int IOBufferSize = 32768;
// The longest a wait on a pipe, socket or device goes without asking the
// interrupt, so that a stop ends it about at once.
constexpr int WaitSlice = 100; // ms

// How a file is opened and waited on.
struct TFileRules {
    // Inputs: a pipe, device or socket is refused.
    bool RegularOnly = false;
    // ms without headway after which a wait gives up; 0 or less: never.
    int StallTimeout = 0;
};

// The per-file state of an I/O context of this unit, kept in its opaque.
struct TUnicodeFile {
    int Handle = -1;
    // A pipe, socket or device: the descriptor is non-blocking and its waits
    // are polled.
    bool Pollable = false;
    int StallTimeout = 0;
    AVIOInterruptCB Interrupt{};
    ~TUnicodeFile()
    {
        if (Handle >= 0)
            ::close(Handle);
    }
};

TUnicodeFile& FileOf(void* Opaque)
{
    return *static_cast<TUnicodeFile*>(Opaque);
}

bool Interrupted(const AVIOInterruptCB& Interrupt)
{
    return Interrupt.callback && Interrupt.callback(Interrupt.opaque);
}

// One slice of a wait that began at Since: 0 to try again, AVERROR_EXIT when
// interrupted, AStalled once the stall time-out has passed. With a handle the
// slice ends early when it is ready for AEvents; without, it is a pause.
int WaitSliceFor(int Handle, short AEvents, TClock::time_point Since, int StallTimeout,
                 const AVIOInterruptCB& Interrupt, int AStalled)
{
    if (Interrupted(Interrupt))
        return AVERROR_EXIT;
    int slice = WaitSlice;
    if (StallTimeout > 0) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Since).count();
        if (waited >= StallTimeout)
            return AStalled;
        slice = static_cast<int>(std::min<int64_t>(slice, StallTimeout - waited));
    }
    pollfd ready{Handle, AEvents, 0};
    // Ready, hung up or failed alike: the next read or write tells which.
    if (::poll(&ready, Handle >= 0 ? 1 : 0, slice) < 0 && errno != EINTR)
        return AVERROR(errno);
    return 0;
}

int ReadFile(void* Opaque, uint8_t* Buf, int Size)
{
    const TUnicodeFile& file = FileOf(Opaque);
    const TClock::time_point since = TClock::now();
    for (;;) {
        const ssize_t n = ::read(file.Handle, Buf, static_cast<size_t>(Size));
        // The libraries want end of file reported as such, not as an empty read.
        if (n >= 0)
            return n == 0 ? AVERROR_EOF : static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || !file.Pollable)
            return AVERROR(errno);
        const int waited = WaitSliceFor(file.Handle, POLLIN, since, file.StallTimeout, file.Interrupt,
                                        ErrorSourceStalled);
        if (waited < 0)
            return waited;
    }
}

// The libraries ignore the count a write returns, so a short write would lose
// data silently: write everything or fail.
int WriteFile(void* Opaque, uint8_t* Buf, int Size)
{
    const TUnicodeFile& file = FileOf(Opaque);
    TClock::time_point since = TClock::now();
    size_t done = 0;
    while (done < static_cast<size_t>(Size)) {
        const ssize_t n = ::write(file.Handle, Buf + done, static_cast<size_t>(Size) - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            since = TClock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN || !file.Pollable)
            return n == 0 ? AVERROR(EIO) : AVERROR(errno);
        const int waited = WaitSliceFor(file.Handle, POLLOUT, since, file.StallTimeout, file.Interrupt,
                                        ErrorOutputStalled);
        if (waited < 0)
            return waited;
    }
    return Size;
}

int64_t SeekFile(void* Opaque, int64_t Offset, int Whence)
{
    const TUnicodeFile& file = FileOf(Opaque);
    Whence &= ~AVSEEK_FORCE;
    if (Whence & AVSEEK_SIZE) {
        struct stat st;
        if (file.Pollable)
            return AVERROR(ENOSYS);
        return ::fstat(file.Handle, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t pos = ::lseek(file.Handle, static_cast<off_t>(Offset), Whence);
    return pos < 0 ? AVERROR(errno) : static_cast<int64_t>(pos);
}

// Why a name that could not be opened is no file to use: a socket is never
// opened, whatever the mode.
int OpenFailure(const TPathFileName& FileName, int Error)
{
    struct stat st;
    if (Error == ENXIO && ::stat(FileName.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return ErrorNotRegularFile;
    return AVERROR(Error);
}

// Opens without blocking: a pipe opened for writing before anybody reads it
// is tried again in slices, so that a stop or the stall time-out ends the
// wait. Returns the descriptor or the library's error code.
int OpenHandle(const TPathFileName& FileName, int Mode, const TFileRules& Rules, const AVIOInterruptCB& Interrupt)
{
    const TClock::time_point since = TClock::now();
    for (;;) {
        const int handle = ::open(FileName.c_str(), Mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (handle >= 0)
            return handle;
        const int error = errno;
        if (error == EINTR)
            continue;
        struct stat st;
        const bool readerless = error == ENXIO && (Mode & O_ACCMODE) == O_WRONLY && !Rules.RegularOnly &&
                                ::stat(FileName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        if (!readerless)
            return OpenFailure(FileName, error);
        const int waited = WaitSliceFor(-1, 0, since, Rules.StallTimeout, Interrupt, AVERROR(ENXIO));
        if (waited < 0)
            return waited;
    }
}

// Checks what an open handle is, without having read from it: a folder is
// never a file to use, and a regular file is read and written blocking, as
// it is always ready. Returns 0 or the refusal's code.
int CheckKind(TUnicodeFile& File, const TFileRules& Rules)
{
    struct stat st;
    if (::fstat(File.Handle, &st) < 0)
        return AVERROR(errno);
    if (S_ISDIR(st.st_mode))
        return ErrorIsFolder;
    File.Pollable = !S_ISREG(st.st_mode);
    if (File.Pollable)
        return Rules.RegularOnly ? ErrorNotRegularFile : 0;
    const int flags = ::fcntl(File.Handle, F_GETFL);
    if (flags < 0 || ::fcntl(File.Handle, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return AVERROR(errno);
    return 0;
}

// The engine's own file I/O on a file name; the modes of OpenUnicodeIO.
int OpenFileIO(const TPathFileName& FileName, int Flags, const TFileRules& Rules, TCustomIOPtr& IO)
{
    const bool reading = Flags & AVIO_FLAG_READ;
    const bool writing = Flags & AVIO_FLAG_WRITE;
    int mode = O_RDONLY;
    if (writing)
        mode = (reading ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;

    auto file = std::make_unique<TUnicodeFile>();
    file->StallTimeout = Rules.StallTimeout;
    file->Interrupt = EngineInterruptCallback();
    file->Handle = OpenHandle(FileName, mode, Rules, file->Interrupt);
    if (file->Handle < 0)
        return std::exchange(file->Handle, -1);
    if (const int kind = CheckKind(*file, Rules); kind < 0)
        return kind;

    TLibraryMemoryPtr<unsigned char> buffer(static_cast<unsigned char*>(ff::av_malloc(IOBufferSize)));
    if (!buffer)
        return AVERROR(ENOMEM);
    AVIOContext* io = ff::avio_alloc_context(buffer.get(), IOBufferSize, writing ? 1 : 0, file.get(),
                                             reading ? ReadFile : nullptr, writing ? WriteFile : nullptr, SeekFile);
    if (!io)
        return AVERROR(ENOMEM);
    // Muxers and demuxers then never try to go back on a pipe or socket.
    if (file->Pollable && ::lseek(file->Handle, 0, SEEK_CUR) < 0)
        io->seekable = 0;
    buffer.release();
    file.release();
    IO.reset(io);
    return 0;
}

bool IsSchemeName(std::string_view Text)
{
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (Text.empty() || !alpha(Text.front()))
        return false;
    for (char c : Text)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

bool IsUnicodeIO(const AVIOContext* IO)
{
    return IO && IO->seek == SeekFile;
}

// Flushes what is still buffered, closes the file and frees the context;
// returns the first error.
int CloseUnicodeIO(AVIOContext* IO)
{
    int ret = 0;
    if (IO->write_flag) {
        ff::avio_flush(IO);
        ret = IO->error;
    }
    const std::unique_ptr<TUnicodeFile> file(static_cast<TUnicodeFile*>(IO->opaque));
    if (::close(std::exchange(file->Handle, -1)) < 0 && ret >= 0)
        ret = AVERROR(errno);
    // The library may have replaced the buffer it was given.
    ff::av_free(IO->buffer);
    ff::avio_context_free(&IO);
    return ret;
}

// Whether AName is AOwn, or one of the numbered names an image sequence
// makes of it: "%d" or "%03d" stands for a number, "%%" for a percent sign.
bool IsOwnName(std::string_view AOwn, std::string_view AName)
{
    const auto digits = [](std::string_view AText) {
        size_t n = 0;
        while (n < AText.size() && AText[n] >= '0' && AText[n] <= '9')
            ++n;
        return n;
    };
    if (AOwn == AName)
        return true;
    while (!AOwn.empty()) {
        if (AOwn.front() == '%' && AOwn.size() > 1 && AOwn[1] != '%') {
            const size_t width = digits(AOwn.substr(1));
            const size_t number = digits(AName);
            if (AOwn.size() < width + 2 || AOwn[width + 1] != 'd' || number == 0)
                return false;
            AOwn.remove_prefix(width + 2);
            AName.remove_prefix(number);
            continue;
        }
        const size_t literal = AOwn.starts_with("%%") ? 2 : 1;
        if (AName.empty() || AName.front() != AOwn.front())
            return false;
        AOwn.remove_prefix(literal);
        AName.remove_prefix(1);
    }
    return AName.empty();
}

// Opens refused on this thread so far. The demuxers open what an input names
// on the thread that opens the input, so a change across the open call tells
// that this input referred to something else.
thread_local unsigned RefusedNestedOpens = 0;

// Logs and counts an open that a context's format asked for and that is not
// made.
int RefuseOpen(AVFormatContext* S, AVIOContext** PB, const char* URL, const char* AWhy, const char* AFollow)
{
    *PB = nullptr;
    ++RefusedNestedOpens;
    ff::av_log(S, AV_LOG_ERROR, "Refused to open \"%s\", %s \"%s\"%s\n", URL ? URL : "", AWhy,
               S->url ? S->url : "", AFollow);
    return ErrorNestedOpenRefused;
}

// The opens an output's format makes on its own, by name (the QuickTime
// muxer's "faststart" pass, the image sequence muxer): its own regular files
// through the engine's file I/O, nothing else.
int OpenOwnFileIO(AVFormatContext* S, AVIOContext** PB, const char* URL, int Flags, AVDictionary**)
{
    if (!URL || !S->url || !IsOwnName(S->url, URL))
        return RefuseOpen(S, PB, URL, "which is not a file of the output", "");
    TCustomIOPtr io;
    const int ret = OpenFileIO(LocalFileName(URL), Flags, TFileRules{.RegularOnly = true}, io);
    *PB = io.release();
    return ret;
}

int CloseOwnFileIO(AVFormatContext*, AVIOContext* PB)
{
    return PB ? CloseUnicodeIO(PB) : 0;
}

// An input is a file the user chose; what its contents name (playlist
// entries, external references) is never opened.
int RefuseNestedIO(AVFormatContext* S, AVIOContext** PB, const char* URL, int, AVDictionary**)
{
    return RefuseOpen(S, PB, URL, "which the input", " refers to");
}

} // namespace

std::string ToLibraryName(const TPathFileName& Name)
{
    const size_t zero = Name.find('\0');
    if (zero != std::string::npos)
        throw FFmpegException("Invalid file name (it contains a zero byte): \"" + Name.substr(0, zero) + "\"");
    return Name;
}

TPathFileName FromLibraryName(const char* Name)
{
    return Name ? TPathFileName(Name) : TPathFileName();
}

bool IsUnicodeURL(const std::string& URL)
{
    return URL.starts_with(UnicodeScheme);
}

TPathFileName UnicodeURLFileName(const std::string& URL)
{
    std::string_view name = URL;
    const size_t scheme = name.find(':');
    if (scheme == std::string_view::npos)
        return URL;
    name.remove_prefix(scheme + 1);
    const size_t inner = name.find(':');
    if (inner != std::string_view::npos && IsSchemeName(name.substr(0, inner)))
        name.remove_prefix(inner + 1);
    return TPathFileName(name);
}

TPathFileName LocalFileName(const std::string& URL)
{
    return IsUnicodeURL(URL) ? UnicodeURLFileName(URL) : URL;
}

int OpenUnicodeIO(const std::string& URL, int Flags, TCustomIOPtr& IO, int AStallTimeout)
{
    return OpenFileIO(UnicodeURLFileName(URL), Flags, TFileRules{.StallTimeout = AStallTimeout}, IO);
}

void ReleaseCustomIO(AVIOContext* IO)
{
    if (IsUnicodeIO(IO))
        CloseUnicodeIO(IO);
}

int OpenInputContext(AVFormatContext** Context, const std::string& URL, const AVInputFormat* Format,
                     AVDictionary** Options)
{
    *Context = nullptr;
    TInputContextPtr owner(ff::avformat_alloc_context());
    if (!owner)
        return AVERROR(ENOMEM);
    owner->interrupt_callback = EngineInterruptCallback();
    // The input itself needs no protocol. Some formats open what the input
    // names in contexts of their own, past io_open; those inherit this list,
    // and an empty one admits nothing. Options of the caller's may still set
    // it, as they are the user's choice, never a file's.
    const int listed = ff::av_opt_set(owner.get(), "protocol_whitelist", "", 0);
    if (listed < 0)
        return listed;
    owner->io_open = RefuseNestedIO;
    TCustomIOPtr io;
    if (!Format || !(Format->flags & AVFMT_NOFILE)) {
        const int ret = OpenFileIO(LocalFileName(URL), AVIO_FLAG_READ, TFileRules{.RegularOnly = true}, io);
        if (ret < 0)
            return ret;
        owner->pb = io.get();
        owner->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    const unsigned refused = RefusedNestedOpens;
    // On failure the library frees the context but leaves a custom I/O
    // context to its owner.
    AVFormatContext* ctx = owner.release();
    const int ret = ff::avformat_open_input(&ctx, URL.c_str(), Format, Options);
    TInputContextPtr opened;
    if (ret >= 0) {
        io.release();
        opened.reset(ctx);
    }
    if (RefusedNestedOpens != refused)
        return ErrorNestedOpenRefused;
    if (ret < 0)
        return ret;
    *Context = opened.release();
    return ret;
}

int OpenOutputIO(AVFormatContext* Context, const std::string& URL, int AStallTimeout)
{
    Context->interrupt_callback = EngineInterruptCallback();
    // What the format opens by name goes through io_open; an empty list
    // leaves the library no protocol to open anything with past it.
    const int listed = ff::av_opt_set(Context, "protocol_whitelist", "", 0);
    if (listed < 0)
        return listed;
    Context->io_open = OpenOwnFileIO;
    Context->io_close2 = CloseOwnFileIO;
    if (Context->oformat->flags & AVFMT_NOFILE)
        return 0;
    TCustomIOPtr io;
    const int ret = OpenFileIO(LocalFileName(URL), AVIO_FLAG_WRITE, TFileRules{.StallTimeout = AStallTimeout}, io);
    if (ret < 0)
        return ret;
    Context->pb = io.release();
    Context->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}
