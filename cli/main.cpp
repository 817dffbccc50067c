// reelsmith-cli: the output entries of the window without a window, for
// scripts and servers.
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "Arguments.h"
#include "ConversionRun.h"
#include "EntryLookup.h"
#include "FFTypes.h"
#include "Interrupt.h"
#include "ProgressDisplay.h"
#include "Report.h"

namespace {

void Print(std::FILE* AStream, const QString& AText)
{
    const QByteArray bytes = AText.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), AStream);
}

int UsageFailure(const std::string& AMessage)
{
    std::fprintf(stderr, "reelsmith-cli: %s\n", AMessage.c_str());
    return ExitUsage;
}

QStringList ArgumentList(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

void CheckFolder(const QString& AFolder)
{
    if (!QFileInfo(AFolder).isDir())
        throw TUsageError("output folder \"" + AFolder.toStdString() + "\" is not an existing folder");
}

int Convert(const TCliArguments& AArgs)
{
    TRunSettings settings;
    settings.Format = &FindEntry(AArgs.Entry);
    settings.Choices = ChoicesFor(*settings.Format, AArgs);
    CheckFolder(AArgs.OutputDir);
    settings.OutputDir = AArgs.OutputDir;
    settings.Overwrite = AArgs.Overwrite;
    settings.Jobs = AArgs.Jobs > 0 ? AArgs.Jobs : DefaultJobs();

    InstallInterruptHandlers();
    const std::unique_ptr<TProgressDisplay> display = MakeProgressDisplay(AArgs.Quiet);
    TConversionRun run(std::move(settings), *display);
    std::string error;
    if (!run.LoadLibraries(error)) {
        std::fprintf(stderr, "reelsmith-cli: the media libraries cannot be loaded: %s\n", error.c_str());
        return ExitFailed;
    }
    const std::vector<TFileResult> results = run.Run(AArgs.Inputs);
    for (const TFileResult& result : results)
        std::printf("%s\n", ResultLine(result).c_str());
    std::fflush(stdout);
    return ExitStatus(results, run.StopSignal());
}

int Execute(const TCliArguments& AArgs)
{
    switch (AArgs.Command) {
    case TCliArguments::TCommand::Help: Print(stdout, UsageText()); return 0;
    case TCliArguments::TCommand::List: Print(stdout, EntryListText()); return 0;
    case TCliArguments::TCommand::Show: Print(stdout, EntryText(FindEntry(AArgs.Entry))); return 0;
    case TCliArguments::TCommand::Convert: break;
    }
    return Convert(AArgs);
}

} // namespace

int main(int argc, char** argv)
{
    ReturnFreedMemoryToSystem();
    try {
        return Execute(ParseArguments(ArgumentList(argc, argv)));
    } catch (const TUsageError& e) {
        return UsageFailure(e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reelsmith-cli: %s\n", e.what());
        return ExitFailed;
    }
}
