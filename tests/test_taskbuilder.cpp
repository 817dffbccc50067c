// Building conversion tasks from the output catalogue: every entry, with its
// own choices and with others from its lists, converts a real source through
// the encoder component into a file of the entry's kind; the builder's
// special rules and the output names hold, and the source is never touched.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "FFDecode.h"
#include "FFEncode.h"
#include "OutputProfiles.h"
#include "TaskBuilder.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaReadBack.h"

namespace {

namespace fs = std::filesystem;

// Every default conversion starts from a 640x360 source, so entries that keep the source's size
// expect "640x360" in DefaultResults, while entries with a fixed size of their own expect that
// size instead.
constexpr int SourceWidth = 640;
constexpr int SourceHeight = 360;
// Each converted stream must last this long within SourceDuration / 20. That tolerance is 150000
// µs, so a 3 s source passes with a stream of 2.85 s to 3.15 s.
constexpr int64_t SourceDuration = 3000000; // µs
// This rate is written into the source's recipe and also passed as the probed SourceAudioBitrate,
// so an "Original" audio bitrate must come out as 64000 in the task's options.
constexpr int SourceAudioBitrate = 64000;

// What a converted file must be.
struct TExpectedFile {
    // Container is compared as the whole probe name, not one of its parts, so every
    // QuickTime-family output expects the full Mov string. Channels and SampleRate are those of
    // the file's first audio stream.
    const char* Container; // the probe's format name
    const char* Video;     // codec; null: no video stream
    const char* Audio;
    const char* Size; // "WxH" of the video
    int Channels;
    int SampleRate;
};

// The demuxer reports one name for the whole QuickTime family, so mov, mp4, m4a, 3gp and 3g2
// outputs all expect this same text.
const char* const Mov = "mov,mp4,m4a,3gp,3g2,mj2";

// Each entry with its own choices.
const std::map<QString, TExpectedFile>& DefaultResults()
{
    // The map is built once, on the first call, and is keyed by the exact caption text.
    // EveryEntryConvertsWithItsOwnChoices requires one row per non-modern entry of the table.
    static const std::map<QString, TExpectedFile> results{
        {"3GP - Mobile Video Format (*.3gp)", {Mov, "mpeg4", "amr_nb", "176x144", 1, 8000}},
        {"3G2 - Mobile Video Format (*.3g2)", {Mov, "mpeg4", "amr_nb", "176x144", 1, 8000}},
        {"ASF - Advance Streaming Format (*.asf)", {"asf", "msmpeg4v3", "mp3", "640x360", 2, 48000}},
        {"AVI - Audio Video Interleave (*.avi)", {"avi", "mpeg4", "mp3", "640x360", 2, 44100}},
        {"AVI - DivX Video (*.avi)", {"avi", "mpeg4", "mp3", "640x360", 2, 48000}},
        {"AVI - Uncompress (*.avi)", {"avi", "rawvideo", "pcm_s16le", "640x360", 2, 48000}},
        {"AVI - XviD Video (*.avi)", {"avi", "mpeg4", "mp3", "640x360", 2, 48000}},
        {"DVD - DVD Mpeg2 Format (*.mpg)", {"mpeg", "mpeg2video", "ac3", "720x480", 2, 48000}},
        {"FLV - Flash Video (*.flv)", {"flv", "flv1", "mp3", "640x360", 2, 44100}},
        {"MOV - QuickTime Video (*.mov)", {Mov, "mpeg4", "aac", "640x360", 2, 44100}},
        {"MP4 - MPEG4 Video (*.mp4)", {Mov, "mpeg4", "aac", "640x360", 2, 44100}},
        {"MPEG-1 Movie (*.mpg)", {"mpeg", "mpeg1video", "mp2", "640x360", 2, 44100}},
        {"MPEG-2 Movie (*.mpg)", {"mpeg", "mpeg2video", "mp2", "640x360", 2, 44100}},
        {"RM - Real Video (*.rm)", {"rm", "rv10", "ac3", "640x352", 2, 48000}},
        {"SWF - Flash Swf (*.swf)", {"swf", "flv1", "mp3", "640x360", 2, 44100}},
        {"Super Video CD (*.mpg)", {"mpeg", "mpeg2video", "mp2", "480x480", 2, 44100}},
        {"Video CD (*.mpg)", {"mpeg", "mpeg1video", "mp2", "352x240", 2, 44100}},
        {"WMV - Windows Media Video (*.wmv)", {"asf", "wmv2", "wmav2", "640x360", 2, 48000}},
        {"AAC - Advance Audio Coding (*.aac)", {"aac", nullptr, "aac", nullptr, 2, 48000}},
        {"AU - SUN Audio (*.au)", {"au", nullptr, "pcm_s16be", nullptr, 2, 48000}},
        {"M4A - Mpeg4 Audio File (*.m4a)", {Mov, nullptr, "aac", nullptr, 2, 48000}},
        {"MP2 - Mpeg Layer2 Audio (*.mp2)", {"mp3", nullptr, "mp2", nullptr, 2, 48000}},
        {"MP3 - Mpeg Layer3 Audio (*.mp3)", {"mp3", nullptr, "mp3", nullptr, 2, 48000}},
        {"OGG - Ogg Vorbis Audio (*.ogg)", {"ogg", nullptr, "vorbis", nullptr, 2, 48000}},
        {"RA - Real Audio (*.ra)", {"rm", nullptr, "ac3", nullptr, 2, 48000}},
        {"WAV - Waveform Audio (*.wav)", {"wav", nullptr, "pcm_s16le", nullptr, 2, 44100}},
        {"WMA - Windows Media Audio (*.wma)", {"asf", nullptr, "wmav2", nullptr, 2, 48000}},
        {"Apple iPad (*.mp4)", {Mov, "mpeg4", "aac", "640x480", 2, 44100}},
        {"Apple iPod (*.mp4)", {Mov, "mpeg4", "aac", "320x240", 2, 44100}},
        {"Apple iPod Video For TV (*.mp4)", {Mov, "mpeg4", "aac", "640x480", 2, 44100}},
        {"Apple iPhone (*.mp4)", {Mov, "mpeg4", "aac", "640x480", 2, 44100}},
        {"Apple TV (*.mp4)", {Mov, "mpeg4", "aac", "640x480", 2, 44100}},
        {"Android Video for Mobile and Tablet (*.mp4)", {Mov, "mpeg4", "aac", "640x480", 2, 44100}},
        {"Samsung Galaxy Series (*.mp4)", {Mov, "mpeg4", "aac", "640x480", 2, 44100}},
        {"Kindle Fire (*.mp4)", {Mov, "mpeg4", "aac", "640x480", 2, 44100}},
        {"Archos AV500/GMini402 (*.avi)", {"avi", "mpeg4", "mp3", "480x272", 2, 48000}},
        {"Archos AV700 (*.avi)", {"avi", "mpeg4", "mp3", "720x480", 2, 48000}},
        {"BlackBerry MPEG-4 Video (*.mp4)", {Mov, "mpeg4", "aac", "320x240", 2, 44100}},
        {"BlackBerry 3GP Video (*.3gp)", {Mov, "mpeg4", "amr_nb", "176x144", 1, 8000}},
        {"Creative Zen Vision (*.avi)", {"avi", "mpeg4", "mp3", "640x480", 2, 48000}},
        {"PSP Video (*.mp4)", {Mov, "mpeg4", "aac", "368x208", 2, 24000}},
        {"PS3 Video (*.mp4)", {Mov, "h264", "aac", "720x480", 2, 44100}},
        {"Zune Mpeg4 Video (*.mp4)", {Mov, "mpeg4", "aac", "320x240", 2, 44100}},
        {"Zune WMV Windows Media Video (*.wmv)", {"asf", "wmv2", "wmav2", "320x240", 2, 48000}},
    };
    // The function returns a reference to the static map, so callers can keep iterators into it,
    // such as the one find returns in the catalogue test.
    return results;
}

// Other items of an entry's lists; null keeps the entry's own choice.
struct TOtherChoices {
    // Each text must equal an item of the entry's list character for character, because the test
    // checks it with contains. That is why texts such as "384  Kbps" and "8000  Hz" keep their
    // double spaces.
    const char* VideoCodec = nullptr;
    const char* AudioCodec = nullptr;
    const char* VideoSize = nullptr;
    const char* VideoBitrate = nullptr;
    const char* VideoFramerate = nullptr;
    const char* AudioBitrate = nullptr;
    const char* SamplingRate = nullptr;
    const char* AudioChannels = nullptr;
};

// Caption must name a catalogue entry, since ChoicesFor looks it up with FindOutputFormat.
// Expected is what converting with the entry's defaults, overridden by Choices, must produce.
struct TOtherRow {
    const char* Caption;
    TOtherChoices Choices;
    TExpectedFile Expected;
};

// Together the rows of an entry choose another item in every list of it
// that offers more than one. "Original" audio bitrate keeps the source's.
const TOtherRow OtherRows[] = {
    {"3GP - Mobile Video Format (*.3gp)",
     {"H263", "mpeg4aac", "352 x 288 (CIF)", "256 Kbps", "15 fps", "12200 bps", "16000 bps", "Stereo"},
     {Mov, "h263", "aac", "352x288", 1, 16000}},
    {"3G2 - Mobile Video Format (*.3g2)",
     {"H264", "mpeg4aac", "320 x 240 (VGA)", "512 Kbps", "14.985 fps", "10200 bps", "16000 bps", "Stereo"},
     {Mov, "h264", "aac", "320x240", 2, 16000}},
    {"ASF - Advance Streaming Format (*.asf)",
     {nullptr, nullptr, "480 x 272", "2000 Kbps", "23.975 fps", "192 Kbps", "22050 Hz", "Mono"},
     {"asf", "msmpeg4v3", "mp3", "480x272", 1, 22050}},
    {"AVI - Audio Video Interleave (*.avi)",
     {"H264", "ac3", "352 x 288 (CIF)", "3000 Kbps", "25.0 fps [PAL]", "256 Kbps", "48000 Hz", "Mono"},
     {"avi", "h264", "ac3", "352x288", 1, 48000}},
    {"AVI - Audio Video Interleave (*.avi)",
     {"DIVX", "pcm_s16le", "176 x 144 (QCIF)", "200 Kbps", "Auto", "32 Kbps", "22050 Hz", "Stereo"},
     {"avi", "mpeg4", "pcm_s16le", "176x144", 2, 22050}},
    {"AVI - Audio Video Interleave (*.avi)",
     {"XVID", "mp2", "320 x 240 (VGA)", "768 Kbps", "15 fps", "192 Kbps", "32000 Hz", "Stereo"},
     {"avi", "mpeg4", "mp2", "320x240", 2, 32000}},
    {"AVI - Audio Video Interleave (*.avi)",
     {"UNCOMPRESSED", nullptr, "128 x 96 (SQCIF)", nullptr, "20.0 fps", nullptr, nullptr, nullptr},
     {"avi", "rawvideo", "mp3", "128x96", 2, 44100}},
    {"AVI - DivX Video (*.avi)",
     {nullptr, nullptr, "640 x 480", "1500 Kbps", "29.97 fps [NTSC]", "Original", "32000 Hz", "Mono"},
     {"avi", "mpeg4", "mp3", "640x480", 1, 32000}},
    {"AVI - Uncompress (*.avi)",
     {nullptr, "mp2", "320 x 240 (VGA)", "1000 Kbps", "15 fps", "160 Kbps", "44100 Hz", "Mono"},
     {"avi", "rawvideo", "mp2", "320x240", 1, 44100}},
    {"AVI - XviD Video (*.avi)",
     {nullptr, nullptr, "1280x720", "4000 Kbps", "23.975 fps", "96 Kbps", "22050 Hz", "Mono"},
     {"avi", "mpeg4", "mp3", "1280x720", 1, 22050}},
    {"DVD - DVD Mpeg2 Format (*.mpg)",
     {nullptr, nullptr, nullptr, nullptr, "25 fps [PAL]", nullptr, nullptr, "Mono"},
     {"mpeg", "mpeg2video", "ac3", "720x576", 1, 48000}},
    {"FLV - Flash Video (*.flv)",
     {nullptr, nullptr, "320 x 240 (VGA)", "512 Kbps", "Auto", "128 Kbps", "22050 Hz", "Mono"},
     {"flv", "flv1", "mp3", "320x240", 1, 22050}},
    {"MOV - QuickTime Video (*.mov)",
     {nullptr, nullptr, "704 x 576 (4CIF)", "2000 Kbps", "30.0 fps", "96 Kbps", "32000 Hz", "Mono"},
     {Mov, "mpeg4", "aac", "704x576", 1, 32000}},
    {"MP4 - MPEG4 Video (*.mp4)",
     {"XVid", nullptr, "480 x 360", "1000 Kbps", "14.985 fps", "64 Kbps", "22050 Hz", "Mono"},
     {Mov, "mpeg4", "aac", "480x360", 1, 22050}},
    {"MPEG-1 Movie (*.mpg)",
     {nullptr, nullptr, "352 x 240", "1200 Kbps", "29.97 fps", "128 Kbps", "32000 Hz", "Mono"},
     {"mpeg", "mpeg1video", "mp2", "352x240", 1, 32000}},
    {"MPEG-2 Movie (*.mpg)",
     {nullptr, "ac3", "720 x 576", "5000 Kbps", "Auto", "224 Kbps", "48000 Hz", "Mono"},
     {"mpeg", "mpeg2video", "ac3", "720x576", 1, 48000}},
    // RealVideo takes whole blocks only: 16 pixels for RV10, 4 for RV20.
    {"RM - Real Video (*.rm)",
     {"RV20", nullptr, "220 x 176", "384  Kbps", "25.0 fps", "96 Kbps", "32000 Hz", "Mono"},
     {"rm", "rv20", "ac3", "220x176", 1, 32000}},
    {"RM - Real Video (*.rm)",
     {nullptr, nullptr, "240 x 180", "600  Kbps", "15.0 fps", "192 Kbps", "44100 Hz", nullptr},
     {"rm", "rv10", "ac3", "240x176", 2, 44100}},
    {"SWF - Flash Swf (*.swf)",
     {nullptr, nullptr, "176 x 144 (QCIF)", "384 Kbps", "25.0 fps", "96 Kbps", "11025 Hz", "Mono"},
     {"swf", "flv1", "mp3", "176x144", 1, 11025}},
    {"Super Video CD (*.mpg)",
     {nullptr, nullptr, nullptr, nullptr, "25 fps [PAL]", nullptr, nullptr, "Mono"},
     {"mpeg", "mpeg2video", "mp2", "480x576", 1, 44100}},
    {"Video CD (*.mpg)",
     {nullptr, nullptr, nullptr, nullptr, "25 fps [PAL]", nullptr, nullptr, "Mono"},
     {"mpeg", "mpeg1video", "mp2", "352x288", 1, 44100}},
    {"WMV - Windows Media Video (*.wmv)",
     {nullptr, nullptr, "240 x 180", "768 Kbps", "15.0 fps", "64 Kbps", "44100 Hz", "Mono"},
     {"asf", "wmv2", "wmav2", "240x180", 1, 44100}},
    {"AAC - Advance Audio Coding (*.aac)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "96 Kbps", "22050 Hz", "Mono"},
     {"aac", nullptr, "aac", nullptr, 1, 22050}},
    {"AU - SUN Audio (*.au)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "64 Kbps", "8000 Hz", "Mono"},
     {"au", nullptr, "pcm_s16be", nullptr, 1, 8000}},
    {"M4A - Mpeg4 Audio File (*.m4a)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "256 Kbps", "32000 Hz", "Mono"},
     {Mov, nullptr, "aac", nullptr, 1, 32000}},
    {"MP2 - Mpeg Layer2 Audio (*.mp2)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "192 Kbps", "44100 Hz", "Mono"},
     {"mp3", nullptr, "mp2", nullptr, 1, 44100}},
    {"MP3 - Mpeg Layer3 Audio (*.mp3)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "64 Kbps", "16000 Hz", "Mono"},
     {"mp3", nullptr, "mp3", nullptr, 1, 16000}},
    {"OGG - Ogg Vorbis Audio (*.ogg)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "112 Kbps", "44100 Hz", "Mono"},
     {"ogg", nullptr, "vorbis", nullptr, 1, 44100}},
    {"RA - Real Audio (*.ra)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "192 Kbps", "44100 Hz", "Mono"},
     {"rm", nullptr, "ac3", nullptr, 1, 44100}},
    {"WAV - Waveform Audio (*.wav)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "32 Kbps", "8000  Hz", "Mono"},
     {"wav", nullptr, "pcm_s16le", nullptr, 1, 8000}},
    {"WMA - Windows Media Audio (*.wma)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "64 Kbps", "22050 Hz", "Mono"},
     {"asf", nullptr, "wmav2", nullptr, 1, 22050}},
    {"Apple iPad (*.mp4)",
     {"H264", nullptr, "480 x 320", "800 Kbps", "25 fps [PAL]", "160 Kbps", "48000 Hz", "Mono"},
     {Mov, "h264", "aac", "480x320", 1, 48000}},
    {"Apple iPod (*.mp4)",
     {"H264", "ac3", "720 x 406", "800 Kbps", "15 fps", "192 Kbps", "48000 Hz", "Mono"},
     {Mov, "h264", "ac3", "720x406", 1, 48000}},
    {"Apple iPod Video For TV (*.mp4)",
     {nullptr, nullptr, nullptr, "448 Kbps", "20.0 fps", "96 Kbps", "22050 Hz", "Mono"},
     {Mov, "mpeg4", "aac", "640x480", 1, 22050}},
    {"Apple iPhone (*.mp4)",
     {"H264", nullptr, "720 x 480", "512 Kbps", "23.975 fps", "64 Kbps", "32000 Hz", "Mono"},
     {Mov, "h264", "aac", "720x480", 1, 32000}},
    {"Apple TV (*.mp4)",
     {"H264", "ac3", nullptr, "1200 Kbps", "29.97 fps", "192 Kbps", "48000 Hz", "Mono"},
     {Mov, "h264", "ac3", "640x480", 1, 48000}},
    {"Android Video for Mobile and Tablet (*.mp4)",
     {"h264", nullptr, "720 x 404", "1800 Kbps", "25.0 fps [PAL]", "96 Kbps", "48000 Hz", "Mono"},
     {Mov, "h264", "aac", "720x404", 1, 48000}},
    {"Samsung Galaxy Series (*.mp4)",
     {"H264", nullptr, "640 x 360", "4000 Kbps", "14.985 fps", "64 Kbps", "22050 Hz", "Mono"},
     {Mov, "h264", "aac", "640x360", 1, 22050}},
    {"Kindle Fire (*.mp4)",
     {"H264", nullptr, "480 x 320", "512 Kbps", "15.0 fps", "48 Kbps", "16000 Hz", "Mono"},
     {Mov, "h264", "aac", "480x320", 1, 16000}},
    {"Archos AV500/GMini402 (*.avi)",
     {nullptr, "mp2", "Auto", "768 Kbps", "25.0 fps", "192 Kbps", "44100 Hz", "Mono"},
     {"avi", "mpeg4", "mp2", "640x360", 1, 44100}},
    {"Archos AV700 (*.avi)",
     {nullptr, "mp2", "160 x 120", "1000 Kbps", "14.985 fps", "96 Kbps", "32000 Hz", "Mono"},
     {"avi", "mpeg4", "mp2", "160x120", 1, 32000}},
    {"BlackBerry MPEG-4 Video (*.mp4)",
     {nullptr, nullptr, "176 x 144", "200 Kbps", "15 fps", "48 Kbps", "22050 Hz", "Mono"},
     {Mov, "mpeg4", "aac", "176x144", 1, 22050}},
    // H.263 has five picture sizes only: others become the nearest of them.
    {"BlackBerry 3GP Video (*.3gp)",
     {"H263", "mpeg4aac", nullptr, "64 Kbps", "11 fps", "12200 bps", "16000 Hz", "Stereo"},
     {Mov, "h263", "aac", "176x144", 1, 16000}},
    {"BlackBerry 3GP Video (*.3gp)",
     {"H263", nullptr, "240 x 180", "256 Kbps", nullptr, nullptr, nullptr, nullptr},
     {Mov, "h263", "amr_nb", "176x144", 1, 8000}},
    {"3GP - Mobile Video Format (*.3gp)",
     {"H263", nullptr, "208 x 176", nullptr, nullptr, nullptr, nullptr, nullptr},
     {Mov, "h263", "amr_nb", "176x144", 1, 8000}},
    {"3G2 - Mobile Video Format (*.3g2)",
     {"H263", nullptr, "320 x 240 (VGA)", nullptr, nullptr, nullptr, nullptr, nullptr},
     {Mov, "h263", "amr_nb", "352x288", 1, 8000}},
    {"BlackBerry 3GP Video (*.3gp)",
     {nullptr, nullptr, "320 x 240", "256 Kbps", "Auto", "10200 bps", nullptr, "Mono"},
     {Mov, "mpeg4", "amr_nb", "320x240", 1, 8000}},
    {"Creative Zen Vision (*.avi)",
     {nullptr, "mp2", "720 x 480", "2500 Kbps", "30.0 fps", "160 Kbps", "22050 Hz", "Mono"},
     {"avi", "mpeg4", "mp2", "720x480", 1, 22050}},
    {"PSP Video (*.mp4)",
     {"XVID", nullptr, "480 x 272", nullptr, "14.985 fps", "64 Kbps", nullptr, "Mono"},
     {Mov, "mpeg4", "aac", "480x272", 1, 24000}},
    {"PSP Video (*.mp4)",
     {"H264", nullptr, "160 x 112", nullptr, nullptr, "32 Kbps", nullptr, nullptr},
     {Mov, "h264", "aac", "160x112", 2, 24000}},
    {"PS3 Video (*.mp4)",
     {nullptr, nullptr, "640 x 480", "1500 Kbps", nullptr, "96 Kbps", "48000 Hz", "Mono"},
     {Mov, "h264", "aac", "640x480", 1, 48000}},
    {"Zune Mpeg4 Video (*.mp4)",
     {"H264", nullptr, "640 x 480", "768 Kbps", nullptr, "64 Kbps", "22050 Hz", "Mono"},
     {Mov, "h264", "aac", "640x480", 1, 22050}},
    {"Zune WMV Windows Media Video (*.wmv)",
     {nullptr, nullptr, "640 x 480", "2000 Kbps", "30.0 fps", "96 Kbps", "44100 Hz", "Mono"},
     {"asf", "wmv2", "wmav2", "640x480", 1, 44100}},
    // Today's entries at their fastest speeds.
    {"MP4 - H.264 Video (*.mp4)",
     {"H.264 (ultrafast)", nullptr, "854x480 (480p)", "2000 Kbps", "29.97 fps", "96 Kbps", "48000 Hz", "Mono"},
     {Mov, "h264", "aac", "854x480", 1, 48000}},
    {"MP4 - HEVC Video (*.mp4)",
     {"HEVC (ultrafast)", nullptr, "640x360 (360p)", "CRF 34 (Small)", "30 fps", "128 Kbps", "44100 Hz",
      "Mono"},
     {Mov, "hevc", "aac", "640x360", 1, 44100}},
    {"WebM - VP9 Video (*.webm)",
     {"VP9 (speed 5)", nullptr, "640x360 (360p)", "1000 Kbps", "24 fps", "64 Kbps", nullptr, "Mono"},
     {"matroska,webm", "vp9", "opus", "640x360", 1, 48000}},
    {"WebM - AV1 Video (*.webm)",
     {"AV1 (preset 12)", nullptr, "640x360 (360p)", "CRF 45 (Small)", "25 fps", "96 Kbps", nullptr, "Mono"},
     {"matroska,webm", "av1", "opus", "640x360", 1, 48000}},
    {"FLAC - Free Lossless Audio (*.flac)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "48000 Hz", "Mono"},
     {"flac", nullptr, "flac", nullptr, 1, 48000}},
    {"Opus Audio (*.opus)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, "64 Kbps", nullptr, "Mono"},
     {"ogg", nullptr, "opus", nullptr, 1, 48000}},
    {"MP4 - Keep Streams, No Re-encoding (*.mp4)",
     {nullptr, "AAC", nullptr, nullptr, nullptr, "128 Kbps", nullptr, "Mono"},
     {Mov, "mpeg4", "aac", "640x360", 1, 44100}},
    {"MOV - Keep Streams, No Re-encoding (*.mov)",
     {nullptr, "AAC", nullptr, nullptr, nullptr, "96 Kbps", nullptr, "Mono"},
     {Mov, "mpeg4", "aac", "640x360", 1, 44100}},
};

// A null AOther leaves the text as it was, so a row names only the lists it varies and keeps the
// entry's own items for the rest.
void Override(QString& AText, const char* AOther)
{
    if (AOther)
        AText = QString::fromUtf8(AOther);
}

// The choices are taken by value and the changed copy is returned, so the caller's own choices
// stay intact for the varied-or-not comparison.
TTaskChoices WithOthers(TTaskChoices AChoices, const TOtherChoices& AOthers)
{
    Override(AChoices.VideoCodec, AOthers.VideoCodec);
    Override(AChoices.AudioCodec, AOthers.AudioCodec);
    Override(AChoices.VideoSize, AOthers.VideoSize);
    Override(AChoices.VideoBitrate, AOthers.VideoBitrate);
    Override(AChoices.VideoFramerate, AOthers.VideoFramerate);
    Override(AChoices.AudioBitrate, AOthers.AudioBitrate);
    Override(AChoices.SamplingRate, AOthers.SamplingRate);
    Override(AChoices.AudioChannels, AOthers.AudioChannels);
    return AChoices;
}

// The lists an entry fills or selects in, with the items each offers; the
// channel list always offers both.
std::vector<std::pair<const char*, QStringList>> OfferedLists(const TOutputFormat& AFormat)
{
    // The entry's own lists give the offered items. The channel list is fixed here because every
    // entry offers stereo and mono, as the comment above says.
    const TProfile& p = AFormat.Lists;
    return {{"VideoCodec", p.VideoCodec.Items},
            {"AudioCodec", p.AudioCodec.Items},
            {"VideoSize", p.VideoSize.Items},
            {"VideoBitrate", p.VideoBitrate.Items},
            {"VideoFramerate", p.VideoFramerate.Items},
            {"AudioBitrate", p.AudioBitrate.Items},
            {"SamplingRate", p.SamplingRate.Items},
            {"AudioChannels", {"Stereo", "Mono"}}};
}

// The order must match OfferedLists item for item, because the catalogue test pairs the two
// vectors by index.
std::vector<QString> ChoiceTexts(const TTaskChoices& AChoices)
{
    return {AChoices.VideoCodec,     AChoices.AudioCodec,   AChoices.VideoSize,    AChoices.VideoBitrate,
            AChoices.VideoFramerate, AChoices.AudioBitrate, AChoices.SamplingRate, AChoices.AudioChannels};
}

// The result is written as "WxH" with no spaces, like the Size fields of the expectations, unlike
// list items such as "640 x 480".
std::string SizeOf(const media::TStreamSummary& AStream)
{
    return std::to_string(AStream.Width) + "x" + std::to_string(AStream.Height);
}

// The fixture holds one encoder that runs every conversion of a test in turn. SetUp makes a
// 640x360 source in "in" and a separate "out" folder, and tests that need other sources replace
// Source and SourceBytes before calling Convert.
class TaskBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT ends the test here when the libraries do not load, so no conversion runs without
        // them.
        ASSERT_TRUE(Encoder.LoadAVLib("")) << Encoder.LastErrMsg();
        // Only ends that carry a task index are kept. Convert expects exactly one such end per
        // conversion.
        Encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
            if (AInfo.TaskIndex >= 0)
                Ends.push_back(AInfo);
        };
        // The recipe's duration and audio rate are the constants the expectations use, so the file
        // and the choices passed for it agree.
        media::TMediaRecipe recipe = media::MovRecipe(SourceWidth, SourceHeight);
        recipe.Duration = SourceDuration;
        recipe.Audio[0].BitRate = SourceAudioBitrate;
        // Sources live in "in" and outputs in "out". TheBuildersRulesAndNamesHold empties both
        // between its rows but spares the source file.
        fs::create_directories(Dir.Path() / "in");
        fs::create_directories(Dir.Path() / "out");
        Source = Dir.Media("in/movie.mov", recipe);
        // This is a byte snapshot that Convert compares after every run to show the source was not
        // written to. Any test that swaps Source has to refresh it.
        SourceBytes = media::FileBytes(Source);
    }

    // The choices the window passes for the source row, with the codecs the
    // source's probe finds.
    TTaskChoices ChoicesFor(const QString& ACaption) const
    {
        // When the caption is unknown, the EXPECT records a failure and empty choices are
        // returned, so the test goes on and the conversion that follows fails visibly instead of
        // crashing.
        const TOutputFormat* format = FindOutputFormat(ACaption);
        EXPECT_NE(format, nullptr) << ACaption.toStdString();
        TTaskChoices choices = format ? DefaultTaskChoices(*format) : TTaskChoices{};
        // The source's size is always the fixture constants here. Tests with other sources set
        // SourceVideoSize again after calling this.
        choices.SourceVideoSize = QStringLiteral("%1x%2").arg(SourceWidth).arg(SourceHeight);
        choices.SourceAudioBitrate = SourceAudioBitrate;
        // The probe opens whatever Source is now, so tests that swap Source get the new file's
        // codecs. If it does not load, SourceCodecs keeps its default.
        TFFDecoder probe;
        EXPECT_TRUE(probe.LoadAVLib("") && probe.LoadFile(Source)) << probe.LastErrMsg();
        if (probe.FileHandle())
            choices.SourceCodecs = SourceCodecs(*probe.FileHandle());
        return choices;
    }

    // Dir.File builds the path of the "out" folder inside the temporary directory, and it is
    // handed to the builder as a QString.
    QString OutFolder() const { return QString::fromStdString(Dir.File("out")); }

    // Builds and runs one task in this thread; the output file, or empty
    // when the task did not finish (with the reason recorded as a failure).
    std::string Convert(const TTaskChoices& AChoices, const QString& AFolder, bool AOverwrite = false)
    {
        // When the format is unknown, an empty format id goes to OutputPathFor.
        const TOutputFormat* format = FindOutputFormat(AChoices.OutputFormat);
        // OutputPathFor takes the name from the source's base name and the folder. The edge cases
        // show its rules: with "movie.mp3" and "movie-1.mp3" present it gives "movie-2.mp3". With
        // overwrite it gives the plain name, but never the source's own path.
        const std::string output =
            OutputPathFor(QString::fromStdString(Source), AFolder, format ? format->FormatId : QString(), AOverwrite)
                .toStdString();
        // BuildOutputOptions throws TChoiceError for choices it cannot read. It is not caught
        // here, so such choices end the test with an exception.
        const TOutputOptions options = BuildOutputOptions(AChoices);
        // Ends, the log and the encoder's task list are emptied first, so that everything
        // inspected afterwards belongs to this one conversion.
        Ends.clear();
        Log.Clear();
        Encoder.ClearTasks();
        const TInputOptions input = BuildInputOptions(QString::fromStdString(Source));
        // Codec threads: the library's choice, one per core.
        EXPECT_EQ(input.ExtOptions, "threads=0");
        // A negative index marks a refused input. The EXPECT records it, and the missing end then
        // fails the check below.
        const int index = Encoder.AddTask(Source, &input);
        EXPECT_GE(index, 0) << Encoder.LastErrMsg();
        EXPECT_TRUE(Encoder.SetOutputFile(index, output, &options)) << Encoder.LastErrMsg();
        // The task runs in this thread, as the comment above says, so OnTerminate has already
        // filled Ends when this call returns.
        Encoder.Start(0);
        // The whole file content is compared, not just its size or time, so any write to the
        // source is caught.
        EXPECT_TRUE(media::FileBytes(Source) == SourceBytes) << "the source changed";
        // A run counts as finished only when exactly one end was recorded and that end reports
        // Finished. No end at all, or a stopped or failed end, gives an empty result.
        const bool finished = Ends.size() == 1 && Ends[0].Finished;
        if (!finished)
            ADD_FAILURE() << "not finished: " << (Ends.empty() ? std::string("no end") : Ends[0].ExceptionMsg)
                          << LogText();
        // The empty string tells callers to skip their file checks. The reason has already been
        // added as a failure together with the captured log.
        return finished ? output : std::string();
    }

    // The capture records only error-level lines, because Log is built with llError. Each line is
    // indented on its own line so it reads well under a failure message, and the level itself is
    // dropped.
    std::string LogText() const
    {
        std::ostringstream text;
        for (const auto& [level, line] : Log.Lines())
            text << "\n  " << line;
        return text.str();
    }

    // The file is of the expected kind and as long as the source.
    static void ExpectFile(const std::string& AFileName, const TExpectedFile& AExpected)
    {
        // First returns the first stream of the given kind, or null when the file has none. That
        // null is how audio-only expectations are checked.
        const media::TFileSummary file = media::ReadBack(AFileName);
        EXPECT_EQ(file.Format, AExpected.Container);
        const media::TStreamSummary* video = file.First(AVMEDIA_TYPE_VIDEO);
        if (AExpected.Video) {
            ASSERT_NE(video, nullptr) << "no video";
            EXPECT_EQ(video->Codec, AExpected.Video);
            EXPECT_EQ(SizeOf(*video), AExpected.Size);
            // With a 3 s source this allows ±150000 µs, which leaves room for codec priming and
            // padding.
            EXPECT_NEAR(video->Duration(), SourceDuration, SourceDuration / 20) << "video duration";
        } else {
            // Entries whose expectation has a null Video must produce no video stream at all.
            EXPECT_EQ(video, nullptr) << "video in an audio file";
        }
        const media::TStreamSummary* audio = file.First(AVMEDIA_TYPE_AUDIO);
        // Because ExpectFile is a void helper, a failed ASSERT returns from it only. The calling
        // loop goes on to its next entry.
        ASSERT_NE(audio, nullptr) << "no audio";
        EXPECT_EQ(audio->Codec, AExpected.Audio);
        EXPECT_EQ(audio->Channels, AExpected.Channels);
        EXPECT_EQ(audio->SampleRate, AExpected.SampleRate);
        EXPECT_NEAR(audio->Duration(), SourceDuration, SourceDuration / 20) << "audio duration";
    }

    // Outputs are not overwritten here, so entries sharing an extension may get numbered names.
    // That does no harm, since ExpectFile reads the path that Convert returned.
    void ConvertAndCheck(const TTaskChoices& AChoices, const TExpectedFile& AExpected)
    {
        const std::string output = Convert(AChoices, OutFolder());
        if (!output.empty())
            ExpectFile(output, AExpected);
    }

    // Fixture state. Dir holds all files, Log gathers the engine's error lines for failure
    // messages, and Encoder is reused by every conversion. Ends collects task ends from
    // OnTerminate, Source is the file converted next, and SourceBytes is its snapshot.
    media::TTempDir Dir;
    TLogCapture Log{TLogLevel::llError};
    TFFEncoder Encoder;
    std::vector<TTerminateInfo> Ends;
    std::string Source;
    std::string SourceBytes;
};

