#include "VideoFilterChain.h"

#include <span>
#include <utility>

#include "FFUtils.h"
#include "FilterDescription.h"

namespace {

constexpr AVRational Microseconds{1, 1000000};

std::string SourceArgs(const TVideoFormat& AInput, AVRational ATimeBase)
{
    // Any aspect without two positive parts counts as unknown, which the
    // source takes as 0/1.
    const AVRational sar = AInput.SampleAspect.num > 0 && AInput.SampleAspect.den > 0 ? AInput.SampleAspect
                                                                                      : AVRational{0, 1};
    return Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AInput.Width, AInput.Height,
                  static_cast<int>(AInput.PixFmt), ATimeBase.num, ATimeBase.den, sar.num, sar.den);
}

std::string FlagsOption(int ASwsFlags)
{
    return Format("flags=0x%X", static_cast<unsigned>(ASwsFlags));
}

std::string ScaleArgs(int AWidth, int AHeight, int ASwsFlags)
{
    return Format("%d:%d:", AWidth, AHeight) + FlagsOption(ASwsFlags);
}

bool SizeSet(int AWidth, int AHeight)
{
    return AWidth > 0 && AHeight > 0;
}

// Builds one graph step by step; every step returns 0 or a negative library
// error and leaves the reason of a failure in Reason.
class TGraphBuilder {
public:
    TGraphBuilder(AVFilterGraph* AGraph, std::string& AReason) : FGraph(AGraph), FReason(AReason) {}

    int SetScalerFlags(int ASwsFlags)
    {
        return Check(ff::av_opt_set(FGraph, "scale_sws_opts", FlagsOption(ASwsFlags).c_str(), 0),
                     "Cannot set the scaler flags");
    }

    int Add(const char* AFilter, const char* AName, const std::string& AArgs, AVFilterContext*& AContext)
    {
        const AVFilter* filter = Find(AFilter);
        if (!filter)
            return AVERROR_FILTER_NOT_FOUND;
        const int r = ff::avfilter_graph_create_filter(&AContext, filter, AName, AArgs.c_str(), nullptr, FGraph);
        return Check(r, Format("Cannot create the %s filter", AFilter));
    }

    // A sink that takes nothing but APixFmts, so the graph converts to one
    // of them.
    int AddSink(std::span<const AVPixelFormat> APixFmts, AVFilterContext*& AContext)
    {
        // The library does not survive configuring a sink without a format.
        for (const AVPixelFormat f : APixFmts)
            if (!ff::av_get_pix_fmt_name(f))
                return Check(AVERROR(EINVAL), "Invalid output pixel format");
        const AVFilter* filter = Find("buffersink");
        if (!filter)
            return AVERROR_FILTER_NOT_FOUND;
        AContext = ff::avfilter_graph_alloc_filter(FGraph, filter, "out");
        if (!AContext)
            return Check(AVERROR(ENOMEM), "Cannot create the buffersink filter");
        int r = ff::av_opt_set_bin(AContext, "pix_fmts", reinterpret_cast<const uint8_t*>(APixFmts.data()),
                                   static_cast<int>(APixFmts.size_bytes()), AV_OPT_SEARCH_CHILDREN);
        if (r >= 0)
            r = ff::avfilter_init_str(AContext, nullptr);
        return Check(r, "Cannot set up the buffersink filter");
    }

    int Link(AVFilterContext* AFrom, AVFilterContext* ATo)
    {
        return Check(ff::avfilter_link(AFrom, 0, ATo, 0), "Cannot link the filters");
    }

    // A scaler to the size after ALast, which then is the scaler.
    int AppendScale(AVFilterContext*& ALast, int AWidth, int AHeight, int ASwsFlags)
    {
        AVFilterContext* scale = nullptr;
        int r = Add("scale", nullptr, ScaleArgs(AWidth, AHeight, ASwsFlags), scale);
        if (r >= 0)
            r = Link(ALast, scale);
        if (r >= 0)
            ALast = scale;
        return r;
    }

    // The user's chain between the output of AFrom and the input of ATo;
    // an empty chain links them.
    int Insert(const std::string& ADescription, AVFilterContext* AFrom, AVFilterContext* ATo)
    {
        if (Trim(ADescription).empty())
            return Link(AFrom, ATo);
        // From the parser's side the open output of AFrom is an input and
        // the open input of ATo an output.
        TFilterInOutPtr outputs = Endpoint("in", AFrom);
        TFilterInOutPtr inputs = Endpoint("out", ATo);
        if (!outputs || !inputs)
            return Check(AVERROR(ENOMEM), "Cannot parse the video filters");
        AVFilterInOut* open_outputs = outputs.release();
        AVFilterInOut* open_inputs = inputs.release();
        const int r =
            ff::avfilter_graph_parse_ptr(FGraph, ADescription.c_str(), &open_inputs, &open_outputs, nullptr);
        outputs.reset(open_outputs);
        inputs.reset(open_inputs);
        if (r < 0) {
            const std::string unknown = UnknownFilter(ADescription);
            FReason = unknown.empty() ? FormatError("Invalid video filters \"" + ADescription + "\"", r)
                                      : "No such filter: '" + unknown + "'";
        }
        return r;
    }

