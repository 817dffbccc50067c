// Transcode preparation: everything between the start of a run and its
// first packet, and the release of a run's stream state.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "RunFailures.h"

namespace {

// One tick per microsecond (AV_TIME_BASE is 1000000): the unit of start time, recording time,
// subtitle times and forced key frame times in this code.
constexpr AVRational Microseconds{1, AV_TIME_BASE};

AVMediaType KindOf(const TAVInputStream& AIst)
{
    // The input side reads its kind from the demuxed stream's parameters, the output side from its
    // shared codec context.
    return AIst.st->codecpar->codec_type;
}

AVMediaType KindOf(const TAVOutputStream& AOst)
{
    return AOst.shared->codec->codec_type;
}

// The frames a stream is known to have. The libraries keep the count of
// frames they probed to themselves; the container's count stands for it.
int64_t ProbedFrames(const TAVInputStream& AIst)
{
    // A container that does not know the count reports zero, so such a stream only qualifies where
    // a category's threshold stays at zero.
    return AIst.st->nb_frames;
}

bool InProgram(const AVFormatContext* AContext, const AVStream* AStream, int AProgramId)
{
    // Every program carrying the asked id is searched, so a stream counts as soon as any one of
    // them lists its index.
    for (unsigned p = 0; p < AContext->nb_programs; ++p) {
        const AVProgram* program = AContext->programs[p];
        if (program->id != AProgramId)
            continue;
        for (unsigned j = 0; j < program->nb_stream_indexes; ++j)
            if (program->stream_index[j] == static_cast<unsigned>(AStream->index))
                return true;
    }
    return false;
}

// Method 0 keeps each picture's own time, 1 fills every tick, 2 gives each
// picture its own tick. Automatic: a frame rate asked for, or a container
// that stores no varying rate, gets every tick filled.
TVideoSyncMode SyncModeOf(int AMethod, bool ARateAsked, int AFormatFlags)
{
    switch (AMethod) {
    case 0: return TVideoSyncMode::smPassthrough;
    case 1: return TVideoSyncMode::smConstant;
    case 2: return TVideoSyncMode::smVariable;
    default:
        // Any method other than 0, 1 or 2 is automatic; for example method -1 with no rate asked
        // and a muxer flagged AVFMT_VARIABLE_FPS gives smVariable.
        return ARateAsked || !(AFormatFlags & AVFMT_VARIABLE_FPS) ? TVideoSyncMode::smConstant
                                                                  : TVideoSyncMode::smVariable;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The sequence
// ---------------------------------------------------------------------------

void TCustomFFmpeg::PrepareTranscode()
{
    // The callback is registered under the current thread's id, and ReleaseStreams removes it
    // under the same test, so both must run on the same thread.
    if (!IsMainThread())
        FFInterruptCB().Add(CurrentThreadId(), this, BrokenCallback);
    // The order is required: the stream table sets encoding_needed and decoding_needed for the
    // open steps, encoders open before decoders so a subtitle decoder opened early is skipped
    // later, bitstream filters read the stream parameters the encoders fill in, and headers are
    // written only after chapters, metadata and filters are final.
    try {
        // With rate emulation every input stream records the library clock as its start before any
        // other preparation.
        if (FOptions.Frate_emu)
            for (auto& ist : Finput_streams)
                ist->start = LibraryClock();
        BuildStreamTable();
        OpenEncoders();
        OpenDecoders();
        InitInputTimestamps();
        ApplyMetadataMaps();
        AutoCopyChapters();
        InitBitstreamFilters();
        WriteHeaders();
        ReportStreamMapping();
    } catch (...) {
        // Any failure releases codecs and stream state opened so far and then passes the same
        // exception on.
        ReleaseStreams();
        throw;
    }
}

void TCustomFFmpeg::ReleaseStreams()
{
    // Decoders are closed before encoders; both lists hold only codecs that opened successfully.
    CloseCodecs(FDecoderList);
    CloseCodecs(FEncoderList);
    // The table holds plain pointers taken from the per-file stream lists, so it is emptied before
    // those lists are.
    FStreamTable.clear();
    for (auto& streams : Foutput_streams_for_file)
        streams.clear();
    if (!IsMainThread())
        FFInterruptCB().Remove(CurrentThreadId(), this, BrokenCallback);
}

int TCustomFFmpeg::OwnStreamCount() const
{
    // In join mode only the first group's streams own shared codec state; later groups reuse it,
    // so loops over owned streams stop at the group size.
    return FJoinMode ? FGroupSize : static_cast<int>(FStreamTable.size());
}

// ---------------------------------------------------------------------------
// Stream table and mapping
// ---------------------------------------------------------------------------

void TCustomFFmpeg::DumpOutputFile(int AIndex)
{
    AVFormatContext* ctx = Foutput_files[AIndex].get();
    // The final argument 1 marks the context as an output for the dump.
    ff::av_dump_format(ctx, AIndex, ctx->url, 1);
}

void TCustomFFmpeg::BuildStreamTable()
{
    size_t total = 0;
    for (int i = 0; i < nb_output_files(); ++i) {
        const size_t count = Foutput_streams_for_file[i].size();
        // A file with no streams fails unless its muxer is flagged AVFMT_NOSTREAMS; its format is
        // dumped before the exception.
        if (count == 0 && !(Foutput_files[i]->oformat->flags & AVFMT_NOSTREAMS)) {
            DumpOutputFile(i);
            throw FFmpegException(Format("Output file #%d does not contain any stream", i));
        }
        total += count;
    }
    // The group size is the stream count of the first output file, zero when there are no outputs.
    FGroupSize = nb_output_files() > 0 ? static_cast<int>(Foutput_streams_for_file[0].size()) : 0;

    // Explicit maps are all or nothing: either none, leaving the choice automatic, or exactly one
    // per output stream in table order.
    if (!FOptions.Fstream_maps.empty() && FOptions.Fstream_maps.size() != total)
        throw FFmpegException("Number of stream maps must match number of output streams");
    const auto exists = [this](int AFile, int AStream) {
        // Indices are checked against the input file count and that file's stream count before any
        // map is used to index arrays.
        return AFile >= 0 && AFile < nb_input_files() && AStream >= 0 && AStream < Finput_files[AFile].nb_streams;
    };
    for (const TAVStreamMap& map : FOptions.Fstream_maps) {
        if (!exists(map.file_index, map.stream_index))
            throw FFmpegException(
                Format("Could not find input stream #%d.%d", map.file_index, map.stream_index));
        if (!exists(map.sync_file_index, map.sync_stream_index))
            throw FFmpegException(
                Format("Could not find sync stream #%d.%d", map.sync_file_index, map.sync_stream_index));
    }

    FStreamTable.clear();
    // Table order is file by file, stream by stream; map positions and pass log file numbers
    // follow it.
    FStreamTable.reserve(total);
    for (const auto& streams : Foutput_streams_for_file)
        for (const auto& ost : streams)
            FStreamTable.push_back(ost.get());
    // Codec setup reads each output's source_index, so mapping must come first.
    MapStreams();
    SetupOutputCodecs();
}

namespace {

// Sources are searched per category: the media kinds, with cover art apart
// from video, so that an attached picture never becomes an output's video
// and the copy of the cover takes no video.
constexpr int CoverArtCategory = AVMEDIA_TYPE_NB;
// Media kinds plus one extra slot for cover art.
constexpr int SourceCategories = AVMEDIA_TYPE_NB + 1;

int CategoryOf(const TAVInputStream& AIst)
{
    // An attached picture falls into the cover art category even though its media kind is video.
    return IsCoverArt(*AIst.st) ? CoverArtCategory : KindOf(AIst);
}

int CategoryOf(const TAVOutputStream& AOst)
{
    return AOst.shared->cover_art ? CoverArtCategory : KindOf(AOst);
}

bool IsSourceCategory(int ACategory)
{
    // Negative kinds, such as AVMEDIA_TYPE_UNKNOWN, have no slot in the arrays and are never
    // searched.
    return ACategory >= 0 && ACategory < SourceCategories;
}

} // namespace

namespace {

using TThresholds = std::array<int64_t, SourceCategories>;

// Per category the largest probed frame count that still leaves enough
// selectable streams for the outputs, so the best probed streams are taken
// first.
TThresholds ProbeThresholds(const std::vector<TAVOutputStream*>& AOutputs,
                            const std::vector<std::unique_ptr<TAVInputStream>>& AInputs,
                            const std::function<bool(const TAVInputStream&)>& ASelectable)
{
    // The number of outputs per category that need a source.
    std::array<int, SourceCategories> wanted{};
    for (const TAVOutputStream* ost : AOutputs)
        if (IsSourceCategory(CategoryOf(*ost)))
            ++wanted[CategoryOf(*ost)];
    TThresholds threshold{};
    // A per-category binary search over bits 30 down to 0: each step is tried and kept only while
    // enough selectable streams still reach it. For example, one video output with candidates of
    // 100 and 0 probed frames ends at 100; if outputs want more streams than are selectable, the
    // threshold stays 0 and every selectable stream reaches it.
    for (int64_t step = int64_t{1} << 30; step; step >>= 1) {
        for (int64_t& t : threshold)
            t += step;
        std::array<int, SourceCategories> found{};
        for (const auto& ist : AInputs)
            if (IsSourceCategory(CategoryOf(*ist)) && ASelectable(*ist) &&
                ProbedFrames(*ist) >= threshold[CategoryOf(*ist)])
                ++found[CategoryOf(*ist)];
        for (int category = 0; category < SourceCategories; ++category)
            if (found[category] < wanted[category])
                threshold[category] -= step;
    }
    // A category no output wants ends at 2^31 - 1, above which no probed count is likely to reach.
    return threshold;
}

} // namespace

void TCustomFFmpeg::MapStreams()
{
    // A stream qualifies only while its own discard flag is still set, that is, until an output
    // has taken it in the loop below; streams the demuxer already skips entirely, or that lie
    // outside the asked program, never qualify.
    const auto selectable = [this](const TAVInputStream& AIst) {
        return AIst.discard && AIst.st->discard != AVDISCARD_ALL &&
               (FOptions.Fopt_programid == 0 ||
                InProgram(Finput_files[AIst.file_index].ctx.get(), AIst.st, FOptions.Fopt_programid));
    };
    // Thresholds are computed once, before any output takes a stream.
    const TThresholds threshold = ProbeThresholds(FStreamTable, Finput_streams, selectable);
    const auto qualifies = [&](const TAVInputStream& AIst) {
        return IsSourceCategory(CategoryOf(AIst)) && selectable(AIst) &&
               ProbedFrames(AIst) >= threshold[CategoryOf(AIst)];
    };
    for (size_t n = 0; n < FStreamTable.size(); ++n) {
        TAVOutputStream& ost = *FStreamTable[n];
        // With explicit maps the source and sync come from the map at the same table position;
        // otherwise a source is searched and also serves as the sync stream.
        const auto [source, sync] = FOptions.Fstream_maps.empty() ? FindSource(ost, qualifies) : MappedSource(n);
        ost.source_index = source;
        // Clearing the flag marks the source as taken: it stops qualifying for later outputs and
        // is not discarded below.
        Finput_streams[source]->discard = 0;
        ost.sync_ist = Finput_streams[sync].get();
        // Every mapped output stream shows its frame rate.
        ost.show_fps = 1;
    }
    // What no output takes is skipped by the demuxer instead of being read
    // and thrown away (the pictures of a clip converted to audio).
    for (const auto& ist : Finput_streams)
        if (ist->discard)
            ist->st->discard = AVDISCARD_ALL;
}

std::pair<int, int> TCustomFFmpeg::MappedSource(size_t ATableIndex)
{
    const TAVOutputStream& ost = *FStreamTable[ATableIndex];
    const TAVStreamMap& map = FOptions.Fstream_maps[ATableIndex];
    // ist_index is the position of the file's first stream in the flat input stream list; for
    // example stream 2 of a file whose ist_index is 3 is entry 5.
    const int source = Finput_files[map.file_index].ist_index + map.stream_index;
    const int sync = Finput_files[map.sync_file_index].ist_index + map.sync_stream_index;
    const AVMediaType kind = KindOf(ost);
    const AVMediaType sourceKind = KindOf(*Finput_streams[source]);
    // Only the media kind is compared, so an attached picture may be mapped to a video output.
    if (sourceKind != kind) {
        DumpOutputFile(ost.file_index);
        throw FFmpegException(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.file_index,
                                     map.stream_index, MediaTypeName(sourceKind), ost.file_index, ost.index,
                                     MediaTypeName(kind)));
    }
    return {source, sync};
}

std::pair<int, int> TCustomFFmpeg::FindSource(const TAVOutputStream& AOst,
                                              const std::function<bool(const TAVInputStream&)>& AQualifies)
{
    const int category = CategoryOf(AOst);
    const int k = AOst.file_index;
    // Join mode: group k takes the streams of input file k.
    const auto ownFile = [&](const TAVInputStream& AIst) {
        // Outside join mode every file qualifies; in join mode only file k, and only streams no
        // output of this group took yet.
        return !FJoinMode || (AIst.file_index == k && !AIst.used);
    };
    // The n-th stream of a kind in an output takes the n-th source of that
    // kind while there is one (every sound track of a clip copied whole),
    // the first one after that.
    int ordinal = 0;
    // Counts earlier streams of the same category in the same output; for example a file's second
    // audio stream gets ordinal 1 and takes the second qualifying audio source.
    for (const auto& other : Foutput_streams_for_file[k])
        if (other->index < AOst.index && CategoryOf(*other) == category)
            ++ordinal;
    int source = -1;
    int first = -1;
    for (size_t i = 0; i < Finput_streams.size() && source < 0; ++i) {
        const TAVInputStream& ist = *Finput_streams[i];
        if (CategoryOf(ist) != category || !AQualifies(ist) || !ownFile(ist))
            continue;
        if (first < 0)
            first = static_cast<int>(i);
        // In join mode the ordinal is ignored and the first qualifying stream is taken.
        if (FJoinMode || ordinal-- == 0)
            source = static_cast<int>(i);
    }
    // With fewer qualifying sources than the ordinal asks, the first qualifying source is reused.
    if (source < 0)
        source = first;
    // Without a program filter a last search ignores thresholds and the taken state: any stream of
    // the category that the demuxer does not skip; outside join mode the last such stream wins, in
    // join mode the first.
    if (source < 0 && FOptions.Fopt_programid == 0) {
        for (size_t i = 0; i < Finput_streams.size(); ++i) {
            const TAVInputStream& ist = *Finput_streams[i];
            if (CategoryOf(ist) == category && ist.st->discard != AVDISCARD_ALL && ownFile(ist)) {
                source = static_cast<int>(i);
                if (FJoinMode)
                    break;
            }
        }
    }
    if (source < 0) {
        DumpOutputFile(k);
        throw FFmpegException(Format("Could not find input stream matching output stream #%d.%d (%s)",
                                     AOst.file_index, AOst.index, MediaTypeName(KindOf(AOst))));
    }
    // Marking the stream used keeps a later output of the same group from taking it again.
    if (FJoinMode)
        Finput_streams[source]->used = 1;
    return {source, source};
}

// ---------------------------------------------------------------------------
// Codec parameters
// ---------------------------------------------------------------------------

void TCustomFFmpeg::SetupOutputCodecs()
{
    // Join mode: the first group sets up the shared streams and encoders
    // from its sources; every group sets up the conversion from its own.
    for (size_t n = 0; n < FStreamTable.size(); ++n) {
        TAVOutputStream& ost = *FStreamTable[n];
        TAVInputStream& ist = *Finput_streams[ost.source_index];
        TAVOutputShared& out = *ost.shared;
        AVCodecContext* c = out.codec.get();
        // Streams beyond the owned count belong to later join groups, whose shared codec state the
        // first group has already set up.
        if (static_cast<int>(n) < OwnStreamCount()) {
            const AVCodecContext* ic = ist.codec.get();
            if (FOptions.Fmetadata_streams_autocopy)
                ff::av_dict_copy(&out.st->metadata, ist.st->metadata, AV_DICT_DONT_OVERWRITE);
            out.st->disposition = ist.st->disposition;
            // These two values are copied for both copy and encoding; SetupVideoEncoder may
            // replace bits_per_raw_sample later.
            c->bits_per_raw_sample = ic->bits_per_raw_sample;
            c->chroma_sample_location = ic->chroma_sample_location;
            if (out.stream_copy)
                SetupStreamCopy(ost, ist);
            else
                SetupEncoding(ost, ist, static_cast<int>(n));
        }
        // Each stream, owned or not, records how its own source differs from the encoder's input.
        if (!out.stream_copy)
            SetupConversion(ost, ist);
    }
}

namespace {

// A codec that counts in finer units than its frames keeps its own time base
// where the container's is very fine, unless the stream's is to be kept.
void CopyTimeBase(AVCodecContext& AOut, const AVCodecContext& AIn, AVRational AStreamBase, bool AKeepStreamBase)
{
    AOut.time_base = AStreamBase;
    // For example a codec base of 1/50 with 2 ticks per frame (0.04 s) against a stream base of
    // 1/90000 gives 2/50, reduced to 1/25.
    if (!AKeepStreamBase && av_q2d(AIn.time_base) * AIn.ticks_per_frame > av_q2d(AStreamBase) &&
        av_q2d(AStreamBase) < 1.0 / 500) {
        AOut.time_base = AIn.time_base;
        AOut.time_base.num *= AIn.ticks_per_frame;
        ff::av_reduce(&AOut.time_base.num, &AOut.time_base.den, AOut.time_base.num, AOut.time_base.den, INT_MAX);
    }
}

void CopyPictureParameters(TAVOutputShared& AOut, const TAVInputStream& AIst)
{
    AVCodecContext* c = AOut.codec.get();
    const AVCodecContext* ic = AIst.codec.get();
    c->pix_fmt = ic->pix_fmt;
    c->width = ic->width;
    c->height = ic->height;
    c->has_b_frames = ic->has_b_frames;
    // An aspect already set is kept; otherwise the stream's, then the codec's, and 0/1 when
    // neither is known.
    if (!c->sample_aspect_ratio.num)
        c->sample_aspect_ratio = AIst.st->sample_aspect_ratio.num ? AIst.st->sample_aspect_ratio
                                 : ic->sample_aspect_ratio.num    ? ic->sample_aspect_ratio
                                                                  : AVRational{0, 1};
    // The stream and the codec carry the same aspect.
    AOut.st->sample_aspect_ratio = c->sample_aspect_ratio;
    // Copied pictures stay as they are: players turn them by the matrix.
    size_t size = 0;
    if (const uint8_t* matrix = ff::av_stream_get_side_data(AIst.st, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
        uint8_t* copy = ff::av_stream_new_side_data(AOut.st, AV_PKT_DATA_DISPLAYMATRIX, size);
        // A null result of the side data allocation is reported as out of memory.
        if (!copy)
            throw OutOfMemory("av_mallocz fail");
        std::memcpy(copy, matrix, size);
    }
}

void CopySoundParameters(AVCodecContext& AOut, const AVCodecContext& AIn)
{
    // Any layout the context already holds is released before the copy overwrites it.
    ff::av_channel_layout_uninit(&AOut.ch_layout);
    if (ff::av_channel_layout_copy(&AOut.ch_layout, &AIn.ch_layout) < 0)
        throw OutOfMemory("av_mallocz fail");
    AOut.sample_rate = AIn.sample_rate;
    AOut.frame_size = AIn.frame_size;
    AOut.audio_service_type = AIn.audio_service_type;
    AOut.block_align = AIn.block_align;
    // MP3 with a block alignment of 1, and AC3 always, get a block alignment of zero.
    if ((AOut.block_align == 1 && AOut.codec_id == AV_CODEC_ID_MP3) || AOut.codec_id == AV_CODEC_ID_AC3)
        AOut.block_align = 0;
}

} // namespace

void TCustomFFmpeg::SetupStreamCopy(TAVOutputStream& AOst, TAVInputStream& AIst)
{
    TAVOutputShared& out = *AOst.shared;
    AVCodecContext* c = out.codec.get();
    const AVCodecContext* ic = AIst.codec.get();
    // The check is done in 64 bits, so an extradata size near INT_MAX cannot overflow when the
    // padding is added.
    if (int64_t{ic->extradata_size} + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX)
        throw FFmpegException("icodec.extradata_size is invalid (too large)");

    c->codec_id = ic->codec_id;
    c->codec_type = ic->codec_type;
    // A tag set beforehand is kept. Otherwise the input's tag is taken when the muxer has no tag
    // table, when its table maps that tag back to the same codec, or when the table has no tag for
    // the codec; in any other case the tag stays zero.
    if (!c->codec_tag) {
        const AVCodecTag* const* tags = Foutput_files[AOst.file_index]->oformat->codec_tag;
        if (!tags || ff::av_codec_get_id(tags, ic->codec_tag) == c->codec_id ||
            ff::av_codec_get_tag(tags, ic->codec_id) == 0)
            c->codec_tag = ic->codec_tag;
    }
    c->bit_rate = ic->bit_rate;
    c->rc_max_rate = ic->rc_max_rate;
    c->rc_buffer_size = ic->rc_buffer_size;
    out.codec.SetExtradata(ic->extradata, ic->extradata_size);
    // With Fcopy_tb set the input stream's time base is kept as it is.
    CopyTimeBase(*c, *ic, AIst.st->time_base, FOptions.Fcopy_tb);

    switch (c->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        // Cover art is copied beside the pictures the hooks see.
        if (!out.cover_art)
            FHooks.RefuseCopiedVideo(FOptions.Fusing_vhook);
        CopyPictureParameters(out, AIst);
        break;
    case AVMEDIA_TYPE_AUDIO:
        // Copied samples are never decoded, so any volume other than 256 cannot be applied and is
        // refused.
        if (FOptions.Faudio_volume != 256)
            throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
        FHooks.RefuseCopiedAudio();
        CopySoundParameters(*c, *ic);
        break;
    case AVMEDIA_TYPE_DATA: break;
    case AVMEDIA_TYPE_SUBTITLE:
        c->width = ic->width;
        c->height = ic->height;
        break;
    // Only video, audio, data and subtitle streams can be copied.
    default: throw FFmpegException("invalid codec_type of output stream");
    }
    // The muxer reads the stream's parameters, not the context's.
    if (ff::avcodec_parameters_from_context(out.st->codecpar, c) < 0)
        throw OutOfMemory("av_mallocz fail");
    // The stream's time base is the one CopyTimeBase settled on.
    out.st->time_base = c->time_base;
}

void TCustomFFmpeg::SetupEncoding(TAVOutputStream& AOst, TAVInputStream& AIst, int ATableIndex)
{
    TAVOutputShared& out = *AOst.shared;
    AVCodecContext* c = out.codec.get();
    // An encoder already chosen is kept; otherwise the default encoder for the codec id is looked
    // up, which may still be null and is reported by OpenEncoders.
    if (!out.enc)
        out.enc = ff::avcodec_find_encoder(c->codec_id);
    switch (c->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        SetupAudioEncoder(out, *AIst.codec);
        // The audio state gets the sync method, drift threshold, start time and verbosity together
        // with the stream's file and index.
        out.audio.Setup({FOptions.Faudio_sync_method, FOptions.Faudio_drift_threshold, FOptions.Fstart_time,
                         FOptions.Fverbose},
                        this, AOst.file_index, AOst.index);
        break;
    case AVMEDIA_TYPE_VIDEO: SetupVideoEncoder(AOst, AIst); break;
    case AVMEDIA_TYPE_SUBTITLE:
        // Subtitles reach the encoder with times in µs.
        c->time_base = Microseconds;
        break;
    default: throw FFmpegException("invalid codec_type of output stream");
    }
    // OpenEncoders opens only streams with this flag.
    out.encoding_needed = 1;
    // Pass log files are used for every codec but H.264; the table index numbers the log file.
    if (c->codec_id != AV_CODEC_ID_H264 && (c->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
        OpenPassLogFile(out, ATableIndex);
}

void TCustomFFmpeg::SetupAudioEncoder(TAVOutputShared& AOut, const AVCodecContext& ASource)
{
    AVCodecContext* c = AOut.codec.get();
    // An unset rate is taken from the source, shifted right by its lowres factor; for example
    // 48000 with lowres 1 gives 24000.
    if (!c->sample_rate)
        c->sample_rate = ASource.sample_rate >> ASource.lowres;
    ChooseSampleRate(c, AOut.enc);
    // The rate has been snapped to the encoder's list first, so one tick is one sample of the
    // final rate.
    c->time_base = AVRational{1, c->sample_rate};
    if (c->ch_layout.nb_channels == 0) {
        // With no channels asked, a source of unspecified order gets the default layout for its
        // channel count; any other source layout is copied.
        if (ASource.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            ff::av_channel_layout_default(&c->ch_layout, ASource.ch_layout.nb_channels);
        else if (ff::av_channel_layout_copy(&c->ch_layout, &ASource.ch_layout) < 0)
            throw OutOfMemory("av_mallocz fail");
    }
}

void TCustomFFmpeg::SetupVideoEncoder(TAVOutputStream& AOst, TAVInputStream& AIst)
{
    TAVOutputShared& out = *AOst.shared;
    AVCodecContext* c = out.codec.get();
    const AVCodecContext* ic = AIst.codec.get();
    if (c->pix_fmt == AV_PIX_FMT_NONE)
        c->pix_fmt = ic->pix_fmt;
    // A format the encoder does not list is replaced by its first listed one.
    ChoosePixelFormat(c, out.enc);
    // Still none here only when the encoder's list starts with none, or the source had none and
    // the encoder gives no list.
    if (c->pix_fmt == AV_PIX_FMT_NONE)
        throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
    // The source size is used when either dimension is unset.
    if (!c->width || !c->height) {
        c->width = ic->width;
        c->height = ic->height;
    }
    // Any change of size or pixel format replaces the copied bits per raw sample with the asked
    // one.
    if (c->width != ic->width || c->height != ic->height || c->pix_fmt != ic->pix_fmt)
        c->bits_per_raw_sample = FOptions.Fframe_bits_per_raw_sample;
    // The rate sets the encoder's time base, which the key frame conversion below needs.
    SetupVideoRate(out, AIst, *Foutput_files[AOst.file_index]);
    // Forced key frame times were kept in µs until the time base was known.
    for (int64_t& t : out.forced_kf_pts)
        t = ff::av_rescale_q(t, Microseconds, c->time_base);
    // Cleared so that FilterChainFailure reports only what this chain set.
    FLastErrMsg.clear();
    // The chain decides the encoder's size (a turned source is turned
    // upright in it) and the shape the pictures are shown at.
    if (const int ret = ConfigureVideoFilters(AIst, AOst); ret < 0)
        throw FilterChainFailure(FLastErrMsg, ret);
}

void TCustomFFmpeg::SetupVideoRate(TAVOutputShared& AOut, const TAVInputStream& AIst, AVFormatContext& AOutput)
{
    AVCodecContext* c = AOut.codec.get();
    const int method = FOptions.Fvideo_sync_method;
    // Whether a rate was asked is decided before the default rate is filled in below.
    AOut.video.SetSync(SyncModeOf(method, AOut.frame_rate.num && AOut.frame_rate.den, AOutput.oformat->flags),
                       FOptions.Fstart_time);
    if (!AOut.frame_rate.num || !AOut.frame_rate.den) {
        const AVRational real = AIst.st->r_frame_rate;
        // Without an asked rate the source's real rate is used, or 25/1 when that is unknown.
        AOut.frame_rate = real.num && real.den ? real : AVRational{25, 1};
    }
    // Unless the rate is forced, it snaps to the nearest rate the encoder lists.
    if (AOut.enc && AOut.enc->supported_framerates && !FOptions.Fforce_fps)
        AOut.frame_rate =
            AOut.enc->supported_framerates[ff::av_find_nearest_q_idx(AOut.frame_rate, AOut.enc->supported_framerates)];
    // For example 30000/1001 frames per second gives a time base of 1001/30000.
    c->time_base = av_inv_q(AOut.frame_rate);
    c->framerate = AOut.frame_rate;
    // The warning covers ticks shorter than 1 ms (over 1000 fps) when ticks are filled: method 1,
    // or automatic with a muxer not flagged as variable.
    if (av_q2d(c->time_base) < 0.001 && method != 0 &&
        (method == 1 || (method == -1 && !(AOutput.oformat->flags & AVFMT_VARIABLE_FPS))))
        ff::av_log(&AOutput, AV_LOG_WARNING,
                   "Frame rate very high for a muxer not effciciently supporting it.\n"
                   "Please consider specifiying a lower framerate, a different muxer or -vsync 2\n");
}

void TCustomFFmpeg::SetupConversion(TAVOutputStream& AOst, TAVInputStream& AIst)
{
    const AVCodecContext* c = AOst.shared->codec.get();
    const AVCodecContext* ic = AIst.codec.get();
    // Every encoded output makes its source decoded.
    AIst.decoding_needed = 1;
    switch (c->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // Audio goes through resampling when rates differ or when the sync method is above 1.
        AOst.audio_resample = c->sample_rate != ic->sample_rate || FOptions.Faudio_sync_method > 1;
        // The source's sample format, rate and channel count are recorded on the output stream.
        AOst.resample_sample_fmt = ic->sample_fmt;
        AOst.resample_sample_rate = ic->sample_rate;
        AOst.resample_channels = ic->ch_layout.nb_channels;
        break;
    case AVMEDIA_TYPE_VIDEO:
        // Video goes through scaling when the size or pixel format differs from the source's.
        AOst.video_resample = c->width != ic->width || c->height != ic->height || c->pix_fmt != ic->pix_fmt;
        AOst.resample_height = ic->height;
        AOst.resample_width = ic->width;
        AOst.resample_pix_fmt = ic->pix_fmt;
        break;
    default: break;
    }
}

void TCustomFFmpeg::OpenPassLogFile(TAVOutputShared& AOst, int ATableIndex)
{
    // For example an empty prefix and table index 3 give "ffmpeg2pass-3.log".
    std::string name = (FOptions.Fpass_logfilename_prefix.empty() ? std::string("ffmpeg2pass") : FOptions.Fpass_logfilename_prefix) +
                       "-" + std::to_string(ATableIndex) + ".log";
    // Longer names are cut to 1023 characters.
    if (name.size() > 1023)
        name.resize(1023);
    // When both pass flags are set, the first pass wins and the file is truncated for writing.
    if (AOst.codec->flags & AV_CODEC_FLAG_PASS1) {
        AOst.logfile.open(name, std::ios::binary | std::ios::trunc);
        if (!AOst.logfile)
            throw FFmpegException(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
        return;
    }
    const auto fail = [&name](const char* AReason) {
        return FFmpegException(
            Format("%s: Error reading log file \"%s\" for pass-2 encoding", AReason, name.c_str()));
    };
    std::string statistics;
    const int ret = ReadWholeFile(name, statistics);
    // An allocation failure is reported apart from other read errors.
    if (ret == AVERROR(ENOMEM))
        throw fail("Could not allocate file buffer");
    if (ret < 0)
        throw fail("Cannot read file");
    try {
        AOst.codec.SetStatsIn(statistics);
    } catch (const FFmpegException&) {
        throw fail("Could not allocate file buffer");
    }
}

// ---------------------------------------------------------------------------
// Format choice
// ---------------------------------------------------------------------------

void TCustomFFmpeg::ChooseSampleFormat(AVCodecContext* ACodec, const AVCodec* AEncoder)
{
    // An encoder with no list of formats accepts whatever is asked.
    if (!AEncoder || !AEncoder->sample_fmts)
        return;
    const AVSampleFormat* formats = AEncoder->sample_fmts;
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == ACodec->sample_fmt)
            return;
    const AVSampleFormat asked = ACodec->sample_fmt;
    // A format the encoder does not list falls back to its first listed one.
    ACodec->sample_fmt = formats[0];
    // Nothing asked for is no choice worth a warning.
    if (asked == AV_SAMPLE_FMT_NONE)
        return;
    // A lossless encoder whose fallback format has fewer bytes per sample than the one asked is
    // logged as an error, then the warning follows.
    if ((AEncoder->capabilities & AV_CODEC_CAP_LOSSLESS) &&
        ff::av_get_bytes_per_sample(formats[0]) < ff::av_get_bytes_per_sample(asked))
        FFLogger().Log(this, TLogLevel::llError, "Convertion will not be lossless");
    FFLogger().LogFmt(this, TLogLevel::llWarning,
                      "Incompatible sample format \"%s\" for codec \"%s\", auto-selecting format \"%s\"",
                      ff::av_get_sample_fmt_name(asked), AEncoder->name, ff::av_get_sample_fmt_name(formats[0]));
}

void TCustomFFmpeg::ChooseSampleRate(AVCodecContext* ACodec, const AVCodec* AEncoder)
{
    if (!AEncoder || !AEncoder->supported_samplerates)
        return;
    const int* rates = AEncoder->supported_samplerates;
    // The list ends at zero; the nearest rate wins and ties keep the earlier one, for example
    // 47000 against 44100 and 48000 gives 48000.
    int best = rates[0];
    for (const int* r = rates; *r; ++r)
        if (std::abs(*r - ACodec->sample_rate) < std::abs(best - ACodec->sample_rate))
            best = *r;
    if (best != ACodec->sample_rate)
        FFLogger().LogFmt(this, TLogLevel::llWarning, "Requested sampling rate unsupported using closest supported (%d)",
                          best);
    ACodec->sample_rate = best;
}

void TCustomFFmpeg::ChoosePixelFormat(AVCodecContext* ACodec, const AVCodec* AEncoder)
{
    if (!AEncoder || !AEncoder->pix_fmts)
        return;
    static constexpr AVPixelFormat MjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P,
                                                     AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
    static constexpr AVPixelFormat LjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                                     AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                                     AV_PIX_FMT_BGRA,     AV_PIX_FMT_NONE};
    const AVPixelFormat* formats = AEncoder->pix_fmts;
    // Below normal strictness the JPEG encoders take the full-range and
    // the limited-range layouts.
    if (ACodec->strict_std_compliance < FF_COMPLIANCE_NORMAL) {
        if (AEncoder->id == AV_CODEC_ID_MJPEG)
            formats = MjpegFormats;
        else if (AEncoder->id == AV_CODEC_ID_LJPEG)
            formats = LjpegFormats;
    }
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == ACodec->pix_fmt)
            return;
    // The warning is skipped when the list is empty, in which case the format becomes none and
    // SetupVideoEncoder refuses it.
    if (formats[0] != AV_PIX_FMT_NONE)
        FFLogger().LogFmt(this, TLogLevel::llWarning,
                          "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"",
                          ACodec->pix_fmt == AV_PIX_FMT_NONE ? "none" : ff::av_get_pix_fmt_name(ACodec->pix_fmt),
                          AEncoder->name, ff::av_get_pix_fmt_name(formats[0]));
    ACodec->pix_fmt = formats[0];
}

// ---------------------------------------------------------------------------
// Codecs
// ---------------------------------------------------------------------------

void TCustomFFmpeg::FailWithReport(const std::string& AMessage, TFailureCause ACause)
{
    // The output formats and stream mapping are dumped before the error is logged and thrown.
    ReportStreamMapping();
    FFLogger().Log(this, TLogLevel::llError, AMessage);
    throw FFmpegException(AMessage, ACause);
}

void TCustomFFmpeg::OpenEncoders()
{
    // Later join groups share these encoders, so only owned streams open them.
    for (int n = 0; n < OwnStreamCount(); ++n) {
        TAVOutputStream& ost = *FStreamTable[n];
        TAVOutputShared& out = *ost.shared;
        // Copied streams have no encoder to open.
        if (!out.encoding_needed)
            continue;
        AVCodecContext* c = out.codec.get();
        TAVInputStream& ist = *Finput_streams[ost.source_index];
        if (!out.enc)
            FailWithReport(Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)", c->codec_id,
                                  ost.file_index, ost.index, MediaTypeName(c->codec_type)));
        // A text decoder makes its subtitle header when it is opened, and a
        // text encoder needs that header to open.
        if (c->codec_type == AVMEDIA_TYPE_SUBTITLE && ist.decoding_needed && !ist.codec.Opened())
            OpenDecoder(ist, ost.source_index);
        // The source decoder's subtitle header, when it has one, is copied into the encoder before
        // it is opened.
        if (ist.codec->subtitle_header)
            out.codec.SetSubtitleHeader(ist.codec->subtitle_header, ist.codec->subtitle_header_size);
        if (FJoinMode)
            out.codec_id = c->codec_id;
        // A failed open is reported with its library error code and no file role.
        if (const int ret = out.codec.Open(out.enc); ret < 0)
            FailWithReport(Format("Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect "
                                  "parameters such as bit_rate, rate, width or height. Please check error log "
                                  "message to find out more detail information.",
                                  ost.file_index, ost.index, MediaTypeName(c->codec_type)),
                           {ret, TFileRole::frNone});
        {
            std::lock_guard<std::mutex> lock(CodecListLock());
            // Only encoders that opened are listed, so ReleaseStreams closes no unopened context.
            FEncoderList.push_front(&out.codec);
        }
        // Sum of extradata sizes over every opened encoder.
        Fextra_size += c->extradata_size;
        // The muxer reads the stream's parameters, not the encoder's.
        if (ff::avcodec_parameters_from_context(out.st->codecpar, c) < 0)
            throw OutOfMemory("av_mallocz fail");
        out.st->time_base = c->time_base;
        // Video streams also advertise the chosen frame rate as their average rate.
        if (c->codec_type == AVMEDIA_TYPE_VIDEO)
            out.st->avg_frame_rate = out.frame_rate;
    }
}

void TCustomFFmpeg::OpenDecoders()
{
    for (size_t i = 0; i < Finput_streams.size(); ++i) {
        TAVInputStream& ist = *Finput_streams[i];
        if (ist.decoding_needed && !ist.codec.Opened())
            OpenDecoder(ist, static_cast<int>(i));
    }
}

void TCustomFFmpeg::OpenDecoder(TAVInputStream& AIst, int AIndex)
{
    AVCodecContext* c = AIst.codec.get();
    // A decoder chosen for this input stream position is preferred; otherwise the default decoder
    // for the codec id.
    const AVCodec* decoder = AIndex < static_cast<int>(Finput_codecs.size()) && Finput_codecs[AIndex]
                                 ? Finput_codecs[AIndex]
                                 : ff::avcodec_find_decoder(c->codec_id);
    if (!decoder)
        FailWithReport(Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)", c->codec_id,
                              AIst.file_index, AIst.st->index, MediaTypeName(KindOf(AIst))));
    // The decoder scales its picture size down by the resolution factor
    // itself when opened.
    if (c->lowres) {
        // The full coded size from the stream parameters is restored so that the factor is applied
        // to it once.
        c->width = AIst.st->codecpar->width;
        c->height = AIst.st->codecpar->height;
    }
    // The error is reported with the input file role.
    if (const int ret = AIst.codec.Open(decoder); ret < 0)
        FailWithReport(Format("Error while opening decoder for input stream #%d.%d (%s)", AIst.file_index,
                              AIst.st->index, MediaTypeName(KindOf(AIst))),
                       {ret, TFileRole::frInput});
    std::lock_guard<std::mutex> lock(CodecListLock());
    FDecoderList.push_front(&AIst.codec);
}

