/*
 * Applies a profile's per-list fill instructions to the main window's settings combo boxes and
 * fills the output format list. FillSettingsLists walks a table that pairs each TProfile member
 * with the matching combo pointer in TSettingsLists, and passes each pair to ApplyFill. ApplyFill
 * either keeps a list as it is, refills it and selects an item, or only reselects.
 */
#include "ProfileLists.h"

#include <QComboBox>
#include <QtGlobal>
#include <utility>

namespace {

void ApplyFill(const TListFill& Fill, QComboBox& Combo)
{
    // laKeep leaves both the items and the selection untouched.
    if (Fill.Action == TListFill::laKeep)
        return;
    if (Fill.Action == TListFill::laFill) {
        Combo.clear();
        Combo.addItems(Fill.Items);
    }
    // Any action other than laKeep and laFill only reselects among the current items. An empty
    // Selected gives index -1, which clears the selection.
    const int index = Fill.Selected.isEmpty() ? -1 : Combo.findText(Fill.Selected);
    // In debug builds this stops when Selected names an item that is not in the list. Otherwise
    // findText's -1 simply clears the selection.
    Q_ASSERT_X(Fill.Selected.isEmpty() || index >= 0, "FillSettingsLists", "selected item not in the list");
    Combo.setCurrentIndex(index);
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
    // Every combo pointer in Lists is dereferenced, so all nine must be set.
    for (const auto& [fill, combo] : Pairs)
        ApplyFill(Profile.*fill, *(Lists.*combo));
}

void FillComboOutputFormat(QComboBox& Combo)
{
    Combo.clear();
    Combo.addItems(OutputFormatRows());
    Combo.setMaxVisibleItems(Combo.count());
    Combo.setCurrentIndex(0);
}
