// The option records of the encoder component: their texts, and every field
// of an output record reaching its option in the job.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FFEncodeOptions.h"
#include "FFmpeg.h"
#include "support/LogCapture.h"

namespace {

// A job whose option state the test reads: the vocabulary's fields and the
// library options it recorded, with their values.
class TFieldJob : public TFFmpeg {
public:
    // Each test builds its own job from this constructor, so no option set in one job carries over
    // to another.
    TFieldJob() : TFFmpeg(4) {}
    // The value kept for the first kind of context that has the option.
    std::string Recorded(const std::string& AName) const
    {
        using K = TLibraryOptionKind;
        // The kinds are searched in a fixed order, and the first non-empty value wins. If "b" were
        // recorded for both video and audio, the video value would be returned.
        for (K kind : {K::lkVideo, K::lkAudio, K::lkSubtitle, K::lkFormat, K::lkScaler})
            if (const std::string value = LibraryOption(kind, AName); !value.empty())
                return value;
        // A value recorded as an empty string also ends up here, so a test cannot tell an empty
        // recording from an absent one.
        return "<none>";
    }
    std::string Metadata(const char* AKey) const
    {
        // With a null previous entry and flags 0, av_dict_get returns the first entry whose key
        // matches without regard to case. A null dictionary gives no entry.
        const AVDictionaryEntry* e = ff::av_dict_get(FOptions.Fmetadata.get(), AKey, nullptr, 0);
        return e ? e->value : "<none>";
    }

protected:
    // Option tests only apply records to a job. If anything starts a transcode, it is reported as
    // a failure instead of running.
    void Transcode() override { ADD_FAILURE() << "option tests never run a job"; }
};

// Tests on this fixture need the encoder libraries, because applying a record looks up library
// settings by name.
class EncoderOptionsTest : public ::testing::Test {
protected:
    // ASSERT inside SetUp ends the test before its body runs, and the loader's own error message
    // is shown.
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg(); }
    // Captures log lines while the test runs, so a test can check what was logged and at which
    // level.
    TLogCapture Log;
};

// Lines may be split by "\r\n", "\r", "\n" or the literal "<CRLF>". A trailing break adds no empty
// line, and an empty text gives no lines.
TEST(ExtOptionsTextTest, LinesNamesAndValues)
{
    // Each row pairs an input text with the name/value pairs it must parse to.
    const struct {
        const char* Text;
        // In the " x = y " row, only the ends of each line are trimmed, so the spaces around "="
        // stay: "x " and " y".
        TOptionLines Lines;
    } cases[] = {
        {"", {}},
        {"  ab=128000 \r\n", {{"ab", "128000"}}},
        {"ab=1\r\nar=2\rac=3\nvb=4", {{"ab", "1"}, {"ar", "2"}, {"ac", "3"}, {"vb", "4"}}},
        {"ab=1<CRLF>ar=2", {{"ab", "1"}, {"ar", "2"}}},
        {"metadata=title=a b", {{"metadata", "title=a b"}}},
        {"intra", {{"intra", ""}}},
        {" x = y ", {{"x ", " y"}}},
    };
    // The text goes into the failure message, so a failing row can be found among the others.
    for (const auto& c : cases)
        EXPECT_EQ(ParseExtOptions(c.Text), c.Lines) << c.Text;
}

