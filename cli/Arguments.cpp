#include "Arguments.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

namespace {

using TApply = std::function<void(TCliArguments&, const QString&)>;

struct TOptionEntry {
    QString Short; // "-f", or empty
    QString Long;  // "--format"
    bool TakesValue;
    TApply Apply;
};

int WholeNumberIn(const QString& AOption, const QString& AText, int AMin, int AMax)
{
    bool ok = false;
    const int value = AText.trimmed().toInt(&ok);
    if (!ok || value < AMin || value > AMax)
        throw TUsageError(QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\"")
                              .arg(AOption)
                              .arg(AMin)
                              .arg(AMax)
                              .arg(AText)
                              .toStdString());
    return value;
}

TApply Command(TCliArguments::TCommand ACommand)
{
    return [ACommand](TCliArguments& AArgs, const QString&) { AArgs.Command = ACommand; };
}

std::vector<TOptionEntry> OptionTable()
{
    using C = TCliArguments::TCommand;
    std::vector<TOptionEntry> entries{
        {"-h", "--help", false, Command(C::Help)},
        {{}, "--list", false, Command(C::List)},
        {{}, "--show", true,
         [](TCliArguments& A, const QString& V) {
             A.Command = C::Show;
             A.Entry = V;
         }},
        {"-f", "--format", true, [](TCliArguments& A, const QString& V) { A.Entry = V; }},
        {"-o", "--output-dir", true, [](TCliArguments& A, const QString& V) { A.OutputDir = V; }},
        {{}, "--overwrite", false, [](TCliArguments& A, const QString&) { A.Overwrite = true; }},
        {{}, "--volume", true,
         [](TCliArguments& A, const QString& V) { A.VolumePercent = WholeNumberIn("--volume", V, 0, 200); }},
        {"-j", "--jobs", true, [](TCliArguments& A, const QString& V) { A.Jobs = WholeNumberIn("--jobs", V, 1, 64); }},
        {"-q", "--quiet", false, [](TCliArguments& A, const QString&) { A.Quiet = true; }},
    };
    for (const TSettingList& list : SettingLists()) {
        entries.push_back({{}, QStringLiteral("--") + list.Option, true,
                         [&list](TCliArguments& A, const QString& V) { A.Items.emplace_back(&list, V); }});
    }
    return entries;
}

// The option AArg names, with a value given in the same argument
// ("--jobs=2", "-j2") split off into AValue.
const TOptionEntry* FindOption(const std::vector<TOptionEntry>& AEntries, const QString& AArg, std::optional<QString>& AValue)
{
    for (const TOptionEntry& entry : AEntries) {
        if (AArg == entry.Long || (!entry.Short.isEmpty() && AArg == entry.Short))
            return &entry;
        if (!entry.TakesValue)
            continue;
        if (AArg.startsWith(entry.Long + u'=')) {
            AValue = AArg.mid(entry.Long.size() + 1);
            return &entry;
        }
        if (!entry.Short.isEmpty() && AArg.startsWith(entry.Short) && !AArg.startsWith(QStringLiteral("--"))) {
            AValue = AArg.mid(entry.Short.size());
            return &entry;
        }
    }
    return nullptr;
}

void CheckConversion(const TCliArguments& AArgs)
{
    if (AArgs.Command != TCliArguments::TCommand::Convert)
        return;
    if (AArgs.Entry.isEmpty())
        throw TUsageError("no output entry: give one with -f ENTRY (reelsmith-cli --list shows them)");
    if (AArgs.OutputDir.isEmpty())
        throw TUsageError("no output folder: give one with -o DIR");
    if (AArgs.Inputs.isEmpty())
        throw TUsageError("no input files");
}

} // namespace

TCliArguments ParseArguments(const QStringList& AArgs)
{
    const std::vector<TOptionEntry> entries = OptionTable();
    TCliArguments result;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString& arg = AArgs[i];
        if (!optionsEnded && arg == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || !arg.startsWith(u'-') || arg == QStringLiteral("-")) {
            result.Inputs.append(arg);
            continue;
        }
        std::optional<QString> value;
        const TOptionEntry* entry = FindOption(entries, arg, value);
        if (!entry)
            throw TUsageError("unknown option " + arg.toStdString() + " (reelsmith-cli --help lists them)");
        if (entry->TakesValue && !value) {
            if (i + 1 >= AArgs.size())
                throw TUsageError("option " + arg.toStdString() + " needs a value");
            value = AArgs[++i];
        }
        entry->Apply(result, value.value_or(QString()));
    }
    CheckConversion(result);
    return result;
}

int DefaultJobs()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

QString UsageText()
{
    return QStringLiteral(
        "Usage:\n"
        "  reelsmith-cli --list                      the output entries, one a line\n"
        "  reelsmith-cli --show ENTRY                an entry's lists, its defaults marked \"*\"\n"
        "  reelsmith-cli -f ENTRY -o DIR [choices] FILE...\n"
        "\n"
        "  -f, --format ENTRY     the entry's caption, or a part of it (any case) that only it has\n"
        "  -o, --output-dir DIR   an existing folder\n"
        "  --overwrite            replace outputs of the same name (never an input)\n"
        "  --video-codec T  --video-size T  --video-bitrate T  --frame-rate T  --aspect T\n"
        "  --audio-codec T  --audio-bitrate T  --channels T  --sample-rate T\n"
        "                         an item of the entry's list, by its text (any case)\n"
        "  --volume PERCENT       0 to 200; 100 leaves the audio as it is\n"
        "  -j, --jobs N           files converted at once (default: one per core)\n"
        "  -q, --quiet            no progress display\n"
        "\n"
        "Each file ends as \"Done <input> -> <output>\", \"Fail <input>: <reason>\" or \"Abort <input>\".\n"
        "Exit status: 0 all done, 1 a file failed, 2 usage error, 130 interrupted.\n");
}
