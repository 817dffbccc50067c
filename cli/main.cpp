// reelsmith-cli: the output entries of the window without a window, for
// scripts and servers.
#include <sys/stat.h>

#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "Arguments.h"
#include "ConversionRun.h"
#include "EntryLookup.h"
#include "FFLog.h"
#include "FFTypes.h"
#include "FailureReason.h"
#include "Interrupt.h"
#include "ProgressDisplay.h"
#include "Report.h"
#include "Version.h"

namespace {

// Converted to the locale's encoding before writing, so the terminal gets the encoding it expects.
void Print(std::FILE* AStream, const QString& AText)
{
    const QByteArray bytes = AText.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), AStream);
}

// A bad command line: the message goes to standard error and the status is 2.
int UsageFailure(const std::string& AMessage)
{
    std::fprintf(stderr, "reelsmith-cli: %s\n", AMessage.c_str());
    return ExitUsage;
}

// The arguments as bytes: file names need not be UTF-8.
std::vector<std::string> ArgumentList(int argc, char** argv)
{
    // Skips argv[0], the program name.
    return std::vector<std::string>(argv + 1, argv + argc);
}

void CheckFolder(const std::string& AFolder)
{
    struct stat st {};
    // stat follows links, so a link to a folder passes the check.
    if (::stat(AFolder.c_str(), &st) < 0 || !S_ISDIR(st.st_mode))
        throw TUsageError("output folder \"" + ShownName(AFolder) + "\" is not an existing folder");
}

// The engine's log, taken on whichever thread logs: the libraries' reasons
// are kept for the result lines, and with AFileName every line goes there.
// The file stays open until the program ends.
void ListenToLog(const std::string& AFileName)
{
    // An empty name means no log file; only the reasons are kept.
    std::FILE* const file = AFileName.empty() ? nullptr : std::fopen(AFileName.c_str(), "w");
    if (!AFileName.empty() && !file)
        throw TUsageError("the log file \"" + ShownName(AFileName) + "\" cannot be written: " + std::strerror(errno));
    TFFLogger& logger = FFLogger();
    logger.TriggerEventInMainThread = false;
    logger.OnLog = [file](const void* ASender, uint32_t AThreadID, TLogLevel ALevel, const std::string& AMessage) {
        // Every message goes to LibraryReasons, whether or not there is a log file.
        LibraryReasons().Observe(ASender, AThreadID, ALevel, AMessage);
        if (!file)
            return;
        // One line at a time, whole, whatever the threads.
        flockfile(file);
        std::fputs(AMessage.c_str(), file);
        // A line feed is added only when the message lacks one, so each message ends its own line.
        if (AMessage.empty() || AMessage.back() != '\n')
            std::fputc('\n', file);
        std::fflush(file);
        funlockfile(file);
    };
}

int Convert(const TCliArguments& AArgs)
{
    TRunSettings settings;
    settings.Format = &FindEntry(AArgs.Entry);
    settings.Choices = ChoicesFor(*settings.Format, AArgs);
    // CheckFolder and ListenToLog throw TUsageError, which main turns into status 2 before any
    // conversion starts.
    CheckFolder(AArgs.OutputDir);
    ListenToLog(AArgs.LogFile);
    settings.OutputDir = AArgs.OutputDir;
    settings.Overwrite = AArgs.Overwrite;
    // Zero or fewer jobs means DefaultJobs.
    settings.Jobs = AArgs.Jobs > 0 ? AArgs.Jobs : DefaultJobs();
    settings.Json = AArgs.Json;

    InstallInterruptHandlers();
    const std::unique_ptr<TProgressDisplay> display = MakeProgressDisplay(
        AArgs.Quiet ? TDisplayKind::Quiet : AArgs.Json ? TDisplayKind::Json : TDisplayKind::Human);
    // display is declared before run, so it outlives the run that is given it.
    TConversionRun run(std::move(settings), *display);
    std::string error;
    // This failure gives status 1, not 2, and no file is converted.
    if (!run.LoadLibraries(error)) {
        std::fprintf(stderr, "reelsmith-cli: the media libraries cannot be loaded: %s\n", error.c_str());
        return ExitFailed;
    }
    const std::vector<TFileResult> results = run.Run(AArgs.Inputs);
    WriteReport();
    // After a signal stop the status is 128 plus the signal; otherwise it is 0 only when every
    // file is Done.
    return ExitStatus(results, run.StopSignal());
}

int ShowVersion()
{
    std::string text;
    const bool loaded = VersionText(text);
    // The text goes to standard output even when loading failed; the status is then 1.
    std::fputs(text.c_str(), stdout);
    return loaded ? 0 : ExitFailed;
}

int Execute(const TCliArguments& AArgs)
{
    using C = TCliArguments::TCommand;
    switch (AArgs.Command) {
    // Only Convert leaves the switch; every other command prints and returns 0, or throws from
    // FindEntry.
    case C::Help: Print(stdout, UsageText()); return 0;
    case C::Version: return ShowVersion();
    case C::List: Print(stdout, EntryListText()); return 0;
    case C::Show: Print(stdout, EntryText(FindEntry(AArgs.Entry))); return 0;
    case C::Items: Print(stdout, ItemListText(FindEntry(AArgs.Entry), *AArgs.ItemsOf)); return 0;
    case C::Convert: break;
    }
    return Convert(AArgs);
}

} // namespace

int main(int argc, char** argv)
{
    ReturnFreedMemoryToSystem();
    try {
        // Usage errors give status 2 with the message; any other exception gives 1.
        return Execute(ParseArguments(ArgumentList(argc, argv)));
    } catch (const TUsageError& e) {
        return UsageFailure(e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reelsmith-cli: %s\n", e.what());
        return ExitFailed;
    }
}
