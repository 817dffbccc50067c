#include "FailureReason.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
}

#include "FFLog.h"
#include "TextUtils.h"

namespace {

// System codes that speak of the place a file is written to.
constexpr int WritePlaceCodes[] = {ENOSPC, EFBIG,  EDQUOT, EROFS,   EACCES, EPERM,
                                   EIO,    ENOENT, ENOTDIR, EISDIR, EMFILE, ENFILE};

bool IsWritePlaceCode(int ACode)
{
    return std::find(std::begin(WritePlaceCodes), std::end(WritePlaceCodes), AVUNERROR(ACode)) !=
           std::end(WritePlaceCodes);
}

// The system's own words for a code, as the libraries word it.
std::string SystemText(int ACode)
{
    return std::generic_category().message(AVUNERROR(ACode));
}

constexpr std::string_view NotMedia = "not a media file that can be read";
// A list of other files: one it will not open (a name from the root) ends
// as not permitted; a regular file itself is never refused so.
constexpr std::string_view RefersToOthers = "refers to other files, which are not read";

struct TPlainText {
    std::string_view Library;
    std::string_view Plain;
};

// The engine's words for a source it cannot make sense of, where no code
// tells the cause.
constexpr TPlainText PlainTexts[] = {
    {"could not find codec parameters", "its streams cannot be read"},
    {"Refers to other files or network addresses, which are not opened",
     "refers to other files or network addresses, which are not read"},
};

std::string Plain(const std::string& AReason)
{
    for (const TPlainText& text : PlainTexts)
        if (AReason == text.Library)
            return std::string(text.Plain);
    return AReason;
}

// The text after "AName: " when AText starts with it.
bool AfterName(const std::string& AText, const std::string& AName, std::string& ARest)
{
    const std::string prefix = AName + ": ";
    if (AName.empty() || AText.compare(0, prefix.size(), prefix) != 0)
        return false;
    ARest = AText.substr(prefix.size());
    return true;
}

// The engine's words for an encoder that refused to open.
constexpr std::string_view EncoderRefused = "Error while opening encoder for output stream";

// "the video encoder refused its settings", from the engine's message
// "... output stream #0.0 (Video) - maybe incorrect parameters ...".
std::string Refusal(const std::string& AText, const std::string& ALibraryReason)
{
    const std::size_t open = AText.find('(');
    const std::size_t close = AText.find(')', open);
    std::string kind = open != std::string::npos && close != std::string::npos
                           ? AText.substr(open + 1, close - open - 1)
                           : std::string();
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string refusal = "the " + (kind.empty() ? std::string() : kind + " ") + "encoder refused its settings";
    return ALibraryReason.empty() ? refusal : refusal + ": " + ALibraryReason;
}

// A library line without its "[context @ 0x...] " prefix.
std::string WithoutContext(const std::string& ALine)
{
    if (ALine.starts_with('[')) {
        const std::size_t end = ALine.find(']');
        if (end != std::string::npos && ALine.find(" @ ") < end)
            return Trim(ALine.substr(end + 1));
    }
    return Trim(ALine);
}

// The reason the code of a failure gives, where it tells one.
std::optional<std::string> ByCode(const TFailureCause& ACause, const TFailureFiles& AFiles)
{
    switch (ACause.Role) {
    case TFileRole::frOutput:
        if (IsWritePlaceCode(ACause.Code) && !AFiles.Output.empty())
            return CannotWriteReason(AFiles.Output, SystemText(ACause.Code));
        break;
    case TFileRole::frInput:
        // A list of other files whose entry could not be opened ends as an
        // invalid argument.
        if (ACause.Code == AVERROR_INVALIDDATA || ACause.Code == AVERROR(EINVAL))
            return std::string(NotMedia);
        if (ACause.Code == AVERROR(EPERM))
            return std::string(RefersToOthers);
        break;
    case TFileRole::frNone: break;
    }
    return std::nullopt;
}

} // namespace

void TLibraryReasons::Observe(const void* ASender, uint32_t AThreadID, TLogLevel ALevel, const std::string& AMessage)
{
    if (ALevel > TLogLevel::llError)
        return;
    const std::lock_guard<std::mutex> lock(FLock);
    // The libraries' lines come from the logger itself.
    if (ASender == &FFLogger()) {
        FLastError[AThreadID] = WithoutContext(AMessage);
        return;
    }
    if (AMessage.starts_with(EncoderRefused)) {
        const auto last = FLastError.find(AThreadID);
        if (last != FLastError.end())
            FReasons[ASender] = last->second;
    }
}

std::string TLibraryReasons::Take(const void* ASender)
{
    const std::lock_guard<std::mutex> lock(FLock);
    const auto reason = FReasons.find(ASender);
    if (reason == FReasons.end())
        return {};
    std::string taken = std::move(reason->second);
    FReasons.erase(reason);
    return taken;
}

TLibraryReasons& LibraryReasons()
{
    static TLibraryReasons reasons;
    return reasons;
}

std::string CannotWriteReason(const std::string& AOutput, const std::string& ASystemReason)
{
    const std::filesystem::path folder = std::filesystem::path(AOutput).parent_path();
    return "Cannot write to " + (folder.empty() ? std::string(".") : folder.string()) + ": " + ASystemReason;
}

std::optional<std::string> InputFileFault(const std::string& APath)
{
    struct stat st {};
    if (::stat(APath.c_str(), &st) < 0)
        return std::nullopt;
    if (S_ISDIR(st.st_mode))
        return std::string("is a folder");
    if (S_ISFIFO(st.st_mode))
        return std::string("is a named pipe, not a regular file");
    if (S_ISSOCK(st.st_mode))
        return std::string("is a socket, not a regular file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return std::string("is a device, not a regular file");
    if (!S_ISREG(st.st_mode))
        return std::string("is not a regular file");
    if (st.st_size == 0)
        return std::string("is empty");
    return std::nullopt;
}

std::optional<std::string> NothingToConvert(bool AEntryMakesVideo, bool ASourceHasVideo, bool ASourceHasAudio)
{
    if (ASourceHasAudio || (AEntryMakesVideo && ASourceHasVideo))
        return std::nullopt;
    if (ASourceHasVideo)
        return std::string("has no sound to convert");
    return std::string("has no picture or sound to convert");
}

std::string FailureReason(const std::string& AEngineMessage, const TFailureCause& ACause, const TFailureFiles& AFiles,
                          const std::string& ALibraryReason)
{
    const std::string text = Trim(AEngineMessage);
    if (text.empty())
        return "conversion failed";
    if (text.starts_with(EncoderRefused))
        return Refusal(text, ALibraryReason);
    if (std::optional<std::string> reason = ByCode(ACause, AFiles))
        return *reason;
    std::string rest;
    if (AfterName(text, AFiles.Output, rest) || AfterName(text, AFiles.Input, rest))
        return Plain(rest);
    return Plain(text);
}

std::string FailureReason(const std::exception& AError, const TFailureFiles& AFiles)
{
    const auto* engine = dynamic_cast<const FFmpegException*>(&AError);
    return FailureReason(AError.what(), engine ? engine->Cause() : TFailureCause(), AFiles);
}