// ---------------------------------------------------------------------------
// The catalogue
// ---------------------------------------------------------------------------

// Today's entries convert smaller sources of their own (below).
TEST_F(TaskBuilderTest, EveryEntryConvertsWithItsOwnChoices)
{
    // Modern entries are left out here and checked by TodaysEntriesConvertWithTheirOwnChoices on
    // smaller sources.
    const auto old = std::count_if(OutputFormatTable.begin(), OutputFormatTable.end(),
                                   [](const TOutputFormat& f) { return f.Family != TProfileFamily::pfModern; });
    // The count must match and every entry below must be found. Together these fail both when an
    // old entry has no expectation and when an expectation is left for an entry the table no
    // longer has.
    ASSERT_EQ(std::size_t(old), DefaultResults().size());
    for (const TOutputFormat& format : OutputFormatTable) {
        if (format.Family == TProfileFamily::pfModern)
            continue;
        SCOPED_TRACE(format.Caption.toStdString());
        const auto expected = DefaultResults().find(format.Caption);
        ASSERT_NE(expected, DefaultResults().end());
        // Each entry converts the 640x360 source with its default choices into the shared out
        // folder.
        ConvertAndCheck(ChoicesFor(format.Caption), expected->second);
    }
}

// The test has two phases. First it checks that the rows pick only offered items and vary every
// list offering more than one item, looping over the whole table, modern entries included. Then it
// converts each row and checks the file.
TEST_F(TaskBuilderTest, EveryEntryConvertsWithOtherItemsOfItsLists)
{
    // Every list offering more than one item is varied in a row of its entry.
    for (const TOutputFormat& format : OutputFormatTable) {
        SCOPED_TRACE(format.Caption.toStdString());
        // The entry's own choices serve both as the base of each row and as the reference for
        // telling whether a row changed a list.
        const TTaskChoices own = ChoicesFor(format.Caption);
        const auto offered = OfferedLists(format);
        // One flag per offered list, set once any row of the entry gives that list a text other
        // than its own.
        std::vector<bool> varied(offered.size(), false);
        for (const TOtherRow& row : OtherRows) {
            // Several rows may share one entry; the generic AVI entry has four, for example. Rows
            // whose caption matches no entry are not checked here.
            if (format.Caption != row.Caption)
                continue;
            const std::vector<QString> texts = ChoiceTexts(WithOthers(own, row.Choices));
            const std::vector<QString> ownTexts = ChoiceTexts(own);
            for (std::size_t i = 0; i < offered.size(); ++i) {
                // Lists with one item or none are skipped, so their texts need not be found among
                // the items.
                if (offered[i].second.size() > 1) {
                    EXPECT_TRUE(offered[i].second.contains(texts[i]))
                        << offered[i].first << " \"" << texts[i].toStdString() << "\" is not offered";
                }
                // The flag stays set once any row differs, so a row that keeps a list's own item
                // does not clear another row's variation.
                varied[i] = varied[i] || texts[i] != ownTexts[i];
            }
        }
        // Only lists offering more than one item must have been varied by some row of the entry.
        for (std::size_t i = 0; i < offered.size(); ++i) {
            if (offered[i].second.size() > 1) {
                EXPECT_TRUE(varied[i]) << offered[i].first << " keeps its own item in every row";
            }
        }
    }
    // Each row's choices are the entry's defaults with its non-null texts laid over them,
    // converted from the 640x360 source.
    for (const TOtherRow& row : OtherRows) {
        SCOPED_TRACE(std::string(row.Caption) + " with other items");
        ConvertAndCheck(WithOthers(ChoicesFor(row.Caption), row.Choices), row.Expected);
    }
}

