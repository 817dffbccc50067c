/*
 * Keeps a process-wide table of stage factories by name behind one mutex, and gives the stages
 * shared helpers: the list of planar YUV formats, the chroma subsampling of a format, the
 * splitting of arguments at ':' and the logged refusal of arguments a factory does not understand.
 */
#include "VideoStage.h"

#include <array>
#include <map>
#include <mutex>

#include "FFUtils.h"

namespace {

struct TStageRegistry {
    std::mutex Lock;
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, TVideoStageFactory, std::less<>> Factories;
};

TStageRegistry& Registry()
{
    // A function-local static is built on first use, so a call from any translation unit's static
    // initialiser finds it constructed.
    static TStageRegistry registry;
    return registry;
}

constexpr std::array PlanarYuv{AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV410P,
                               AV_PIX_FMT_YUV411P,  AV_PIX_FMT_YUV440P,  AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                               AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ440P};

} // namespace

bool RegisterVideoStage(std::string_view AName, TVideoStageFactory AFactory)
{
    TStageRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // try_emplace leaves an existing entry untouched, so the first factory under a name stays and
    // a repeat returns false.
    return r.Factories.try_emplace(std::string(AName), AFactory).second;
}

TVideoStageFactory FindVideoStage(std::string_view AName)
{
    TStageRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    const auto it = r.Factories.find(AName);
    return it == r.Factories.end() ? nullptr : it->second;
}

std::span<const AVPixelFormat> PlanarYuvFormats()
{
    return PlanarYuv;
}

TChromaShift ChromaShiftOf(AVPixelFormat APixFmt)
{
    TChromaShift shift;
    // For a format the library cannot describe, both shifts stay 0, as for 4:4:4.
    if (ff::av_pix_fmt_get_chroma_sub_sample(APixFmt, &shift.Horizontal, &shift.Vertical) < 0)
        return {};
    return shift;
}

std::vector<std::string> ArgumentFields(std::string_view AArgs)
{
    std::vector<std::string> fields;
    for (;;) {
        const size_t end = AArgs.find(':');
        // With no ':' left, substr takes the whole rest, so "" gives one empty field and "a::b"
        // gives "a", "", "b".
        fields.push_back(Trim(AArgs.substr(0, end)));
        if (end == std::string_view::npos)
            return fields;
        AArgs.remove_prefix(end + 1);
    }
}

std::unique_ptr<TVideoStage> RejectArguments(const std::string& AArgs, std::string& AReason)
{
    AReason = "failed to parsing parameters: " + AArgs;
    ff::av_log(nullptr, AV_LOG_ERROR, "failed to parsing parameters: %s\n", AArgs.c_str());
    return nullptr;
}
