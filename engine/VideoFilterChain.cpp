#include "VideoFilterChain.h"

#include <string_view>
#include <utility>

#include "FFUtils.h"

namespace {

std::string SourceArgs(const TVideoFormat& AInput)
{
    // Any aspect without two positive parts counts as unknown, which the
    // source takes as 0/1.
    const AVRational sar = AInput.SampleAspect.num > 0 && AInput.SampleAspect.den > 0 ? AInput.SampleAspect
                                                                                      : AVRational{0, 1};
    return Format("video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d", AInput.Width,
                  AInput.Height, static_cast<int>(AInput.PixFmt), sar.num, sar.den);
}

std::string FlagsOption(int ASwsFlags)
{
    return Format("flags=0x%X", static_cast<unsigned>(ASwsFlags));
}

std::string ScaleArgs(int AWidth, int AHeight, int ASwsFlags)
{
    return Format("%d:%d:", AWidth, AHeight) + FlagsOption(ASwsFlags);
}

bool OneOf(char AChar, std::string_view ASet)
{
    return ASet.find(AChar) != std::string_view::npos;
}

bool SizeSet(int AWidth, int AHeight)
{
    return AWidth > 0 && AHeight > 0;
}

// Skips white space and link labels ("[name]") from APos on.
size_t SkipLabels(std::string_view AText, size_t APos)
{
    for (;;) {
        while (APos < AText.size() && OneOf(AText[APos], " \t\r\n"))
            ++APos;
        if (APos >= AText.size() || AText[APos] != '[')
            return APos;
        APos = AText.find(']', APos);
        if (APos == std::string_view::npos)
            return AText.size();
        ++APos;
    }
}

// The first filter the description names that the library lacks; empty when
// there is none. The parser only logs the name, so the reason a caller shows
// is made here: chains split at ';', filters at ',', a name ends at '=',
// white space or a label and may carry an "@instance" suffix; arguments may
// quote or escape the separators.
std::string UnknownFilter(std::string_view ADescription)
{
    size_t i = 0;
    while (i < ADescription.size()) {
        i = SkipLabels(ADescription, i);
        const size_t start = i;
        while (i < ADescription.size() && !OneOf(ADescription[i], "=,;[ \t\r\n"))
            ++i;
        const std::string_view token = ADescription.substr(start, i - start);
        const std::string name(token.substr(0, token.find('@')));
        if (!name.empty() && !ff::avfilter_get_by_name(name.c_str()))
            return name;
        for (bool quoted = false; i < ADescription.size(); ++i) {
            const char c = ADescription[i];
            if (c == '\\')
                ++i;
            else if (c == '\'')
                quoted = !quoted;
            else if (!quoted && (c == ',' || c == ';'))
                break;
        }
        ++i;
    }
    return {};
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

    // A sink that takes nothing but APixFmt, so the graph converts to it.
    int AddSink(AVPixelFormat APixFmt, AVFilterContext*& AContext)
    {
        // The library does not survive configuring a sink without a format.
        if (!ff::av_get_pix_fmt_name(APixFmt))
            return Check(AVERROR(EINVAL), "Invalid output pixel format");
        const AVFilter* filter = Find("buffersink");
        if (!filter)
            return AVERROR_FILTER_NOT_FOUND;
        AContext = ff::avfilter_graph_alloc_filter(FGraph, filter, "out");
        if (!AContext)
            return Check(AVERROR(ENOMEM), "Cannot create the buffersink filter");
        int r = ff::av_opt_set_bin(AContext, "pix_fmts", reinterpret_cast<const uint8_t*>(&APixFmt), sizeof(APixFmt),
                                   AV_OPT_SEARCH_CHILDREN);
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
    int r = Build(AInput, ASettings, false, AReason);
    // What the user's chain makes of the input is known only once it is
    // configured; a second build adds the scaler when that is not the size
    // the encoder was opened with.
    if (r >= 0 && SizeSet(ASettings.ExactWidth, ASettings.ExactHeight) &&
        (FState.Width != ASettings.ExactWidth || FState.Height != ASettings.ExactHeight))
        r = Build(AInput, ASettings, true, AReason);
    return r;
}

int TVideoFilterChain::Build(const TVideoFormat& AInput, const TVideoChainSettings& ASettings, bool AFinalScale,
                             std::string& AReason)
{
    Reset();
    TState st;
    st.Graph.reset(ff::avfilter_graph_alloc());
    if (!st.Graph) {
        AReason = FormatError("Cannot allocate the filter graph", AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
    }
    TGraphBuilder b(st.Graph.get(), AReason);
    int r = b.SetScalerFlags(ASettings.SwsFlags);
    if (r >= 0)
        r = b.Add("buffer", "src", SourceArgs(AInput), st.Source);
    AVFilterContext* last = st.Source;
    if (r >= 0 && SizeSet(ASettings.ScaleWidth, ASettings.ScaleHeight) &&
        (ASettings.ScaleWidth != AInput.Width || ASettings.ScaleHeight != AInput.Height))
        r = b.AppendScale(last, ASettings.ScaleWidth, ASettings.ScaleHeight, ASettings.SwsFlags);
    if (r >= 0)
        r = b.AddSink(ASettings.OutPixFmt, st.Sink);
    AVFilterContext* chainEnd = st.Sink;
    if (r >= 0 && AFinalScale) {
        r = b.Add("scale", nullptr, ScaleArgs(ASettings.ExactWidth, ASettings.ExactHeight, ASettings.SwsFlags),
                  chainEnd);
        if (r >= 0)
            r = b.Link(chainEnd, st.Sink);
    }
    if (r >= 0)
        r = b.Insert(ASettings.Description, last, chainEnd);
    if (r >= 0)
        r = b.Finish();
    if (r < 0)
        return r;
    st.Input = AInput;
    st.Width = ff::av_buffersink_get_w(st.Sink);
    st.Height = ff::av_buffersink_get_h(st.Sink);
    st.SampleAspect = ff::av_buffersink_get_sample_aspect_ratio(st.Sink);
    st.TimeBase = ff::av_buffersink_get_time_base(st.Sink);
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
    if (!AFrame)
        return ff::av_buffersrc_add_frame_flags(FState.Source, nullptr, 0);
    // With KEEP_REF the source references the picture and leaves it as it is.
    return ff::av_buffersrc_add_frame_flags(FState.Source, const_cast<AVFrame*>(AFrame), AV_BUFFERSRC_FLAG_KEEP_REF);
}

int TVideoFilterChain::Pull(AVFrame* AFrame)
{
    if (!Configured())
        return AVERROR(EINVAL);
    ff::av_frame_unref(AFrame);
    return ff::av_buffersink_get_frame(FState.Sink, AFrame);
}