// ---------------------------------------------------------------------------
// The builder's own rules and the output names
// ---------------------------------------------------------------------------

// Where the output folder text points.
enum class TFolder {
    Out,          // a folder of its own
    OutWithSlash, // the same, its text ending in "/"
    Source,       // the source's folder
    SourceLink,   // the source's folder through a symbolic link
    SourceDotted, // the source's folder spelled with "/./"
};

// One scenario of the builder's rules. Each field has a default that does nothing, so a row with
// designated initializers sets only what it tests. Output is a bare name relative to the folder
// chosen by Folder.
struct TEdgeCase {
    const char* Name;
    const char* Caption;
    // By default the choices are left as the entry gives them.
    std::function<void(TTaskChoices&)> Change = [](TTaskChoices&) {};
    TFolder Folder = TFolder::Out;
    bool Overwrite = false;
    // These files are written with fixed text before the run. Those that are not the output must
    // keep that text afterwards.
    std::vector<std::string> Existing = {}; // files already in the output folder
    const char* Output = nullptr;           // the output's name in the folder
    // This check runs on the builder's options alone, before any conversion.
    std::function<void(const TOutputOptions&)> CheckOptions = [](const TOutputOptions&) {};
    // This check runs on the read-back output, only when the conversion finished.
    std::function<void(const media::TFileSummary&)> CheckFile = [](const media::TFileSummary&) {};
};