// Field names are matched without regard to case, as "videoinputhook" and "timestart" show. "1"
// and "yes" read as true, and "0" as false.
TEST(ExtOptionsTextTest, NamedFieldsAreTakenFromTheText)
{
    // Lines with unreadable numbers ("x", "soon") do not fail. They are expected to leave 24 and
    // AV_NOPTS_VALUE.
    const TOutputOptions out = OutputOptionsFromText(
        "AudioHook=1\nvideoinputhook=0\nJoin=yes\nVideoHookBitsPixel=x\nTimeStart=1500000\nTimeLength=soon\nab=64000");
    EXPECT_TRUE(out.AudioHook);
    EXPECT_FALSE(out.VideoInputHook);
    EXPECT_TRUE(out.Join);
    EXPECT_EQ(out.VideoHookBitsPixel, 24);
    EXPECT_EQ(out.TimeStart, 1500000);
    EXPECT_EQ(out.TimeLength, AV_NOPTS_VALUE);
    // Lines naming a field are taken out of the text. Every other line is kept in ExtOptions, each
    // ending in "\n".
    EXPECT_EQ(out.ExtOptions, "ab=64000\n");

    // Input records read the same text forms, including "<CRLF>" as a line break.
    const TInputOptions in = InputOptionsFromText("timestart=250000<CRLF>f=mov");
    EXPECT_EQ(in.TimeStart, 250000);
    EXPECT_EQ(in.ExtOptions, "f=mov\n");
}

