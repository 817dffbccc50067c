/*
 * Turns the text of an entry into a catalogue format and builds the task choices a command line
 * asks for: the items of each list and the volume. It also builds the texts of --list, --show and
 * --list-items. Lookup tries an exact caption first, then a caption equal to the text ignoring
 * case, then one containing it. Every failure is a TUsageError whose message quotes the text and
 * the candidates.
 */
#include "EntryLookup.h"

#include <QStringList>
#include <cmath>
#include <vector>

#include "SettingLists.h"

namespace {

QString Quoted(const QString& AText)
{
    return u'"' + AText + u'"';
}

QString QuotedList(const QStringList& AItems)
{
    QStringList quoted;
    for (const QString& item : AItems)
        quoted.append(Quoted(item.trimmed()));
    return quoted.join(QStringLiteral(", "));
}

// Keeps catalogue order, so the error message lists candidates in that order.
std::vector<const TOutputFormat*> EntriesWhere(bool (*AMatch)(const QString&, const QString&), const QString& AText)
{
    std::vector<const TOutputFormat*> found;
    for (const TOutputFormat& format : OutputFormatTable)
        if (AMatch(format.Caption, AText))
            found.push_back(&format);
    return found;
}

bool SameIgnoringCase(const QString& ACaption, const QString& AText)
{
    return ACaption.compare(AText, Qt::CaseInsensitive) == 0;
}

bool ContainsIgnoringCase(const QString& ACaption, const QString& AText)
{
    return ACaption.contains(AText, Qt::CaseInsensitive);
}

void ChooseFromArgument(TTaskChoices& AChoices, const TOutputFormat& AFormat, const TSettingList& AList,
                        const QString& AText)
{
    // FindItem looks up the argument among the entry's offered items; a negative index means no
    // match. The error then tells apart a list the entry lacks from an item it does not offer.
    const QStringList items = OfferedItems(AFormat, AList);
    const int index = FindItem(items, AText);
    if (index >= 0) {
        ChooseItem(AChoices, AList, items, index);
        return;
    }
    const QString where = QStringLiteral("--%1 %2: ").arg(AList.Option, Quoted(AText));
    if (items.isEmpty())
        throw TUsageError((where + QStringLiteral("%1 has no %2 list").arg(Quoted(AFormat.Caption), AList.Title))
                              .toStdString());
    throw TUsageError((where + QStringLiteral("not an item of the %1 list of %2; its items: %3")
                                   .arg(AList.Title, Quoted(AFormat.Caption), QuotedList(items)))
                          .toStdString());
}

} // namespace

const TOutputFormat& FindEntry(const QString& AText)
{
    // The exact lookup gets AText untrimmed; only the looser rules trim it.
    if (const TOutputFormat* exact = FindOutputFormat(AText))
        return *exact;
    // Each rule runs only when the previous one found nothing. Several matches throw at once,
    // without trying the looser rule. Example: two captions both contain the text and none equals
    // it: the error names both.
    for (const auto match : {SameIgnoringCase, ContainsIgnoringCase}) {
        const std::vector<const TOutputFormat*> found = EntriesWhere(match, AText.trimmed());
        if (found.size() == 1)
            return *found.front();
        if (found.size() > 1) {
            QStringList captions;
            for (const TOutputFormat* format : found)
                captions.append(Quoted(format->Caption));
            throw TUsageError(QStringLiteral("entry %1 matches %2 entries: %3")
                                  .arg(Quoted(AText))
                                  .arg(found.size())
                                  .arg(captions.join(QStringLiteral(", ")))
                                  .toStdString());
        }
    }
    throw TUsageError(
        QStringLiteral("entry %1 matches no entry (reelsmith-cli --list shows them)").arg(Quoted(AText)).toStdString());
}

int VolumeLevelOf(int APercent)
{
    // lround rounds half away from zero. Example: 100 gives 255, 50 gives 127.5 and so 128, 200
    // gives 510.
    return static_cast<int>(std::lround(APercent * 255.0 / 100.0));
}

TTaskChoices ChoicesFor(const TOutputFormat& AFormat, const TCliArguments& AArgs)
{
    TTaskChoices choices = DefaultTaskChoices(AFormat);
    // Items apply in command line order, each checked against the entry's offered items.
    for (const auto& [list, text] : AArgs.Items)
        ChooseFromArgument(choices, AFormat, *list, text);
    // The volume is set last, from the percentage, whatever the items chose.
    choices.VolumeLevel = VolumeLevelOf(AArgs.VolumePercent);
    return choices;
}

QString EntryListText()
{
    QString text;
    for (const TOutputFormat& format : OutputFormatTable)
        text += format.Caption + u'\n';
    return text;
}

QString EntryText(const TOutputFormat& AFormat)
{
    const TTaskChoices choices = DefaultTaskChoices(AFormat);
    QString text = AFormat.Caption + u'\n';
    for (const TSettingList& list : SettingLists()) {
        text += QStringLiteral("%1 (--%2):\n").arg(list.Title, list.Option);
        const QStringList items = OfferedItems(AFormat, list);
        if (items.isEmpty())
            text += QStringLiteral("    (none)\n");
        // The chosen item is compared untrimmed and printed trimmed.
        const QString chosen = ChosenItem(choices, list);
        for (const QString& item : items)
            text += (item == chosen ? QStringLiteral("  * ") : QStringLiteral("    ")) + item.trimmed() + u'\n';
    }
    // The range is stated in the text only and is not checked here.
    text += QStringLiteral("Volume (--volume): 0 to 200 %, * 100\n");
    return text;
}

QString ItemListText(const TOutputFormat& AFormat, const TSettingList& AList)
{
    QString text;
    for (const QString& item : OfferedItems(AFormat, AList))
        text += item.trimmed() + u'\n';
    return text;
}