// Captions used by several edge cases.
const char* const Mp3 = "MP3 - Mpeg Layer3 Audio (*.mp3)";
const char* const QuickTime = "MOV - QuickTime Video (*.mov)";

// Builds a QuickTime row whose only check is the options' FrameAspectRatio. There is no file
// check, because the aspect is what the builder sends, not what it shows in the picture.
TEdgeCase AspectCase(const char* AName, std::function<void(TTaskChoices&)> AChange, const char* ARatio)
{
    return {.Name = AName,
            .Caption = QuickTime,
            .Change = std::move(AChange),
            .Output = "movie.mov",
            .CheckOptions = [=](const TOutputOptions& AOptions) { EXPECT_EQ(AOptions.FrameAspectRatio, ARatio); }};
}

// Returns a change that replaces only the probed source size, so the aspect rows can test sizes
// that are odd, missing or malformed.
auto SourceSizeIs(const char* ASize)
{
    return [=](TTaskChoices& AChoices) { AChoices.SourceVideoSize = QString::fromUtf8(ASize); };
}

// Returns a file check on the channel count of the first audio stream.
auto ChannelsAre(int AChannels)
{
    return [=](const media::TFileSummary& AFile) {
        // ASSERT inside the lambda returns from the lambda only, so the count is never read
        // through a null stream.
        ASSERT_NE(AFile.First(AVMEDIA_TYPE_AUDIO), nullptr);
        EXPECT_EQ(AFile.First(AVMEDIA_TYPE_AUDIO)->Channels, AChannels);
    };
}