// Each field of an output record, set on its own, reaches its option; the
// defaults give nothing beyond the fields that are always applied.
TEST_F(EncoderOptionsTest, EveryOutputFieldReachesItsOption)
{
    using O = TFFmpegOptions;
    // Each row names a field, a setter that changes only that field, and a check that the job
    // holds the matching option.
    const struct {
        const char* Name;
        std::function<void(TOutputOptions&)> Set;
        // The check gets the job read-only, so it can only inspect what applying the record left
        // behind.
        std::function<bool(const TFieldJob&)> Reached;
    } cases[] = {
        {"ForceFormat", [](TOutputOptions& o) { o.ForceFormat = "mov"; },
         [](const TFieldJob& j) { return j.Options().Flast_asked_format == "mov"; }},
        {"PacketSize", [](TOutputOptions& o) { o.PacketSize = 2324; },
         [](const TFieldJob& j) { return j.Recorded("packetsize") == "2324"; }},
        {"MuxRate", [](TOutputOptions& o) { o.MuxRate = 10080000; },
         [](const TFieldJob& j) { return j.Recorded("muxrate") == "10080000"; }},
        {"MuxDelay", [](TOutputOptions& o) { o.MuxDelay = 0.25f; },
         [](const TFieldJob& j) { return j.Options().Fmux_max_delay == 0.25f; }},
        {"MuxPreload", [](TOutputOptions& o) { o.MuxPreload = 0.75f; },
         [](const TFieldJob& j) { return j.Options().Fmux_preload == 0.75f; }},
        {"AudioCodec", [](TOutputOptions& o) { o.AudioCodec = "libmp3lame"; },
         [](const TFieldJob& j) { return j.Options().Faudio_codec_name == "libmp3lame"; }},
        {"DisableAudio", [](TOutputOptions& o) { o.DisableAudio = true; },
         [](const TFieldJob& j) { return j.Options().Faudio_disable; }},
        {"AudioVolume", [](TOutputOptions& o) { o.AudioVolume = 512; },
         [](const TFieldJob& j) { return j.Options().Faudio_volume == 512; }},
        {"AudioChannels", [](TOutputOptions& o) { o.AudioChannels = 1; },
         [](const TFieldJob& j) { return j.Options().Faudio_channels == 1; }},
        {"AudioSampleRate", [](TOutputOptions& o) { o.AudioSampleRate = 22050; },
         [](const TFieldJob& j) { return j.Options().Faudio_sample_rate == 22050; }},
        {"AudioBitrate", [](TOutputOptions& o) { o.AudioBitrate = 96000; },
         [](const TFieldJob& j) { return j.Recorded("ab") == "96000"; }},
        // The codec library has no audio bit rate tolerance any more: the
        // setting is left out without refusing anything.
        {"AudioBitRateTolerance", [](TOutputOptions& o) { o.AudioBitRateTolerance = 5000; },
         [](const TFieldJob& j) { return j.Recorded("abt") == "<none>" && j.LastOptionError().empty(); }},
        {"AudioLanguage", [](TOutputOptions& o) { o.AudioLanguage = "fre"; },
         [](const TFieldJob& j) { return j.Options().Faudio_language == "fre"; }},
        {"AudioSyncMethod", [](TOutputOptions& o) { o.AudioSyncMethod = 2; },
         [](const TFieldJob& j) { return j.Options().Faudio_sync_method == 2; }},
        {"AudioTag", [](TOutputOptions& o) { o.AudioTag = "mp4a"; },
         [](const TFieldJob& j) { return j.Options().Faudio_codec_tag != 0; }},
        {"VideoCodec", [](TOutputOptions& o) { o.VideoCodec = "mpeg4"; },
         [](const TFieldJob& j) { return j.Options().Fvideo_codec_name == "mpeg4"; }},
        {"DisableVideo", [](TOutputOptions& o) { o.DisableVideo = true; },
         [](const TFieldJob& j) { return j.Options().Fvideo_disable; }},
        {"FrameRate", [](TOutputOptions& o) { o.FrameRate = "15"; },
         [](const TFieldJob& j) { return j.Options().Fframe_rate.num == 15 && j.Options().Fframe_rate.den == 1; }},
        {"FrameSize", [](TOutputOptions& o) { o.FrameSize = "320x240"; },
         [](const TFieldJob& j) { return j.Options().Fframe_width == 320 && j.Options().Fframe_height == 240; }},
        {"FrameAspectRatio", [](TOutputOptions& o) { o.FrameAspectRatio = "16:9"; },
         [](const TFieldJob& j) { return std::abs(j.Options().Fframe_aspect_ratio - 16.0f / 9) < 1e-4; }},
        {"GroupPictureSize", [](TOutputOptions& o) { o.GroupPictureSize = 15; },
         [](const TFieldJob& j) { return j.Recorded("g") == "15"; }},
        {"VideoBitrate", [](TOutputOptions& o) { o.VideoBitrate = 800000; },
         [](const TFieldJob& j) { return j.Recorded("b") == "800000"; }},
        {"VideoMaxRate", [](TOutputOptions& o) { o.VideoMaxRate = 900000; },
         [](const TFieldJob& j) { return j.Recorded("maxrate") == "900000"; }},
        {"VideoMinRate", [](TOutputOptions& o) { o.VideoMinRate = 100000; },
         [](const TFieldJob& j) { return j.Recorded("minrate") == "100000"; }},
        {"VideoBitRateTolerance", [](TOutputOptions& o) { o.VideoBitRateTolerance = 7000; },
         [](const TFieldJob& j) { return j.Recorded("bt") == "7000"; }},
        {"VideoBufSize", [](TOutputOptions& o) { o.VideoBufSize = 1835008; },
         [](const TFieldJob& j) { return j.Recorded("bufsize") == "1835008"; }},
        {"VideoSyncMethod", [](TOutputOptions& o) { o.VideoSyncMethod = 2; },
         [](const TFieldJob& j) { return j.Options().Fvideo_sync_method == 2; }},
        {"VideoTag", [](TOutputOptions& o) { o.VideoTag = "XVID"; },
         [](const TFieldJob& j) { return j.Options().Fvideo_codec_tag != 0; }},
        {"VideoFilters", [](TOutputOptions& o) { o.VideoFilters = "hflip"; },
         [](const TFieldJob& j) { return j.Options().Fvfilters == "hflip"; }},
        {"VideoLanguage", [](TOutputOptions& o) { o.VideoLanguage = "ger"; },
         [](const TFieldJob& j) { return j.Options().Fvideo_language == "ger"; }},
        {"SubtitleCodec", [](TOutputOptions& o) { o.SubtitleCodec = "mov_text"; },
         [](const TFieldJob& j) { return j.Options().Fsubtitle_codec_name == "mov_text"; }},
        {"DisableSubtitle", [](TOutputOptions& o) { o.DisableSubtitle = true; },
         [](const TFieldJob& j) { return j.Options().Fsubtitle_disable; }},
        {"SubtitleLanguage", [](TOutputOptions& o) { o.SubtitleLanguage = "spa"; },
         [](const TFieldJob& j) { return j.Options().Fsubtitle_language == "spa"; }},
        {"DataCodec", [](TOutputOptions& o) { o.DataCodec = "copy"; },
         [](const TFieldJob& j) { return j.Options().Fdata_stream_copy != 0; }},
        {"InputSync", [](TOutputOptions& o) { o.InputSync = true; },
         [](const TFieldJob& j) { return j.Options().Finput_sync; }},
        {"CopyTimestamp", [](TOutputOptions& o) { o.CopyTimestamp = true; },
         [](const TFieldJob& j) { return j.Options().Fcopy_ts; }},
        {"TimeStart", [](TOutputOptions& o) { o.TimeStart = 2500000; },
         [](const TFieldJob& j) { return j.Options().Fstart_time == 2500000; }},
        {"TimeLength", [](TOutputOptions& o) { o.TimeLength = 7000000; },
         [](const TFieldJob& j) {
             // A length must reach both the job's recording time and the total output duration it
             // reports. Setting only one would fail this row.
             return j.Options().Frecording_time == 7000000 && j.TotalOutputDuration() == 7000000;
         }},
        {"Info.Year", [](TOutputOptions& o) { o.Info.Year = 2011; },
         [](const TFieldJob& j) { return j.Metadata("year") == "2011"; }},
        {"Info.Track", [](TOutputOptions& o) { o.Info.Track = 3; },
         [](const TFieldJob& j) { return j.Metadata("track") == "3"; }},
        {"Info.Title", [](TOutputOptions& o) { o.Info.Title = "Clip"; },
         [](const TFieldJob& j) { return j.Metadata("title") == "Clip"; }},
        {"Info.Genre", [](TOutputOptions& o) { o.Info.Genre = "Home"; },
         [](const TFieldJob& j) { return j.Metadata("genre") == "Home"; }},
        {"Info.TimeStamp", [](TOutputOptions& o) { o.Info.TimeStamp = 25569.5; }, // 1970-01-01 12:00 local
         [](const TFieldJob& j) { return j.Options().Frecording_timestamp == 43200 + timezone; }},
        {"ExtOptions", [](TOutputOptions& o) { o.ExtOptions = "async=1<CRLF>ac=1"; },
         [](const TFieldJob& j) { return j.Options().Faudio_channels == 1; }},
    };
    // The loop runs every row even after a failure, and SCOPED_TRACE prefixes each failure with
    // the row's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh job per row means that only the one field set in this row can account for what
        // the check sees.
        TFieldJob job;
        // With halting off, an option the libraries refuse does not throw out of the loop. The abt
        // row can then check LastOptionError directly.
        job.HaltOnInvalidOption = false;
        TOutputOptions options;
        c.Set(options);
        // The record is applied once to the job, and then the row's check reads the result.
        ApplyOutputOptions(job, options);
        EXPECT_TRUE(c.Reached(job));
        // The untouched defaults stay the job's own.
        TFieldJob plain;
        ApplyOutputOptions(plain, TOutputOptions());
        EXPECT_EQ(plain.Options().Faudio_channels, O().Faudio_channels);
        EXPECT_EQ(plain.Recorded("b"), "<none>");
        EXPECT_EQ(plain.Recorded("ab"), "<none>");
        EXPECT_EQ(plain.Options().Frecording_timestamp, 0);
    }
}

