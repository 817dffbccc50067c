// The video path: the deinterlacer and the input hooks on every decoded
// picture, then each output stream's path (VideoOutputPath) with its filter
// chain and sync; the output hooks and the preview (JobHooks), encoding and
// the statistics file; and subtitle encoding.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "ColourDescription.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "RunState.h"
#include "RunFailures.h"

namespace {

constexpr AVRational Microseconds{1, AV_TIME_BASE};
// Allocated on the first subtitle and reused for every subtitle encoded in the run.
constexpr size_t SubtitleBufferSize = 1024 * 1024;

// Unknown pixel shapes are taken as square, so that scaling keeps the
// picture's shape.
AVRational SampleAspectOf(const TAVInputStream& AIst, const AVFrame* AFrame)
{
    // The frame's own value is preferred, then the stream's, then the decoder's.
    if (AFrame && AFrame->sample_aspect_ratio.num > 0)
        return AFrame->sample_aspect_ratio;
    if (AIst.st->sample_aspect_ratio.num > 0)
        return AIst.st->sample_aspect_ratio;
    return AIst.codec->sample_aspect_ratio.num > 0 ? AIst.codec->sample_aspect_ratio : AVRational{1, 1};
}

// The pixel shape that shows AWidth x AHeight pictures at ADisplay, as the
// encoders store it (terms up to 255).
AVRational SampleAspectFor(AVRational ADisplay, int AWidth, int AHeight)
{
    // sar = display × height / width, reduced to terms of at most 255. Example: 16:9 at 720×576
    // gives 16×576 / (9×720) = 9216/6480 = 64/45. A result with a term not above 0 leaves 1:1.
    AVRational sar{1, 1};
    const AVRational exact = ff::av_mul_q(ADisplay, AVRational{AHeight, AWidth});
    if (exact.num > 0 && exact.den > 0)
        ff::av_reduce(&sar.num, &sar.den, exact.num, exact.den, 255);
    return sar;
}

// The filter that comes before the user's chain: turning a source that is
// to be shown turned (phones record upright video sideways with a display
// matrix) so that every player shows it the same way.
std::string TurnFilter(int ARotation)
{
    // Rotations other than 90, 180 and 270 add no filter.
    return ARotation == 90    ? "transpose=clock"
           : ARotation == 180 ? "hflip,vflip"
           : ARotation == 270 ? "transpose=cclock"
                              : "";
}

std::string Joined(const std::string& AHead, const std::string& ATail)
{
    // Empty parts are left out, so no stray comma enters the filter description.
    return AHead.empty() ? ATail : ATail.empty() ? AHead : AHead + "," + ATail;
}

// What the source's pictures are, as its decoder knows them.
TColourSource ColourSourceOf(const TAVInputStream& AIst)
{
    const AVCodecContext& dec = *AIst.codec;
    return {ColoursOf(dec), dec.pix_fmt, dec.width, dec.height};
}

// The filters before the user's chain: HDR made SDR where the output
// cannot carry it, then the turn.
std::string ChainHead(const TAVInputStream& AIst, AVPixelFormat AOutput)
{
    const TColourDescription source = ColoursOf(*AIst.codec);
    return Joined(NeedsToneMapping(source, AOutput) ? ToneMapFilters(source) : std::string(),
                  TurnFilter(DisplayRotation(AIst.st)));
}

} // namespace

// ---------------------------------------------------------------------------
// Filter chains
// ---------------------------------------------------------------------------

