// The command line of reelsmith-cli: what it asks for, read from the
// arguments, and the usage text.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "SettingLists.h"

// A command line that cannot be followed; the message is one line naming
// what is wrong.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TCliArguments {
    enum class TCommand { Convert, List, Show, Items, Help, Version };
    TCommand Command = TCommand::Convert;
    QString Entry;     // -f, or the entry of --show
    const TSettingList* ItemsOf = nullptr; // --list-items
    // Names are bytes as the file system has them (not always UTF-8).
    std::string OutputDir; // -o
    std::string LogFile;   // --log: the engine's log goes there
    bool Overwrite = false;
    // The item texts asked for, by list, in the order given.
    std::vector<std::pair<const TSettingList*, QString>> Items;
    int VolumePercent = 100;
    int Jobs = 0; // 0: the default, DefaultJobs()
    bool Quiet = false;
    bool Json = false;
    std::vector<std::string> Inputs;
};

// Reads the arguments after the program name, as given. Throws TUsageError.
TCliArguments ParseArguments(const std::vector<std::string>& AArgs);

// One file per core, at least one.
int DefaultJobs();

QString UsageText();
