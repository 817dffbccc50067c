// The libraries' own options as a job accepts, keeps and applies them.
#include "LibraryOptions.h"

#include "FFTypes.h"
#include "TextUtils.h"

int DictSet(TDictionaryPtr& ADict, const std::string& AKey, const std::string& AValue, int AFlags)
{
    AVDictionary* dict = ADict.release();
    const int result = ff::av_dict_set(&dict, AKey.c_str(), AValue.c_str(), AFlags);
    ADict.reset(dict);
    return result;
}

namespace {

using K = TLibraryOptionKind;

unsigned Bit(K AKind)
{
    return 1u << static_cast<unsigned>(AKind);
}

// The media kinds of codec contexts: the prefix naming a codec option for
// one kind only, the option flag of the kind, the codecs' media type.
struct TMediaKind {
    char Prefix;
    K Kind;
    int Flag;
    AVMediaType Media;
};
constexpr TMediaKind MediaKinds[] = {
    {'v', K::lkVideo, AV_OPT_FLAG_VIDEO_PARAM, AVMEDIA_TYPE_VIDEO},
    {'a', K::lkAudio, AV_OPT_FLAG_AUDIO_PARAM, AVMEDIA_TYPE_AUDIO},
    {'s', K::lkSubtitle, AV_OPT_FLAG_SUBTITLE_PARAM, AVMEDIA_TYPE_SUBTITLE},
};

const TMediaKind* PrefixOf(const std::string& AName)
{
    if (AName.size() < 2)
        return nullptr;
    for (const TMediaKind& m : MediaKinds)
        if (AName[0] == m.Prefix)
            return &m;
    return nullptr;
}

// The media kinds whose contexts take a codec option.
unsigned KindsOfCodecOption(const AVOption& AOption)
{
    unsigned kinds = 0;
    for (const TMediaKind& m : MediaKinds)
        if (AOption.flags & m.Flag)
            kinds |= Bit(m.Kind);
    return kinds;
}

unsigned KindOfCodec(const AVCodec& ACodec)
{
    for (const TMediaKind& m : MediaKinds)
        if (ACodec.type == m.Media)
            return Bit(m.Kind);
    return 0;
}

// A refusal goes to the libraries' log as well.
[[noreturn]] void Refuse(const std::string& AMessage)
{
    if (ff::av_log)
        ff::av_log(nullptr, AV_LOG_ERROR, "%s\n", AMessage.c_str());
    throw FFmpegFailure(AMessage);
}

const AVOption* FindOption(void* AObject, const std::string& AName, int AFlags)
{
    return ff::av_opt_find(AObject, AName.c_str(), nullptr, AFlags, 0);
}

// Searches a class and the classes of its children (codecs, formats).
const AVOption* FindClassOption(const AVClass* AClass, const std::string& AName, int AFlags)
{
    return ff::av_opt_find(&AClass, AName.c_str(), nullptr, AFlags, AV_OPT_SEARCH_FAKE_OBJ | AV_OPT_SEARCH_CHILDREN);
}

const AVOption* PrivateOption(const AVClass* AClass, const std::string& AName)
{
    return AClass ? ff::av_opt_find(&AClass, AName.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) : nullptr;
}

const AVDictionaryEntry* NextEntry(const AVDictionary* ADict, const AVDictionaryEntry* AEntry)
{
    return ff::av_dict_get(ADict, "", AEntry, AV_DICT_IGNORE_SUFFIX);
}

// A name given again moves to the end, so that of two names of one field
// ("ab" and "b") the one given last wins. A change of flags ("+x", "-x")
// joins the value before it, as it would when set on one object.
void KeepLast(TDictionaryPtr& ADict, const std::string& AName, std::string AValue, bool AFlags)
{
    TDictionaryPtr kept;
    for (const AVDictionaryEntry* e = nullptr; (e = NextEntry(ADict.get(), e));) {
        if (AName != e->key)
            DictSet(kept, e->key, e->value, AV_DICT_MATCH_CASE);
        else if (AFlags && (AValue[0] == '+' || AValue[0] == '-'))
            AValue = e->value + AValue;
    }
    DictSet(kept, AName, AValue, AV_DICT_MATCH_CASE);
    ADict = std::move(kept);
}

} // namespace