int TFFmpeg::ConfigureVideoFilters(TAVInputStream& AIst, TAVOutputStream& AOst)
{
    TAVOutputShared& out = *AOst.shared;
    AVCodecContext* enc = out.codec.get();
    const AVCodecContext* dec = AIst.codec.get();
    const int rotation = DisplayRotation(AIst.st);
    TVideoChainSettings settings;
    // The user's filters come after the head, so they work on the upright, tone-mapped picture.
    settings.Description = Joined(ChainHead(AIst, enc->pix_fmt), out.avfilter);
    settings.OutPixFmt = enc->pix_fmt;
    // The encoder writes what the chain delivers into the stream.
    SetColours(*enc, DeliveredColours(ColourSourceOf(AIst), enc->pix_fmt));
    // A size is only passed on when the encoder's differs from the decoder's; for a turned source
    // it goes to the exact fields, otherwise to the scale fields.
    if (enc->width != dec->width || enc->height != dec->height) {
        // A size asked for applies to the upright picture.
        int& width = rotation ? settings.ExactWidth : settings.ScaleWidth;
        int& height = rotation ? settings.ExactHeight : settings.ScaleHeight;
        width = enc->width;
        height = enc->height;
    }
    settings.SwsFlags = out.sws_flags;
    // Without a known picture format the chain is built for the first
    // decoded picture; the encoder keeps the size it has.
    if (dec->pix_fmt != AV_PIX_FMT_NONE && dec->width > 0 && dec->height > 0) {
        const TVideoFormat input{dec->width, dec->height, dec->pix_fmt, SampleAspectOf(AIst, nullptr)};
        // The chain is built once here to learn the size it delivers, and the encoder takes that
        // size; a failure returns with the reason in FLastErrMsg.
        out.video.Plan(settings);
        const int ret = out.video.Configure(input, {}, FLastErrMsg, PictureSink(AOst, AIst));
        if (ret < 0)
            return ret;
        enc->width = out.video.Chain().OutputWidth();
        enc->height = out.video.Chain().OutputHeight();
    }
    // The aspect is set once the encoder's size is final, since SampleAspectFor depends on it.
    SetOutputAspect(AOst, AIst);
    // Later builds must deliver the size the encoder is opened with.
    settings.ExactWidth = enc->width;
    settings.ExactHeight = enc->height;
    out.video.Plan(settings);
    return 0;
}

void TFFmpeg::BuildVideoChain(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame& AFrame,
                              const TPictureTime& ATime, const TPictureSink& ASink)
{
    TAVOutputShared& out = *AOst.shared;
    const AVCodecContext* enc = out.codec.get();
    const auto format = static_cast<AVPixelFormat>(AFrame.format);
    // A change of size or pixel format is logged and remembered, so the next change is measured
    // from it.
    if (AFrame.width != AOst.resample_width || AFrame.height != AOst.resample_height ||
        format != AOst.resample_pix_fmt) {
        FFLogger().LogFmt(this, TLogLevel::llInfo,
                          "Input stream #%d.%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s",
                          AIst.file_index, AIst.st->index, AOst.resample_width, AOst.resample_height,
                          AOst.resample_pix_fmt == AV_PIX_FMT_NONE ? "none"
                                                                    : ff::av_get_pix_fmt_name(AOst.resample_pix_fmt),
                          AFrame.width, AFrame.height, ff::av_get_pix_fmt_name(format));
        AOst.resample_width = AFrame.width;
        AOst.resample_height = AFrame.height;
        AOst.resample_pix_fmt = format;
    }
    // Without a plan from ConfigureVideoFilters, the chain is planned from the head filters and
    // the encoder's size and format.
    if (!out.video.Planned()) {
        TVideoChainSettings settings;
        settings.Description = ChainHead(AIst, enc->pix_fmt);
        settings.OutPixFmt = enc->pix_fmt;
        settings.ExactWidth = enc->width;
        settings.ExactHeight = enc->height;
        settings.SwsFlags = out.sws_flags;
        out.video.Plan(settings);
    }
    const TVideoFormat input{AFrame.width, AFrame.height, format, SampleAspectOf(AIst, &AFrame)};
    std::string reason;
    // A chain that cannot be configured ends the run with its reason.
    if (const int ret = out.video.Configure(input, ATime, reason, ASink); ret < 0)
        throw FilterChainFailure(reason, ret);
}

