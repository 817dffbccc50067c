// Disc and camcorder targets: one option set per target type and norm.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"

namespace {

// Applies a disc or camcorder target, with its norm given as a "pal-", "ntsc-" or "film-" prefix
// or else detected. OptTarget trims the value, strips any such prefix and passes the rest to
// ApplyTarget with "ntsc" as the fallback norm. Without a prefix, ApplyTarget takes the norm from
// the frame rate option, then from the first input video stream whose rate maps to a norm, then
// from the fallback. It then looks the type up in Targets, throwing on an unknown one, and sets
// codecs, format, frame size, rate, pixel format, GOP, generic options and audio settings. FILM
// uses the NTSC column of each entry but a 24000/1001 rate.
enum class TNorm { PAL, NTSC, FILM };

enum class TChannels {
    Keep,     // unchanged
    SetTwo,   // always 2
    MonoToTwo // 1 becomes 2
};

struct TGenericSetting {
    const char* Name;
    const char* Value;
};

// Null texts leave the setting unchanged. PAL comes first, then NTSC-like
// (NTSC and FILM).
struct TTargetDef {
    std::string_view Type;
    const char* VideoCodec;
    const char* AudioCodec;
    const char* Format;
    const char* FrameSize[2];
    const char* PixelFormat[2];
    const char* Gop[2];
    // Entries after the listed ones are value-initialised with null names, so the loop in
    // ApplyTarget stops there; the dv entries list none.
    TGenericSetting Settings[9]; // in order, up to the first null name
    int SampleRate;
    TChannels Channels;
    float MuxPreload; // seconds; 0 unchanged
};

// svcd's scan offset is a private option of the MPEG-2 video encoder now.
constexpr TTargetDef Targets[] = {
    {"vcd", "mpeg1video", "mp2", "vcd", {"352x288", "352x240"}, {nullptr, nullptr}, {"15", "18"},
     {{"b", "1150000"}, {"maxrate", "1150000"}, {"minrate", "1150000"}, {"bufsize", "327680"}, {"ab", "224000"},
      {"packetsize", "2324"}, {"muxrate", "1411200"}},
     44100, TChannels::SetTwo, 0.44f},
    {"svcd", "mpeg2video", "mp2", "svcd", {"480x576", "480x480"}, {"yuv420p", "yuv420p"}, {"15", "18"},
     {{"b", "2040000"}, {"maxrate", "2516000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"scan_offset", "1"},
      {"ab", "224000"}, {"packetsize", "2324"}},
     44100, TChannels::MonoToTwo, 0},
    {"dvd", "mpeg2video", "ac3", "dvd", {"720x576", "720x480"}, {"yuv420p", "yuv420p"}, {"15", "18"},
     {{"b", "6000000"}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"ab", "448000"},
      {"packetsize", "2048"}, {"muxrate", "10080000"}},
     48000, TChannels::MonoToTwo, 0},
    {"dv", nullptr, nullptr, "dv", {"720x576", "720x480"}, {"yuv420p", "yuv411p"}, {nullptr, nullptr}, {},
     48000, TChannels::SetTwo, 0},
    {"dv50", nullptr, nullptr, "dv", {"720x576", "720x480"}, {"yuv422p", "yuv422p"}, {nullptr, nullptr}, {},
     48000, TChannels::SetTwo, 0},
};

// PAL for 25 fps, NTSC for 29.97 and 23.976 fps, from a rate in frames per
// second.
bool NormOfRate(AVRational ARate, TNorm& ANorm)
{
    // A zero numerator or denominator counts as no known rate, which also keeps the division below
    // from dividing by zero.
    if (ARate.num == 0 || ARate.den == 0)
        return false;
    // Rate times 1000, rounded: 30000/1001 gives 29970 and 24000/1001 gives 23976 (both NTSC), and
    // 25/1 gives 25000 (PAL); 30/1 gives 30000 and matches nothing.
    const long rate = std::lround(double(ARate.num) * 1000 / ARate.den);
    if (rate == 25000)
        ANorm = TNorm::PAL;
    else if (rate == 29970 || rate == 23976)
        ANorm = TNorm::NTSC;
    else
        return false;
    return true;
}

} // namespace