// The rows run in order through TheBuildersRulesAndNamesHold, each starting from emptied folders
// apart from the source.
const TEdgeCase EdgeCases[] = {
    {.Name = "the first free name",
     .Caption = Mp3,
     .Existing = {"movie.mp3", "movie-1.mp3"},
     .Output = "movie-2.mp3"},
    {.Name = "overwrite replaces the file of the plain name",
     .Caption = Mp3,
     .Overwrite = true,
     .Existing = {"movie.mp3"},
     .Output = "movie.mp3",
     .CheckFile = [](const media::TFileSummary& AFile) { EXPECT_EQ(AFile.Format, "mp3"); }},
    {.Name = "a folder text ending in a slash", .Caption = Mp3, .Folder = TFolder::OutWithSlash, .Output = "movie.mp3"},
    {.Name = "the DivX entry tags its video",
     .Caption = "AVI - DivX Video (*.avi)",
     .Output = "movie.avi",
     .CheckOptions =
         [](const TOutputOptions& AOptions) {
             // The DivX entry is encoded by mpeg4 and tagged DIVX in the file, not by an encoder
             // of that name.
             EXPECT_EQ(AOptions.VideoCodec, "mpeg4");
             EXPECT_EQ(AOptions.VideoTag, "DIVX");
         }},
    {.Name = "the DIVX codec tags the video",
     .Caption = "AVI - Audio Video Interleave (*.avi)",
     .Change = [](TTaskChoices& AChoices) { AChoices.VideoCodec = "DIVX"; },
     .Output = "movie.avi",
     .CheckOptions =
         [](const TOutputOptions& AOptions) {
             // Picking the "DIVX" item of the generic AVI entry gives the same mpeg4 encoder and
             // DIVX tag as the DivX entry.
             EXPECT_EQ(AOptions.VideoCodec, "mpeg4");
             EXPECT_EQ(AOptions.VideoTag, "DIVX");
         }},
    {.Name = "Vorbis allows experimental encoders",
     .Caption = "OGG - Ogg Vorbis Audio (*.ogg)",
     .Output = "movie.ogg",
     .CheckOptions =
         [](const TOutputOptions& AOptions) {
             // rfind with position 0 can match only at the start. A result of 0 therefore means
             // ExtOptions begins with this line, and lines end in "\r\n".
             EXPECT_EQ(AOptions.AudioCodec, "libvorbis");
             EXPECT_EQ(AOptions.ExtOptions.rfind("astrict=experimental\r\n", 0), 0u) << AOptions.ExtOptions;
         }},
    {.Name = "3GP is mono whatever the list says",
     .Caption = "3GP - Mobile Video Format (*.3gp)",
     .Change = [](TTaskChoices& AChoices) { AChoices.AudioChannels = "Stereo"; },
     .Output = "movie.3gp",
     .CheckOptions = [](const TOutputOptions& AOptions) { EXPECT_EQ(AOptions.AudioChannels, 1); },
     .CheckFile = ChannelsAre(1)},
    {.Name = "AMR-NB is mono whatever the list says",
     .Caption = "3G2 - Mobile Video Format (*.3g2)",
     .Change = [](TTaskChoices& AChoices) { AChoices.AudioChannels = "Stereo"; },
     .Output = "movie.3g2",
     .CheckOptions = [](const TOutputOptions& AOptions) { EXPECT_EQ(AOptions.AudioChannels, 1); },
     .CheckFile = ChannelsAre(1)},
    {.Name = "3G2 follows the list",
     .Caption = "3G2 - Mobile Video Format (*.3g2)",
     .Change =
         [](TTaskChoices& AChoices) {
             // Unlike the row above, choosing mpeg4aac with stereo keeps two channels in 3G2.
             // OtherRows shows 3GP with the same choices still giving one channel, so 3GP is
             // forced to mono whatever the codec.
             AChoices.AudioChannels = "Stereo";
             AChoices.AudioCodec = "mpeg4aac";
         },
     .Output = "movie.3g2",
     .CheckOptions = [](const TOutputOptions& AOptions) { EXPECT_EQ(AOptions.AudioChannels, 2); },
     .CheckFile = ChannelsAre(2)},
    // "Original" is the source's display aspect, which only the engine
    // knows (pixel shape, turn): the builder sends none, whatever the size.
    AspectCase("aspect of a 720x576 source", SourceSizeIs("720x576"), ""),
    AspectCase("aspect of the 640x360 source", SourceSizeIs("640x360"), ""),
    AspectCase("aspect without a probed size", SourceSizeIs(""), ""),
    AspectCase("aspect of a malformed size", SourceSizeIs("640 by 480"), ""),
    AspectCase("aspect 4:3 chosen", [](TTaskChoices& AChoices) { AChoices.AspectRatioIndex = 1; }, "4:3"),
    AspectCase("aspect 16:9 chosen", [](TTaskChoices& AChoices) { AChoices.AspectRatioIndex = 2; }, "16:9"),
    {.Name = "Video CD in PAL",
     .Caption = "Video CD (*.mpg)",
     .Change = [](TTaskChoices& AChoices) { AChoices.VideoFramerate = "25 fps [PAL]"; },
     .Output = "movie.mpg",
     .CheckOptions =
         [](const TOutputOptions& AOptions) {
             // A Video CD in PAL is sent as a VCD target with the PAL norm and frame rate "25".
             // The file then holds 352x288 pictures, where the NTSC default gives 352x240.
             EXPECT_EQ(AOptions.TargetType, TOptionTargetType::ttVCD);
             EXPECT_EQ(AOptions.NormType, TOptionNormType::ntPAL);
             EXPECT_EQ(AOptions.FrameRate, "25");
         },
     .CheckFile =
         [](const media::TFileSummary& AFile) {
             // av_cmp_q returns 0 only when the two rationals are equal in value.
             const media::TStreamSummary* video = AFile.First(AVMEDIA_TYPE_VIDEO);
             ASSERT_NE(video, nullptr);
             EXPECT_EQ(SizeOf(*video), "352x288");
             EXPECT_EQ(av_cmp_q(video->FrameRate, AVRational{25, 1}), 0);
         }},
    {.Name = "an audio entry drops the video",
     .Caption = Mp3,
     .Output = "movie.mp3",
     .CheckOptions =
         [](const TOutputOptions& AOptions) {
             // An audio entry disables video and sends no codec, size or bitrate for it.
             EXPECT_TRUE(AOptions.DisableVideo);
             EXPECT_EQ(AOptions.VideoCodec, "");
             EXPECT_EQ(AOptions.FrameSize, "");
             EXPECT_EQ(AOptions.VideoBitrate, 0);
         },
     .CheckFile = [](const media::TFileSummary& AFile) { EXPECT_EQ(AFile.First(AVMEDIA_TYPE_VIDEO), nullptr); }},
    {.Name = "\"Original\" audio bitrate keeps the source's",
     .Caption = "AVI - XviD Video (*.avi)",
     .Change = [](TTaskChoices& AChoices) { AChoices.AudioBitrate = "Original"; },
     .Output = "movie.avi",
     .CheckOptions = [](const TOutputOptions& AOptions) { EXPECT_EQ(AOptions.AudioBitrate, SourceAudioBitrate); }},
    {.Name = "\"Original\" audio bitrate of an unknown source",
     .Caption = "AVI - Uncompress (*.avi)",
     .Change =
         [](TTaskChoices& AChoices) {
             // The source's rate is forced to unknown (0), and "Original" then becomes -1, which
             // BitRateTextsBecomeBitsPerSecond describes as leaving the encoder's default.
             AChoices.AudioBitrate = "Original";
             AChoices.AudioCodec = "mp3";
             AChoices.SourceAudioBitrate = 0;
         },
     .Output = "movie.avi",
     .CheckOptions = [](const TOutputOptions& AOptions) { EXPECT_EQ(AOptions.AudioBitrate, -1); }},
    {.Name = "overwrite never takes the source",
     .Caption = QuickTime,
     .Folder = TFolder::Source,
     .Overwrite = true,
     .Output = "movie-1.mov"},
    {.Name = "overwrite never takes the source, reached through a link",
     .Caption = QuickTime,
     .Folder = TFolder::SourceLink,
     .Overwrite = true,
     .Output = "movie-1.mov"},
    {.Name = "overwrite never takes the source, spelled otherwise",
     .Caption = QuickTime,
     .Folder = TFolder::SourceDotted,
     .Overwrite = true,
     .Existing = {"movie-1.mov"},
     .Output = "movie-2.mov"},
    {.Name = "the source is taken without overwrite too",
     .Caption = QuickTime,
     .Folder = TFolder::Source,
     .Output = "movie-1.mov"},
};

TEST_F(TaskBuilderTest, TheBuildersRulesAndNamesHold)
{
    // The link is a second path to the source's folder. The SourceLink row checks that
    // OutputPathFor still recognises the source through it and so does not overwrite it.
    fs::create_directory_symlink(Dir.Path() / "in", Dir.Path() / "link");
    // The folder text, and how the output path starts.
    const std::map<TFolder, std::pair<std::string, std::string>> folders{
        {TFolder::Out, {Dir.File("out"), Dir.File("out") + "/"}},
        {TFolder::OutWithSlash, {Dir.File("out") + "/", Dir.File("out") + "/"}},
        {TFolder::Source, {Dir.File("in"), Dir.File("in") + "/"}},
        {TFolder::SourceLink, {Dir.File("link"), Dir.File("link") + "/"}},
        {TFolder::SourceDotted, {Dir.File("in") + "/./", Dir.File("in") + "/./"}},
    };
    // Every pre-existing file holds this text, so a file the run overwrote can be told apart.
    const std::string taken = "taken";
    for (const TEdgeCase& row : EdgeCases) {
        SCOPED_TRACE(row.Name);
        // The folder text passed to Convert, and the text the output's full path must start with.
        // A "/" is added only when the text lacks one, and the "/./" spelling is expected kept as
        // given.
        const auto& [folder, prefix] = folders.at(row.Folder);
        // Every file in "out" and "in" except the source is removed, so names chosen in earlier
        // rows do not push later rows to numbered names.
        for (const fs::path& dir : {Dir.Path() / "out", Dir.Path() / "in"})
            for (const auto& entry : fs::directory_iterator(dir))
                if (entry.path() != fs::path(Source))
                    fs::remove(entry.path());
        // Pre-existing files are written through the row's own folder text, so in the dotted row
        // they land in the source's folder.
        for (const std::string& name : row.Existing)
            media::WriteTextFile(fs::path(folder) / name, taken);

        // The row's change is applied before both the options check and the conversion, so both
        // see the same choices.
        TTaskChoices choices = ChoicesFor(row.Caption);
        row.Change(choices);
        row.CheckOptions(BuildOutputOptions(choices));
        const std::string output = Convert(choices, QString::fromStdString(folder), row.Overwrite);
        if (output.empty())
            continue;
        // The whole path is compared. For example, the first row expects the out folder, then "/",
        // then "movie-2.mp3", because "movie.mp3" and "movie-1.mp3" were already taken.
        EXPECT_EQ(output, prefix + row.Output);
        row.CheckFile(media::ReadBack(output));
        // Only files other than the output are checked. In the overwrite row "movie.mp3" is the
        // output, so its replaced content is checked by CheckFile instead.
        for (const std::string& name : row.Existing) {
            if (name != row.Output) {
                EXPECT_TRUE(media::FileBytes((fs::path(folder) / name).string()) == taken) << name << " was touched";
            }
        }
    }
}

