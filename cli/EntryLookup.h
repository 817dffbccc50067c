// The output entry and the choices a command line asks for, looked up in
// the catalogue; and the texts of --list, --show and --list-items.
#pragma once

#include <QString>

#include "Arguments.h"
#include "OutputProfiles.h"
#include "TaskBuilder.h"

// The entry whose caption is AText, or, ignoring case, the one entry whose
// caption is it or contains it. Throws TUsageError naming the candidates.
const TOutputFormat& FindEntry(const QString& AText);

// The entry's own choices with the items and the volume of AArgs; the
// source fields stay unknown. Throws TUsageError naming the list's items.
TTaskChoices ChoicesFor(const TOutputFormat& AFormat, const TCliArguments& AArgs);

// The slider position of a volume in percent: 100 % is the slider's 255.
int VolumeLevelOf(int APercent);

// Every caption, one a line, in catalogue order.
QString EntryListText();

// The entry's lists, each with its items, the entry's choice marked "*".
QString EntryText(const TOutputFormat& AFormat);

// The items of the entry's list, one a line, as the choice option takes them.
QString ItemListText(const TOutputFormat& AFormat, const TSettingList& AList);