// Where an accepted option is kept: the kinds (bits of TLibraryOptionKind)
// and its name there.
struct TLibraryOptions::TPlacement {
    std::string Name;
    unsigned Kinds = 0;
    bool Flags = false; // of the flags type: changes join
    bool Private = false;
};

TLibraryOptions::TLibraryOptions()
    : FCodecCheck(ff::avcodec_alloc_context3(nullptr)), FFormatCheck(ff::avformat_alloc_context()),
      FScalerCheck(ff::sws_alloc_context())
{
}

void* TLibraryOptions::CheckObject(TLibraryOptionKind AKind) const
{
    switch (AKind) {
    case K::lkFormat: return FFormatCheck.get();
    case K::lkScaler: return FScalerCheck.get();
    default: return FCodecCheck.get();
    }
}

bool TLibraryOptions::Knows(const std::string& AName) const
{
    const AVClass* codecClass = ff::avcodec_get_class();
    const TMediaKind* prefix = PrefixOf(AName);
    return FindClassOption(codecClass, AName, 0) || FindClassOption(ff::avformat_get_class(), AName, 0) ||
           FindOption(FScalerCheck.get(), AName, 0) ||
           (prefix && FindClassOption(codecClass, AName.substr(1), prefix->Flag));
}

void TLibraryOptions::RefuseUnknown(const std::string& AName)
{
    Refuse(Format("Unrecognized option \"%s\"", AName.c_str()));
}

// The kinds of the codecs and formats that have the option privately.
TLibraryOptions::TPlacement TLibraryOptions::PrivatePlacement(const std::string& AName) const
{
    TPlacement place{AName};
    const auto note = [&](const AVOption* AOption, unsigned AKinds) {
        if (!AOption)
            return;
        place.Private = true;
        place.Kinds |= AKinds;
        place.Flags = place.Flags || AOption->type == AV_OPT_TYPE_FLAGS;
    };
    void* it = nullptr;
    while (const AVCodec* codec = ff::av_codec_iterate(&it))
        note(PrivateOption(codec->priv_class, AName), KindOfCodec(*codec));
    it = nullptr;
    while (const AVOutputFormat* format = ff::av_muxer_iterate(&it))
        note(PrivateOption(format->priv_class, AName), Bit(K::lkFormat));
    it = nullptr;
    while (const AVInputFormat* format = ff::av_demuxer_iterate(&it))
        note(PrivateOption(format->priv_class, AName), Bit(K::lkFormat));
    return place;
}

// A shared option is looked up in the codec, format and scaler tables in
// turn, then as a codec option of one kind behind its prefix, and its value
// checked by the table's object.
TLibraryOptions::TPlacement TLibraryOptions::CheckedPlacement(const std::string& AName, const std::string& AValue) const
{
    const auto checked = [&](void* AObject, const AVOption& AOption, const std::string& AKeptName, unsigned AKinds) {
        if (ff::av_opt_set(AObject, AKeptName.c_str(), AValue.c_str(), 0) < 0)
            Refuse(Format("Invalid value \"%s\" for option \"%s\"", AValue.c_str(), AName.c_str()));
        return TPlacement{AKeptName, AKinds, AOption.type == AV_OPT_TYPE_FLAGS};
    };
    if (const AVOption* o = FindOption(FCodecCheck.get(), AName, 0))
        return checked(FCodecCheck.get(), *o, AName, KindsOfCodecOption(*o));
    if (const AVOption* o = FindOption(FFormatCheck.get(), AName, 0))
        return checked(FFormatCheck.get(), *o, AName, Bit(K::lkFormat));
    if (const AVOption* o = FindOption(FScalerCheck.get(), AName, 0))
        return checked(FScalerCheck.get(), *o, AName, Bit(K::lkScaler));
    if (const TMediaKind* prefix = PrefixOf(AName)) {
        const std::string rest = AName.substr(1);
        if (const AVOption* o = FindOption(FCodecCheck.get(), rest, prefix->Flag))
            return checked(FCodecCheck.get(), *o, rest, Bit(prefix->Kind));
    }
    RefuseUnknown(AName);
}

