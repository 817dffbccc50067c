// The libraries' own options (codec, format and scaler options) a job has
// accepted: checked when given, kept as text per kind of context, applied
// when a context of that kind is made.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"

// av_dict_set on an owned dictionary; the library's result.
int DictSet(TDictionaryPtr& ADict, const std::string& AKey, const std::string& AValue, int AFlags);

// The kinds of contexts library options are kept for.
enum class TLibraryOptionKind { lkFormat, lkVideo, lkAudio, lkSubtitle, lkScaler };

// One dictionary per kind; private options of codecs and formats are kept
// for the kinds whose private parts have them. Used by the thread that sets
// the job's options and opens its files. Needs the codec, format and scaler
// libraries.
class TLibraryOptions {
public:
    TLibraryOptions();

    // Whether the libraries have an option of this name at all, a codec
    // option also behind a "v", "a" or "s" prefix.
    bool Knows(const std::string& AName) const;
    // Checks an option and keeps it for the kinds that take it. Throws
    // FFmpegFailure for an unknown name or a value its option refuses
    // (private options are checked by the context that has them).
    void Store(const std::string& AName, const std::string& AValue);
    // A refusal of AName without a store to ask: the same text as Store's.
    [[noreturn]] static void RefuseUnknown(const std::string& AName);

    // Sets the options of the context's kind on a new codec or format
    // context where its option table, or its private part's, has them with
    // AFlags (AV_OPT_FLAG_*). A value the context refuses is logged.
    void ApplyTo(void* AContext, int AFlags) const;
    // The options kept for formats, as options of an open call.
    TDictionaryPtr FormatOptions() const;

    // The text kept for a kind, empty when none.
    std::string Value(TLibraryOptionKind AKind, const std::string& AName) const;
    // The number an integer or flags option of the kind's context would
    // take from the kept text: its default when none is kept.
    int64_t Number(TLibraryOptionKind AKind, const std::string& AName) const;
    // The number a text gives an integer or flags option of the kind.
    int64_t Evaluate(TLibraryOptionKind AKind, const std::string& AName, const std::string& AText) const;
    // Whether a kept debug option asks for the libraries' debug output.
    bool DebugAsked() const;
    // The names accepted so far in order, as kept (a kind prefix removed).
    const std::vector<std::string>& Names() const { return FNames; }

private:
    struct TPlacement;
    TPlacement PrivatePlacement(const std::string& AName) const;
    TPlacement CheckedPlacement(const std::string& AName, const std::string& AValue) const;
    void* CheckObject(TLibraryOptionKind AKind) const;

    std::array<TDictionaryPtr, 5> FKept; // by TLibraryOptionKind
    // Names some codec or format has privately: only private parts take them.
    std::set<std::string> FPrivate;
    std::vector<std::string> FNames;
    // Values are set on these to be checked, and never read back; they also
    // resolve named constants when a kept text is evaluated.
    TCodecContextPtr FCodecCheck;
    TFormatContextPtr FFormatCheck;
    TSwsContextPtr FScalerCheck;
};