// The library settings the record sets by number are given without checking
// their result, so a setting the libraries lack never fails a task, also
// where refused options halt it; the lack is told at debug level only.
TEST_F(EncoderOptionsTest, LibrarySettingsTheLibrariesLackAreLeftOut)
{
    // The left-out setting is reported only at debug level, so the logger must be lowered to debug
    // for the capture to receive that line.
    FFLogger().SetLogLevel(TLogLevel::llDebug);
    TFieldJob job;
    // Halting is on by default. The calls below must still not throw, which shows that settings
    // given by number are not checked.
    ASSERT_TRUE(job.HaltOnInvalidOption);
    TOutputOptions options;
    options.AudioBitRateTolerance = 5000;
    options.VideoBitRateTolerance = 7000;
    options.GroupPictureSize = 15;
    // AudioBitRateTolerance has no library setting. Applying the record must still return
    // normally.
    EXPECT_NO_THROW(ApplyOutputOptions(job, options));
    EXPECT_EQ(job.Recorded("abt"), "<none>");
    // No refusal is recorded for the missing setting, unlike the named call further down.
    EXPECT_EQ(job.LastOptionError(), "");
    // The settings the libraries have are still given.
    EXPECT_EQ(job.Recorded("bt"), "7000");
    EXPECT_EQ(job.Recorded("g"), "15");
    // The exact message text is compared, with the setting's name in quotes and the value that was
    // left out.
    EXPECT_TRUE(Log.Logged("The libraries have no \"abt\" setting; 5000 left out", TLogLevel::llDebug));
    // No line may reach error level. The lack of a setting is not treated as an error anywhere in
    // applying the record.
    for (const auto& [level, line] : Log.Lines())
        EXPECT_NE(level, TLogLevel::llError) << line;

    // The same option asked for by name still halts on its refusal.
    TFieldJob named;
    // Asked for by name, the same setting goes through the checked path: with halting on, the
    // refusal throws FFmpegException.
    EXPECT_THROW(named.SetExtOption("abt", "5000"), FFmpegException);
    // The refusal text is kept on the job after the throw, so callers can report it.
    EXPECT_EQ(named.LastOptionError(), "Unrecognized option \"abt\"");
}