// Picture sizes an encoder refuses (odd, tiny, too large, not whole blocks,
// not one of H.263's) become the nearest it takes; a disc target keeps its
// own size, and sizes the encoder takes stay.
TEST_F(TaskBuilderTest, EveryPictureSizeBecomesOneTheEncoderTakes)
{
    // Captions used by several rows of the table below.
    const char* const Xvid = "AVI - XviD Video (*.avi)";
    const char* const Wmv = "WMV - Windows Media Video (*.wmv)";
    const char* const Mpeg1 = "MPEG-1 Movie (*.mpg)";
    const char* const Avi = "AVI - Audio Video Interleave (*.avi)";
    const char* const Real = "RM - Real Video (*.rm)";
    const char* const Mp4 = "MP4 - MPEG4 Video (*.mp4)";
    const struct {
        const char* Caption;
        const char* VideoCodec; // null: the entry's own
        int Width, Height;      // the source's
        const char* Output;     // the output's "WxH"
    } cases[] = {
        {Xvid, nullptr, 161, 121, "160x120"},
        {Xvid, nullptr, 1, 1, "2x2"},
        {Xvid, nullptr, 3, 5000, "2x5000"},
        {Xvid, nullptr, 320, 240, "320x240"},
        {Wmv, nullptr, 161, 121, "160x121"},
        {Wmv, nullptr, 1, 1, "2x1"},
        {Wmv, nullptr, 3, 5000, "2x5000"},
        {Wmv, nullptr, 320, 240, "320x240"},
        {Mpeg1, nullptr, 3, 5000, "3x4095"},
        {Mpeg1, nullptr, 5000, 64, "4095x64"},
        {Mpeg1, nullptr, 161, 121, "161x121"},
        {Mpeg1, nullptr, 1, 1, "1x1"},
        {"MPEG-2 Movie (*.mpg)", nullptr, 4096, 64, "4095x64"},
        {"3GP - Mobile Video Format (*.3gp)", nullptr, 3, 5000, "176x144"},
        {"3GP - Mobile Video Format (*.3gp)", "H263", 3, 5000, "176x144"},
        {"3G2 - Mobile Video Format (*.3g2)", nullptr, 1, 1, "176x144"},
        {"3G2 - Mobile Video Format (*.3g2)", nullptr, 3, 5000, "176x144"},
        {"BlackBerry 3GP Video (*.3gp)", nullptr, 3, 5000, "176x144"},
        {"BlackBerry 3GP Video (*.3gp)", "H263", 161, 121, "176x144"},
        {Avi, "H264", 161, 121, "160x120"},
        {Avi, "H264", 1, 1, "2x2"},
        {Avi, "XVID", 3, 5000, "2x5000"},
        {Real, nullptr, 161, 121, "160x128"},
        {Real, nullptr, 1, 1, "16x16"},
        {Real, "RV20", 161, 121, "160x120"},
        {Mp4, nullptr, 9000, 64, "8191x64"},
        {Mp4, nullptr, 1, 1, "1x1"},
        {Mp4, "H264", 3, 5000, "2x5000"},
        {"FLV - Flash Video (*.flv)", nullptr, 3, 5000, "3x5000"},
        {"ASF - Advance Streaming Format (*.asf)", nullptr, 161, 121, "161x121"},
        {"AVI - Uncompress (*.avi)", nullptr, 1, 1, "1x1"},
        {"DVD - DVD Mpeg2 Format (*.mpg)", nullptr, 3, 5000, "720x480"},
        {"Video CD (*.mpg)", nullptr, 5000, 64, "352x240"},
    };
    // One source per size, made on first use and reused by every later row of that size. For
    // example, the 161x121 source serves eight rows.
    std::map<std::pair<int, int>, std::string> sources;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Caption) + (c.VideoCodec ? std::string(" ") + c.VideoCodec : std::string()) +
                     " from " + std::to_string(c.Width) + "x" + std::to_string(c.Height));
        // operator[] inserts an empty path for a new size, which the empty check below then fills.
        std::string& source = sources[{c.Width, c.Height}];
        if (source.empty()) {
            // Only the 9000x64 row has a width above 8191, so only its source is made with
            // libx264.
            media::TMediaRecipe recipe = media::MovRecipe(c.Width, c.Height);
            // 4:2:0 pictures as cameras make them, in an encoder that takes
            // the size.
            if (c.Width > 8191)
                recipe.Video[0].Codec = "libx264";
            // Sources last 0.2 s, so the many conversions of this test stay short.
            recipe.Duration = 200000;
            source = Dir.Media("in/" + std::to_string(c.Width) + "x" + std::to_string(c.Height) + ".mov", recipe);
        }
        // Convert reads the fixture's Source, and its unchanged-source check uses SourceBytes, so
        // both must name this row's file.
        Source = source;
        SourceBytes = media::FileBytes(Source);
        TTaskChoices choices = ChoicesFor(c.Caption);
        // This replaces the 640x360 that ChoicesFor puts in, so the builder sizes the output from
        // this row's source.
        choices.SourceVideoSize = QStringLiteral("%1x%2").arg(c.Width).arg(c.Height);
        if (c.VideoCodec)
            choices.VideoCodec = c.VideoCodec;
        // Overwrite is on, so each row's output takes the plain name in "out" and replaces the
        // previous row's output.
        const std::string output = Convert(choices, OutFolder(), true);
        if (output.empty())
            continue;
        const media::TFileSummary file = media::ReadBack(output);
        const media::TStreamSummary* video = file.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        // The expected sizes trace the rules, for example: for Xvid, 161x121 becomes 160x120 and
        // 1x1 becomes 2x2. For WMV, 161x121 becomes 160x121. For RV10, 161x121 becomes 160x128,
        // both whole 16-pixel blocks. For RV20, 161x121 becomes 160x120, both multiples of 4.
        EXPECT_EQ(SizeOf(*video), c.Output);
        // At least one packet means the encoder took the size instead of failing at its first
        // picture.
        EXPECT_GT(video->Packets, 0);
    }
}

// Pictures too large for an encoder, checked on the options: converting
// them takes long, and RealMedia files take no packet over 64 kB, which a
// first picture of a million pixels may well need.
TEST(TaskBuilder, LargePicturesShrinkToTheEncodersLimits)
{
    // Worked numbers for the first two rows: 1920x1080 is 120 by 67.5 blocks, well over 4096, and
    // shrinks to 1360x752, which is 85 × 47 = 3995 blocks. 1008x1008 is 63 × 63 = 3969 blocks, so
    // it stays as it is.
    const struct {
        const char* Caption;
        const char* VideoCodec; // null: the entry's own
        const char* Source;
        const char* FrameSize; // empty: the source's is kept
    } cases[] = {
        // Fewer than 4096 blocks of 16x16, both sides shrunk alike.
        {"RM - Real Video (*.rm)", nullptr, "1920x1080", "1360x752"},
        {"RM - Real Video (*.rm)", nullptr, "1008x1008", ""},
        {"RM - Real Video (*.rm)", "RV20", "1920x1080", ""},
        {"MP4 - MPEG4 Video (*.mp4)", "H264", "20001x11", "16384x10"},
        {"MP4 - MPEG4 Video (*.mp4)", nullptr, "8192x8191", "8191x8191"},
        {"MPEG-2 Movie (*.mpg)", nullptr, "8192x4096", "8191x4095"},
        {"MPEG-2 Movie (*.mpg)", nullptr, "20000x300", "16383x300"},
        {"FLV - Flash Video (*.flv)", nullptr, "16384x16384", ""},
        {"3GP - Mobile Video Format (*.3gp)", "H263", "1920x1080", "1408x1152"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Caption) + " from " + c.Source);
        // Only the builder runs here, so no source file or conversion is needed and sizes can be
        // as large as the encoders' limits.
        TTaskChoices choices = DefaultTaskChoices(*FindOutputFormat(c.Caption));
        choices.SourceVideoSize = c.Source;
        if (c.VideoCodec)
            choices.VideoCodec = c.VideoCodec;
        if (choices.VideoSize != "Original Video Size")
            choices.VideoSize = "1920x1080"; // a size the list does not offer
        // An empty FrameSize means the builder sends no size and the source's size is kept.
        EXPECT_EQ(BuildOutputOptions(choices).FrameSize, c.FrameSize);
    }
}

// A chosen size the builder cannot read as a picture refuses the task with
// a reason a person can act on.
TEST(TaskBuilder, ChosenSizesThatAreNoPictureSizesAreRefused)
{
    // Three malformed texts: zero sides, a missing height, and no number at all.
    for (const char* size : {"0 x 0", "640 x", "wide"}) {
        SCOPED_TRACE(size);
        TTaskChoices choices = DefaultTaskChoices(*FindOutputFormat("MP4 - MPEG4 Video (*.mp4)"));
        choices.VideoSize = size;
        try {
            BuildOutputOptions(choices);
            ADD_FAILURE() << "not refused";
        } catch (const TChoiceError& e) {
            // The message quotes the chosen text exactly, so the person can see which item was
            // refused.
            EXPECT_EQ(e.what(), "\"" + std::string(size) + "\" is not a picture size");
        }
    }
    // A source of unknown size is left to the engine, which sees its pictures.
    TTaskChoices choices = DefaultTaskChoices(*FindOutputFormat("AVI - XviD Video (*.avi)"));
    // Both an empty probed size and "0x0" leave FrameSize empty, for the engine to decide from the
    // pictures it decodes.
    for (const char* source : {"", "0x0"}) {
        choices.SourceVideoSize = source;
        EXPECT_EQ(BuildOutputOptions(choices).FrameSize, "") << source;
    }
}

// The slider's 100 % leaves the samples as they are; other positions scale
// them in proportion.
TEST_F(TaskBuilderTest, VolumeScalesInProportionAndFullVolumeKeepsTheSamples)
{
    // The mean skips the first and last level windows. With 250000 µs windows over the 3 s source
    // there are 12, so 10 are averaged.
    const auto mean = [](const std::vector<double>& ALevels) {
        // The first and last windows hold the codecs' priming and padding.
        EXPECT_GT(ALevels.size(), 4u);
        double sum = 0;
        for (std::size_t i = 1; i + 1 < ALevels.size(); ++i)
            sum += ALevels[i];
        return sum / double(ALevels.size() - 2);
    };
    // The source's level is measured once, as the reference for every volume.
    const double source = mean(media::AudioLevels(Source, 250000));
    const struct {
        int Level;
        int Volume;
        double Tolerance;
    } cases[] = {{255, 256, 1e-4}, {128, 129, 1e-3}, {200, 201, 1e-3}, {50, 50, 1e-3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.Level));
        TTaskChoices choices = ChoicesFor("WAV - Waveform Audio (*.wav)");
        choices.VolumeLevel = c.Level;
        // The volume the builder sends is checked before the file, so a wrong mapping is reported
        // apart from a wrong level.
        EXPECT_EQ(BuildOutputOptions(choices).AudioVolume, c.Volume);
        const std::string output = Convert(choices, OutFolder(), true);
        if (output.empty())
            continue;
        // For example, level 128 sends 129, so the output's mean level must be source × 129 / 256,
        // about 0.504 of the source's.
        const double expected = source * c.Volume / 256.0;
        EXPECT_NEAR(mean(media::AudioLevels(output, 250000)), expected, expected * c.Tolerance);
    }
}

// The bit rate lists' texts become bits per second in the task's options:
// "Kbps" items are thousands, "bps" items as they are, and an "Original"
// audio rate is the source's when the probe knows it, else the encoder's
// default.
TEST(TaskBuilder, BitRateTextsBecomeBitsPerSecond)
{
    // Pointers to members let one table set a different list of the choices and read a different
    // field of the options on each row.
    const struct {
        QString TTaskChoices::*List;
        const char* Text;
        int SourceAudioBitrate;
        int TOutputOptions::*Option;
        int Expected;
    } cases[] = {
        {&TTaskChoices::VideoBitrate, "512 Kbps", 0, &TOutputOptions::VideoBitrate, 512000},
        {&TTaskChoices::VideoBitrate, "384  Kbps", 0, &TOutputOptions::VideoBitrate, 384000},
        {&TTaskChoices::AudioBitrate, "128 Kbps", 0, &TOutputOptions::AudioBitrate, 128000},
        {&TTaskChoices::AudioBitrate, "12200 bps", 0, &TOutputOptions::AudioBitrate, 12200},
        {&TTaskChoices::AudioBitrate, "Original", SourceAudioBitrate, &TOutputOptions::AudioBitrate,
         SourceAudioBitrate},
        {&TTaskChoices::AudioBitrate, "Original", 0, &TOutputOptions::AudioBitrate, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TTaskChoices choices = DefaultTaskChoices(*FindOutputFormat("MP4 - MPEG4 Video (*.mp4)"));
        // Only the row's list changes; every other list keeps the MP4 entry's default.
        choices.*c.List = c.Text;
        choices.SourceAudioBitrate = c.SourceAudioBitrate;
        EXPECT_EQ(BuildOutputOptions(choices).*c.Option, c.Expected);
    }
}

// A list text the setter cannot read refuses the whole task; the disc
// entries read no such list.
TEST(TaskBuilder, ListTextsThatAreNoNumbersAreRefused)
{
    // The same member-pointer table as above, with a flag for whether the builder must throw.
    const struct {
        const char* Caption;
        QString TTaskChoices::*List;
        const char* Text;
        bool Refused;
    } cases[] = {
        {"MP4 - MPEG4 Video (*.mp4)", &TTaskChoices::VideoBitrate, "Auto", true},
        {"MP4 - MPEG4 Video (*.mp4)", &TTaskChoices::AudioBitrate, "Auto", true},
        {"MP4 - MPEG4 Video (*.mp4)", &TTaskChoices::SamplingRate, "", true},
        {"MP4 - MPEG4 Video (*.mp4)", &TTaskChoices::SamplingRate, " 44100 Hz", true},
        {"MP4 - MPEG4 Video (*.mp4)", &TTaskChoices::VideoBitrate, "", false},
        {"DVD - DVD Mpeg2 Format (*.mpg)", &TTaskChoices::VideoBitrate, "Auto", false},
        {"Super Video CD (*.mpg)", &TTaskChoices::SamplingRate, "Auto", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Caption) + " \"" + c.Text + "\"");
        const TOutputFormat* format = FindOutputFormat(c.Caption);
        ASSERT_NE(format, nullptr);
        TTaskChoices choices = DefaultTaskChoices(*format);
        choices.*c.List = c.Text;
        // For MP4, an empty video bitrate is accepted but an empty or space-led sampling rate is
        // refused. The disc entries accept "Auto", because they read no such list.
        if (c.Refused)
            EXPECT_THROW(BuildOutputOptions(choices), TChoiceError);
        else
            EXPECT_NO_THROW(BuildOutputOptions(choices));
    }
}

