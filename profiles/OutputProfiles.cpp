/*
 * Builds the list fills that the table's entries use (Only is a one-item Fill, Emptied a Fill with
 * no items and no selection) and turns the table into display rows, with a separator row before
 * each change of family. FindOutputFormat maps a caption back to its entry, giving nullptr when
 * none matches.
 */
#include "OutputProfiles.h"

#include <algorithm>
#include <utility>

TListFill Fill(QStringList Items, QString Selected)
{
    return {TListFill::laFill, std::move(Items), std::move(Selected)};
}

TListFill Only(QString Item)
{
    return Fill({Item}, Item);
}

TListFill Select(QString Item)
{
    return {TListFill::laSelect, {}, std::move(Item)};
}

TListFill Emptied()
{
    return {TListFill::laFill, {}, {}};
}

TListFill Kept()
{
    return {};
}

const QString OutputFormatSeparator = QString(14, u' ') + QString(41, u'-');

namespace {

// Index 0 never starts a group, so no separator ever comes before the first caption or after the
// last.
bool StartsGroup(std::size_t Index)
{
    return Index > 0 && OutputFormatTable[Index].Family != OutputFormatTable[Index - 1].Family;
}

} // namespace

QStringList OutputFormatRows()
{
    QStringList rows;
    for (std::size_t i = 0; i < OutputFormatTable.size(); ++i) {
        if (StartsGroup(i))
            rows.append(OutputFormatSeparator);
        rows.append(OutputFormatTable[i].Caption);
    }
    return rows;
}

int OutputFormatRowCount()
{
    return static_cast<int>(OutputFormatRows().size());
}

bool IsOutputFormatSeparator(const QString& Text)
{
    return Text.contains(QString(14, u' ') + QStringLiteral("----"));
}

const TOutputFormat* FindOutputFormat(const QString& Caption)
{
    const auto it = std::find_if(OutputFormatTable.begin(), OutputFormatTable.end(),
                                 [&](const TOutputFormat& f) { return f.Caption == Caption; });
    return it == OutputFormatTable.end() ? nullptr : &*it;
}