void TFFmpeg::SetOutputAspect(TAVOutputStream& AOst, const TAVInputStream& AIst)
{
    TAVOutputShared& out = *AOst.shared;
    AVCodecContext* enc = out.codec.get();
    // Nothing is set until the encoder has a size.
    if (enc->width <= 0 || enc->height <= 0)
        return;
    AVRational display;
    // The user's frame aspect comes first, then what a configured chain delivers, then the
    // source's shape; av_d2q keeps terms up to 10000.
    if (out.frame_aspect_ratio > 0) {
        display = ff::av_d2q(out.frame_aspect_ratio, 10000);
    } else if (const TVideoFilterChain& chain = out.video.Chain(); chain.Configured()) {
        display = ff::av_mul_q(chain.OutputSampleAspect(), AVRational{chain.OutputWidth(), chain.OutputHeight()});
    } else {
        const AVCodecParameters* par = AIst.st->codecpar;
        if (par->width <= 0 || par->height <= 0)
            return;
        display = ff::av_mul_q(SampleAspectOf(AIst, nullptr), AVRational{par->width, par->height});
        // A source turned by 90 or 270 degrees shows with width and height swapped. Example:
        // 1920×1080 at 1:1 turned 90 gives 9:16; with an encoder of 1080×1920, SampleAspectFor
        // returns 1:1.
        if (DisplayRotation(AIst.st) % 180 != 0)
            display = av_inv_q(display);
    }
    enc->sample_aspect_ratio = SampleAspectFor(display, enc->width, enc->height);
    // The stream gets the same value, so the muxer and the encoder agree.
    out.st->sample_aspect_ratio = enc->sample_aspect_ratio;
}

void TFFmpeg::FilterVideoFrame(TAVOutputStream& AOst, TAVInputStream& AIst, const AVFrame* AFrame,
                               const TPictureTime& ATime)
{
    TVideoOutputPath& path = AOst.shared->video;
    const TPictureSink sink = PictureSink(AOst, AIst);
    // A null frame finishes the path with the given time.
    if (!AFrame) {
        path.Finish(ATime, sink);
        return;
    }
    // The chain is rebuilt when missing or when the frame no longer fits it, so a size change
    // mid-stream gets a new chain.
    if (!path.Chain().Configured() || !path.Chain().Accepts(*AFrame))
        BuildVideoChain(AOst, AIst, *AFrame, ATime, sink);
    path.Push(*AFrame, SampleAspectOf(AIst, AFrame), ATime, sink);
}

// ---------------------------------------------------------------------------
// Deinterlacing and the input hooks
// ---------------------------------------------------------------------------

void TFFmpeg::DeinterlaceFrame(TAVInputStream& AIst, int AIndex, AVFrame* AFrame)
{
    // Each input stream has its own yadif chain, ahead of every output's path.
    TVideoFilterChain& chain = AIst.deinterlacer;
    if (AFrame) {
        if (!chain.Configured() || !chain.Accepts(*AFrame)) {
            // Before a rebuild for a new picture format the old chain is flushed through this
            // method, so the pictures it holds still go out; that flush also resets it.
            if (chain.Configured())
                DeinterlaceFrame(AIst, AIndex, nullptr);
            const auto format = static_cast<AVPixelFormat>(AFrame->format);
            TVideoChainSettings settings;
            settings.Description = "yadif";
            // The deinterlacer keeps the picture format, so the outputs' chains see the same
            // format as without it.
            settings.OutPixFmt = format;
            std::string reason;
            const int ret =
                chain.Configure({AFrame->width, AFrame->height, format, SampleAspectOf(AIst, AFrame)}, settings, reason);
            if (ret < 0)
                throw FilterChainFailure(reason, ret);
        }
        // The picture goes in with the interval TimeDecodedFrame gave it.
        PushTimed(chain, FRun->filter_input, *AFrame, SampleAspectOf(AIst, AFrame), {AIst.pts, AIst.next_pts});
    } else if (chain.Configured()) {
        // A null picture flushes the chain; with no chain there is nothing to flush.
        chain.Push(nullptr);
    } else {
        return;
    }
    // Each picture keeps its own time on its way to the outputs.
    if (!AIst.deinterlaced)
        AIst.deinterlaced.reset(ff::av_frame_alloc());
    AVFrame* picture = AIst.deinterlaced.get();
    if (!picture)
        throw OutOfMemory();
    // Every ready picture is pulled and its time, in the chain's base, is rescaled to microseconds
    // for ProcessFrame.
    while (chain.Pull(picture) == 0) {
        const int64_t start = ff::av_rescale_q(picture->pts, chain.OutputTimeBase(), Microseconds);
        const int64_t length = ff::av_rescale_q(picture->pkt_duration, chain.OutputTimeBase(), Microseconds);
        ProcessFrame(AIst, AIndex, *picture, {start, start + length});
        ff::av_frame_unref(picture);
    }
    // After a flush the chain is reset, so the next picture configures it anew.
    if (!AFrame)
        chain.Reset();
}