void TLibraryOptions::Store(const std::string& AName, const std::string& AValue)
{
    TPlacement place = PrivatePlacement(AName);
    if (place.Private)
        FPrivate.insert(AName);
    else
        place = CheckedPlacement(AName, AValue);
    for (size_t k = 0; k < FKept.size(); ++k)
        if (place.Kinds & (1u << k))
            KeepLast(FKept[k], place.Name, AValue, place.Flags);
    FNames.push_back(place.Name);
}

void TLibraryOptions::ApplyTo(void* AContext, int AFlags) const
{
    const AVClass* cls = *static_cast<const AVClass**>(AContext);
    const AVDictionary* kept = nullptr;
    if (cls == ff::avformat_get_class()) {
        kept = FKept[static_cast<size_t>(K::lkFormat)].get();
    } else {
        for (const TMediaKind& m : MediaKinds)
            if (AFlags & m.Flag) {
                kept = FKept[static_cast<size_t>(m.Kind)].get();
                break;
            }
    }
    // A container's wish for global headers, set on a codec before, outlives
    // a "flags" value that leaves it out.
    AVCodecContext* codec = cls == ff::avcodec_get_class() ? static_cast<AVCodecContext*>(AContext) : nullptr;
    const int globalHeader = codec ? codec->flags & AV_CODEC_FLAG_GLOBAL_HEADER : 0;
    for (const AVDictionaryEntry* e = nullptr; (e = NextEntry(kept, e));) {
        void* child = nullptr;
        if (ff::av_opt_find2(AContext, e->key, nullptr, AFlags, AV_OPT_SEARCH_CHILDREN, &child) && child == AContext)
            child = nullptr;
        void* self = !FPrivate.contains(e->key) && FindOption(AContext, e->key, AFlags) ? AContext : nullptr;
        for (void* target : {self, child})
            if (target && ff::av_opt_set(target, e->key, e->value, 0) < 0)
                ff::av_log(AContext, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", e->value, e->key);
    }
    if (codec)
        codec->flags |= globalHeader;
}

TDictionaryPtr TLibraryOptions::FormatOptions() const
{
    AVDictionary* copy = nullptr;
    ff::av_dict_copy(&copy, FKept[static_cast<size_t>(K::lkFormat)].get(), 0);
    return TDictionaryPtr(copy);
}

std::string TLibraryOptions::Value(TLibraryOptionKind AKind, const std::string& AName) const
{
    const AVDictionaryEntry* e =
        ff::av_dict_get(FKept[static_cast<size_t>(AKind)].get(), AName.c_str(), nullptr, AV_DICT_MATCH_CASE);
    return e ? e->value : "";
}

int64_t TLibraryOptions::Number(TLibraryOptionKind AKind, const std::string& AName) const
{
    return Evaluate(AKind, AName, Value(AKind, AName));
}

// The check object only resolves the option's named constants here.
int64_t TLibraryOptions::Evaluate(TLibraryOptionKind AKind, const std::string& AName, const std::string& AText) const
{
    void* object = CheckObject(AKind);
    const AVOption* o = FindOption(object, AName, 0);
    if (!o)
        return 0;
    int64_t result = o->default_val.i64;
    if (AText.empty())
        return result;
    const char* text = AText.c_str();
    switch (o->type) {
    case AV_OPT_TYPE_FLAGS: {
        int flags = static_cast<int>(result); // changes apply to the default
        if (ff::av_opt_eval_flags(object, o, text, &flags) >= 0)
            result = flags;
        break;
    }
    case AV_OPT_TYPE_INT: {
        int value = 0;
        if (ff::av_opt_eval_int(object, o, text, &value) >= 0)
            result = value;
        break;
    }
    case AV_OPT_TYPE_INT64: ff::av_opt_eval_int64(object, o, text, &result); break;
    default: break;
    }
    return result;
}

bool TLibraryOptions::DebugAsked() const
{
    return Number(K::lkVideo, "debug") || Number(K::lkAudio, "debug") || Number(K::lkSubtitle, "debug") ||
           Number(K::lkFormat, "fdebug");
}
