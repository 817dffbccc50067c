#include "OutputProfiles.h"

#include <QComboBox>
#include <QtGlobal>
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

void ApplyFill(const TListFill& Fill, QComboBox& Combo)
{
    if (Fill.Action == TListFill::laKeep)
        return;
    if (Fill.Action == TListFill::laFill) {
        Combo.clear();
        Combo.addItems(Fill.Items);
    }
    const int index = Fill.Selected.isEmpty() ? -1 : Combo.findText(Fill.Selected);
    Q_ASSERT_X(Fill.Selected.isEmpty() || index >= 0, "FillSettingsLists", "selected item not in the list");
    Combo.setCurrentIndex(index);
}

bool StartsGroup(std::size_t Index)
{
    return Index > 0 && OutputFormatTable[Index].Family != OutputFormatTable[Index - 1].Family;
}

} // namespace

void FillSettingsLists(const TProfile& Profile, const TSettingsLists& Lists)
{
    static constexpr std::pair<TListFill TProfile::*, QComboBox* TSettingsLists::*> Pairs[] = {
        {&TProfile::VideoCodec, &TSettingsLists::VideoCodec},
        {&TProfile::AudioCodec, &TSettingsLists::AudioCodec},
        {&TProfile::VideoSize, &TSettingsLists::VideoSize},
        {&TProfile::VideoBitrate, &TSettingsLists::VideoBitrate},
        {&TProfile::VideoFramerate, &TSettingsLists::VideoFramerate},
        {&TProfile::AudioBitrate, &TSettingsLists::AudioBitrate},
        {&TProfile::SamplingRate, &TSettingsLists::SamplingRate},
        {&TProfile::AudioChannels, &TSettingsLists::AudioChannels},
        {&TProfile::AspectRatio, &TSettingsLists::AspectRatio},
    };
    for (const auto& [fill, combo] : Pairs)
        ApplyFill(Profile.*fill, *(Lists.*combo));
}

void FillComboOutputFormat(QComboBox& Combo)
{
    Combo.clear();
    for (std::size_t i = 0; i < OutputFormatTable.size(); ++i) {
        if (StartsGroup(i))
            Combo.addItem(OutputFormatSeparator);
        Combo.addItem(OutputFormatTable[i].Caption);
    }
    Combo.setMaxVisibleItems(Combo.count());
    Combo.setCurrentIndex(0);
}

int OutputFormatRowCount()
{
    int rows = 0;
    for (std::size_t i = 0; i < OutputFormatTable.size(); ++i)
        rows += StartsGroup(i) ? 2 : 1;
    return rows;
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