void TCustomFFmpeg::InitInputTimestamps()
{
    for (auto& ist : Finput_streams) {
        const AVRational rate = ist->st->avg_frame_rate;
        // Starts before zero by the reorder delay in µs; for example 25 fps with 2 delayed frames
        // gives -80000; an unknown average rate gives 0.
        ist->pts = rate.num && rate.den ? -std::llround(1000000.0 * ist->codec->has_b_frames / av_q2d(rate)) : 0;
        // No next timestamp is predicted yet; each stream is marked as at its start.
        ist->next_pts = AV_NOPTS_VALUE;
        ist->is_start = 1;
    }
}

// ---------------------------------------------------------------------------
// Metadata and chapters
// ---------------------------------------------------------------------------

void TCustomFFmpeg::ApplyMetadataMaps()
{
    const auto check = [this](int AIndex, unsigned ACount, const char* AName) {
        // Any index out of range ends preparation through FailWithReport.
        if (AIndex < 0 || static_cast<unsigned>(AIndex) >= ACount)
            FailWithReport(Format("Invalid %s index %d while processing metadata maps", AName, AIndex));
    };
    const auto resolve = [&check](AVFormatContext* AContext, const TAVMetaDataMap& ASide) -> AVDictionary** {
        // 's', 'c' and 'p' select a stream, chapter or program dictionary; any other type selects
        // the file's global metadata.
        switch (ASide.type_) {
        case 's':
            check(ASide.index, AContext->nb_streams, "stream");
            return &AContext->streams[ASide.index]->metadata;
        case 'c':
            check(ASide.index, AContext->nb_chapters, "chapter");
            return &AContext->chapters[ASide.index]->metadata;
        case 'p':
            check(ASide.index, AContext->nb_programs, "program");
            return &AContext->programs[ASide.index]->metadata;
        default: return &AContext->metadata;
        }
    };
    for (const auto& [out, in] : FOptions.Fmeta_data_maps) {
        // A negative file index on either side skips that map.
        if (out.file_idx < 0 || in.file_idx < 0)
            continue;
        check(out.file_idx, nb_output_files(), "output file");
        check(in.file_idx, nb_input_files(), "input file");
        AVDictionary** target = resolve(Foutput_files[out.file_idx].get(), out);
        AVDictionary** source = resolve(Finput_files[in.file_idx].ctx.get(), in);
        // Existing keys are not overwritten, so an earlier map wins over a later one for the same
        // key.
        ff::av_dict_copy(target, *source, AV_DICT_DONT_OVERWRITE);
    }
    // The first input's global metadata is copied after the explicit maps, so their keys stay.
    if (FOptions.Fmetadata_global_autocopy && nb_input_files() > 0)
        for (const TSharedOutputContext& output : Foutput_files)
            ff::av_dict_copy(&output->metadata, Finput_files[0].ctx->metadata, AV_DICT_DONT_OVERWRITE);
    for (const TAVChapterMap& map : FOptions.Fchapter_maps) {
        // A negative index on either side skips the map; only the upper bounds are checked.
        if (map.in_file < 0 || map.out_file < 0)
            continue;
        if (map.in_file >= nb_input_files())
            FailWithReport(Format("Invalid input file index %d in chapter mapping.", map.in_file));
        if (map.out_file >= nb_output_files())
            FailWithReport(Format("Invalid output file index %d in chapter mapping.", map.out_file));
        CopyChapters(map.in_file, map.out_file);
    }
}

