// The catalogue data: the shared setting lists, then every entry with what it
// puts into each settings list. The list texts are shown as they are and read
// back by the task builder (the number before the first blank), so blanks
// inside them are part of the data.
#include "OutputProfiles.h"

namespace {

using P = TProfileFamily;

// Lists that several entries share.

const QStringList StandardSizeList{
    "Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120", "176 x 144 (QCIF)", "192 x 144",
    "208 x 176", "220 x 176", "240 x 180", "320 x 200", "320 x 240 (VGA)", "352 x 240", "352 x 288 (CIF)",
    "480 x 272", "480 x 360", "480 x 480", "480 x 576", "624 x 352", "640 x 352", "640 x 480", "704 x 576 (4CIF)",
    "720 x 480", "720 x 576"};

// The standard sizes followed by seven larger ones, 30 items in all. The added items are written
// without blanks around the x, unlike the standard ones. Only the AVI entry and AviVariantProfile
// use this list, and both select "Original Video Size".
const QStringList WideSizeList =
    StandardSizeList + QStringList{"960x480", "960x640", "1280x720", "1280x960", "1440x810", "1440x1080", "1920x1080"};

// Seventeen rates from 192 to 6000 Kbps, reached only through StandardVideoBitrate. Its callers
// select "200 Kbps" (Flash), "1600 Kbps" (MPEG-1), "2000 Kbps" (MPEG-2) or the last item, "6000
// Kbps".
const QStringList StandardVideoBitrateList{
    "192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "1000 Kbps", "1200 Kbps",
    "1500 Kbps", "1600 Kbps", "2000 Kbps", "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};

// Shared by the iPad, iPod, iPhone and Apple TV entries, which select either "1500 Kbps" or the
// last item, "2500 Kbps". TabletVideoBitrateList is this list with "1800 Kbps" put before the last
// item.
const QStringList DeviceVideoBitrateList{"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps"};

// "Auto" comes first. ContainerProfile, PlayerProfile, Apple TV and the Zune WMV entry draw their
// frame rates from here, and every rate they select ("Auto", "15.0 fps", "25.0 fps") is one of
// these seven texts.
const QStringList StandardFrameRateList{"Auto",     "14.985 fps", "15.0 fps", "23.975 fps",
                                        "25.0 fps", "29.97 fps",  "30.0 fps"};

// Thirteen rates from 32 to 320 Kbps. AviVariantProfile puts "Original" in front of this list,
// while the older iPod, iPod For TV and iPhone entries write shorter lists of their own instead.
const QStringList StandardAudioBitrateList{"32 Kbps",  "40 Kbps",  "48 Kbps",  "64 Kbps",  "80 Kbps",
                                           "96 Kbps",  "112 Kbps", "128 Kbps", "160 Kbps", "192 Kbps",
                                           "224 Kbps", "256 Kbps", "320 Kbps"};

// These rates are in bps rather than Kbps, so "7400 bps" is read as 7400 where the Kbps lists give
// values like 128. The mobile filler selects "7400 bps", and the BlackBerry 3GP entry selects the
// first item, "4750 bps".
const QStringList AmrBitrateList{"4750 bps", "5150 bps", "5900 bps", "6700 bps",
                                 "7400 bps", "7950 bps", "10200 bps", "12200 bps"};

// Eight rates; the task builder reads "44100 Hz" as 44100. Most entries select "44100 Hz" or
// "48000 Hz", and both are present here.
const QStringList StandardSampleRateList{"8000 Hz",  "16000 Hz", "22050 Hz", "32000 Hz",
                                         "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};

// The same rates as some entries show them: two blanks in the first item.
const QStringList SpacedSampleRateList = QStringList{"8000  Hz"} + StandardSampleRateList.mid(1);

// Sizes for the iPad and for every TabletProfile entry, all of which select "640 x 480". Samsung
// Galaxy extends the list with six wide sizes written without blanks.
const QStringList TabletSizeList{"480 x 320", "640 x 480", "640 x 360", "720 x 404"};

// Six sizes with "Auto" first. PlayerProfile selects the caller's size from this list, and the
// three callers pass "480 x 272", "720 x 480" and "640 x 480", each of which is an item here.
const QStringList PlayerSizeList{"Auto", "160 x 120", "320 x 240", "480 x 272", "720 x 480", "640 x 480"};

// Offered as a real choice only by the iPod For TV and iPhone entries. The other entries either
// Select "Stereo" without giving any items or leave the channels Kept.
const QStringList ChannelList{"Stereo", "Mono"};

// Lists shared within one group of entries.

const QStringList DeviceFrameRateList{"15 fps",           "20.0 fps",          "23.975 fps",
                                      "25.0 fps [PAL]",   "29.97 fps [NTSC]", "30.0 fps"};

// The standard video rates without "1600 Kbps" and "2000 Kbps", 15 items. The AVI entry and
// AviVariantProfile both select the last item, "6000 Kbps".
const QStringList AviVideoBitrateList{"192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",
                                      "640 Kbps",  "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps",
                                      "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};

// The device rates plus "1800 Kbps". TabletProfile selects "2500 Kbps", which is the last item
// here but sits in the middle once Samsung Galaxy appends its four higher rates.
const QStringList TabletVideoBitrateList{"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "1800 Kbps", "2500 Kbps"};

// Differs from DeviceFrameRateList only in its first item, which is "14.985 fps" in place of "15
// fps". The tablet entries select "29.97 fps [NTSC]" or "30.0 fps", and both are present.
const QStringList TabletFrameRateList{"14.985 fps",       "15.0 fps",          "23.975 fps",
                                      "25.0 fps [PAL]",   "29.97 fps [NTSC]", "30.0 fps"};

// The first 13 standard video rates, up to "2500 Kbps". The Archos AV500 and Creative Zen Vision
// entries both select "1200 Kbps" from it, while the Archos AV700 passes a five-item list of its
// own.
const QStringList PlayerVideoBitrateList{"192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",
                                         "640 Kbps",  "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps",
                                         "1600 Kbps", "2000 Kbps", "2500 Kbps"};

// Both BlackBerry entries use these three sizes but select differently: "320 x 240" for MPEG-4 and
// "176 x 144" for 3GP.
const QStringList BlackBerrySizeList{"176 x 144", "240 x 180", "320 x 240"};

// The first item ends in a blank, and both Zune entries select "320 x 240 " with the same blank,
// so the selected text and the item are equal character for character. The number before the first
// blank is still 320.
const QStringList ZuneSizeList{"320 x 240 ", "640 x 480"};

// Shared by both Zune entries: the MPEG-4 one selects "1500 Kbps" and the WMV one "1200 Kbps".
const QStringList ZuneVideoBitrateList{"256 Kbps", "512 Kbps", "768 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps"};

// Entries that share one filler.

const TProfile MobileVideoProfile{
    .VideoCodec = Fill({"MPEG4", "H263", "H264"}, "MPEG4"),
    .AudioCodec = Fill({"amr_nb", "mpeg4aac"}, "amr_nb"),
    .VideoSize = Fill({"128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 144 (QCIF)", "208 x 176", "220 x 176",
                       "320 x 240 (VGA)", "352 x 288 (CIF)"},
                      "176 x 144 (QCIF)"),
    .VideoBitrate = Fill({"48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"}, "128 Kbps"),
    .VideoFramerate = Fill({"Auto", "11 fps", "14.985 fps", "15 fps"}, "Auto"),
    .AudioBitrate = Fill(AmrBitrateList, "7400 bps"),
    .SamplingRate = Fill({"8000  bps", "16000 bps"}, "8000  bps"),
    .AudioChannels = Select("Mono"),
    .AspectRatio = Kept(),
};

// The AVI variants differ only in their codec lists.
TProfile AviVariantProfile(TListFill VideoCodec, TListFill AudioCodec)
{
    // Everything except the codecs is fixed here. Compared with the plain AVI entry, the audio
    // rates gain a leading "Original" (14 items instead of 13), the sound rate defaults to 48000
    // Hz instead of 44100 Hz, and channels and aspect are selected as "Stereo" and "Original"
    // rather than Kept. The frame rate list is "Auto" followed by the six device rates, seven
    // items in all. The Uncompress variant pairs RAWVIDEO with a four-codec audio choice
    // defaulting to pcm_s16le.
    return {
        .VideoCodec = std::move(VideoCodec),
        .AudioCodec = std::move(AudioCodec),
        .VideoSize = Fill(WideSizeList, "Original Video Size"),
        .VideoBitrate = Fill(AviVideoBitrateList, "6000 Kbps"),
        .VideoFramerate = Fill(QStringList{"Auto"} + DeviceFrameRateList, "Auto"),
        .AudioBitrate = Fill(QStringList{"Original"} + StandardAudioBitrateList, "128 Kbps"),
        .SamplingRate = Fill(StandardSampleRateList, "48000 Hz"),
        .AudioChannels = Select("Stereo"),
        .AspectRatio = Select("Original"),
    };
}

// Disc targets: the engine's target presets decide what "Auto" leaves open.
TProfile DiscProfile(QString VideoCodec, QString AudioCodec)
{
    // Each disc entry passes just its two codecs: DVD gives MPEG2VIDEO with ac3, Super Video CD
    // gives MPEG2VIDEO with mp2, and Video CD gives MPEG1VIDEO with mp2. Size, both bit rates and
    // the sound rate become one-item "Auto" lists. The only two-item list is NTSC at 29.97 or PAL
    // at 25, with NTSC selected. Channels and aspect ratio are Kept.
    return {
        .VideoCodec = Only(std::move(VideoCodec)),
        .AudioCodec = Only(std::move(AudioCodec)),
        .VideoSize = Only("Auto"),
        .VideoBitrate = Only("Auto"),
        .VideoFramerate = Fill({"29.97 fps [NTSC]", "25 fps [PAL]"}, "29.97 fps [NTSC]"),
        .AudioBitrate = Only("Auto"),
        .SamplingRate = Only("Auto"),
        .AudioChannels = Kept(),
        .AspectRatio = Kept(),
    };
}

// Audio only: the emptied video lists tell the task builder to drop video.
TProfile AudioOnlyProfile(QString AudioCodec, QString AudioBitrate, const QStringList& SampleRates,
                          QString SampleRate)
{
    // The sample rate list is a parameter because RA, WAV and WMA pass SpacedSampleRateList, while
    // AAC, AU, M4A, MP2, MP3 and OGG pass the standard list. OGG is the one entry whose bit rate
    // default differs ("160 Kbps" instead of "128 Kbps"). WAV is the one whose sample rate default
    // is "44100 Hz".
    return {
        .VideoCodec = Emptied(),
        .AudioCodec = Only(std::move(AudioCodec)),
        .VideoSize = Emptied(),
        .VideoBitrate = Emptied(),
        .VideoFramerate = Emptied(),
        .AudioBitrate = Fill(StandardAudioBitrateList, std::move(AudioBitrate)),
        .SamplingRate = Fill(SampleRates, std::move(SampleRate)),
        .AudioChannels = Select("Stereo"),
        .AspectRatio = Select("Original"),
    };
}

// Used by the Android, Samsung Galaxy and Kindle Fire entries. Taking the codec fill whole lets
// Android pass lower-case names ("mpeg4", "h264") while the other two pass upper case.
TProfile TabletProfile(TListFill VideoCodec, QStringList Sizes, QStringList VideoBitrates, QString FrameRate)
{
    // The size and bit rate defaults are fixed here, so a caller's lists hold them as items only
    // if they contain "640 x 480" and "2500 Kbps". All three callers start from the tablet lists,
    // which do.
    return {
        .VideoCodec = std::move(VideoCodec),
        .AudioCodec = Only("mpeg4aac"),
        .VideoSize = Fill(std::move(Sizes), "640 x 480"),
        .VideoBitrate = Fill(std::move(VideoBitrates), "2500 Kbps"),
        .VideoFramerate = Fill(TabletFrameRateList, std::move(FrameRate)),
        .AudioBitrate = Fill(StandardAudioBitrateList, "128 Kbps"),
        .SamplingRate = Fill(StandardSampleRateList, "44100 Hz"),
        .AudioChannels = Select("Stereo"),
        .AspectRatio = Select("Original"),
    };
}

// Archos and Creative players differ in the selected size and the bitrates.
TProfile PlayerProfile(QString Size, TListFill VideoBitrate)
{
    // Only the selected size and the video bit rate vary between players. All three players share
    // MPEG4 with mp3 or mp2, the standard frame rates at "Auto", the standard audio rates at 128
    // Kbps and 48000 Hz, and leave channels and aspect ratio Kept.
    return {
        .VideoCodec = Only("MPEG4"),
        .AudioCodec = Fill({"mp3", "mp2"}, "mp3"),
        .VideoSize = Fill(PlayerSizeList, std::move(Size)),
        .VideoBitrate = std::move(VideoBitrate),
        .VideoFramerate = Fill(StandardFrameRateList, "Auto"),
        .AudioBitrate = Fill(StandardAudioBitrateList, "128 Kbps"),
        .SamplingRate = Fill(StandardSampleRateList, "48000 Hz"),
        .AudioChannels = Kept(),
        .AspectRatio = Kept(),
    };
}

// The general-purpose containers: the standard lists with the entry's codecs
// and defaults.
TProfile ContainerProfile(TListFill VideoCodec, TListFill AudioCodec, TListFill VideoBitrate, QString FrameRate,
                          QString AudioBitrate, TListFill SamplingRate)
{
    // Builds ASF, MOV, MP4, MPEG-1, MPEG-2, RM, WMV and, through FlashProfile, FLV and SWF. Size
    // is always the standard list at "Original Video Size", and channels and aspect are always
    // "Stereo" and "Original", so two such entries differ only in the six arguments. Example:
    // MPEG-1 passes MPEG1VIDEO, mp2, 1600 Kbps, 25.0 fps, 192 Kbps audio and 44100 Hz.
    return {
        .VideoCodec = std::move(VideoCodec),
        .AudioCodec = std::move(AudioCodec),
        .VideoSize = Fill(StandardSizeList, "Original Video Size"),
        .VideoBitrate = std::move(VideoBitrate),
        .VideoFramerate = Fill(StandardFrameRateList, std::move(FrameRate)),
        .AudioBitrate = Fill(StandardAudioBitrateList, std::move(AudioBitrate)),
        .SamplingRate = std::move(SamplingRate),
        .AudioChannels = Select("Stereo"),
        .AspectRatio = Select("Original"),
    };
}

// Shortens the entries that use the 17 standard video rates. Every rate the callers select, such
// as "6000 Kbps" for MOV, MP4 and WMV, is an item of that list.
TListFill StandardVideoBitrate(QString Selected)
{
    return Fill(StandardVideoBitrateList, std::move(Selected));
}

// Does the same for the eight standard sample rates. Callers pick "44100 Hz" (MOV, MP4, MPEG-1,
// MPEG-2) or "48000 Hz" (ASF, WMV).
TListFill StandardSampleRate(QString Selected)
{
    return Fill(StandardSampleRateList, std::move(Selected));
}

// Today's entries: the source's size, rate and sound rate unless chosen
// otherwise, constant quality unless a bit rate is chosen, and the encoder's
// speed beside its name ("H.264 (medium)").

const QStringList ModernSizeList{"Original Video Size", "3840x2160 (4K)",  "2560x1440",     "1920x1080 (1080p)",
                                 "1280x720 (720p)",     "854x480 (480p)", "640x360 (360p)"};

// Starts with "Original", which each modern video entry selects. This list writes "23.976 fps",
// where the older lists have "23.975 fps".
const QStringList ModernFrameRateList{"Original", "23.976 fps", "24 fps",    "25 fps",
                                      "29.97 fps", "30 fps",    "50 fps",    "59.94 fps", "60 fps"};

// QualityList appends these after the five quality levels, so every modern video entry offers the
// same seven fixed rates after its CRF items.
const QStringList ModernVideoBitrateList{"1000 Kbps", "2000 Kbps",  "4000 Kbps", "6000 Kbps",
                                         "8000 Kbps", "12000 Kbps", "20000 Kbps"};

// Seven rates from 64 to 320 Kbps. The modern video entries select 160 or 128 Kbps from it, Opus
// selects 128 Kbps and the keep-streams filler 192 Kbps.
const QStringList ModernAudioBitrateList{"64 Kbps",  "96 Kbps",  "128 Kbps", "160 Kbps",
                                         "192 Kbps", "256 Kbps", "320 Kbps"};

// Offered by both modern MP4 video entries, which select "Original". The WebM entries pass
// Only("48000 Hz") instead.
const QStringList ModernSampleRateList{"Original", "44100 Hz", "48000 Hz"};

// Nine speeds from fastest to slowest, shared by the H.264 and HEVC entries. Both select the sixth
// item, "medium".
const QStringList X264Presets{"ultrafast", "superfast", "veryfast", "faster", "fast",
                              "medium",    "slow",      "slower",   "veryslow"};

// "H.264 (fast)", ...: an encoder name with each of its speeds.
QStringList SpeedList(const QString& AName, const QStringList& ASpeeds)
{
    // Builds one item per speed in the order given. For example, "VP9" with six speeds gives "VP9
    // (speed 0)" through "VP9 (speed 5)"; an empty speed list yields an empty list.
    QStringList items;
    for (const QString& speed : ASpeeds)
        items << QStringLiteral("%1 (%2)").arg(AName, speed);
    // Each table entry's default, such as "AV1 (preset 8)", is built from the same name and one of
    // its speeds, so it equals one of these items.
    return items;
}

// Quality levels from the best to the smallest file, the encoder's usual
// level in the middle (x264 23, x265 28, VP9 31 as recommended for HD, SVT-AV1
// 35), then the bit rates.
QStringList QualityList(int ABest, int AStep)
{
    // Labels for the five levels. The first, middle and last carry a name, and the second and
    // fourth an empty one, so the item "CRF 20" has no suffix.
    const QString labels[] = {" (High)", "", " (Standard)", "", " (Small)"};
    QStringList items;
    // Level i is ABest + i * AStep. H.264 (17, 3) gives CRF 17, 20, 23, 26 and 29, while AV1 (25,
    // 5) gives 25, 30, 35, 40 and 45, so its middle level is 35.
    for (int i = 0; i < 5; ++i)
        items << QStringLiteral("CRF %1%2").arg(ABest + i * AStep).arg(labels[i]);
    // Twelve items: the five CRF levels first, then the seven bit rates. ModernVideoProfile relies
    // on index 2 being the middle level.
    return items + ModernVideoBitrateList;
}

// Builds the four modern video entries from a speed list with its default, the best CRF and the
// step for QualityList, and the audio codec, audio rate default and sample rate fill. The default
// video bit rate item is always the middle quality level, never a fixed rate.
TProfile ModernVideoProfile(QStringList AVideoCodecs, QString AVideoCodec, int ABestQuality, int AQualityStep,
                            TListFill AAudioCodec, QString AAudioBitrate, TListFill ASamplingRate)
{
    QStringList quality = QualityList(ABestQuality, AQualityStep);
    // Copied before the braced initializer moves quality into the bit rate fill, since after that
    // move the list's contents can no longer be relied on. For H.264 this copy is "CRF 23
    // (Standard)".
    QString standard = quality[2];
    // Video size and frame rate default to the source values, "Original Video Size" and
    // "Original".
    return {
        .VideoCodec = Fill(std::move(AVideoCodecs), std::move(AVideoCodec)),
        .AudioCodec = std::move(AAudioCodec),
        .VideoSize = Fill(ModernSizeList, "Original Video Size"),
        .VideoBitrate = Fill(std::move(quality), std::move(standard)),
        .VideoFramerate = Fill(ModernFrameRateList, "Original"),
        .AudioBitrate = Fill(ModernAudioBitrateList, std::move(AAudioBitrate)),
        .SamplingRate = std::move(ASamplingRate),
        .AudioChannels = Select("Stereo"),
        .AspectRatio = Select("Original"),
    };
}

// Builds the FLAC and Opus entries. Like AudioOnlyProfile it empties the four video lists, but the
// bit rate and sample rate arrive as whole fills. FLAC passes the single item "Lossless" and five
// sample rates defaulting to "Original". Opus passes the modern audio rates at "128 Kbps" and
// 48000 Hz alone.
TProfile ModernAudioProfile(QString AAudioCodec, TListFill AAudioBitrate, TListFill ASamplingRate)
{
    return {
        .VideoCodec = Emptied(),
        .AudioCodec = Only(std::move(AAudioCodec)),
        .VideoSize = Emptied(),
        .VideoBitrate = Emptied(),
        .VideoFramerate = Emptied(),
        .AudioBitrate = std::move(AAudioBitrate),
        .SamplingRate = std::move(ASamplingRate),
        .AudioChannels = Select("Stereo"),
        .AspectRatio = Select("Original"),
    };
}

// Streams copied as they are; the sound list offers AAC, and its bit rate
// serves a sound the container cannot hold.
const TProfile KeepStreamsProfile{
    .VideoCodec = Only("Copy"),
    .AudioCodec = Fill({"Copy", "AAC"}, "Copy"),
    .VideoSize = Only("Original Video Size"),
    .VideoBitrate = Only("Original"),
    .VideoFramerate = Only("Original"),
    .AudioBitrate = Fill(ModernAudioBitrateList, "192 Kbps"),
    .SamplingRate = Only("Original"),
    .AudioChannels = Select("Stereo"),
    .AspectRatio = Select("Original"),
};

// The index at the front, so that a player can start before the whole file
// is there.
const std::string FastStart = "movflags=+faststart";

// FLV and SWF share their lists.
const TProfile FlashProfile = ContainerProfile(Only("FLV"), Only("mp3"), StandardVideoBitrate("200 Kbps"), "15.0 fps",
                                               "64 Kbps", Fill({"11025 Hz", "22050 Hz", "44100 Hz"}, "44100 Hz"));

} // namespace

// Order matters: OutputFormatRows adds a separator wherever an entry's family differs from the one
// before, so entries of one family must stay next to each other or the group splits around extra
// separators. Here 18 container, 9 audio, 5 Apple, 12 device and 8 modern entries give 52 captions
// and 4 separators, 56 rows in all. FindOutputFormat returns the first entry whose caption
// matches, so a repeated caption would hide the later entry. Some entries also add an option
// setter and an extra option text such as FastStart.
const std::vector<TOutputFormat> OutputFormatTable{
    // Video containers and disc formats.
    {"3GP - Mobile Video Format (*.3gp)", "3GP", P::pfContainer, MobileVideoProfile},
    {"3G2 - Mobile Video Format (*.3g2)", "3G2", P::pfContainer, MobileVideoProfile},
    {"ASF - Advance Streaming Format (*.asf)", "ASF", P::pfContainer,
     ContainerProfile(Only("MSMPEG4"), Only("mp3"),
                      Fill({"1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps", "3000 Kbps"}, "1200 Kbps"), "Auto",
                      "128 Kbps", StandardSampleRate("48000 Hz"))},
    {"AVI - Audio Video Interleave (*.avi)", "AVI", P::pfContainer,
     {
         .VideoCodec = Fill({"MPEG4", "H264", "DIVX", "XVID", "UNCOMPRESSED"}, "MPEG4"),
         .AudioCodec = Fill({"mp3", "mp2", "ac3", "pcm_s16le"}, "mp3"),
         .VideoSize = Fill(WideSizeList, "Original Video Size"),
         .VideoBitrate = Fill(AviVideoBitrateList, "6000 Kbps"),
         .VideoFramerate = Fill(QStringList{"Auto"} + DeviceFrameRateList, "Auto"),
         .AudioBitrate = Fill(StandardAudioBitrateList, "128 Kbps"),
         .SamplingRate = Fill(StandardSampleRateList, "44100 Hz"),
         .AudioChannels = Kept(),
         .AspectRatio = Kept(),
     }},
    {"AVI - DivX Video (*.avi)", "AVI", P::pfContainer, AviVariantProfile(Only("MPEG4"), Only("mp3"))},
    {"AVI - Uncompress (*.avi)", "AVI", P::pfContainer,
     AviVariantProfile(Only("RAWVIDEO"), Fill({"pcm_s16le", "mp3", "mp2", "ac3"}, "pcm_s16le"))},
    {"AVI - XviD Video (*.avi)", "AVI", P::pfContainer, AviVariantProfile(Only("XVID"), Only("mp3"))},
    {"DVD - DVD Mpeg2 Format (*.mpg)", "MPG", P::pfContainer, DiscProfile("MPEG2VIDEO", "ac3"), TOptionSetter::osNone},
    {"FLV - Flash Video (*.flv)", "FLV", P::pfContainer, FlashProfile},
    {"MOV - QuickTime Video (*.mov)", "MOV", P::pfContainer,
     ContainerProfile(Only("MPEG4"), Only("mpeg4aac"), StandardVideoBitrate("6000 Kbps"), "Auto", "128 Kbps",
                      StandardSampleRate("44100 Hz"))},
    {"MP4 - MPEG4 Video (*.mp4)", "MP4", P::pfContainer,
     ContainerProfile(Fill({"MPEG4", "H264", "XVid"}, "MPEG4"), Only("mpeg4aac"), StandardVideoBitrate("6000 Kbps"),
                      "Auto", "128 Kbps", StandardSampleRate("44100 Hz"))},
    {"MPEG-1 Movie (*.mpg)", "MPG", P::pfContainer,
     ContainerProfile(Only("MPEG1VIDEO"), Only("mp2"), StandardVideoBitrate("1600 Kbps"), "25.0 fps", "192 Kbps",
                      StandardSampleRate("44100 Hz"))},
    {"MPEG-2 Movie (*.mpg)", "MPG", P::pfContainer,
     ContainerProfile(Only("MPEG2VIDEO"), Fill({"mp2", "ac3"}, "mp2"), StandardVideoBitrate("2000 Kbps"),
                      "25.0 fps", "192 Kbps", StandardSampleRate("44100 Hz"))},
    {"RM - Real Video (*.rm)", "RM", P::pfContainer,
     ContainerProfile(Fill({"RV10", "RV20"}, "RV10"), Only("ac3"),
                      Fill({"384  Kbps", "400  Kbps", "600  Kbps", "1200 Kbps", "1800 Kbps", "2200 Kbps",
                            "2600 Kbps", "3000 Kbps"},
                           "1800 Kbps"),
                      "Auto", "128 Kbps", Fill(SpacedSampleRateList, "48000 Hz"))},
    {"SWF - Flash Swf (*.swf)", "SWF", P::pfContainer, FlashProfile},
    {"Super Video CD (*.mpg)", "MPG", P::pfContainer, DiscProfile("MPEG2VIDEO", "mp2"), TOptionSetter::osNone},
    {"Video CD (*.mpg)", "MPG", P::pfContainer, DiscProfile("MPEG1VIDEO", "mp2"), TOptionSetter::osNone},
    {"WMV - Windows Media Video (*.wmv)", "WMV", P::pfContainer,
     ContainerProfile(Only("WMV2"), Only("wmav2"), StandardVideoBitrate("6000 Kbps"), "Auto", "128 Kbps",
                      StandardSampleRate("48000 Hz"))},

    // Audio only.
    {"AAC - Advance Audio Coding (*.aac)", "AAC", P::pfAudio,
     AudioOnlyProfile("aac", "128 Kbps", StandardSampleRateList, "48000 Hz")},
    {"AU - SUN Audio (*.au)", "AU", P::pfAudio,
     AudioOnlyProfile("pcm_s16be", "128 Kbps", StandardSampleRateList, "48000 Hz")},
    {"M4A - Mpeg4 Audio File (*.m4a)", "M4A", P::pfAudio,
     AudioOnlyProfile("mpeg4aac", "128 Kbps", StandardSampleRateList, "48000 Hz")},
    {"MP2 - Mpeg Layer2 Audio (*.mp2)", "MP2", P::pfAudio,
     AudioOnlyProfile("mp2", "128 Kbps", StandardSampleRateList, "48000 Hz")},
    {"MP3 - Mpeg Layer3 Audio (*.mp3)", "MP3", P::pfAudio,
     AudioOnlyProfile("mp3", "128 Kbps", StandardSampleRateList, "48000 Hz")},
    {"OGG - Ogg Vorbis Audio (*.ogg)", "OGG", P::pfAudio,
     AudioOnlyProfile("vorbis", "160 Kbps", StandardSampleRateList, "48000 Hz")},
    {"RA - Real Audio (*.ra)", "RA", P::pfAudio, AudioOnlyProfile("ac3", "128 Kbps", SpacedSampleRateList, "48000 Hz")},
    {"WAV - Waveform Audio (*.wav)", "WAV", P::pfAudio,
     AudioOnlyProfile("pcm_s16le", "128 Kbps", SpacedSampleRateList, "44100 Hz")},
    {"WMA - Windows Media Audio (*.wma)", "WMA", P::pfAudio,
     AudioOnlyProfile("wmav2", "128 Kbps", SpacedSampleRateList, "48000 Hz")},

    // Apple devices.
    {"Apple iPad (*.mp4)", "MP4", P::pfApple,
     {
         .VideoCodec = Fill({"MPEG4", "H264"}, "MPEG4"),
         .AudioCodec = Only("mpeg4aac"),
         .VideoSize = Fill(TabletSizeList, "640 x 480"),
         .VideoBitrate = Fill(DeviceVideoBitrateList, "2500 Kbps"),
         .VideoFramerate = Fill({"15 fps", "20 fps", "23.975 fps", "25 fps [PAL]", "29.97 fps [NTSC]", "30 fps"},
                                "29.97 fps [NTSC]"),
         .AudioBitrate = Fill(StandardAudioBitrateList, "128 Kbps"),
         .SamplingRate = Fill(StandardSampleRateList, "44100 Hz"),
         .AudioChannels = Select("Stereo"),
         .AspectRatio = Select("Original"),
     }},
    {"Apple iPod (*.mp4)", "MP4", P::pfApple,
     {
         .VideoCodec = Fill({"MPEG4", "H264"}, "MPEG4"),
         .AudioCodec = Fill({"mpeg4aac", "ac3"}, "mpeg4aac"),
         .VideoSize = Fill({"320 x 240", "640 x 480", "720 x 406"}, "320 x 240"),
         .VideoBitrate = Fill(DeviceVideoBitrateList, "1500 Kbps"),
         .VideoFramerate = Fill({"15 fps", "20 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"},
                                "29.97 fps [NTSC]"),
         .AudioBitrate = Fill({"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps", "192 Kbps",
                               "224 Kbps", "256 Kbps", "320 Kbps"},
                              "128 Kbps"),
         .SamplingRate = Fill(StandardSampleRateList, "44100 Hz"),
         .AudioChannels = Kept(),
         .AspectRatio = Kept(),
     }},
    {"Apple iPod Video For TV (*.mp4)", "MP4", P::pfApple,
     {
         .VideoCodec = Only("MPEG4"),
         .AudioCodec = Only("mpeg4aac"),
         .VideoSize = Only("640 x 480"),
         .VideoBitrate = Fill({"320 Kbps", "448 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "800 Kbps", "1200 Kbps",
                               "1500 Kbps", "1800 Kbps", "2500 Kbps"},
                              "1800 Kbps"),
         .VideoFramerate = Fill(DeviceFrameRateList, "29.97 fps [NTSC]"),
         .AudioBitrate = Fill({"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps"}, "128 Kbps"),
         .SamplingRate = Fill(StandardSampleRateList, "44100 Hz"),
         .AudioChannels = Fill(ChannelList, "Stereo"),
         .AspectRatio = Select("Original"),
     }},
    {"Apple iPhone (*.mp4)", "MP4", P::pfApple,
     {
         .VideoCodec = Fill({"MPEG4", "H264"}, "MPEG4"),
         .AudioCodec = Only("mpeg4aac"),
         .VideoSize = Fill({"320 x 240", "480 x 320", "640 x 480", "720 x 480"}, "640 x 480"),
         .VideoBitrate = Fill(DeviceVideoBitrateList, "1500 Kbps"),
         .VideoFramerate = Fill(DeviceFrameRateList, "29.97 fps [NTSC]"),
         .AudioBitrate = Fill({"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps"}, "128 Kbps"),
         .SamplingRate = Fill(StandardSampleRateList, "44100 Hz"),
         .AudioChannels = Fill(ChannelList, "Stereo"),
         .AspectRatio = Select("Original"),
     }},
    {"Apple TV (*.mp4)", "MP4", P::pfApple,
     {
         .VideoCodec = Fill({"MPEG4", "H264"}, "MPEG4"),
         .AudioCodec = Fill({"mpeg4aac", "ac3"}, "mpeg4aac"),
         .VideoSize = Only("640 x 480"),
         .VideoBitrate = Fill(DeviceVideoBitrateList, "2500 Kbps"),
         .VideoFramerate = Fill(StandardFrameRateList, "Auto"),
         .AudioBitrate = Fill(StandardAudioBitrateList, "128 Kbps"),
         .SamplingRate = Fill(StandardSampleRateList, "44100 Hz"),
         .AudioChannels = Select("Stereo"),
         .AspectRatio = Select("Original"),
     }},

    // Phones, tablets, players and consoles.
    {"Android Video for Mobile and Tablet (*.mp4)", "MP4", P::pfDevice,
     TabletProfile(Fill({"mpeg4", "h264"}, "mpeg4"), TabletSizeList, TabletVideoBitrateList, "29.97 fps [NTSC]")},
    {"Samsung Galaxy Series (*.mp4)", "MP4", P::pfDevice,
     TabletProfile(Fill({"MPEG4", "H264"}, "MPEG4"),
                   TabletSizeList + QStringList{"1280x720", "1280x752", "1280x960", "1440x810", "1440x1080", "1920x1080"},
                   TabletVideoBitrateList + QStringList{"3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"},
                   "30.0 fps")},
    {"Kindle Fire (*.mp4)", "MP4", P::pfDevice,
     TabletProfile(Fill({"MPEG4", "H264"}, "MPEG4"), TabletSizeList, TabletVideoBitrateList, "29.97 fps [NTSC]")},
    {"Archos AV500/GMini402 (*.avi)", "AVI", P::pfDevice,
     PlayerProfile("480 x 272", Fill(PlayerVideoBitrateList, "1200 Kbps"))},
    {"Archos AV700 (*.avi)", "AVI", P::pfDevice,
     PlayerProfile("720 x 480", Fill({"1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps"}, "2000 Kbps"))},
    {"BlackBerry MPEG-4 Video (*.mp4)", "MP4", P::pfDevice,
     {
         .VideoCodec = Only("MPEG4"),
         .AudioCodec = Only("mpeg4aac"),
         .VideoSize = Fill(BlackBerrySizeList, "320 x 240"),
         .VideoBitrate = Fill({"80 Kbps", "120 Kbps", "200 Kbps", "256 Kbps", "300 Kbps", "512 Kbps"}, "300 Kbps"),
         .VideoFramerate = Fill({"11 fps", "15 fps", "20 fps", "24 fps", "25 fps"}, "24 fps"),
         .AudioBitrate = Fill({"40 Kbps", "48 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps"}, "80 Kbps"),
         .SamplingRate = Fill(StandardSampleRateList, "44100 Hz"),
         .AudioChannels = Kept(),
         .AspectRatio = Kept(),
     }},
    {"BlackBerry 3GP Video (*.3gp)", "3GP", P::pfDevice,
     {
         .VideoCodec = Fill({"MPEG4", "H263"}, "MPEG4"),
         .AudioCodec = Fill({"amr_nb", "mpeg4aac"}, "amr_nb"),
         .VideoSize = Fill(BlackBerrySizeList, "176 x 144"),
         .VideoBitrate = Fill({"48 Kbps", "64 Kbps", "96 Kbps", "120 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"},
                              "120 Kbps"),
         .VideoFramerate = Fill({"Auto", "11 fps", "15 fps", "20 fps", "24 fps", "25 fps"}, "15 fps"),
         .AudioBitrate = Fill(AmrBitrateList, "4750 bps"),
         .SamplingRate = Fill({"8000  Hz", "16000 Hz"}, "8000  Hz"),
         .AudioChannels = Kept(),
         .AspectRatio = Kept(),
     }},
    {"Creative Zen Vision (*.avi)", "AVI", P::pfDevice,
     PlayerProfile("640 x 480", Fill(PlayerVideoBitrateList, "1200 Kbps"))},
    {"PSP Video (*.mp4)", "MP4", P::pfDevice,
     {
         .VideoCodec = Fill({"MPEG4", "H264", "XVID"}, "MPEG4"),
         .AudioCodec = Only("mpeg4aac"),
         .VideoSize = Fill({"160 x 112", "320 x 240", "368 x 208", "480 x 272"}, "368 x 208"),
         .VideoBitrate = Only("768 Kbps"),
         .VideoFramerate = Fill({"14.985 fps", "29.97 fps"}, "29.97 fps"),
         .AudioBitrate = Fill({"32 Kbps", "48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "160 Kbps"}, "128 Kbps"),
         .SamplingRate = Only("24000 Hz"),
         .AudioChannels = Select("Stereo"),
         .AspectRatio = Select("Original"),
     }},
    {"PS3 Video (*.mp4)", "MP4", P::pfDevice,
     {
         .VideoCodec = Only("H264"),
         .AudioCodec = Only("mpeg4aac"),
         .VideoSize = Fill({"640 x 480", "720 x 480", "720 x 576"}, "720 x 480"),
         .VideoBitrate = Fill({"1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps", "3000 Kbps"}, "2500 Kbps"),
         .VideoFramerate = Only("29.97 fps"),
         .AudioBitrate = Fill(StandardAudioBitrateList, "128 Kbps"),
         .SamplingRate = Fill(SpacedSampleRateList, "44100 Hz"),
         .AudioChannels = Select("Stereo"),
         .AspectRatio = Select("Original"),
     }},
    {"Zune Mpeg4 Video (*.mp4)", "MP4", P::pfDevice,
     {
         .VideoCodec = Fill({"MPEG4", "H264"}, "MPEG4"),
         .AudioCodec = Only("mpeg4aac"),
         .VideoSize = Fill(ZuneSizeList, "320 x 240 "),
         .VideoBitrate = Fill(ZuneVideoBitrateList, "1500 Kbps"),
         .VideoFramerate = Only("29.97 fps"),
         .AudioBitrate = Fill(StandardAudioBitrateList, "128 Kbps"),
         .SamplingRate = Fill(SpacedSampleRateList, "44100 Hz"),
         .AudioChannels = Select("Stereo"),
         .AspectRatio = Select("Original"),
     }},
    {"Zune WMV Windows Media Video (*.wmv)", "WMV", P::pfDevice,
     {
         .VideoCodec = Only("WMV2"),
         .AudioCodec = Only("wmav2"),
         .VideoSize = Fill(ZuneSizeList, "320 x 240 "),
         .VideoBitrate = Fill(ZuneVideoBitrateList, "1200 Kbps"),
         .VideoFramerate = Fill(StandardFrameRateList, "Auto"),
         .AudioBitrate = Fill(StandardAudioBitrateList, "128 Kbps"),
         .SamplingRate = Fill(SpacedSampleRateList, "48000 Hz"),
         .AudioChannels = Select("Stereo"),
         .AspectRatio = Select("Original"),
     }},

    // Today's formats.
    {"MP4 - H.264 Video (*.mp4)", "MP4", P::pfModern,
     ModernVideoProfile(SpeedList("H.264", X264Presets), "H.264 (medium)", 17, 3, Only("AAC"), "160 Kbps",
                        Fill(ModernSampleRateList, "Original")),
     TOptionSetter::osQuality, FastStart},
    {"MP4 - HEVC Video (*.mp4)", "MP4", P::pfModern,
     ModernVideoProfile(SpeedList("HEVC", X264Presets), "HEVC (medium)", 22, 3, Only("AAC"), "160 Kbps",
                        Fill(ModernSampleRateList, "Original")),
     TOptionSetter::osQuality, FastStart},
    {"WebM - VP9 Video (*.webm)", "WEBM", P::pfModern,
     ModernVideoProfile(SpeedList("VP9", {"speed 0", "speed 1", "speed 2", "speed 3", "speed 4", "speed 5"}),
                        "VP9 (speed 2)", 25, 3, Only("Opus"), "128 Kbps", Only("48000 Hz")),
     TOptionSetter::osQuality},
    {"WebM - AV1 Video (*.webm)", "WEBM", P::pfModern,
     ModernVideoProfile(SpeedList("AV1", {"preset 4", "preset 6", "preset 8", "preset 10", "preset 12"}),
                        "AV1 (preset 8)", 25, 5, Only("Opus"), "128 Kbps", Only("48000 Hz")),
     TOptionSetter::osQuality},
    {"FLAC - Free Lossless Audio (*.flac)", "FLAC", P::pfModern,
     ModernAudioProfile("FLAC", Only("Lossless"), Fill({"Original", "44100 Hz", "48000 Hz", "88200 Hz", "96000 Hz"},
                                                        "Original")),
     TOptionSetter::osQuality},
    {"Opus Audio (*.opus)", "OPUS", P::pfModern,
     ModernAudioProfile("Opus", Fill(ModernAudioBitrateList, "128 Kbps"), Only("48000 Hz")),
     TOptionSetter::osQuality},
    {"MP4 - Keep Streams, No Re-encoding (*.mp4)", "MP4", P::pfModern, KeepStreamsProfile,
     TOptionSetter::osQuality, FastStart},
    {"MOV - Keep Streams, No Re-encoding (*.mov)", "MOV", P::pfModern, KeepStreamsProfile,
     TOptionSetter::osQuality, FastStart},
};
