// The output format catalogue: the entries of the main window's output format
// list, and what choosing each does to the settings lists.
//
// Entries are found by their exact caption, never by list position; the
// position only matters to the stored settings, which keep the list position
// of the chosen entry.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class QComboBox;

// What choosing an entry does to one settings list.
struct TListFill {
    enum TAction { laKeep, laSelect, laFill };
    TAction Action = laKeep;
    QStringList Items; // laFill: the new items, in order
    QString Selected;  // the item to select; empty selects nothing
};

// Clears the list, adds Items and selects Selected.
TListFill Fill(QStringList Items, QString Selected);
// A list of one item, selected.
TListFill Only(QString Item);
// Keeps the items and selects Item among them.
TListFill Select(QString Item);
// Leaves the list empty with nothing selected.
TListFill Emptied();
// Leaves the list as the previous entry left it.
TListFill Kept();

// One entry's effect on every settings list.
struct TProfile {
    TListFill VideoCodec;
    TListFill AudioCodec;
    TListFill VideoSize;
    TListFill VideoBitrate;
    TListFill VideoFramerate;
    TListFill AudioBitrate;
    TListFill SamplingRate;
    TListFill AudioChannels;
    TListFill AspectRatio;
};

// The groups of the catalogue, in list order; a separator row stands between
// two groups.
enum class TProfileFamily { pfContainer, pfAudio, pfApple, pfDevice };

struct TOutputFormat {
    QString Caption;  // exact text of the list row
    QString FormatId; // Output column text; lower-cased, the output extension
    TProfileFamily Family;
    TProfile Lists;
};

// The 44 entries in list order, separators left out.
extern const std::vector<TOutputFormat> OutputFormatTable;

// The text of the separator rows between the groups.
extern const QString OutputFormatSeparator;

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

// Rows of the output format list, separators included.
int OutputFormatRowCount();

// True for the text of a separator row.
bool IsOutputFormatSeparator(const QString& Text);

// The entry whose caption equals Caption exactly, or null.
const TOutputFormat* FindOutputFormat(const QString& Caption);