// Names go to the engine as plain absolute paths with their bytes, so that
// no name a user gives is read as a scheme or an address; an output's name
// is made of the input's name and the folder the same way.
TEST(TaskBuilder, NamesBecomePlainAbsolutePaths)
{
    // Relative names are expected to become absolute under the working directory at the time of
    // the call.
    const std::string here = fs::current_path().string();
    const struct {
        std::string Given;
        std::string Engine;
    } cases[] = {
        {"unicode:a.mov", here + "/unicode:a.mov"},
        {"tcp:127.0.0.1:9/a.mov", here + "/tcp:127.0.0.1:9/a.mov"},
        {"./pipe:", here + "/pipe:"},
        {".", here},
        {"latin1-\xE9t\xE9.mov", here + "/latin1-\xE9t\xE9.mov"},
        {"/abs/unicode:b.mov", "/abs/unicode:b.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Given);
        // Only the path is made absolute. Names that look like schemes or addresses, "." and
        // non-UTF-8 bytes keep their text. For example, "." becomes the working directory itself.
        EXPECT_EQ(BuildInputOptions(c.Given).FileName, c.Engine);
    }
    // Path(0) is the plain name and Path(n) adds "-n" before the extension. Only the last
    // extension is replaced, so "clip.v1.mov" gives "clip.v1.mp4". The relative folder text
    // becomes absolute.
    const TOutputName name = OutputNameFor("in/clip.v1.mov", "unicode:out", "MP4");
    EXPECT_EQ(name.Path(0), here + "/unicode:out/clip.v1.mp4");
    EXPECT_EQ(name.Path(2), here + "/unicode:out/clip.v1-2.mp4");
    // A folder text ending in "/" gets no second slash, and the non-UTF-8 byte of the source's
    // name is kept.
    EXPECT_EQ(OutputNameFor("/a/\xE9.mov", "/out/", "MP3").Path(0), "/out/\xE9.mp3");
}

// ---------------------------------------------------------------------------
// Today's entries
// ---------------------------------------------------------------------------

const char* const H264 = "MP4 - H.264 Video (*.mp4)";
// Captions of the modern entries, used by the tests below.
const char* const Hevc = "MP4 - HEVC Video (*.mp4)";
const char* const Vp9 = "WebM - VP9 Video (*.webm)";
const char* const Av1 = "WebM - AV1 Video (*.webm)";
const char* const Flac = "FLAC - Free Lossless Audio (*.flac)";
const char* const Opus = "Opus Audio (*.opus)";
const char* const KeepMp4 = "MP4 - Keep Streams, No Re-encoding (*.mp4)";
const char* const KeepMov = "MOV - Keep Streams, No Re-encoding (*.mov)";

// Quality and speed reach the encoders as their own options, through the
// engine's option vocabulary; a copied stream is asked for nothing.
TEST(TaskBuilder, TodaysEntriesAskTheirEncodersForQualityAndSpeed)
{
    // Each default is what the entry must send when a row leaves it out. An empty Encoder expects
    // no video codec at all, -1 expects no video bitrate, and an empty AudioEncoder is not
    // checked.
    const struct {
        const char* Caption;
        const char* VideoCodec = nullptr; // null: the entry's own
        const char* VideoBitrate = nullptr;
        int SourceBitDepth = 8;
        const char* Encoder = "";
        std::vector<std::string> Lines = {}; // option lines the task takes
        std::vector<std::string> Absent = {}; // option names it must not take
        int VideoBitrateOption = -1;
        const char* Tag = "";
        const char* AudioEncoder = "";
    } cases[] = {
        {.Caption = H264,
         .Encoder = "libx264",
         .Lines = {"crf=23", "preset=medium", "pix_fmt=yuv420p", "movflags=+faststart"},
         .AudioEncoder = "libfaac"},
        // Every device plays 8-bit H.264; the HEVC entry carries 10 bits.
        {.Caption = H264, .SourceBitDepth = 10, .Encoder = "libx264", .Lines = {"pix_fmt=yuv420p"}},
        {.Caption = H264,
         .VideoCodec = "H.264 (veryslow)",
         .VideoBitrate = "4000 Kbps",
         .Encoder = "libx264",
         .Lines = {"preset=veryslow"},
         .Absent = {"crf"},
         .VideoBitrateOption = 4000000},
        {.Caption = Hevc,
         .Encoder = "libx265",
         .Lines = {"crf=28", "preset=medium", "pix_fmt=yuv420p", "movflags=+faststart"},
         .Tag = "hvc1"},
        {.Caption = Hevc, .SourceBitDepth = 10, .Encoder = "libx265", .Lines = {"pix_fmt=yuv420p10le"}, .Tag = "hvc1"},
        {.Caption = Vp9,
         .Encoder = "libvpx-vp9",
         .Lines = {"crf=31", "cpu-used=2", "deadline=good", "pix_fmt=yuv420p"},
         .Absent = {"movflags"},
         .AudioEncoder = "libopus"},
        {.Caption = Vp9, .SourceBitDepth = 10, .Encoder = "libvpx-vp9", .Lines = {"pix_fmt=yuv420p"}},
        {.Caption = Av1,
         .VideoCodec = "AV1 (preset 4)",
         .VideoBitrate = "CRF 25 (High)",
         .Encoder = "libsvtav1",
         .Lines = {"crf=25", "preset=4", "pix_fmt=yuv420p"},
         .AudioEncoder = "libopus"},
        {.Caption = Flac, .Absent = {"crf", "pix_fmt"}, .AudioEncoder = "flac"},
        {.Caption = Opus, .AudioEncoder = "libopus"},
        {.Caption = KeepMp4,
         .Encoder = "copy",
         .Lines = {"movflags=+faststart"},
         .Absent = {"crf", "preset", "pix_fmt"},
         .AudioEncoder = "copy"},
    };
    // Each row starts from the entry's defaults, with a 1920x1080 source of the given bit depth.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Caption) + (c.VideoCodec ? std::string(" ") + c.VideoCodec : std::string()) +
                     " from " + std::to_string(c.SourceBitDepth) + " bits");
        TTaskChoices choices = DefaultTaskChoices(*FindOutputFormat(c.Caption));
        choices.SourceVideoSize = "1920x1080";
        // The probed depth decides the picture format. At 10 bits, H.264 and VP9 still send
        // yuv420p, while HEVC sends yuv420p10le.
        choices.SourceCodecs.VideoBitDepth = c.SourceBitDepth;
        if (c.VideoCodec)
            choices.VideoCodec = c.VideoCodec;
        if (c.VideoBitrate)
            choices.VideoBitrate = c.VideoBitrate;
        const TOutputOptions options = BuildOutputOptions(choices);
        EXPECT_EQ(options.VideoCodec, c.Encoder);
        // The option text is split into name and value pairs, so each expected line is compared as
        // a pair and not as a substring.
        const TOptionLines lines = ParseExtOptions(options.ExtOptions);
        for (const std::string& line : c.Lines) {
            const std::size_t eq = line.find('=');
            // The line is split at its first "=", so "movflags=+faststart" becomes the name
            // "movflags" and the value "+faststart".
            const TOptionLine expected{line.substr(0, eq), line.substr(eq + 1)};
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
                << line << " in\n" << options.ExtOptions;
        }
        // An absent name must not appear with any value. For example, the veryslow H.264 row,
        // which sets a bitrate, must drop crf.
        for (const std::string& name : c.Absent)
            for (const TOptionLine& line : lines)
                EXPECT_NE(line.first, name) << options.ExtOptions;
        // Only the row that sets "4000 Kbps" expects a bitrate, 4000000. Every other row expects
        // -1, so quality comes from the ext options alone.
        EXPECT_EQ(options.VideoBitrate, c.VideoBitrateOption);
        EXPECT_EQ(options.VideoTag, c.Tag);
        if (*c.AudioEncoder) {
            EXPECT_EQ(options.AudioCodec, c.AudioEncoder);
        }
    }

    // Original sizes, rates and sound rates are the source's; FLAC is
    // lossless at any rate; a copy keeps every setting of its streams.
    const TOutputOptions h264 = BuildOutputOptions(DefaultTaskChoices(*FindOutputFormat(H264)));
    EXPECT_EQ(h264.FrameSize, "");
    EXPECT_EQ(h264.FrameRate, "");
    EXPECT_EQ(h264.AudioSampleRate, -1);
    EXPECT_EQ(h264.AudioBitrate, 160000);
    // FLAC drops video and sends no bitrate or sample rate, so the source's rate is kept.
    const TOutputOptions flac = BuildOutputOptions(DefaultTaskChoices(*FindOutputFormat(Flac)));
    EXPECT_TRUE(flac.DisableVideo);
    EXPECT_EQ(flac.AudioBitrate, -1);
    EXPECT_EQ(flac.AudioSampleRate, -1);
    // The aspect and volume are set on purpose: a copy must ignore them. So it sends no aspect, no
    // volume, no channels and no bitrate, and it notes no converted stream.
    TTaskChoices keep = DefaultTaskChoices(*FindOutputFormat(KeepMov));
    keep.AspectRatioIndex = 2;
    keep.VolumeLevel = 100;
    const TOutputOptions kept = BuildOutputOptions(keep);
    EXPECT_EQ(kept.FrameAspectRatio, "");
    EXPECT_EQ(kept.AudioVolume, -1);
    EXPECT_EQ(kept.AudioChannels, -1);
    EXPECT_EQ(kept.AudioBitrate, -1);
    EXPECT_EQ(ConvertedStreamsNote(keep), "");
}