void TFFmpeg::PreprocessVideoFrame(TAVInputStream& AIst, AVFrame& AFrame, int64_t APts)
{
    // frame_number counts from 1 and goes to the input hook with the picture's time.
    ++AIst.frame_number;
    Hooks().InputPicture(AFrame, AIst.frame_number, APts, FOptions.Fusing_vhook);
}

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

TPictureSink TFFmpeg::PictureSink(TAVOutputStream& AOst, const TAVInputStream& AIst)
{
    // The callbacks hold AOst and AIst by reference, so the sink must not be used after those
    // streams are gone.
    TPictureSink sink;
    sink.TimeBase = AOst.shared->codec->time_base;
    // Copies is how many times the sync plan shows a picture: 0 drops it, more than 1 repeats it,
    // and both are counted for the progress line.
    sink.Copies = [this, &AOst](const TVideoSyncPlan& APlan) {
        if (APlan.Copies == 0) {
            ++FRun->nb_frames_drop;
            FRun->show_dup_or_drop = true;
            if (FOptions.Fverbose > 2)
                FFLogger().Log(this, TLogLevel::llVerbose, "*** drop!");
            return int64_t{0};
        }
        if (APlan.Copies > 1) {
            FRun->nb_frames_dup += static_cast<int>(APlan.Copies - 1);
            FRun->show_dup_or_drop = true;
            if (FOptions.Fverbose > 2)
                FFLogger().LogFmt(this, TLogLevel::llVerbose, "*** %d dup!", static_cast<int>(APlan.Copies - 1));
        }
        // The count is capped by the video frame limit. Example: 3 copies with a limit of 100 and
        // 99 frames written give 1.
        return std::min<int64_t>(APlan.Copies, int64_t(FOptions.Fmax_frames[MaxFramesVideo]) - AOst.frame_number);
    };
    // GoOn turns false once the run is broken.
    sink.GoOn = [this] { return !FBroken; };
    sink.Show = [this, &AOst, &AIst](AVFrame& APicture) { ShowPicture(AOst, AIst, APicture); };
    return sink;
}

void TFFmpeg::ShowPicture(TAVOutputStream& AOst, const TAVInputStream& AIst, AVFrame& APicture)
{
    TAVOutputShared& out = *AOst.shared;
    const AVCodecContext* enc = out.codec.get();
    if (out.forced_kf_index < out.forced_kf_count && APicture.pts >= out.forced_kf_pts[out.forced_kf_index]) {
        APicture.pict_type = AV_PICTURE_TYPE_I;
        ++out.forced_kf_index;
    }
    const bool interlaced = enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
    // A top_field_first of -1 leaves the picture's own field order; it is only applied when the
    // encoder codes interlaced.
    if (interlaced && FOptions.Ftop_field_first != -1)
        APicture.top_field_first = FOptions.Ftop_field_first;
    // same_quality takes the decoded input picture's quality instead of the output's.
    APicture.quality = static_cast<int>(std::lround(FOptions.Fsame_quality ? AIst.quality : out.quality));
    // The hook gets the time in microseconds and the 1-based number of the picture about to be
    // encoded.
    const int64_t hookPts = ff::av_rescale_q(APicture.pts, enc->time_base, Microseconds);
    Hooks().OutputPicture(APicture, AOst.frame_number + 1, hookPts);
    EncodeFrame(AOst, &APicture);
    // frame_number counts pictures given to the encoder, for the frame limits.
    ++AOst.frame_number;
}