    int Finish() { return Check(ff::avfilter_graph_config(FGraph, nullptr), "Cannot configure the video filters"); }

private:
    const AVFilter* Find(const char* AFilter)
    {
        const AVFilter* filter = ff::avfilter_get_by_name(AFilter);
        if (!filter)
            FReason = Format("No such filter: '%s'", AFilter);
        return filter;
    }

    static TFilterInOutPtr Endpoint(const char* AName, AVFilterContext* AContext)
    {
        TFilterInOutPtr io(ff::avfilter_inout_alloc());
        if (!io)
            return io;
        io->name = ff::av_strdup(AName);
        io->filter_ctx = AContext;
        io->pad_idx = 0;
        io->next = nullptr;
        if (!io->name)
            io.reset();
        return io;
    }

    int Check(int AResult, const std::string& AWhat)
    {
        if (AResult < 0)
            FReason = FormatError(AWhat, AResult);
        return AResult;
    }

    AVFilterGraph* FGraph;
    std::string& FReason;
};

// What one graph of a chain is built for.
struct TGraphPlan {
    TVideoFormat Input{};
    AVRational TimeBase = Microseconds;
    std::string Description{};                   // the user's filters
    std::span<const AVPixelFormat> OutFormats{}; // what the sink takes
    int ScaleWidth = 0;                          // a scaler right after the source when set
    int ScaleHeight = 0;
    int FinalWidth = 0; // a scaler right before the sink when set
    int FinalHeight = 0;
    int SwsFlags = 0;
};

// A graph of the library, with its source and its sink.
struct TGraph {
    TFilterGraphPtr Graph;
    AVFilterContext* Source = nullptr;
    AVFilterContext* Sink = nullptr;
};

int BuildGraph(const TGraphPlan& APlan, TGraph& AGraph, std::string& AReason)
{
    AGraph = {};
    AGraph.Graph.reset(ff::avfilter_graph_alloc());
    if (!AGraph.Graph) {
        AReason = FormatError("Cannot allocate the filter graph", AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
    }
    TGraphBuilder b(AGraph.Graph.get(), AReason);
    int r = b.SetScalerFlags(APlan.SwsFlags);
    if (r >= 0)
        r = b.Add("buffer", "src", SourceArgs(APlan.Input, APlan.TimeBase), AGraph.Source);
    AVFilterContext* last = AGraph.Source;
    if (r >= 0 && SizeSet(APlan.ScaleWidth, APlan.ScaleHeight))
        r = b.AppendScale(last, APlan.ScaleWidth, APlan.ScaleHeight, APlan.SwsFlags);
    if (r >= 0)
        r = b.AddSink(APlan.OutFormats, AGraph.Sink);
    AVFilterContext* chainEnd = AGraph.Sink;
    if (r >= 0 && SizeSet(APlan.FinalWidth, APlan.FinalHeight)) {
        r = b.Add("scale", nullptr, ScaleArgs(APlan.FinalWidth, APlan.FinalHeight, APlan.SwsFlags), chainEnd);
        if (r >= 0)
            r = b.Link(chainEnd, AGraph.Sink);
    }
    if (r >= 0)
        r = b.Insert(APlan.Description, last, chainEnd);
    if (r >= 0)
        r = b.Finish();
    return r;
}

// The last graph of a chain, which delivers the encoder's format and, when
// the settings ask for it, its exact size. What the user's chain makes of its
// input is known only once it is configured; the graph is built again with
// a scaler when that is not the size the encoder was opened with.
int BuildLastGraph(TGraphPlan APlan, const TVideoChainSettings& ASettings, TGraph& AGraph, std::string& AReason)
{
    APlan.OutFormats = std::span(&ASettings.OutPixFmt, 1);
    const int r = BuildGraph(APlan, AGraph, AReason);
    if (r < 0 || !SizeSet(ASettings.ExactWidth, ASettings.ExactHeight) ||
        (ff::av_buffersink_get_w(AGraph.Sink) == ASettings.ExactWidth &&
         ff::av_buffersink_get_h(AGraph.Sink) == ASettings.ExactHeight))
        return r;
    APlan.FinalWidth = ASettings.ExactWidth;
    APlan.FinalHeight = ASettings.ExactHeight;
    return BuildGraph(APlan, AGraph, AReason);
}

// What comes out of a configured graph.
TVideoFormat SinkFormat(AVFilterContext* ASink)
{
    return {ff::av_buffersink_get_w(ASink), ff::av_buffersink_get_h(ASink),
            static_cast<AVPixelFormat>(ff::av_buffersink_get_format(ASink)),
            ff::av_buffersink_get_sample_aspect_ratio(ASink)};
}

} // namespace

