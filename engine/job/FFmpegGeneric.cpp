// The libraries' own options (codec, format and scaler options) as a job
// accepts and later applies them.
#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"

namespace {

// A refusal goes to the libraries' log as well.
[[noreturn]] void Refuse(const std::string& AMessage)
{
    if (ff::av_log)
        ff::av_log(nullptr, AV_LOG_ERROR, "%s\n", AMessage.c_str());
    throw FFmpegFailure(AMessage);
}

// The media flags each codec option set takes, by media type; the data and
// attachment sets take every codec option.
constexpr int CodecSetFlags[AVMEDIA_TYPE_NB] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                                AV_OPT_FLAG_SUBTITLE_PARAM, 0};

const AVOption* FindOption(void* AObject, const std::string& AName, int AFlags)
{
    return ff::av_opt_find(AObject, AName.c_str(), nullptr, AFlags, 0);
}

// Searches a class and the classes of its children (codecs, formats).
const AVOption* FindClassOption(const AVClass* AClass, const std::string& AName, int AFlags)
{
    return ff::av_opt_find(&AClass, AName.c_str(), nullptr, AFlags,
                           AV_OPT_SEARCH_FAKE_OBJ | AV_OPT_SEARCH_CHILDREN);
}

bool HasPrivateOption(const AVClass* AClass, const std::string& AName)
{
    return AClass && ff::av_opt_find(&AClass, AName.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// A private option of some codec, output format or input format.
bool IsPrivateOption(const std::string& AName)
{
    void* it = nullptr;
    while (const AVCodec* codec = ff::av_codec_iterate(&it))
        if (HasPrivateOption(codec->priv_class, AName))
            return true;
    it = nullptr;
    while (const AVOutputFormat* format = ff::av_muxer_iterate(&it))
        if (HasPrivateOption(format->priv_class, AName))
            return true;
    it = nullptr;
    while (const AVInputFormat* format = ff::av_demuxer_iterate(&it))
        if (HasPrivateOption(format->priv_class, AName))
            return true;
    return false;
}

// "v", "a", "s" as the media type of a prefixed option name.
bool PrefixKind(const std::string& AName, AVMediaType& AKind)
{
    if (AName.size() < 2)
        return false;
    switch (AName[0]) {
    case 'v': AKind = AVMEDIA_TYPE_VIDEO; return true;
    case 'a': AKind = AVMEDIA_TYPE_AUDIO; return true;
    case 's': AKind = AVMEDIA_TYPE_SUBTITLE; return true;
    default: return false;
    }
}

int DictFlags(const AVOption* AOption)
{
    return AOption->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0;
}

} // namespace

int DictSet(TDictionaryPtr& ADict, const std::string& AKey, const std::string& AValue, int AFlags)
{
    AVDictionary* dict = ADict.release();
    const int result = ff::av_dict_set(&dict, AKey.c_str(), AValue.c_str(), AFlags);
    ADict.reset(dict);
    return result;
}

TFFOptions::TFFOptions() : avformat_opts(ff::avformat_alloc_context()), sws_opts(ff::sws_alloc_context())
{
    for (TCodecContextPtr& set : avcodec_opts)
        set.reset(ff::avcodec_alloc_context3(nullptr));
}

void TCustomFFmpeg::ResetGenericOptions()
{
    FLibraryOptions = std::make_unique<TFFOptions>();
}

bool TCustomFFmpeg::SetGenericOption(const std::string& AName, int AValue)
{
    return SetGenericOption(AName, std::to_string(AValue));
}

bool TCustomFFmpeg::SetGenericOption(const std::string& AName, const std::string& AValue)
{
    if (AName.find_first_not_of(" \t\r\n") == std::string::npos)
        return false;
    return Reported(false, FLastOptionError, nullptr, [&] {
        StoreGenericOption(AName, AValue);
        return true;
    });
}

bool TCustomFFmpeg::HasGenericOption(const std::string& AName) const
{
    if (!FLibraryOptions)
        return false;
    const AVClass* codecClass = ff::avcodec_get_class();
    AVMediaType kind;
    return FindClassOption(codecClass, AName, 0) || FindClassOption(ff::avformat_get_class(), AName, 0) ||
           FindOption(FLibraryOptions->sws_opts.get(), AName, 0) ||
           (PrefixKind(AName, kind) && FindClassOption(codecClass, AName.substr(1), CodecSetFlags[kind]));
}

namespace {

// A shared option is checked by setting it in the option sets that have it;
// the name it is kept under (a prefixed codec option loses its prefix).
std::string SetInOptionSets(TFFOptions& AOptions, const std::string& AName, const char* AValue)
{
    bool found = false;
    int result = 0;
    std::string name = AName;
    for (int kind = 0; kind < AVMEDIA_TYPE_NB && result >= 0; ++kind) {
        AVCodecContext* set = AOptions.avcodec_opts[kind].get();
        if (FindOption(set, name, CodecSetFlags[kind])) {
            found = true;
            result = ff::av_opt_set(set, name.c_str(), AValue, 0);
        }
    }
    if (!found && FindOption(AOptions.avformat_opts.get(), name, 0)) {
        found = true;
        result = ff::av_opt_set(AOptions.avformat_opts.get(), name.c_str(), AValue, 0);
    }
    if (!found && FindOption(AOptions.sws_opts.get(), name, 0)) {
        found = true;
        result = ff::av_opt_set(AOptions.sws_opts.get(), name.c_str(), AValue, 0);
    }
    AVMediaType kind;
    if (!found && PrefixKind(name, kind)) {
        AVCodecContext* set = AOptions.avcodec_opts[kind].get();
        const std::string rest = name.substr(1);
        if (FindOption(set, rest, CodecSetFlags[kind])) {
            found = true;
            result = ff::av_opt_set(set, rest.c_str(), AValue, 0);
            if (result >= 0)
                name = rest;
        }
    }
    if (found && result < 0)
        Refuse(Format("Invalid value \"%s\" for option \"%s\"", AValue, AName.c_str()));
    if (!found)
        Refuse(Format("Unrecognized option \"%s\"", AName.c_str()));
    return name;
}

// Kept in the dictionary of each media kind (or of formats) whose contexts
// take it; the scaler's options stay in the scaler's set. AName loses a
// codec prefix it had.
void KeepForContexts(TFFOptions& AOptions, std::string& AName, const char* AValue, const std::string& AGiven)
{
    const AVClass* codecClass = ff::avcodec_get_class();
    AVMediaType kind;
    if (const AVOption* o = FindClassOption(codecClass, AName, 0)) {
        if (o->flags & AV_OPT_FLAG_VIDEO_PARAM)
            DictSet(AOptions.video_opts, AName, AValue, DictFlags(o));
        if (o->flags & AV_OPT_FLAG_AUDIO_PARAM)
            DictSet(AOptions.audio_opts, AName, AValue, DictFlags(o));
        if (o->flags & AV_OPT_FLAG_SUBTITLE_PARAM)
            DictSet(AOptions.sub_opts, AName, AValue, DictFlags(o));
    } else if (const AVOption* f = FindClassOption(ff::avformat_get_class(), AName, 0)) {
        DictSet(AOptions.format_opts, AName, AValue, DictFlags(f));
    } else if (FindOption(AOptions.sws_opts.get(), AName, 0)) {
        if (ff::av_opt_set(AOptions.sws_opts.get(), AName.c_str(), AValue, 0) < 0)
            Refuse(Format("Error setting option \"%s\"", AName.c_str()));
    } else if (PrefixKind(AName, kind) && (o = FindClassOption(codecClass, AName.substr(1), CodecSetFlags[kind]))) {
        AName.erase(0, 1);
        TDictionaryPtr& dict = kind == AVMEDIA_TYPE_VIDEO   ? AOptions.video_opts
                               : kind == AVMEDIA_TYPE_AUDIO ? AOptions.audio_opts
                                                            : AOptions.sub_opts;
        DictSet(dict, AName, AValue, DictFlags(o));
    } else {
        Refuse(Format("Unrecognized option \"%s\"", AGiven.c_str()));
    }
}

// Whether a debug option of the codec or format sets asks for the debug log.
bool DebugAsked(const TFFOptions& AOptions)
{
    int64_t debug = 0;
    for (const TCodecContextPtr& set : AOptions.avcodec_opts) {
        int64_t v = 0;
        ff::av_opt_get_int(set.get(), "debug", 0, &v);
        debug |= v;
    }
    int64_t formatDebug = 0;
    ff::av_opt_get_int(AOptions.avformat_opts.get(), "fdebug", 0, &formatDebug);
    return debug || formatDebug;
}

} // namespace

void TCustomFFmpeg::StoreGenericOption(const std::string& AName, const std::string& AValue)
{
    // A released job (or one made without the libraries) takes none.
    if (!FLibraryOptions)
        Refuse(Format("Unrecognized option \"%s\"", AName.c_str()));
    TFFOptions& opts = *FLibraryOptions;
    // A private option is kept for the contexts that have it; the generic
    // sets only check and hold the shared ones.
    std::string name = IsPrivateOption(AName) ? AName : SetInOptionSets(opts, AName, AValue.c_str());
    KeepForContexts(opts, name, AValue.c_str(), AName);
    opts.opt_names.push_back(name);
    opts.opt_values.push_back(AValue);
    if (DebugAsked(opts))
        FFLogger().SetLogLevel(TLogLevel::llDebug);
}

namespace {

// The value an accepted option has now: read back from the option set that
// holds it (so "vb" and "ab", both kept as "b", keep their own values), else
// as it was given (private options).
std::string RecordedValue(const TFFOptions& AOptions, size_t AIndex, void* ASource)
{
    const char* name = AOptions.opt_names[AIndex].c_str();
    std::string value = AOptions.opt_values[AIndex];
    uint8_t* raw = nullptr;
    if (FindOption(ASource, name, 0) && ff::av_opt_get(ASource, name, 0, &raw) >= 0 && raw) {
        const TLibraryMemoryPtr<uint8_t> held(raw);
        value = reinterpret_cast<const char*>(held.get());
    }
    return value;
}

} // namespace

// Values come from the option set of the context's kind, so that "vb" and
// "ab" reach only their own kind's encoders.
void TCustomFFmpeg::ApplyGenericOptions(void* AContext, int AFlags) const
{
    if (!FLibraryOptions)
        return;
    const TFFOptions& opts = *FLibraryOptions;
    void* source;
    if (*static_cast<const AVClass**>(AContext) == ff::avformat_get_class())
        source = opts.avformat_opts.get();
    else if (AFlags & AV_OPT_FLAG_VIDEO_PARAM)
        source = opts.avcodec_opts[AVMEDIA_TYPE_VIDEO].get();
    else if (AFlags & AV_OPT_FLAG_AUDIO_PARAM)
        source = opts.avcodec_opts[AVMEDIA_TYPE_AUDIO].get();
    else if (AFlags & AV_OPT_FLAG_SUBTITLE_PARAM)
        source = opts.avcodec_opts[AVMEDIA_TYPE_SUBTITLE].get();
    else
        source = opts.avcodec_opts[AVMEDIA_TYPE_DATA].get();

    for (size_t i = 0; i < opts.opt_names.size(); ++i) {
        const char* name = opts.opt_names[i].c_str();
        // Private options live in the context's children. They take the value
        // as it was given: an option that is generic too ("profile") was
        // never set in the generic sets, whose read-back is their default.
        void* child = nullptr;
        if (ff::av_opt_find2(AContext, name, nullptr, AFlags, AV_OPT_SEARCH_CHILDREN, &child) && child == AContext)
            child = nullptr;
        const struct {
            void* Target;
            std::string Value;
        } targets[] = {{FindOption(AContext, name, AFlags) ? AContext : nullptr, RecordedValue(opts, i, source)},
                       {child, opts.opt_values[i]}};
        for (const auto& t : targets)
            if (t.Target && ff::av_opt_set(t.Target, name, t.Value.c_str(), 0) < 0)
                ff::av_log(AContext, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", t.Value.c_str(), name);
    }
}

// An input's context exists only inside the open call, which applies these
// to it and to its demuxer.
TDictionaryPtr TCustomFFmpeg::InputFormatOptions() const
{
    TDictionaryPtr options;
    if (!FLibraryOptions)
        return options;
    const TFFOptions& opts = *FLibraryOptions;
    void* source = opts.avformat_opts.get();
    for (size_t i = 0; i < opts.opt_names.size(); ++i)
        if (FindOption(source, opts.opt_names[i], AV_OPT_FLAG_DECODING_PARAM))
            DictSet(options, opts.opt_names[i], RecordedValue(opts, i, source), 0);
    AVDictionary* merged = options.release();
    ff::av_dict_copy(&merged, opts.format_opts.get(), 0);
    options.reset(merged);
    return options;
}
