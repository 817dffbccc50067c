#include "FailureReason.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>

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

} // namespace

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

std::string FailureReason(const std::string& AEngineMessage, const TFailureFiles& AFiles)
{
    const std::string text = Trim(AEngineMessage);
    if (text.empty())
        return "conversion failed";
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
