/*
 * Turns library values into report texts and parses option times. FormatError looks codes up in
 * one constant table whose codes are checked for uniqueness at compile time. The other helpers
 * read library structures, such as a stream's display matrix or the codec registry, or read a file
 * in fixed chunks. ParseDuration and ParseDate share one parser that throws with the option's name
 * in the message.
 */
#include "FFUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>

#include "UnicodeProtocol.h"

namespace {

// One table entry: a negative library error code and its fixed English text.
struct TErrorText {
    int Code;
    const char* Text;
};

// POSIX error texts under their Linux numbers, the libraries' own tags, then
// the engine's.
// EWOULDBLOCK, ENOTSUP and EDEADLOCK share their numbers with EAGAIN,
// EOPNOTSUPP and EDEADLK here.
constexpr TErrorText ErrorTexts[] = {
    {AVERROR(E2BIG), "Argument list too long"},
    {AVERROR(EACCES), "Permission denied"},
    {AVERROR(EADDRINUSE), "Address in use"},
    {AVERROR(EADDRNOTAVAIL), "Address not available"},
    {AVERROR(EAFNOSUPPORT), "Address family not supported"},
    {AVERROR(EAGAIN), "Resource unavailable, try again"},
    {AVERROR(EALREADY), "Connection already in progress"},
    {AVERROR(EBADF), "Bad file descriptor"},
    {AVERROR(EBADMSG), "Bad message"},
    {AVERROR(EBUSY), "Device or resource busy"},
    {AVERROR(ECANCELED), "Operation canceled"},
    {AVERROR(ECHILD), "No child processes"},
    {AVERROR(ECONNABORTED), "Connection aborted"},
    {AVERROR(ECONNREFUSED), "Connection refused"},
    {AVERROR(ECONNRESET), "Connection reset"},
    {AVERROR(EDEADLK), "Resource deadlock would occur"},
    {AVERROR(EDESTADDRREQ), "Destination address required"},
    {AVERROR(EDOM), "Mathematics argument out of domain of function"},
    {AVERROR(EDQUOT), "Disk quota exceeded"},
    {AVERROR(EEXIST), "File exists"},
    {AVERROR(EFAULT), "Bad address"},
    {AVERROR(EFBIG), "File too large"},
    {AVERROR(EHOSTUNREACH), "Host is unreachable"},
    {AVERROR(EIDRM), "Identifier removed"},
    {AVERROR(EILSEQ), "Illegal byte sequence"},
    {AVERROR(EINPROGRESS), "Operation in progress"},
    {AVERROR(EINTR), "Interrupted function"},
    {AVERROR(EINVAL), "Invalid argument / Invalid data found when processing input"},
    {AVERROR(EIO), "I/O error"},
    {AVERROR(EISCONN), "Socket is connected"},
    {AVERROR(EISDIR), "Is a directory"},
    {AVERROR(ELOOP), "Too many levels of symbolic links"},
    {AVERROR(EMFILE), "File descriptor value too large"},
    {AVERROR(EMLINK), "Too many links"},
    {AVERROR(EMSGSIZE), "Message too large"},
    {AVERROR(EMULTIHOP), "Multihop attempted"},
    {AVERROR(ENAMETOOLONG), "Filename too long"},
    {AVERROR(ENETDOWN), "Network is down"},
    {AVERROR(ENETRESET), "Connection aborted by network"},
    {AVERROR(ENETUNREACH), "Network unreachable"},
    {AVERROR(ENFILE), "Too many files open in system"},
    {AVERROR(ENOBUFS), "No buffer space available"},
    {AVERROR(ENODATA), "No message is available on the STREAM head read queue"},
    {AVERROR(ENODEV), "No such device"},
    {AVERROR(ENOENT), "No such file or directory"},
    {AVERROR(ENOEXEC), "Executable file format error"},
    {AVERROR(ENOLCK), "No locks available"},
    {AVERROR(ENOLINK), "Link has been severed"},
    {AVERROR(ENOMEM), "Not enough space / Out of memory"},
    {AVERROR(ENOMSG), "No message of the desired type"},
    {AVERROR(ENOPROTOOPT), "Protocol not available"},
    {AVERROR(ENOSPC), "No space left on device"},
    {AVERROR(ENOSR), "No STREAM resources"},
    {AVERROR(ENOSTR), "Not a STREAM"},
    {AVERROR(ENOSYS), "Functionality not supported"},
    {AVERROR(ENOTCONN), "The socket is not connected"},
    {AVERROR(ENOTDIR), "Not a directory"},
    {AVERROR(ENOTEMPTY), "Directory not empty"},
    {AVERROR(ENOTRECOVERABLE), "State not recoverable"},
    {AVERROR(ENOTSOCK), "Not a socket"},
    {AVERROR(ENOTTY), "Inappropriate I/O control operation"},
    {AVERROR(ENXIO), "No such device or address"},
    {AVERROR(EOPNOTSUPP), "Operation not supported"},
    {AVERROR(EOVERFLOW), "Value too large to be stored in data type"},
    {AVERROR(EOWNERDEAD), "Previous owner died"},
    {AVERROR(EPERM), "Operation not permitted"},
    {AVERROR(EPIPE), "Broken pipe"},
    {AVERROR(EPROTO), "Protocol error"},
    {AVERROR(EPROTONOSUPPORT), "Protocol not supported"},
    {AVERROR(EPROTOTYPE), "Protocol wrong type for socket"},
    {AVERROR(ERANGE), "Result too large"},
    {AVERROR(EROFS), "Read-only file system"},
    {AVERROR(ESPIPE), "Invalid seek"},
    {AVERROR(ESRCH), "No such process"},
    {AVERROR(ESTALE), "Stale file handle"},
    {AVERROR(ETIME), "Stream ioctl() timeout"},
    {AVERROR(ETIMEDOUT), "Connection timed out"},
    {AVERROR(ETXTBSY), "Text file busy"},
    {AVERROR(EXDEV), "Cross-device link"},

    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},