// Pictures become sizes the encoders take: even sides, and the least side
// of x265 and SVT-AV1.
TEST(TaskBuilder, TodaysEncodersGetSizesTheyTake)
{
    // Worked cases: for H.264, 161x121 becomes 160x120 and for VP9, 7x5 becomes 6x4, sides evened
    // downward. For HEVC, 8x8 grows to 18x18 and for AV1, width 32 grows to 64. A 1920x1080 source
    // under AV1, and any copied stream, keep the source's size.
    const struct {
        const char* Caption;
        const char* Source;
        const char* FrameSize; // empty: the source's is kept
    } cases[] = {
        {H264, "161x121", "160x120"}, {Hevc, "161x121", "160x120"}, {Hevc, "8x8", "18x18"},
        {Vp9, "7x5", "6x4"},          {Av1, "161x121", "160x120"},  {Av1, "32x360", "64x360"},
        {Av1, "1920x1080", ""},       {KeepMp4, "7x5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Caption) + " from " + c.Source);
        TTaskChoices choices = DefaultTaskChoices(*FindOutputFormat(c.Caption));
        choices.SourceVideoSize = c.Source;
        EXPECT_EQ(BuildOutputOptions(choices).FrameSize, c.FrameSize);
    }
}

// Where an atom of a QuickTime-family file starts; npos when it has none.
std::size_t AtomAt(const std::string& ABytes, const char* AType)
{
    // This searches the raw bytes, so the first place the four-letter type appears counts as where
    // that atom starts.
    return ABytes.find(AType);
}

// Each of today's entries converts a short source with its own choices: its
// codecs, the source's size, rate and sound, 8-bit 4:2:0 pictures unless the
// entry carries 10 bits, MP4's index at the front.
TEST_F(TaskBuilderTest, TodaysEntriesConvertWithTheirOwnChoices)
{
    // Sources last 1 s, and each stream must match that length within 50000 µs.
    constexpr int64_t Length = 1000000;
    const struct {
        const char* Caption;
        AVPixelFormat SourcePixels;
        const char* Container;
        const char* Video; // null: no video stream
        AVPixelFormat Pixels;
        const char* Audio;
        int SampleRate;
    } cases[] = {
        {H264, AV_PIX_FMT_YUV420P, Mov, "h264", AV_PIX_FMT_YUV420P, "aac", 44100},
        {H264, AV_PIX_FMT_YUV420P10LE, Mov, "h264", AV_PIX_FMT_YUV420P, "aac", 44100},
        {Hevc, AV_PIX_FMT_YUV420P, Mov, "hevc", AV_PIX_FMT_YUV420P, "aac", 44100},
        {Hevc, AV_PIX_FMT_YUV420P10LE, Mov, "hevc", AV_PIX_FMT_YUV420P10LE, "aac", 44100},
        {Vp9, AV_PIX_FMT_YUV420P10LE, "matroska,webm", "vp9", AV_PIX_FMT_YUV420P, "opus", 48000},
        {Av1, AV_PIX_FMT_YUV420P, "matroska,webm", "av1", AV_PIX_FMT_YUV420P, "opus", 48000},
        {Flac, AV_PIX_FMT_YUV420P, "flac", nullptr, AV_PIX_FMT_NONE, "flac", 44100},
        {Opus, AV_PIX_FMT_YUV420P, "ogg", nullptr, AV_PIX_FMT_NONE, "opus", 48000},
        {KeepMp4, AV_PIX_FMT_YUV420P, Mov, "h264", AV_PIX_FMT_YUV420P, "aac", 44100},
        {KeepMov, AV_PIX_FMT_YUV420P10LE, Mov, "h264", AV_PIX_FMT_YUV420P10LE, "aac", 44100},
    };
    for (const auto& c : cases) {
        // The bit depth names both the trace and the source file, so the 8-bit and 10-bit sources
        // are separate files.
        const char* depth = c.SourcePixels == AV_PIX_FMT_YUV420P ? "8" : "10";
        SCOPED_TRACE(std::string(c.Caption) + " from " + depth + " bits");
        media::TMediaRecipe recipe = media::MovRecipe();
        recipe.Duration = Length;
        recipe.Video[0].Codec = "libx264";
        recipe.Video[0].PixFmt = c.SourcePixels;
        Source = Dir.Media(std::string("in/today") + depth + ".mov", recipe);
        SourceBytes = media::FileBytes(Source);
        // Overwrite is on, so rows converting into the same extension reuse the plain name in
        // "out".
        const std::string output = Convert(ChoicesFor(c.Caption), OutFolder(), true);
        if (output.empty())
            continue;
        const media::TFileSummary file = media::ReadBack(output);
        EXPECT_EQ(file.Format, c.Container);
        const media::TStreamSummary* video = file.First(AVMEDIA_TYPE_VIDEO);
        if (c.Video) {
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(video->Codec, c.Video);
            EXPECT_EQ(SizeOf(*video), "160x120");
            EXPECT_EQ(av_cmp_q(video->FrameRate, AVRational{25, 1}), 0)
                << video->FrameRate.num << "/" << video->FrameRate.den;
            // A 10-bit source stays 10-bit only where the entry carries it: HEVC, and the copy
            // into MOV. H.264 and VP9 bring it down to 8-bit 4:2:0.
            EXPECT_EQ(video->Format, c.Pixels);
            EXPECT_NEAR(video->Duration(), Length, Length / 20);
        } else {
            EXPECT_EQ(video, nullptr);
        }
        const media::TStreamSummary* audio = file.First(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->Codec, c.Audio);
        EXPECT_EQ(audio->Channels, 2);
        EXPECT_EQ(audio->SampleRate, c.SampleRate);
        EXPECT_NEAR(audio->Duration(), Length, Length / 20);
        // The comparison is by content, so every QuickTime-family output, MP4 included, is checked
        // for its index coming before its media data.
        if (std::string(c.Container) == Mov) {
            const std::string bytes = media::FileBytes(output);
            EXPECT_LT(AtomAt(bytes, "moov"), AtomAt(bytes, "mdat")) << "the index is not at the front";
            // Apple's players take HEVC tagged "hvc1" only.
            if (std::string(c.Video) == "hevc") {
                EXPECT_NE(bytes.find("hvc1"), std::string::npos);
                EXPECT_EQ(bytes.find("hev1"), std::string::npos);
            }
        }
    }
}

// The keep-streams entries copy every stream their container holds, packet
// for packet, and convert the others: sound to AAC, pictures to H.264; the
// task says which.
TEST_F(TaskBuilderTest, KeepStreamsCopyWhatTheContainerHoldsAndConvertTheRest)
{
    // Each row names the source's encoders, what the output must hold, whether each stream's
    // packets stay the source's, and the note the task gives.
    const struct {
        const char* Name;
        const char* Caption;
        const char* VideoEncoder; // of the source
        AVPixelFormat Pixels;
        const char* AudioEncoder;
        const char* Video; // the output's, and whether the packets stay the source's
        bool VideoCopied;
        const char* Audio;
        bool AudioCopied;
        const char* Note;
    } cases[] = {
        {"H.264 and AAC", KeepMp4, "libx264", AV_PIX_FMT_YUV420P, "aac", "h264", true, "aac", true, ""},
        {"H.264 and PCM", KeepMp4, "libx264", AV_PIX_FMT_YUV420P, "pcm_s16le", "h264", true, "aac", false,
         "sound converted to AAC: MP4 cannot hold pcm_s16le"},
        {"H.264 and PCM", KeepMov, "libx264", AV_PIX_FMT_YUV420P, "pcm_s16le", "h264", true, "pcm_s16le", true, ""},
        // This generation's MP4 takes no ProRes.
        {"ProRes and PCM", KeepMp4, "prores_ks", AV_PIX_FMT_YUV422P10LE, "pcm_s16le", "h264", false, "aac", false,
         "picture converted to H.264: MP4 cannot hold prores; sound converted to AAC: MP4 cannot hold pcm_s16le"},
        {"ProRes and PCM", KeepMov, "prores_ks", AV_PIX_FMT_YUV422P10LE, "pcm_s16le", "prores", true, "pcm_s16le",
         true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " into " + c.Caption);
        media::TMediaRecipe recipe = media::MovRecipe();
        recipe.Duration = 1000000;
        recipe.Video[0].Codec = c.VideoEncoder;
        recipe.Video[0].PixFmt = c.Pixels;
        recipe.Audio[0].Codec = c.AudioEncoder;
        // The file name is built from the two encoders, so the rows with the same pair share one
        // source file.
        Source = Dir.Media(std::string("in/") + c.VideoEncoder + "-" + c.AudioEncoder + ".mov", recipe);
        SourceBytes = media::FileBytes(Source);
        const TTaskChoices choices = ChoicesFor(c.Caption);
        // The note lists each converted stream with its reason, joined by "; ". It is empty when
        // every stream is copied.
        EXPECT_EQ(ConvertedStreamsNote(choices), c.Note);
        const std::string output = Convert(choices, OutFolder(), true);
        if (output.empty())
            continue;
        // The source is read back as well, so the packet hashes and durations can be compared.
        const media::TFileSummary source = media::ReadBack(Source);
        const media::TFileSummary file = media::ReadBack(output);
        for (const auto& [kind, codec, copied] : {std::tuple{AVMEDIA_TYPE_VIDEO, c.Video, c.VideoCopied},
                                                   std::tuple{AVMEDIA_TYPE_AUDIO, c.Audio, c.AudioCopied}}) {
            const media::TStreamSummary* in = source.First(kind);
            const media::TStreamSummary* out = file.First(kind);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->Codec, codec);
            // Equal hashes mean the packets were copied unchanged. Rows that convert a stream
            // require the hashes to differ.
            EXPECT_EQ(out->Hash == in->Hash, copied) << "packets of " << codec;
            // A copied or converted stream must last as long as the source's within 5 %.
            EXPECT_NEAR(out->Duration(), in->Duration(), in->Duration() / 20);
        }
        // Both converted and copied pictures keep the source's 160x120.
        EXPECT_EQ(SizeOf(*file.First(AVMEDIA_TYPE_VIDEO)), "160x120");
    }

    // Timed text is held by both containers: the task copies it.
    for (const char* caption : {KeepMp4, KeepMov}) {
        SCOPED_TRACE(std::string("subtitles into ") + caption);
        media::TMediaRecipe recipe = media::MovRecipe();
        recipe.Duration = 2000000;
        // The recipe adds one English subtitle track to the source.
        recipe.Subtitles = {media::TSubtitleTrack{"eng"}};
        Source = Dir.Media("in/subtitled.mov", recipe);
        SourceBytes = media::FileBytes(Source);
        const TTaskChoices choices = ChoicesFor(caption);
        // Subtitles are asked to be copied, so both containers must hold them as the source has
        // them.
        EXPECT_EQ(BuildOutputOptions(choices).SubtitleCodec, "copy");
        const std::string output = Convert(choices, OutFolder(), true);
        if (output.empty())
            continue;
        const media::TFileSummary file = media::ReadBack(output);
        const media::TStreamSummary* out = file.First(AVMEDIA_TYPE_SUBTITLE);
        ASSERT_NE(out, nullptr) << "no subtitles";
        // Both the MP4 and the MOV output must hold the timed text as "mov_text".
        EXPECT_EQ(out->Codec, "mov_text");
    }
}

} // namespace