// Join mode repeats one output context; its chapters are copied once.
void TCustomFFmpeg::AutoCopyChapters()
{
    // Explicit chapter maps turn automatic copying off.
    if (!FOptions.Fchapter_maps.empty())
        return;
    // Only the first input file that has chapters is copied from.
    for (int in = 0; in < nb_input_files(); ++in) {
        if (Finput_files[in].ctx->nb_chapters == 0)
            continue;
        for (int out = 0; out < nb_output_files(); ++out)
            if (out == 0 || Foutput_files[out] != Foutput_files[out - 1])
                CopyChapters(in, out);
        return;
    }
}

void TCustomFFmpeg::CopyChapters(int AInFile, int AOutFile)
{
    const AVFormatContext* is = Finput_files[AInFile].ctx.get();
    AVFormatContext* os = Foutput_files[AOutFile].get();
    for (unsigned i = 0; i < is->nb_chapters; ++i) {
        const AVChapter* in = is->chapters[i];
        const int64_t offset =
            ff::av_rescale_q(FOptions.Fstart_time - Finput_files_ts_offset[AInFile], Microseconds, in->time_base);
        const int64_t limit =
            FOptions.Frecording_time == INT64_MAX ? INT64_MAX : ff::av_rescale_q(FOptions.Frecording_time, Microseconds, in->time_base);
        // Chapters that end before the start are dropped.
        if (in->end < offset)
            continue;
        // The first chapter starting after the recorded span ends the copy; later chapters are not
        // examined.
        if (limit != INT64_MAX && in->start > limit + offset)
            break;
        // The new chapter is held by TChapterPtr until it is appended to the output's array.
        TChapterPtr out(static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter))));
        if (!out)
            throw OutOfMemory("av_mallocz fail");
        out->id = in->id;
        out->time_base = in->time_base;
        // Start is clamped to zero and end to the recording limit.
        out->start = std::max<int64_t>(0, in->start - offset);
        out->end = std::min(limit, in->end - offset);
        if (FOptions.Fmetadata_chapters_autocopy)
            ff::av_dict_copy(&out->metadata, in->metadata, 0);
        // The chapter array grows by one entry per chapter copied.
        auto* chapters = static_cast<AVChapter**>(ff::av_realloc_array(os->chapters, os->nb_chapters + 1, sizeof(AVChapter*)));
        if (!chapters)
            throw OutOfMemory("av_realloc fail");
        os->chapters = chapters;
        os->chapters[os->nb_chapters++] = out.release();
    }
}

