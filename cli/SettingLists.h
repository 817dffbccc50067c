// The settings lists of an output entry as the command line sees them: the
// option that picks an item of each, the items the entry offers (what the
// window's list shows once the entry is chosen) and the one it selects.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "OutputProfiles.h"
#include "TaskBuilder.h"

struct TSettingList {
    const char* Option; // without the leading "--"
    const char* Title;
    TListFill TProfile::*Fill;
    // The choice the list sets; null for the aspect ratio, which is chosen
    // by its position.
    QString TTaskChoices::*Choice;
    // The window's own items, for the lists an entry leaves as they are.
    QStringList StartItems;
};

// The lists in the order of the usage text.
const std::vector<TSettingList>& SettingLists();

// The items of ALists that AFormat offers.
QStringList OfferedItems(const TOutputFormat& AFormat, const TSettingList& AList);

// The item of ALists that AChoices selects; empty when none.
QString ChosenItem(const TTaskChoices& AChoices, const TSettingList& AList);

// The offered item whose text equals AText, case and blanks around and
// between words aside; its position, or -1.
int FindItem(const QStringList& AItems, const QString& AText);

// Makes the item at AIndex of AItems the list's choice.
void ChooseItem(TTaskChoices& AChoices, const TSettingList& AList, const QStringList& AItems, int AIndex);
