/*
 * Turns the program's argument words into a TCliArguments. A table of option entries gives each
 * option a short and a long spelling, whether it takes a value, and a function that writes that
 * value into the result. ParseArguments reads the words in order and looks each option up through
 * FindOption. It takes the option's value from the same word or the next one and applies it. Once
 * every word is read, CheckConversion checks what the chosen command needs. Every problem is
 * thrown as a TUsageError whose text is meant for the user.
 */
#include "Arguments.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

namespace {

// An option's value as given: bytes for names, text for everything else.
using TApply = std::function<void(TCliArguments&, const std::string&)>;

// The size is passed explicitly, so every byte of the value is converted rather than stopping at a
// first zero byte.
QString Text(const std::string& AValue)
{
    return QString::fromLocal8Bit(AValue.data(), static_cast<qsizetype>(AValue.size()));
}

struct TOptionEntry {
    QString Short; // "-f", or empty
    QString Long;  // "--format"
    bool TakesValue;
    TApply Apply;
};

// Spaces around the number are trimmed, so " 4 " passes, while "", "4x" or "2.5" fail. Both bounds
// are inclusive: "--jobs 0" is refused, and "--jobs 64" is kept.
int WholeNumberIn(const QString& AOption, const std::string& AValue, int AMin, int AMax)
{
    bool ok = false;
    const QString AText = Text(AValue);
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

// The list --list-items names, by its option with or without the dashes.
const TSettingList& ListNamed(const std::string& AValue)
{
    // All leading dashes are dropped, so "video-size", "--video-size" and "---video-size" all name
    // the same list. An unknown name gets an error that lists every accepted option.
    QString name = Text(AValue).trimmed();
    while (name.startsWith(u'-'))
        name.remove(0, 1);
    QStringList options;
    for (const TSettingList& list : SettingLists()) {
        if (name == QLatin1String(list.Option))
            return list;
        options << QLatin1String(list.Option);
    }
    throw TUsageError(QStringLiteral("--list-items takes one of %1, not \"%2\"")
                          .arg(options.join(QStringLiteral(", ")), Text(AValue))
                          .toStdString());
}

// The value is ignored. Each command option overwrites Command, so the last one given wins:
// "--list --help" ends as Help.
TApply Command(TCliArguments::TCommand ACommand)
{
    return [ACommand](TCliArguments& AArgs, const std::string&) { AArgs.Command = ACommand; };
}

std::vector<TOptionEntry> OptionTable()
{
    using C = TCliArguments::TCommand;
    // FindOption returns the first entry that matches, so the order here decides which entry
    // claims a word.
    std::vector<TOptionEntry> entries{
        {"-h", "--help", false, Command(C::Help)},
        {{}, "--version", false, Command(C::Version)},
        {{}, "--list", false, Command(C::List)},
        {{}, "--list-items", true,
         [](TCliArguments& A, const std::string& V) {
             A.Command = C::Items;
             A.ItemsOf = &ListNamed(V);
         }},
        {{}, "--show", true,
         [](TCliArguments& A, const std::string& V) {
             A.Command = C::Show;
             A.Entry = Text(V);
         }},
        {"-f", "--format", true, [](TCliArguments& A, const std::string& V) { A.Entry = Text(V); }},
        {"-o", "--output-dir", true, [](TCliArguments& A, const std::string& V) { A.OutputDir = V; }},
        {{}, "--overwrite", false, [](TCliArguments& A, const std::string&) { A.Overwrite = true; }},
        {{}, "--volume", true,
         [](TCliArguments& A, const std::string& V) { A.VolumePercent = WholeNumberIn("--volume", V, 0, 200); }},
        {"-j", "--jobs", true,
         [](TCliArguments& A, const std::string& V) { A.Jobs = WholeNumberIn("--jobs", V, 1, 64); }},
        {"-q", "--quiet", false, [](TCliArguments& A, const std::string&) { A.Quiet = true; }},
        {{}, "--json", false, [](TCliArguments& A, const std::string&) { A.Json = true; }},
        {{}, "--log", true, [](TCliArguments& A, const std::string& V) { A.LogFile = V; }},
    };
    // Each setting list gets one value-taking option, "--" followed by its Option. Each use
    // appends a list-and-text pair rather than replacing one, so giving "--video-size" twice keeps
    // both items.
    for (const TSettingList& list : SettingLists()) {
        entries.push_back({{}, QStringLiteral("--") + list.Option, true,
                           [&list](TCliArguments& A, const std::string& V) { A.Items.emplace_back(&list, Text(V)); }});
    }
    return entries;
}

// The option ABytes names, with a value given in the same argument
// ("--jobs=2", "-j2") split off into AValue.
const TOptionEntry* FindOption(const std::vector<TOptionEntry>& AEntries, const std::string& ABytes,
                               std::optional<std::string>& AValue)
{
    const QString arg = Text(ABytes);
    // A value split off keeps its bytes: the option names are ASCII.
    const auto rest = [&ABytes](qsizetype AFrom) { return ABytes.substr(static_cast<std::size_t>(AFrom)); };
    // An exact match comes first, so a plain "--jobs" or "-j" gets its value from the next word in
    // ParseArguments.
    for (const TOptionEntry& entry : AEntries) {
        if (arg == entry.Long || (!entry.Short.isEmpty() && arg == entry.Short))
            return &entry;
        // Options without a value never take a glued-on value, so "--quiet=1" and "-qx" are
        // reported as unknown.
        if (!entry.TakesValue)
            continue;
        // "--jobs=2" gives the value "2". "--jobs=" gives an empty value, which WholeNumberIn then
        // refuses.
        if (arg.startsWith(entry.Long + u'=')) {
            AValue = rest(entry.Long.size() + 1);
            return &entry;
        }
        // "-j2" gives "2" and "-ffoo" gives "foo"; the rest of the word after the short spelling
        // is the value.
        if (!entry.Short.isEmpty() && arg.startsWith(entry.Short) && !arg.startsWith(QStringLiteral("--"))) {
            AValue = rest(entry.Short.size());
            return &entry;
        }
    }
    return nullptr;
}

void CheckConversion(const TCliArguments& AArgs)
{
    // This check runs only after every word is read, so "-f" may come before or after
    // "--list-items".
    if (AArgs.Command == TCliArguments::TCommand::Items && AArgs.Entry.isEmpty())
        throw TUsageError("--list-items needs the entry: give it with -f ENTRY");
    if (AArgs.Command != TCliArguments::TCommand::Convert)
        return;
    if (AArgs.Entry.isEmpty())
        throw TUsageError("no output entry: give one with -f ENTRY (reelsmith-cli --list shows them)");
    if (AArgs.OutputDir.empty())
        throw TUsageError("no output folder: give one with -o DIR");
    if (AArgs.Inputs.empty())
        throw TUsageError("no input files");
}

} // namespace

TCliArguments ParseArguments(const std::vector<std::string>& AArgs)
{
    const std::vector<TOptionEntry> entries = OptionTable();
    TCliArguments result;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& arg = AArgs[i];
        // Only the first "--" ends the options. Any later "--" is kept as an input file.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-", and every word after "--", is an input even though it starts with a dash.
        if (optionsEnded || !arg.starts_with('-') || arg == "-") {
            result.Inputs.push_back(arg);
            continue;
        }
        std::optional<std::string> value;
        const TOptionEntry* entry = FindOption(entries, arg, value);
        if (!entry)
            throw TUsageError("unknown option " + Text(arg).toStdString() + " (reelsmith-cli --help lists them)");
        // The next word is taken as the value whatever it looks like: "-o --json" uses "--json" as
        // the output folder.
        if (entry->TakesValue && !value) {
            if (i + 1 >= AArgs.size())
                throw TUsageError("option " + Text(arg).toStdString() + " needs a value");
            value = AArgs[++i];
        }
        // Options that take no value receive an empty string.
        entry->Apply(result, value.value_or(std::string()));
    }
    CheckConversion(result);
    return result;
}

int DefaultJobs()
{
    // hardware_concurrency returns 0 when the count is unknown; the max keeps the default at one
    // job or more.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

QString UsageText()
{
    return QStringLiteral(
        "Usage:\n"
        "  reelsmith-cli --list                      the output entries, one a line\n"
        "  reelsmith-cli --show ENTRY                an entry's lists, its defaults marked \"*\"\n"
        "  reelsmith-cli -f ENTRY --list-items LIST  the items of the entry's LIST (video-size, ...)\n"
        "  reelsmith-cli --version                   the version and the FFmpeg libraries in use\n"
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
        "  --json                 JSON objects on standard output, one a line: progress and results\n"
        "  --log FILE             write the engine's log to FILE\n"
        "\n"
        "Each file ends as \"Done <input> -> <output>\", \"Fail <input>: <reason>\" or \"Abort <input>\".\n"
        "Exit status: 0 all done, 1 a file failed, 2 usage error, 130 interrupted (Ctrl-C), 143 terminated.\n"
        "More in the manual page: man reelsmith-cli\n");
}
