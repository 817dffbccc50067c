// The catalogue on the main window's lists: the output format list and the
// settings lists an entry fills.
#pragma once

#include "OutputProfiles.h"

class QComboBox;

// The settings lists of the main window that the entries fill.
struct TSettingsLists {
    QComboBox* VideoCodec;
    QComboBox* AudioCodec;
    QComboBox* VideoSize;
    QComboBox* VideoBitrate;
    QComboBox* VideoFramerate;
    QComboBox* AudioBitrate;
    QComboBox* SamplingRate;
    QComboBox* AudioChannels;
    QComboBox* AspectRatio;
};

// Applies a profile to the settings lists. Selecting by program fires no
// user-change signal (QComboBox::activated).
void FillSettingsLists(const TProfile& Profile, const TSettingsLists& Lists);

// Replaces the rows of the output format list by the catalogue with its
// separators, shows all rows when dropped down and selects the first.
void FillComboOutputFormat(QComboBox& Combo);