void TFFmpeg::WriteVideoStats(TAVOutputShared& AOut, const AVPacket& APacket)
{
    // The file is opened and truncated on the first call of the run; failing to open it ends the
    // run.
    if (!FRun->vstats.is_open()) {
        FRun->vstats.open(FOptions.Fvstats_filename, std::ios::trunc);
        if (!FRun->vstats)
            throw FFmpegException("fopen fail: " + FOptions.Fvstats_filename);
    }
    const AVCodecContext* enc = AOut.codec.get();
    // tick is one unit of the encoder's time base, in seconds.
    const double tick = av_q2d(enc->time_base);
    ++AOut.encoded_frames;
    std::string line = Format("frame= %5d q= %2.1f ", AOut.encoded_frames, double(AOut.last_quality) / FF_QP2LAMBDA);
    if (enc->flags & AV_CODEC_FLAG_PSNR)
        line += Format("PSNR= %6.2f ",
                       -10.0 * std::log10(double(AOut.last_error[0]) / (double(enc->width) * enc->height * 255.0 * 255.0)));
    line += Format("f_size= %6d ", APacket.size);
    // The time reached with this picture.
    const double t = std::max(double(APacket.pts + APacket.duration) * tick, 0.01);
    // The picture's bitrate takes its length as one tick. Example: 5000 bytes at a base of 1/25
    // give 5000 × 8 × 25 / 1000 = 1000 kbit/s.
    const double bitrate = APacket.size * 8 / tick / 1000.0;
    const double videoSize = double(FRun->totals->video_size);
    const double average = videoSize * 8 / t / 1000.0;
    line += Format("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                   videoSize / 1024, t, bitrate, average);
    line += Format("type= %c\n", ff::av_get_picture_type_char(AOut.last_pict_type));
    FRun->vstats << line;
}

void TFFmpeg::EncodeSubtitle(TAVOutputStream& AOst, TAVInputStream& AIst, AVSubtitle& ASubtitle, int64_t APts)
{
    // A subtitle without pts cannot be placed: with exit_on_error it ends the run, otherwise it is
    // skipped.
    if (APts == AV_NOPTS_VALUE) {
        if (FOptions.Fexit_on_error)
            throw FFmpegException("Subtitle packets must have a pts");
        FFLogger().Log(this, TLogLevel::llError, "Subtitle packets must have a pts");
        return;
    }
    if (FRun->subtitle_out.empty())
        FRun->subtitle_out.resize(SubtitleBufferSize);
    TAVOutputShared& out = *AOst.shared;
    AVCodecContext* enc = out.codec.get();
    // DVB subtitles need a second packet that clears the picture.
    const int packets = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
    for (int i = 0; i < packets; ++i) {
        // The display start, in milliseconds, moves into pts, in microseconds; end_display_time
        // becomes relative and start becomes 0, so a second pass moves nothing again.
        ASubtitle.pts = ff::av_rescale_q(APts, AIst.st->time_base, Microseconds) +
                        int64_t(ASubtitle.start_display_time) * 1000;
        ASubtitle.end_display_time -= ASubtitle.start_display_time;
        ASubtitle.start_display_time = 0;
        const int size = ff::avcodec_encode_subtitle(enc, FRun->subtitle_out.data(),
                                                     static_cast<int>(FRun->subtitle_out.size()), &ASubtitle);
        // A subtitle that cannot be encoded ends the run.
        if (size < 0)
            throw FFmpegException("Subtitle encoding failed", {size, TFileRole::frNone});
        AVPacket* packet = FRun->encoded.get();
        ff::av_packet_unref(packet);
        // The muxer copies data it does not hold a reference to.
        packet->data = FRun->subtitle_out.data();
        packet->size = size;
        packet->pts = ff::av_rescale_q(ASubtitle.pts, Microseconds, out.st->time_base);
        // end_display_time is in milliseconds and becomes the packet's duration.
        packet->duration = ff::av_rescale_q(ASubtitle.end_display_time, AVRational{1, 1000}, out.st->time_base);
        // For DVB the second packet is placed end_display_time × 90 after the first; the first
        // adds 0, since start_display_time was zeroed.
        if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE)
            packet->pts += 90 * (i == 0 ? ASubtitle.start_display_time : ASubtitle.end_display_time);
        packet->dts = packet->pts;
        WritePacket(out, *packet);
        ff::av_packet_unref(packet);
    }
}
