// The output format catalogue: the entries of the main window's output format
// list, what choosing each does to the settings lists, and how a task build
// reads them (TaskBuilder.h). Data only: the window applies it to its lists
// (app/ProfileLists.h).
//
// Entries are found by their exact caption, never by list position; the
// position only matters to the stored settings, which keep the list position
// of the chosen entry.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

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
enum class TProfileFamily { pfContainer, pfAudio, pfApple, pfDevice, pfModern };

// What a task build does with the settings lists of an entry: read them
// with the generic setter, read them with the setter of today's entries
// (quality levels beside bit rates, "Original" items that keep what the
// source has), or leave the choices to the engine's target presets (the
// disc entries).
enum class TOptionSetter { osNone, osCodec, osQuality };

struct TOutputFormat {
    QString Caption;  // exact text of the list row
    QString FormatId; // Output column text; lower-cased, the output extension
    TProfileFamily Family;
    TProfile Lists;
    TOptionSetter Setter = TOptionSetter::osCodec;
    // Option lines every task of the entry takes ("name=value", one a line).
    std::string ExtOptions = {};
};

// The entries in list order, separators left out: the 44 of old, whose
// list positions the stored settings keep, then today's.
extern const std::vector<TOutputFormat> OutputFormatTable;

// The text of the separator rows between the groups.
extern const QString OutputFormatSeparator;

// The rows of the output format list: the captions with a separator row
// between two groups.
QStringList OutputFormatRows();

// Rows of the output format list, separators included.
int OutputFormatRowCount();

// True for the text of a separator row.
bool IsOutputFormatSeparator(const QString& Text);

// The entry whose caption equals Caption exactly, or null.
const TOutputFormat* FindOutputFormat(const QString& Caption);