// A disc target sets its own rates: the record's bit rates are left out, and
// the norm comes from the record or its default.
TEST_F(EncoderOptionsTest, TargetsTakeTheirOwnRatesAndNorms)
{
    // Each row gives a target, the record's norm and its fallback, the picture height that norm
    // implies, and the format the target selects.
    const struct {
        TOptionTargetType Target;
        TOptionNormType Norm;
        TOptionNormDefault Default;
        int Height; // of the target's picture: 576 PAL, 480 NTSC
        const char* Format;
    } cases[] = {
        {TOptionTargetType::ttDVD, TOptionNormType::ntPAL, TOptionNormType::ntNTSC, 576, "dvd"},
        {TOptionTargetType::ttDVD, TOptionNormType::ntNTSC, TOptionNormType::ntPAL, 480, "dvd"},
        {TOptionTargetType::ttVCD, TOptionNormType::ntAuto, TOptionNormType::ntNTSC, 240, "vcd"},
        {TOptionTargetType::ttSVCD, TOptionNormType::ntAuto, TOptionNormType::ntPAL, 576, "svcd"},
    };
    // An explicit norm wins over the fallback: DVD with PAL gives 576 even though NTSC is the
    // default. With ntAuto the fallback decides: VCD with NTSC gives 240, and SVCD with PAL gives
    // 576.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        TFieldJob job;
        TOutputOptions options;
        options.TargetType = c.Target;
        options.NormType = c.Norm;
        options.NormDefault = c.Default;
        // These bit rates are set so the check can show that the target's own rates replace them.
        options.VideoBitrate = 4000000;
        options.AudioBitrate = 64000;
        ApplyOutputOptions(job, options);
        EXPECT_EQ(job.Options().Flast_asked_format, c.Format);
        EXPECT_EQ(job.Options().Fframe_height, c.Height);
        // Only a difference from the record's value is checked, not the target's exact rate.
        EXPECT_NE(job.Recorded("b"), "4000000");
        EXPECT_NE(job.Recorded("ab"), "64000");
    }
}

} // namespace
