/*
 * Describes the nine settings lists the command line can set, tying each option to a list in an
 * entry's profile and to the task choice it fills. OfferedItems gives the items to match an
 * option's text against, FindItem finds its position there and ChooseItem stores it. ChosenItem
 * reads the stored choice back.
 */
#include "SettingLists.h"

namespace {

QString Normalized(const QString& AText)
{
    // simplified trims the ends and collapses inner blanks to one space, so "  Stereo " and
    // "stereo" compare equal.
    return AText.simplified().toLower();
}

} // namespace

const std::vector<TSettingList>& SettingLists()
{
    // The aspect ratio list's items are the window's; no entry fills it.
    static const std::vector<TSettingList> lists{
        {"video-codec", "Video codec", &TProfile::VideoCodec, &TTaskChoices::VideoCodec, {}},
        {"video-size", "Video size", &TProfile::VideoSize, &TTaskChoices::VideoSize, {}},
        {"video-bitrate", "Video bitrate", &TProfile::VideoBitrate, &TTaskChoices::VideoBitrate, {}},
        {"frame-rate", "Frame rate", &TProfile::VideoFramerate, &TTaskChoices::VideoFramerate, {}},
        {"aspect", "Aspect ratio", &TProfile::AspectRatio, nullptr,
         {"Original", "4:3 (Standard", "16:9 (Wide Screen)"}},
        {"audio-codec", "Audio codec", &TProfile::AudioCodec, &TTaskChoices::AudioCodec, {}},
        {"audio-bitrate", "Audio bitrate", &TProfile::AudioBitrate, &TTaskChoices::AudioBitrate, {}},
        {"channels", "Channels", &TProfile::AudioChannels, &TTaskChoices::AudioChannels, {"Stereo", "Mono"}},
        {"sample-rate", "Sample rate", &TProfile::SamplingRate, &TTaskChoices::SamplingRate, {}},
    };
    return lists;
}

QStringList OfferedItems(const TOutputFormat& AFormat, const TSettingList& AList)
{
    // The member pointer picks the entry's fill for this list. The entry's items are offered only
    // when its action is laFill; otherwise the window's start items stay.
    const TListFill& fill = AFormat.Lists.*AList.Fill;
    return fill.Action == TListFill::laFill ? fill.Items : AList.StartItems;
}

QString ChosenItem(const TTaskChoices& AChoices, const TSettingList& AList)
{
    if (AList.Choice)
        return AChoices.*AList.Choice;
    // The aspect ratio is stored as an index; value gives an empty string for an index outside the
    // start items.
    return AList.StartItems.value(AChoices.AspectRatioIndex);
}

int FindItem(const QStringList& AItems, const QString& AText)
{
    const QString wanted = Normalized(AText);
    for (int i = 0; i < AItems.size(); ++i)
        if (Normalized(AItems[i]) == wanted)
            return i;
    return -1;
}

void ChooseItem(TTaskChoices& AChoices, const TSettingList& AList, const QStringList& AItems, int AIndex)
{
    if (AList.Choice)
        AChoices.*AList.Choice = AItems.at(AIndex);
    else
        AChoices.AspectRatioIndex = AIndex;
}