TVideoFilterChain::TVideoFilterChain(TVideoFilterChain&& AOther) noexcept : FState(std::exchange(AOther.FState, {}))
{
}

TVideoFilterChain& TVideoFilterChain::operator=(TVideoFilterChain&& AOther) noexcept
{
    if (this != &AOther)
        FState = std::exchange(AOther.FState, {});
    return *this;
}

int TVideoFilterChain::Configure(const TVideoFormat& AInput, const TVideoChainSettings& ASettings,
                                 std::string& AReason)
{
    AReason.clear();
    Reset();
    return Build(AInput, ASettings, AReason);
}

int TVideoFilterChain::Build(const TVideoFormat& AInput, const TVideoChainSettings& ASettings, std::string& AReason)
{
    std::vector<TChainPart> parts;
    int r = SplitAtStages(ASettings.Description, parts, AReason);
    if (r < 0)
        return r;
    TState st;
    TGraphPlan plan{.Input = AInput, .SwsFlags = ASettings.SwsFlags};
    if (SizeSet(ASettings.ScaleWidth, ASettings.ScaleHeight) &&
        (ASettings.ScaleWidth != AInput.Width || ASettings.ScaleHeight != AInput.Height)) {
        plan.ScaleWidth = ASettings.ScaleWidth;
        plan.ScaleHeight = ASettings.ScaleHeight;
    }
    for (TChainPart& part : parts) {
        TSegment seg;
        seg.Stage = std::move(part.Stage);
        plan.Description = std::move(part.Graph);
        TGraph graph;
        if (seg.Stage) {
            plan.OutFormats = seg.Stage->PixelFormats();
            r = BuildGraph(plan, graph, AReason);
        } else {
            r = BuildLastGraph(plan, ASettings, graph, AReason);
        }
        if (r < 0)
            return r;
        // The next graph starts from what this segment delivers.
        plan = {.Input = SinkFormat(graph.Sink),
                .TimeBase = ff::av_buffersink_get_time_base(graph.Sink),
                .SwsFlags = ASettings.SwsFlags};
        if (seg.Stage)
            plan.Input = seg.Stage->Configure(plan.Input);
        seg.Graph = std::move(graph.Graph);
        seg.Source = graph.Source;
        seg.Sink = graph.Sink;
        st.Segments.push_back(std::move(seg));
    }
    st.Passing.reset(ff::av_frame_alloc());
    if (!st.Passing) {
        AReason = FormatError("Cannot allocate the filter chain", AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
    }
    st.Input = AInput;
    st.Width = plan.Input.Width;
    st.Height = plan.Input.Height;
    st.SampleAspect = plan.Input.SampleAspect;
    st.TimeBase = plan.TimeBase;
    FState = std::move(st);
    return 0;
}

bool TVideoFilterChain::Accepts(const AVFrame& AFrame) const
{
    return Configured() && AFrame.width == FState.Input.Width && AFrame.height == FState.Input.Height &&
           AFrame.format == FState.Input.PixFmt;
}

int TVideoFilterChain::Push(const AVFrame* AFrame)
{
    if (!Configured())
        return AVERROR(EINVAL);
    AVFilterContext* source = FState.Segments.front().Source;
    // With KEEP_REF the source references the picture and leaves it as it is.
    const int r = AFrame ? ff::av_buffersrc_add_frame_flags(source, const_cast<AVFrame*>(AFrame),
                                                              AV_BUFFERSRC_FLAG_KEEP_REF)
                         : ff::av_buffersrc_add_frame_flags(source, nullptr, 0);
    return r < 0 ? r : Forward();
}

int TVideoFilterChain::Forward()
{
    AVFrame* passing = FState.Passing.get();
    for (size_t k = 0; k + 1 < FState.Segments.size(); ++k) {
        TSegment& seg = FState.Segments[k];
        AVFilterContext* next = FState.Segments[k + 1].Source;
        for (;;) {
            int r = ff::av_buffersink_get_frame(seg.Sink, passing);
            if (r == AVERROR(EAGAIN))
                break;
            if (r == AVERROR_EOF) {
                r = seg.Ended ? 0 : ff::av_buffersrc_add_frame_flags(next, nullptr, 0);
                seg.Ended = true;
                if (r < 0)
                    return r;
                break;
            }
            if (r < 0)
                return r;
            r = seg.Stage->Process(FState.Passing);
            passing = FState.Passing.get();
            if (r >= 0)
                r = ff::av_buffersrc_add_frame_flags(next, passing, 0);
            ff::av_frame_unref(passing);
            if (r < 0)
                return r;
        }
    }
    return 0;
}

int TVideoFilterChain::Pull(AVFrame* AFrame)
{
    if (!Configured())
        return AVERROR(EINVAL);
    ff::av_frame_unref(AFrame);
    return ff::av_buffersink_get_frame(FState.Segments.back().Sink, AFrame);
}