    {ErrorNestedOpenRefused, "Refers to other files or network addresses, which are not opened"},
    {ErrorNotRegularFile, "Is not a regular file"},
    {ErrorIsFolder, "Is a folder"},
    {ErrorSourceStalled, "The source stopped delivering data"},
    {ErrorOutputStalled, "The output stopped taking data"},
};

// Compares every pair of entries; being constexpr, it runs while compiling, so a repeated code
// stops the build instead of leaving one text unreachable to FormatError's first-match search.
constexpr bool CodesUnique()
{
    for (auto a = std::begin(ErrorTexts); a != std::end(ErrorTexts); ++a)
        for (auto b = a + 1; b != std::end(ErrorTexts); ++b)
            if (a->Code == b->Code)
                return false;
    return true;
}
static_assert(CodesUnique(), "two error texts for one code");

// Deleter for std::unique_ptr, so the file is closed on every return path of ReadWholeFile, the
// out-of-memory one included.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};


// ADuration: the duration syntax, else the date syntax.
int64_t ParseTime(const std::string& AName, const std::string& AValue, bool ADuration)
{
    // av_parse_time takes 1 for the duration syntax and 0 for the date syntax and writes
    // microseconds; a negative return means the text did not parse, e.g. AName "ss" with AValue
    // "abc" throws "Invalid duration specification for ss: abc".
    int64_t result = 0;
    if (ff::av_parse_time(&result, AValue.c_str(), ADuration ? 1 : 0) < 0)
        throw FFmpegException(Format("Invalid %s specification for %s: %s", ADuration ? "duration" : "date",
                                     AName.c_str(), AValue.c_str()));
    return result;
}

} // namespace

int64_t ParseDuration(const std::string& AName, const std::string& AValue)
{
    return ParseTime(AName, AValue, true);
}

int64_t ParseDate(const std::string& AName, const std::string& AValue)
{
    return ParseTime(AName, AValue, false);
}

std::string FormatError(const std::string& Prefix, int Code)
{
    // Linear search; the uniqueness check leaves at most one hit.
    const auto hit = std::find_if(std::begin(ErrorTexts), std::end(ErrorTexts),
                                  [Code](const TErrorText& e) { return e.Code == Code; });
    if (hit != std::end(ErrorTexts))
        return Prefix + ": " + hit->Text;
    // Unknown codes keep their number, e.g. FormatError("Open", -99999) gives "Open: Error number
    // -99999 occurred".
    return Prefix + ": " + Format("Error number %d occurred", Code);
}