// ---------------------------------------------------------------------------
// Headers and report
// ---------------------------------------------------------------------------

void TCustomFFmpeg::InitBitstreamFilters()
{
    // Filters belong to the shared streams, so only owned streams set them up.
    for (int n = 0; n < OwnStreamCount(); ++n) {
        TAVOutputShared& out = *FStreamTable[n]->shared;
        const AVCodecParameters* par = out.st->codecpar;
        for (TBitstreamFilter& filter : out.bitstream_filters) {
            AVBSFContext* bsf = filter.Context.get();
            // Each filter's input is the previous filter's output, the first taking the stream's
            // parameters.
            if (ff::avcodec_parameters_copy(bsf->par_in, par) < 0)
                throw OutOfMemory("av_mallocz fail");
            bsf->time_base_in = out.st->time_base;
            // Arguments are applied only to filters that have private options; arguments given to
            // any other filter are not applied.
            if (!filter.Args.empty() && bsf->filter->priv_class &&
                ff::av_set_options_string(bsf->priv_data, filter.Args.c_str(), "=", ":") < 0)
                throw FFmpegException(
                    Format("Invalid arguments \"%s\" for bitstream filter %s", filter.Args.c_str(), bsf->filter->name));
            if (ff::av_bsf_init(bsf) < 0)
                throw FFmpegException(Format("Error initializing bitstream filter: %s", bsf->filter->name));
            par = bsf->par_out;
        }
        // The muxer writes what the last filter gives.
        if (par != out.st->codecpar && ff::avcodec_parameters_copy(out.st->codecpar, par) < 0)
            throw OutOfMemory("av_mallocz fail");
    }
}

