// The output format list: its rows, and what choosing each entry does to the
// settings lists, the chosen format and the file list.
#include <QTreeWidget>
#include <algorithm>
#include <random>

#include "test_app_support.h"

namespace {

// Shared lists, by name, as the expectations below use them.
const std::map<QString, QStringList>& NamedLists()
{
    // The immediately invoked lambda builds the table once, on the first call, and later calls
    // return the same map. Expect reads it through at(), so a "$Name" with no entry here throws
    // std::out_of_range instead of matching nothing.
    static const std::map<QString, QStringList> lists = [] {
        std::map<QString, QStringList> l;
        // StdSize holds 23 captions; WideSize reuses it and appends seven larger sizes, giving 30
        // items.
        l["StdSize"] = {"Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120",
                        "176 x 144 (QCIF)",    "192 x 144",        "208 x 176",        "220 x 176",
                        "240 x 180",           "320 x 200",        "320 x 240 (VGA)",  "352 x 240",
                        "352 x 288 (CIF)",     "480 x 272",        "480 x 360",        "480 x 480",
                        "480 x 576",           "624 x 352",        "640 x 352",        "640 x 480",
                        "704 x 576 (4CIF)",    "720 x 480",        "720 x 576"};
        l["WideSize"] = l["StdSize"] +
                        QStringList{"960x480", "960x640", "1280x720", "1280x960", "1440x810", "1440x1080", "1920x1080"};
        l["StdVB"] = {"192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",  "640 Kbps",
                      "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps", "1600 Kbps", "2000 Kbps",
                      "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};
        l["DevVB"] = {"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps"};
        l["StdFR"] = {"Auto", "14.985 fps", "15.0 fps", "23.975 fps", "25.0 fps", "29.97 fps", "30.0 fps"};
        l["StdAB"] = {"32 Kbps",  "40 Kbps",  "48 Kbps",  "64 Kbps",  "80 Kbps",  "96 Kbps", "112 Kbps",
                      "128 Kbps", "160 Kbps", "192 Kbps", "224 Kbps", "256 Kbps", "320 Kbps"};
        l["Amr"] = {"4750 bps", "5150 bps", "5900 bps", "6700 bps", "7400 bps", "7950 bps", "10200 bps", "12200 bps"};
        l["StdSR"] = {"8000 Hz", "16000 Hz", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
        // SpacedSR differs from StdSR only in its first item, which has two spaces before "Hz". A
        // rule names one or the other so that it matches the list an entry shows exactly.
        l["SpacedSR"] = {"8000  Hz", "16000 Hz", "22050 Hz", "32000 Hz",
                         "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
        l["TabletSize"] = {"480 x 320", "640 x 480", "640 x 360", "720 x 404"};
        l["PlayerSize"] = {"Auto", "160 x 120", "320 x 240", "480 x 272", "720 x 480", "640 x 480"};
        l["AviVB"] = {"192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",
                      "640 Kbps",  "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps",
                      "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};
        l["AviFR"] = {"Auto", "15 fps", "20.0 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
        l["TabletVB"] = {"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "1800 Kbps", "2500 Kbps"};
        l["TabletFR"] = {"14.985 fps",     "15.0 fps",         "23.975 fps",
                         "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
        l["PlayerVB"] = {"192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",
                         "640 Kbps",  "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps",
                         "1600 Kbps", "2000 Kbps", "2500 Kbps"};
        l["DevFR"] = {"15 fps", "20.0 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
        l["ShortAB"] = {"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps"};
        l["ZuneVB"] = {"256 Kbps", "512 Kbps", "768 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps"};
        // The Mod lists are named by the rules of the entries at the end of the table.
        l["ModSize"] = {"Original Video Size", "3840x2160 (4K)",  "2560x1440",     "1920x1080 (1080p)",
                        "1280x720 (720p)",     "854x480 (480p)", "640x360 (360p)"};
        l["ModFR"] = {"Original", "23.976 fps", "24 fps",    "25 fps", "29.97 fps",
                      "30 fps",   "50 fps",     "59.94 fps", "60 fps"};
        l["ModVB"] = {"1000 Kbps", "2000 Kbps", "4000 Kbps", "6000 Kbps", "8000 Kbps", "12000 Kbps", "20000 Kbps"};
        l["ModAB"] = {"64 Kbps", "96 Kbps", "128 Kbps", "160 Kbps", "192 Kbps", "256 Kbps", "320 Kbps"};
        l["ModSR"] = {"Original", "44100 Hz", "48000 Hz"};
        // Builds "H.264" and "HEVC" with nine items each, one per preset in this order, e.g.
        // "H.264 (ultrafast)" through "H.264 (veryslow)". operator[] creates each key on its first
        // append.
        for (const QString name : {"H.264", "HEVC"})
            for (const char* preset :
                 {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"})
                l[name] << QString("%1 (%2)").arg(name, preset);
        return l;
    }();
    return lists;
}

// What one settings list must show after an entry is chosen:
//   "="                     as the previous entry left it
//   "~Stereo"               items as before, "Stereo" selected
//   "a|$Name|b > b"         exactly these items ($Name: a shared list), "b" selected
//   ""                      empty, nothing selected
struct TExpectedEntry {
    // The exact text of the format list row; nullptr marks a separator row.
    const char* Caption;
    // The value that CurrentOutputFormat and every file row's output cell must hold after the
    // choice.
    const char* FormatId;
    // There is one rule per list, in the order ListsOf returns the combo boxes, so Lists[l] is
    // checked against the l-th of them.
    const char* Lists[9]; // video codec, audio codec, size, video bitrate, frame rate, audio bitrate,
                          // sample rate, channels, aspect ratio
};

// Rules shared by the three disc entries. They fill the third to seventh slots: size, video
// bitrate, frame rate, audio bitrate and sample rate.
const char* const Disc[] = {"Auto > Auto", "Auto > Auto", "29.97 fps [NTSC]|25 fps [PAL] > 29.97 fps [NTSC]",
                            "Auto > Auto", "Auto > Auto"};

// Rules shared by the two entries that keep streams, for the first seven slots. The channel and
// aspect-ratio rules are given per entry.
const char* const Keep[] = {"Copy > Copy",         "Copy|AAC > Copy",   "Original Video Size > Original Video Size",
                             "Original > Original", "Original > Original", "$ModAB > 192 Kbps",
                             "Original > Original"};

// Each element's position is its row in the output format list, separators included. The tests
// below use indices such as 13 (the Real Video entry) and the separators at 18, 28, 34 and 47
// directly, so inserting an element shifts every later row.
const TExpectedEntry Expected[] = {
    {"3GP - Mobile Video Format (*.3gp)", "3GP",
     {"MPEG4|H263|H264 > MPEG4", "amr_nb|mpeg4aac > amr_nb",
      "128 x 96 (SQCIF)|160 x 120 (QVGA)|176 x 144 (QCIF)|208 x 176|220 x 176|320 x 240 (VGA)|352 x 288 (CIF) > "
      "176 x 144 (QCIF)",
      "48 Kbps|64 Kbps|96 Kbps|128 Kbps|256 Kbps|512 Kbps > 128 Kbps", "Auto|11 fps|14.985 fps|15 fps > Auto",
      "$Amr > 7400 bps", "8000  bps|16000 bps > 8000  bps", "~Mono", "="}},
    {"3G2 - Mobile Video Format (*.3g2)", "3G2",
     {"MPEG4|H263|H264 > MPEG4", "amr_nb|mpeg4aac > amr_nb",
      "128 x 96 (SQCIF)|160 x 120 (QVGA)|176 x 144 (QCIF)|208 x 176|220 x 176|320 x 240 (VGA)|352 x 288 (CIF) > "
      "176 x 144 (QCIF)",
      "48 Kbps|64 Kbps|96 Kbps|128 Kbps|256 Kbps|512 Kbps > 128 Kbps", "Auto|11 fps|14.985 fps|15 fps > Auto",
      "$Amr > 7400 bps", "8000  bps|16000 bps > 8000  bps", "~Mono", "="}},
    {"ASF - Advance Streaming Format (*.asf)", "ASF",
     {"MSMPEG4 > MSMPEG4", "mp3 > mp3", "$StdSize > Original Video Size",
      "1200 Kbps|1500 Kbps|2000 Kbps|2500 Kbps|3000 Kbps > 1200 Kbps", "$StdFR > Auto", "$StdAB > 128 Kbps",
      "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {"AVI - Audio Video Interleave (*.avi)", "AVI",
     {"MPEG4|H264|DIVX|XVID|UNCOMPRESSED > MPEG4", "mp3|mp2|ac3|pcm_s16le > mp3", "$WideSize > Original Video Size",
      "$AviVB > 6000 Kbps", "$AviFR > Auto", "$StdAB > 128 Kbps", "$StdSR > 44100 Hz", "=", "="}},
    {"AVI - DivX Video (*.avi)", "AVI",
     {"MPEG4 > MPEG4", "mp3 > mp3", "$WideSize > Original Video Size", "$AviVB > 6000 Kbps", "$AviFR > Auto",
      "Original|$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {"AVI - Uncompress (*.avi)", "AVI",
     {"RAWVIDEO > RAWVIDEO", "pcm_s16le|mp3|mp2|ac3 > pcm_s16le", "$WideSize > Original Video Size",
      "$AviVB > 6000 Kbps", "$AviFR > Auto", "Original|$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "~Stereo",
      "~Original"}},
    {"AVI - XviD Video (*.avi)", "AVI",
     {"XVID > XVID", "mp3 > mp3", "$WideSize > Original Video Size", "$AviVB > 6000 Kbps", "$AviFR > Auto",
      "Original|$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {"DVD - DVD Mpeg2 Format (*.mpg)", "MPG",
     {"MPEG2VIDEO > MPEG2VIDEO", "ac3 > ac3", Disc[0], Disc[1], Disc[2], Disc[3], Disc[4], "=", "="}},
    {"FLV - Flash Video (*.flv)", "FLV",
     {"FLV > FLV", "mp3 > mp3", "$StdSize > Original Video Size", "$StdVB > 200 Kbps", "$StdFR > 15.0 fps",
      "$StdAB > 64 Kbps", "11025 Hz|22050 Hz|44100 Hz > 44100 Hz", "~Stereo", "~Original"}},
    {"MOV - QuickTime Video (*.mov)", "MOV",
     {"MPEG4 > MPEG4", "mpeg4aac > mpeg4aac", "$StdSize > Original Video Size", "$StdVB > 6000 Kbps",
      "$StdFR > Auto", "$StdAB > 128 Kbps", "$StdSR > 44100 Hz", "~Stereo", "~Original"}},
    {"MP4 - MPEG4 Video (*.mp4)", "MP4",
     {"MPEG4|H264|XVid > MPEG4", "mpeg4aac > mpeg4aac", "$StdSize > Original Video Size", "$StdVB > 6000 Kbps",
      "$StdFR > Auto", "$StdAB > 128 Kbps", "$StdSR > 44100 Hz", "~Stereo", "~Original"}},
    {"MPEG-1 Movie (*.mpg)", "MPG",
     {"MPEG1VIDEO > MPEG1VIDEO", "mp2 > mp2", "$StdSize > Original Video Size", "$StdVB > 1600 Kbps",
      "$StdFR > 25.0 fps", "$StdAB > 192 Kbps", "$StdSR > 44100 Hz", "~Stereo", "~Original"}},
    {"MPEG-2 Movie (*.mpg)", "MPG",
     {"MPEG2VIDEO > MPEG2VIDEO", "mp2|ac3 > mp2", "$StdSize > Original Video Size", "$StdVB > 2000 Kbps",
      "$StdFR > 25.0 fps", "$StdAB > 192 Kbps", "$StdSR > 44100 Hz", "~Stereo", "~Original"}},
    {"RM - Real Video (*.rm)", "RM",
     {"RV10|RV20 > RV10", "ac3 > ac3", "$StdSize > Original Video Size",
      "384  Kbps|400  Kbps|600  Kbps|1200 Kbps|1800 Kbps|2200 Kbps|2600 Kbps|3000 Kbps > 1800 Kbps",
      "$StdFR > Auto", "$StdAB > 128 Kbps", "$SpacedSR > 48000 Hz", "~Stereo", "~Original"}},
    {"SWF - Flash Swf (*.swf)", "SWF",
     {"FLV > FLV", "mp3 > mp3", "$StdSize > Original Video Size", "$StdVB > 200 Kbps", "$StdFR > 15.0 fps",
      "$StdAB > 64 Kbps", "11025 Hz|22050 Hz|44100 Hz > 44100 Hz", "~Stereo", "~Original"}},
    {"Super Video CD (*.mpg)", "MPG",
     {"MPEG2VIDEO > MPEG2VIDEO", "mp2 > mp2", Disc[0], Disc[1], Disc[2], Disc[3], Disc[4], "=", "="}},
    {"Video CD (*.mpg)", "MPG",
     {"MPEG1VIDEO > MPEG1VIDEO", "mp2 > mp2", Disc[0], Disc[1], Disc[2], Disc[3], Disc[4], "=", "="}},
    {"WMV - Windows Media Video (*.wmv)", "WMV",
     {"WMV2 > WMV2", "wmav2 > wmav2", "$StdSize > Original Video Size", "$StdVB > 6000 Kbps", "$StdFR > Auto",
      "$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {nullptr, nullptr, {}},
    {"AAC - Advance Audio Coding (*.aac)", "AAC",
     {"", "aac > aac", "", "", "", "$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {"AU - SUN Audio (*.au)", "AU",
     {"", "pcm_s16be > pcm_s16be", "", "", "", "$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {"M4A - Mpeg4 Audio File (*.m4a)", "M4A",
     {"", "mpeg4aac > mpeg4aac", "", "", "", "$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {"MP2 - Mpeg Layer2 Audio (*.mp2)", "MP2",
     {"", "mp2 > mp2", "", "", "", "$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {"MP3 - Mpeg Layer3 Audio (*.mp3)", "MP3",
     {"", "mp3 > mp3", "", "", "", "$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {"OGG - Ogg Vorbis Audio (*.ogg)", "OGG",
     {"", "vorbis > vorbis", "", "", "", "$StdAB > 160 Kbps", "$StdSR > 48000 Hz", "~Stereo", "~Original"}},
    {"RA - Real Audio (*.ra)", "RA",
     {"", "ac3 > ac3", "", "", "", "$StdAB > 128 Kbps", "$SpacedSR > 48000 Hz", "~Stereo", "~Original"}},
    {"WAV - Waveform Audio (*.wav)", "WAV",
     {"", "pcm_s16le > pcm_s16le", "", "", "", "$StdAB > 128 Kbps", "$SpacedSR > 44100 Hz", "~Stereo",
      "~Original"}},
    {"WMA - Windows Media Audio (*.wma)", "WMA",
     {"", "wmav2 > wmav2", "", "", "", "$StdAB > 128 Kbps", "$SpacedSR > 48000 Hz", "~Stereo", "~Original"}},
    {nullptr, nullptr, {}},
    {"Apple iPad (*.mp4)", "MP4",
     {"MPEG4|H264 > MPEG4", "mpeg4aac > mpeg4aac", "$TabletSize > 640 x 480", "$DevVB > 2500 Kbps",
      "15 fps|20 fps|23.975 fps|25 fps [PAL]|29.97 fps [NTSC]|30 fps > 29.97 fps [NTSC]", "$StdAB > 128 Kbps",
      "$StdSR > 44100 Hz", "~Stereo", "~Original"}},
    {"Apple iPod (*.mp4)", "MP4",
     {"MPEG4|H264 > MPEG4", "mpeg4aac|ac3 > mpeg4aac", "320 x 240|640 x 480|720 x 406 > 320 x 240",
      "$DevVB > 1500 Kbps", "15 fps|20 fps|23.975 fps|25.0 fps [PAL]|29.97 fps [NTSC]|30.0 fps > 29.97 fps [NTSC]",
      "$ShortAB|192 Kbps|224 Kbps|256 Kbps|320 Kbps > 128 Kbps", "$StdSR > 44100 Hz", "=", "="}},
    {"Apple iPod Video For TV (*.mp4)", "MP4",
     {"MPEG4 > MPEG4", "mpeg4aac > mpeg4aac", "640 x 480 > 640 x 480",
      "320 Kbps|448 Kbps|512 Kbps|640 Kbps|768 Kbps|800 Kbps|1200 Kbps|1500 Kbps|1800 Kbps|2500 Kbps > 1800 Kbps",
      "$DevFR > 29.97 fps [NTSC]", "$ShortAB > 128 Kbps", "$StdSR > 44100 Hz", "Stereo|Mono > Stereo",
      "~Original"}},
    {"Apple iPhone (*.mp4)", "MP4",
     {"MPEG4|H264 > MPEG4", "mpeg4aac > mpeg4aac", "320 x 240|480 x 320|640 x 480|720 x 480 > 640 x 480",
      "$DevVB > 1500 Kbps", "$DevFR > 29.97 fps [NTSC]", "$ShortAB > 128 Kbps", "$StdSR > 44100 Hz",
      "Stereo|Mono > Stereo", "~Original"}},
    {"Apple TV (*.mp4)", "MP4",
     {"MPEG4|H264 > MPEG4", "mpeg4aac|ac3 > mpeg4aac", "640 x 480 > 640 x 480", "$DevVB > 2500 Kbps",
      "$StdFR > Auto", "$StdAB > 128 Kbps", "$StdSR > 44100 Hz", "~Stereo", "~Original"}},
    {nullptr, nullptr, {}},
    {"Android Video for Mobile and Tablet (*.mp4)", "MP4",
     {"mpeg4|h264 > mpeg4", "mpeg4aac > mpeg4aac", "$TabletSize > 640 x 480", "$TabletVB > 2500 Kbps",
      "$TabletFR > 29.97 fps [NTSC]", "$StdAB > 128 Kbps", "$StdSR > 44100 Hz", "~Stereo", "~Original"}},
    {"Samsung Galaxy Series (*.mp4)", "MP4",
     {"MPEG4|H264 > MPEG4", "mpeg4aac > mpeg4aac",
      "$TabletSize|1280x720|1280x752|1280x960|1440x810|1440x1080|1920x1080 > 640 x 480",
      "$TabletVB|3000 Kbps|4000 Kbps|5000 Kbps|6000 Kbps > 2500 Kbps", "$TabletFR > 30.0 fps", "$StdAB > 128 Kbps",
      "$StdSR > 44100 Hz", "~Stereo", "~Original"}},
    {"Kindle Fire (*.mp4)", "MP4",
     {"MPEG4|H264 > MPEG4", "mpeg4aac > mpeg4aac", "$TabletSize > 640 x 480", "$TabletVB > 2500 Kbps",
      "$TabletFR > 29.97 fps [NTSC]", "$StdAB > 128 Kbps", "$StdSR > 44100 Hz", "~Stereo", "~Original"}},
    {"Archos AV500/GMini402 (*.avi)", "AVI",
     {"MPEG4 > MPEG4", "mp3|mp2 > mp3", "$PlayerSize > 480 x 272", "$PlayerVB > 1200 Kbps", "$StdFR > Auto",
      "$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "=", "="}},
    {"Archos AV700 (*.avi)", "AVI",
     {"MPEG4 > MPEG4", "mp3|mp2 > mp3", "$PlayerSize > 720 x 480",
      "1000 Kbps|1200 Kbps|1500 Kbps|2000 Kbps|2500 Kbps > 2000 Kbps", "$StdFR > Auto", "$StdAB > 128 Kbps",
      "$StdSR > 48000 Hz", "=", "="}},
    {"BlackBerry MPEG-4 Video (*.mp4)", "MP4",
     {"MPEG4 > MPEG4", "mpeg4aac > mpeg4aac", "176 x 144|240 x 180|320 x 240 > 320 x 240",
      "80 Kbps|120 Kbps|200 Kbps|256 Kbps|300 Kbps|512 Kbps > 300 Kbps", "11 fps|15 fps|20 fps|24 fps|25 fps > 24 fps",
      "40 Kbps|48 Kbps|64 Kbps|80 Kbps|96 Kbps|112 Kbps > 80 Kbps", "$StdSR > 44100 Hz", "=", "="}},
    {"BlackBerry 3GP Video (*.3gp)", "3GP",
     {"MPEG4|H263 > MPEG4", "amr_nb|mpeg4aac > amr_nb", "176 x 144|240 x 180|320 x 240 > 176 x 144",
      "48 Kbps|64 Kbps|96 Kbps|120 Kbps|128 Kbps|256 Kbps|512 Kbps > 120 Kbps",
      "Auto|11 fps|15 fps|20 fps|24 fps|25 fps > 15 fps", "$Amr > 4750 bps", "8000  Hz|16000 Hz > 8000  Hz", "=",
      "="}},
    {"Creative Zen Vision (*.avi)", "AVI",
     {"MPEG4 > MPEG4", "mp3|mp2 > mp3", "$PlayerSize > 640 x 480", "$PlayerVB > 1200 Kbps", "$StdFR > Auto",
      "$StdAB > 128 Kbps", "$StdSR > 48000 Hz", "=", "="}},
    {"PSP Video (*.mp4)", "MP4",
     {"MPEG4|H264|XVID > MPEG4", "mpeg4aac > mpeg4aac", "160 x 112|320 x 240|368 x 208|480 x 272 > 368 x 208",
      "768 Kbps > 768 Kbps", "14.985 fps|29.97 fps > 29.97 fps",
      "32 Kbps|48 Kbps|64 Kbps|96 Kbps|128 Kbps|160 Kbps > 128 Kbps", "24000 Hz > 24000 Hz", "~Stereo",
      "~Original"}},
    {"PS3 Video (*.mp4)", "MP4",
     {"H264 > H264", "mpeg4aac > mpeg4aac", "640 x 480|720 x 480|720 x 576 > 720 x 480",
      "1200 Kbps|1500 Kbps|2000 Kbps|2500 Kbps|3000 Kbps > 2500 Kbps", "29.97 fps > 29.97 fps", "$StdAB > 128 Kbps",
      "$SpacedSR > 44100 Hz", "~Stereo", "~Original"}},
    {"Zune Mpeg4 Video (*.mp4)", "MP4",
     {"MPEG4|H264 > MPEG4", "mpeg4aac > mpeg4aac", "320 x 240 |640 x 480 > 320 x 240 ", "$ZuneVB > 1500 Kbps",
      "29.97 fps > 29.97 fps", "$StdAB > 128 Kbps", "$SpacedSR > 44100 Hz", "~Stereo", "~Original"}},
    {"Zune WMV Windows Media Video (*.wmv)", "WMV",
     {"WMV2 > WMV2", "wmav2 > wmav2", "320 x 240 |640 x 480 > 320 x 240 ", "$ZuneVB > 1200 Kbps", "$StdFR > Auto",
      "$StdAB > 128 Kbps", "$SpacedSR > 48000 Hz", "~Stereo", "~Original"}},
    {nullptr, nullptr, {}},
    {"MP4 - H.264 Video (*.mp4)", "MP4",
     {"$H.264 > H.264 (medium)", "AAC > AAC", "$ModSize > Original Video Size",
      "CRF 17 (High)|CRF 20|CRF 23 (Standard)|CRF 26|CRF 29 (Small)|$ModVB > CRF 23 (Standard)",
      "$ModFR > Original", "$ModAB > 160 Kbps", "$ModSR > Original", "~Stereo", "~Original"}},
    {"MP4 - HEVC Video (*.mp4)", "MP4",
     {"$HEVC > HEVC (medium)", "AAC > AAC", "$ModSize > Original Video Size",
      "CRF 22 (High)|CRF 25|CRF 28 (Standard)|CRF 31|CRF 34 (Small)|$ModVB > CRF 28 (Standard)",
      "$ModFR > Original", "$ModAB > 160 Kbps", "$ModSR > Original", "~Stereo", "~Original"}},
    {"WebM - VP9 Video (*.webm)", "WEBM",
     {"VP9 (speed 0)|VP9 (speed 1)|VP9 (speed 2)|VP9 (speed 3)|VP9 (speed 4)|VP9 (speed 5) > VP9 (speed 2)",
      "Opus > Opus", "$ModSize > Original Video Size",
      "CRF 25 (High)|CRF 28|CRF 31 (Standard)|CRF 34|CRF 37 (Small)|$ModVB > CRF 31 (Standard)",
      "$ModFR > Original", "$ModAB > 128 Kbps", "48000 Hz > 48000 Hz", "~Stereo", "~Original"}},
    {"WebM - AV1 Video (*.webm)", "WEBM",
     {"AV1 (preset 4)|AV1 (preset 6)|AV1 (preset 8)|AV1 (preset 10)|AV1 (preset 12) > AV1 (preset 8)", "Opus > Opus",
      "$ModSize > Original Video Size",
      "CRF 25 (High)|CRF 30|CRF 35 (Standard)|CRF 40|CRF 45 (Small)|$ModVB > CRF 35 (Standard)",
      "$ModFR > Original", "$ModAB > 128 Kbps", "48000 Hz > 48000 Hz", "~Stereo", "~Original"}},
    {"FLAC - Free Lossless Audio (*.flac)", "FLAC",
     {"", "FLAC > FLAC", "", "", "", "Lossless > Lossless",
      "Original|44100 Hz|48000 Hz|88200 Hz|96000 Hz > Original", "~Stereo", "~Original"}},
    {"Opus Audio (*.opus)", "OPUS",
     {"", "Opus > Opus", "", "", "", "$ModAB > 128 Kbps", "48000 Hz > 48000 Hz", "~Stereo", "~Original"}},
    {"MP4 - Keep Streams, No Re-encoding (*.mp4)", "MP4",
     {Keep[0], Keep[1], Keep[2], Keep[3], Keep[4], Keep[5], Keep[6], "~Stereo", "~Original"}},
    {"MOV - Keep Streams, No Re-encoding (*.mov)", "MOV",
     {Keep[0], Keep[1], Keep[2], Keep[3], Keep[4], Keep[5], Keep[6], "~Stereo", "~Original"}},
};

// 56 rows in all: 52 entries and 4 separators.
constexpr int RowCount = int(std::size(Expected));
// The caption every separator row shows, compared character for character.
const QString SeparatorText = "              -----------------------------------------";

bool IsSeparatorRow(int Row)
{
    // Row must lie in 0..RowCount-1. Separator elements have nullptr captions and empty rule
    // arrays, so Expect is never applied to them.
    return Expected[Row].Caption == nullptr;
}

// The expected state of a list, given its state before the choice.
TListState Expect(const QString& Rule, const TListState& Before)
{
    // Rules are tested in this order. A "~" rule copies the items from before and replaces only
    // the selected text.
    if (Rule == "=")
        return Before;
    if (Rule.startsWith('~'))
        return {Before.Items, Rule.mid(1)};
    // An empty rule expects a cleared list, the same as a default TListState.
    if (Rule.isEmpty())
        return {};
    // Every remaining rule must contain " > ": the text after its first occurrence is the
    // selection, and the text before it is split at '|'. For "Original|$StdAB > 128 Kbps" the
    // items are "Original" followed by the 13 StdAB items, 14 in all, with "128 Kbps" selected.
    const qsizetype arrow = Rule.indexOf(" > ");
    TListState state{{}, Rule.mid(arrow + 3)};
    // A "$" part expands in place to the whole named list, so named lists and single items can be
    // mixed in any order.
    for (const QString& item : Rule.left(arrow).split('|'))
        state.Items << (item.startsWith('$') ? NamedLists().at(item.mid(1)) : QStringList{item});
    return state;
}

std::vector<QComboBox*> ListsOf(const TForm1& Form)
{
    // This order is the one TExpectedEntry::Lists documents and Snapshot records; reordering it
    // here misaligns every rule.
    return {Form.ComboVideoCodec,    Form.ComboAudioCodec,    Form.ComboVideoSize,
            Form.ComboVideoBitrate,  Form.ComboVideoFramerate, Form.ComboAudioBitrate,
            Form.ComboSamplingRate,  Form.ComboAudioChannels, Form.ComboAspectRatio};
}

std::vector<TListState> Snapshot(const TForm1& Form)
{
    // Holds one state per list, in ListsOf order, so two snapshots compare element by element.
    std::vector<TListState> states;
    for (const QComboBox* combo : ListsOf(Form))
        states.push_back(StateOf(*combo));
    return states;
}

QStringList OutputColumn(const TForm1& Form)
{
    QStringList cells;
    // Reads the output cell of every top-level file row, whatever that row's progress.
    for (int i = 0; i < Form.ListView1->topLevelItemCount(); ++i)
        cells << Form.ListView1->topLevelItem(i)->text(lcOutput);
    return cells;
}

class ProfilesTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        Form = Start();
        // Rows as earlier additions left them, one of them a failed probe.
        for (const char* progress : {"", "Error", "Done"}) {
            // Each row is parented to the file list on construction, so the widget owns it. The
            // "XYZ" cells let PickAndCheck see that a choice rewrites all three rows, the "Error"
            // and "Done" rows included.
            auto* row = new QTreeWidgetItem(Form->ListView1);
            row->setText(lcFileName, "/media/clip.mov");
            row->setText(lcOutput, "XYZ");
            row->setText(lcProgress, progress);
        }
    }

    // The user picks Row after setting the channel and aspect-ratio lists,
    // so that lists an entry keeps can be told from lists it selects in.
    void PickAndCheck(int Row, bool Mono)
    {
        // Names the entry in any failure message.
        SCOPED_TRACE(Expected[Row].Caption);
        // The two lists get indices that differ with Mono. Because calls alternate, a kept list
        // ("=") can be told apart from one the entry reselects in ("~").
        Form->ComboAudioChannels->setCurrentIndex(Mono ? 1 : 0);
        Form->ComboAspectRatio->setCurrentIndex(Mono ? 2 : 1);
        // Taken after those selections and before the choice, this snapshot is what the "=" and
        // "~" rules are measured against.
        const auto before = Snapshot(*Form);
        Choose(*Form, Row);

        const auto lists = ListsOf(*Form);
        // Each list is compared with its own rule; the failure message gives the list's position
        // in ListsOf order.
        for (std::size_t l = 0; l < lists.size(); ++l)
            EXPECT_EQ(StateOf(*lists[l]), Expect(Expected[Row].Lists[l], before[l])) << "list " << l;
        EXPECT_EQ(Form->CurrentOutputFormat, Expected[Row].FormatId);
        // All three file rows added in SetUp must now show the entry's format id.
        EXPECT_EQ(OutputColumn(*Form), QStringList(3, Expected[Row].FormatId));
        // The chosen row must be recorded both in LastOutputFormatIndex and as the combo's current
        // index.
        EXPECT_EQ(LastOutputFormatIndex, Row);
        EXPECT_EQ(Form->ComboOutputFormat->currentIndex(), Row);
    }

    // Created by Start in SetUp, anew for each test.
    std::unique_ptr<TForm1> Form;
};

TEST_F(ProfilesTest, TheListHoldsEveryEntryAndTheSeparatorsInOrder)
{
    // ASSERT stops the test on a wrong count, so the loop never reads past the end of Expected.
    ASSERT_EQ(Form->ComboOutputFormat->count(), RowCount);
    for (int row = 0; row < RowCount; ++row)
        EXPECT_EQ(Form->ComboOutputFormat->itemText(row), IsSeparatorRow(row) ? SeparatorText : Expected[row].Caption)
            << "row " << row;
    EXPECT_FALSE(Form->ComboOutputFormat->isEditable());
    EXPECT_EQ(OutputFormatRowCount(), RowCount);

    // A combo box apart from the form shows what the filler itself does. The "stale" item must be
    // gone, leaving exactly RowCount rows with the first selected, and every row must be visible
    // at once without scrolling.
    QComboBox fresh;
    fresh.addItem("stale");
    FillComboOutputFormat(fresh);
    EXPECT_EQ(fresh.count(), RowCount);
    EXPECT_EQ(fresh.currentIndex(), 0);
    EXPECT_EQ(fresh.maxVisibleItems(), RowCount);
}

TEST_F(ProfilesTest, ChoosingEachEntryFillsItsListsInAnyOrder)
{
    std::vector<int> rows;
    for (int row = 0; row < RowCount; ++row)
        if (!IsSeparatorRow(row))
            rows.push_back(row);
    // 52 is the 56 rows less the 4 separators.
    ASSERT_EQ(rows.size(), 52u);

    // The orders are forward, reverse and shuffled, so each entry is chosen after different
    // predecessors and the "=" rules meet varied earlier states.
    std::vector<std::vector<int>> orders{rows, {rows.rbegin(), rows.rend()}, rows};
    // A fixed seed gives the same shuffled order on every run, so a failure can be repeated.
    std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(20240613));
    // mono flips on every pick. A pass holds 52 entries, an even number, so each pass starts with
    // false. An entry at position k in the forward pass sits at 51-k in the reverse pass, with the
    // opposite parity, so every entry is checked both with Mono set and without.
    bool mono = false;
    for (const auto& order : orders)
        for (int row : order) {
            PickAndCheck(row, mono);
            mono = !mono;
        }
}

TEST_F(ProfilesTest, ASeparatorRowPutsThePreviousEntryBackAndChangesNothing)
{
    for (int row = 0; row < RowCount; ++row) {
        if (IsSeparatorRow(row))
            continue;
        // After choosing the entry, the first row's output is changed to "kept". A separator that
        // re-applied the entry would overwrite it and fail the output check.
        Choose(*Form, row);
        Form->ListView1->topLevelItem(0)->setText(lcOutput, "kept");
        const auto lists = Snapshot(*Form);
        const auto output = OutputColumn(*Form);
        // The four separator rows are chosen one after another. Each must leave the same state, so
        // the later choices start from a list that has already been put back.
        for (int separator : {18, 28, 34, 47}) {
            SCOPED_TRACE(QString("after %1, separator %2").arg(row).arg(separator).toStdString());
            Choose(*Form, separator);
            EXPECT_EQ(Form->ComboOutputFormat->currentIndex(), row);
            EXPECT_EQ(Snapshot(*Form), lists);
            EXPECT_EQ(OutputColumn(*Form), output);
            EXPECT_EQ(Form->CurrentOutputFormat, Expected[row].FormatId);
            EXPECT_EQ(LastOutputFormatIndex, row);
        }
    }
}

// The store keeps the list position of the chosen entry: the positions of
// the 44 entries of old still name them, whatever entries came after them.
TEST_F(AppTest, StoredPositionsOfTheEntriesOfOldStillNameThem)
{
    // Rows 0..46 run up to the last separator's position. Skipping the three separators among them
    // leaves 44 entries, each stored as a position.
    for (int row = 0; row < 47; ++row) {
        if (IsSeparatorRow(row))
            continue;
        // Only ComboOutputFormat varies between rounds; the other stored values are the same each
        // time.
        Store({{"Output Folder", ""}, {"ComboOutputFormat", row}, {"Overwrite", 0}, {"DropDownItems", 26},
               {"LetterBox", 0}});
        // A fresh form in each round reads the store anew.
        const auto form = Start();
        EXPECT_EQ(form->ComboOutputFormat->currentText(), Expected[row].Caption) << row;
        EXPECT_EQ(form->CurrentOutputFormat, Expected[row].FormatId) << row;
    }
}

TEST_F(ProfilesTest, LookupIsByExactCaption)
{
    // The ASSERT guards the dereference on the next line.
    ASSERT_NE(FindOutputFormat("RM - Real Video (*.rm)"), nullptr);
    EXPECT_EQ(FindOutputFormat("RM - Real Video (*.rm)")->FormatId, "RM");
    // A difference in case or a leading space is enough to break the match: the whole caption must
    // agree exactly.
    EXPECT_EQ(FindOutputFormat("rm - real video (*.rm)"), nullptr);
    EXPECT_EQ(FindOutputFormat(" RM - Real Video (*.rm)"), nullptr);
    // The separator caption names no format, yet it is recognized as a separator.
    EXPECT_EQ(FindOutputFormat(SeparatorText), nullptr);
    EXPECT_TRUE(IsOutputFormatSeparator(SeparatorText));
    EXPECT_FALSE(IsOutputFormatSeparator("MPEG-1 Movie (*.mpg)"));

    // A caption that names no entry changes neither the lists nor the format.
    Choose(*Form, 13);
    const auto lists = Snapshot(*Form);
    // The new caption differs from the real one only in the case of the extension, so by the
    // exact-caption rule above it names no entry.
    Form->ComboOutputFormat->setItemText(13, "RM - Real Video (*.RM)");
    Choose(*Form, 13);
    // The lists and the format stay as the earlier choice of row 13 left them.
    EXPECT_EQ(Snapshot(*Form), lists);
    EXPECT_EQ(Form->CurrentOutputFormat, "RM");
}

} // namespace