void TCustomFFmpeg::OptTarget(const std::string& AValue)
{
    const std::string value = Trim(AValue);
    // For example, "pal-dvd" matches "pal-" and applies "dvd" with PAL, while "dvd" matches no
    // prefix and falls through to detection.
    for (const char* norm : {"pal", "ntsc", "film"}) {
        const std::string prefix = std::string(norm) + "-";
        if (value.compare(0, prefix.size(), prefix) == 0) {
            ApplyTarget(value.substr(prefix.size()), norm, "ntsc");
            return;
        }
    }
    ApplyTarget(value, "auto", "ntsc");
}

void TCustomFFmpeg::ApplyTarget(const std::string& ATarget, const std::string& ANorm, const std::string& ADefaultNorm)
{
    TNorm norm;
    if (ANorm == "pal") {
        norm = TNorm::PAL;
    } else if (ANorm == "ntsc") {
        norm = TNorm::NTSC;
    } else if (ANorm == "film") {
        norm = TNorm::FILM;
    } else {
        // An explicit frame rate option wins over the inputs' rates.
        bool found = NormOfRate(FOptions.Fframe_rate, norm);
        // Inputs give their stream's frame rate.
        for (size_t f = 0; !found && f < Finput_files.size(); ++f) {
            const AVFormatContext* ctx = Finput_files[f].ctx.get();
            for (unsigned s = 0; !found && s < ctx->nb_streams; ++s) {
                const AVStream* st = ctx->streams[s];
                if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                    found = NormOfRate(st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate, norm);
            }
        }
        if (!found)
            norm = ADefaultNorm == "film" ? TNorm::FILM : ADefaultNorm == "ntsc" ? TNorm::NTSC : TNorm::PAL;
        // FILM is logged as "NTSC" too.
        if (FOptions.Fverbose > 0)
            FFLogger().LogFmt(this, TLogLevel::llVerbose, "Assuming %s for target.",
                              norm == TNorm::PAL ? "PAL" : "NTSC");
    }

    const auto target = std::find_if(std::begin(Targets), std::end(Targets),
                                     [&ATarget](const TTargetDef& t) { return t.Type == ATarget; });
    if (target == std::end(Targets))
        throw FFmpegException("Unknown target type");

    // Column 0 of each pair is PAL; NTSC and FILM both read column 1.
    const int side = norm == TNorm::PAL ? 0 : 1;
    const char* rate = norm == TNorm::PAL ? "25" : norm == TNorm::NTSC ? "30000/1001" : "24000/1001";
    if (target->VideoCodec)
        SelectCodec(AVMEDIA_TYPE_VIDEO, target->VideoCodec);
    if (target->AudioCodec)
        SelectCodec(AVMEDIA_TYPE_AUDIO, target->AudioCodec);
    SetForceFormat(target->Format);
    SetFrameSize(target->FrameSize[side]);
    SetFrameRate(rate);
    // A null pixel format or GOP leaves that setting as it was; dv alone differs by norm, yuv420p
    // for PAL and yuv411p for NTSC.
    if (target->PixelFormat[side])
        OptPixelFormat(target->PixelFormat[side]);
    if (target->Gop[side])
        SetGenericOption("g", target->Gop[side]);
    // Options are set in table order.
    for (const TGenericSetting& s : target->Settings) {
        if (!s.Name)
            break;
        SetGenericOption(s.Name, s.Value);
    }
    // The sample rate is always overwritten, unlike codecs and preload.
    FOptions.Faudio_sample_rate = target->SampleRate;
    // For example, svcd turns a mono channel option of 1 into 2 and keeps 6, while vcd and dv
    // force 2 whatever was set.
    if (target->Channels == TChannels::SetTwo || (target->Channels == TChannels::MonoToTwo && FOptions.Faudio_channels == 1))
        FOptions.Faudio_channels = 2;
    // Only vcd has a preload, 0.44 s; the others keep the current value.
    if (target->MuxPreload > 0)
        FOptions.Fmux_preload = target->MuxPreload;
}
