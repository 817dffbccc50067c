#include "FailureReason.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>

#include "FFLog.h"
#include "FFUtils.h"

namespace {

// The system's reasons (as the engine words them) that speak of the place
// a file is written to.
constexpr std::string_view WriteReasons[] = {
    "No space left on device",   "File too large",          "Disk quota exceeded",
    "Read-only file system",     "Permission denied",       "Operation not permitted",
    "I/O error",                 "No such file or directory", "Not a directory",
    "Is a directory",            "Too many open files",
};

struct TPlainText {
    std::string_view Library;
    std::string_view Plain;
};

// The libraries' words for a file they cannot make sense of.
constexpr TPlainText PlainTexts[] = {
    {"Invalid data found when processing input", "not a media file that can be read"},
    {"could not find codec parameters", "its streams cannot be read"},
    // A list of other files: one it may not open ends as an invalid
    // argument, one it will not open (a name from the root) as not
    // permitted; a regular file itself is never refused so.
    {"Invalid argument / Invalid data found when processing input", "not a media file that can be read"},
    {"Operation not permitted", "refers to other files, which are not read"},
    {"Refers to other files or network addresses, which are not opened",
     "refers to other files or network addresses, which are not read"},
};

bool IsWriteReason(std::string_view AReason)
{
    return std::find(std::begin(WriteReasons), std::end(WriteReasons), AReason) != std::end(WriteReasons);
}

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

bool SpeaksOfWriting(std::string ASubject)
{
    std::transform(ASubject.begin(), ASubject.end(), ASubject.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ASubject.find("write") != std::string::npos || ASubject.find("output") != std::string::npos;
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

std::string FailureReason(const std::string& AEngineMessage, const TFailureFiles& AFiles,
                          const std::string& ALibraryReason)
{
    const std::string text = Trim(AEngineMessage);
    if (text.empty())
        return "conversion failed";
    if (text.starts_with(EncoderRefused))
        return Refusal(text, ALibraryReason);
    std::string rest;
    if (AfterName(text, AFiles.Output, rest))
        return IsWriteReason(rest) ? CannotWriteReason(AFiles.Output, rest) : Plain(rest);
    if (AfterName(text, AFiles.Input, rest))
        return Plain(rest);
    // "av_interleaved_write_frame(): No space left on device", "Could not
    // write trailer of output file #0: File too large": no file named.
    const std::size_t colon = text.rfind(": ");
    if (colon != std::string::npos && !AFiles.Output.empty()) {
        const std::string reason = text.substr(colon + 2);
        if (IsWriteReason(reason) && SpeaksOfWriting(text.substr(0, colon)))
            return CannotWriteReason(AFiles.Output, reason);
    }
    return Plain(text);
}