void TCustomFFmpeg::WriteHeaders()
{
    // Join mode writes a header only for the first output context.
    const int files = FJoinMode ? std::min(1, nb_output_files()) : nb_output_files();
    // An SDP is produced only when at least one header is written and every written format is rtp.
    bool allRtp = files > 0;
    std::vector<AVFormatContext*> contexts;
    for (int i = 0; i < files; ++i) {
        AVFormatContext* ctx = Foutput_files[i].get();
        // The library's reason tells a full disk from bad parameters.
        if (const int ret = ff::avformat_write_header(ctx, nullptr); ret < 0)
            FailWithReport(
                FormatError(Format("Could not write header for output file #%d (incorrect codec parameters ?)", i), ret),
                {ret, TFileRole::frOutput});
        // This is reached only once the header was written.
        allRtp = allRtp && std::strcmp(ctx->oformat->name, "rtp") == 0;
        contexts.push_back(ctx);
    }
    if (allRtp) {
        // The SDP is written into a zeroed buffer of 2048 bytes and trimmed before it is logged.
        char sdp[2048] = {};
        ff::av_sdp_create(contexts.data(), files, sdp, sizeof sdp);
        FFLogger().Log(this, TLogLevel::llInfo, "SDP:\r\n" + Trim(sdp));
    }
}

