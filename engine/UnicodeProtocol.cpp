#include "UnicodeProtocol.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::string_view UnicodeScheme = "unicode:";
// The libraries' own default buffer size for file I/O.
constexpr int IOBufferSize = 32768;

// The per-file state of an I/O context of this unit, kept in its opaque.
struct TUnicodeFile {
    int Handle = -1;
    ~TUnicodeFile()
    {
        if (Handle >= 0)
            ::close(Handle);
    }
};

int HandleOf(void* Opaque)
{
    return static_cast<TUnicodeFile*>(Opaque)->Handle;
}

int ReadFile(void* Opaque, uint8_t* Buf, int Size)
{
    ssize_t n;
    do
        n = ::read(HandleOf(Opaque), Buf, static_cast<size_t>(Size));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    // The libraries want end of file reported as such, not as an empty read.
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

// The libraries ignore the count a write returns, so a short write would lose
// data silently: write everything or fail.
int WriteFile(void* Opaque, uint8_t* Buf, int Size)
{
    size_t done = 0;
    while (done < static_cast<size_t>(Size)) {
        const ssize_t n = ::write(HandleOf(Opaque), Buf + done, static_cast<size_t>(Size) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    return Size;
}

int64_t SeekFile(void* Opaque, int64_t Offset, int Whence)
{
    Whence &= ~AVSEEK_FORCE;
    if (Whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(HandleOf(Opaque), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    const off_t pos = ::lseek(HandleOf(Opaque), static_cast<off_t>(Offset), Whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

// The engine's own file I/O on a file name; the modes of OpenUnicodeIO.
int OpenFileIO(const TPathFileName& FileName, int Flags, TCustomIOPtr& IO)
{
    const bool reading = Flags & AVIO_FLAG_READ;
    const bool writing = Flags & AVIO_FLAG_WRITE;
    int mode = O_RDONLY;
    if (writing)
        mode = (reading ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;

    auto file = std::make_unique<TUnicodeFile>();
    file->Handle = ::open(FileName.c_str(), mode | O_CLOEXEC, 0666);
    if (file->Handle < 0)
        return AVERROR(errno);

    TLibraryMemoryPtr<unsigned char> buffer(static_cast<unsigned char*>(ff::av_malloc(IOBufferSize)));
    if (!buffer)
        return AVERROR(ENOMEM);
    AVIOContext* io = ff::avio_alloc_context(buffer.get(), IOBufferSize, writing ? 1 : 0, file.get(),
                                             reading ? ReadFile : nullptr, writing ? WriteFile : nullptr, SeekFile);
    if (!io)
        return AVERROR(ENOMEM);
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

// The opens and closes an output's format makes on its own, by name (the
// image sequence muxer, the QuickTime muxer's "faststart" pass), so that
// "unicode:" names reach the same file I/O there; other names go the
// library's default way, taken from a fresh context because the library may
// have been reloaded since.
int OpenNestedIO(AVFormatContext* S, AVIOContext** PB, const char* URL, int Flags, AVDictionary** Options)
{
    if (IsUnicodeURL(URL)) {
        TCustomIOPtr io;
        const int ret = OpenUnicodeIO(URL, Flags, io);
        *PB = io.release();
        return ret;
    }
    const TFormatContextPtr fresh(ff::avformat_alloc_context());
    return fresh ? fresh->io_open(S, PB, URL, Flags, Options) : AVERROR(ENOMEM);
}

int CloseNestedIO(AVFormatContext* S, AVIOContext* PB)
{
    if (IsUnicodeIO(PB))
        return CloseUnicodeIO(PB);
    const TFormatContextPtr fresh(ff::avformat_alloc_context());
    return fresh ? fresh->io_close2(S, PB) : AVERROR(ENOMEM);
}

void AttachNestedIO(AVFormatContext* Context)
{
    Context->io_open = OpenNestedIO;
    Context->io_close2 = CloseNestedIO;
}

// Opens refused on this thread so far. The demuxers open what an input names
// on the thread that opens the input, so a change across the open call tells
// that this input referred to something else.
thread_local unsigned RefusedNestedOpens = 0;

// An input is a file the user chose; what its contents name (playlist
// entries, external references) is never opened.
int RefuseNestedIO(AVFormatContext* S, AVIOContext** PB, const char* URL, int, AVDictionary**)
{
    *PB = nullptr;
    ++RefusedNestedOpens;
    ff::av_log(S, AV_LOG_ERROR, "Refused to open \"%s\", which the input \"%s\" refers to\n", URL ? URL : "",
               S->url ? S->url : "");
    return ErrorNestedOpenRefused;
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

int OpenUnicodeIO(const std::string& URL, int Flags, TCustomIOPtr& IO)
{
    return OpenFileIO(UnicodeURLFileName(URL), Flags, IO);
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
        const int ret = OpenFileIO(IsUnicodeURL(URL) ? UnicodeURLFileName(URL) : URL, AVIO_FLAG_READ, io);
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

int OpenOutputIO(AVFormatContext* Context, const std::string& URL)
{
    Context->interrupt_callback = EngineInterruptCallback();
    const bool unicode = IsUnicodeURL(URL);
    if (unicode)
        AttachNestedIO(Context);
    if (Context->oformat->flags & AVFMT_NOFILE)
        return 0;
    if (!unicode)
        return ff::avio_open2(&Context->pb, URL.c_str(), AVIO_FLAG_WRITE, &Context->interrupt_callback, nullptr);
    TCustomIOPtr io;
    const int ret = OpenUnicodeIO(URL, AVIO_FLAG_WRITE, io);
    if (ret < 0)
        return ret;
    Context->pb = io.release();
    Context->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}