int DisplayRotation(const AVStream* AStream)
{
    size_t size = 0;
    const uint8_t* matrix = ff::av_stream_get_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The side data must hold the full 3x3 matrix of 32-bit values; anything shorter counts as no
    // rotation.
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    // The matrix turns counter-clockwise; NaN for a degenerate one.
    const double turn = -ff::av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // A degenerate matrix yields NaN, which has no quarter turn, so it counts as upright.
    if (std::isnan(turn))
        return 0;
    // Rounds to the nearest quarter turn and folds it into 0..3, adding 4 because % keeps the sign
    // in C++: a turn of -90 gives quarters -1, then ((-1 % 4) + 4) % 4 = 3, so 270; a turn of 44
    // rounds to 0; 180 gives 180.
    const long quarters = std::lround(turn / 90.0);
    return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

const char* MediaTypeName(AVMediaType Type)
{
    switch (Type) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
    }
}

const char* PictureTypeName(AVPictureType Type)
{
    switch (Type) {
    case AV_PICTURE_TYPE_I: return "Intra";
    case AV_PICTURE_TYPE_P: return "Predicted";
    case AV_PICTURE_TYPE_B: return "Bi-dir predicted";
    case AV_PICTURE_TYPE_S: return "S(GMC)-VOP MPEG4";
    case AV_PICTURE_TYPE_SI: return "Switching Intra";
    case AV_PICTURE_TYPE_SP: return "Switching Predicted";
    case AV_PICTURE_TYPE_BI: return "BI type";
    default: return "Unknown";
    }
}

std::string GetCodecName(AVCodecID Id, uint32_t Tag, bool Encoder)
{
    // A registered codec comes first: its short name, plus the trimmed long name in parentheses
    // when that is not blank.
    if (const AVCodec* codec = Encoder ? ff::avcodec_find_encoder(Id) : ff::avcodec_find_decoder(Id)) {
        const std::string longName = Trim(codec->long_name ? codec->long_name : "");
        return longName.empty() ? std::string(codec->name) : Format("%s(%s)", codec->name, longName.c_str());
    }
    // Checked before the descriptor, so this id gets the fixed lower-case name whenever no codec
    // is registered for it.
    if (Id == AV_CODEC_ID_MPEG2TS)
        return "mpeg2ts";
    // A descriptor name that is blank after trimming falls through to the tag.
    if (const AVCodecDescriptor* desc = ff::avcodec_descriptor_get(Id)) {
        const std::string name = Trim(desc->name ? desc->name : "");
        if (!name.empty())
            return name;
    }
    // The tag is read low byte first: bytes 'a','b','c','d' (tag 0x64636261) give "abcd /
    // 0x64636261"; any byte outside printable ASCII 32..126 gives only the lower-case hexadecimal,
    // at least four digits.
    char c[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = static_cast<char>((Tag >> (8 * i)) & 0xFF);
        if (c[i] < 32 || c[i] > 126)
            return Format("0x%04x", Tag);
    }
    return Format("%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], Tag);
}

// Integer microseconds, truncated: 30000/1001 fps gives 1001000000 / 30000 = 33366; the 25 fps
// fallback gives 40000.
int64_t FrameDuration(AVRational Rate)
{
    if (Rate.num == 0 || Rate.den == 0)
        return 1000000 / 25;
    return int64_t{1000000} * Rate.den / Rate.num;
}

int ReadWholeFile(const TPathFileName& Name, std::string& Contents)
{
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(Name.c_str(), "rb"));
    if (!file)
        return -1;
    try {
        std::string data;
        char chunk[65536];
        size_t n;
        // Reads in 64 KiB chunks until fread returns 0, which happens at end of file and on a read
        // error alike; ferror then tells the two apart.
        while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            data.append(chunk, n);
        if (std::ferror(file.get()))
            return -1;
        // Contents is assigned only after a complete read, so any failure leaves the caller's
        // string as it was.
        Contents = std::move(data);
        return 0;
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}