void TCustomFFmpeg::ReportStreamMapping()
{
    // As in WriteHeaders, join mode dumps only the first output context.
    const int files = FJoinMode ? std::min(1, nb_output_files()) : nb_output_files();
    for (int i = 0; i < files; ++i)
        DumpOutputFile(i);
    // A negative verbosity shows the dumps but not the mapping.
    if (FOptions.Fverbose < 0)
        return;
    FFLogger().Log(this, TLogLevel::llVerbose, "Stream mapping:");
    for (const TAVOutputStream* ost : FStreamTable) {
        const TAVInputStream& ist = *Finput_streams[ost->source_index];
        FFLogger().LogFmt(this, TLogLevel::llVerbose, "  Stream #%d.%d -> #%d.%d (%s)", ist.file_index, ist.st->index,
                          FJoinMode ? 0 : ost->file_index, ost->index, MediaTypeName(KindOf(*ost)));
        // A sync stream is shown only when it differs from the source.
        if (ost->sync_ist && ost->sync_ist != &ist)
            FFLogger().LogFmt(this, TLogLevel::llVerbose, " [sync #%d.%d (%s)]", ost->sync_ist->file_index,
                              ost->sync_ist->st->index, MediaTypeName(KindOf(*ost->sync_ist)));
    }
}
