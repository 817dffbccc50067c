// The job's entries to the libraries' own options (LibraryOptions.h).
#include "FFLog.h"
#include "FFmpeg.h"

void TCustomFFmpeg::ResetGenericOptions()
{
    FLibraryOptions = std::make_unique<TLibraryOptions>();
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
    return FLibraryOptions && FLibraryOptions->Knows(AName);
}

void TCustomFFmpeg::StoreGenericOption(const std::string& AName, const std::string& AValue)
{
    // A released job (or one made without the libraries) takes none.
    if (!FLibraryOptions)
        TLibraryOptions::RefuseUnknown(AName);
    FLibraryOptions->Store(AName, AValue);
    if (FLibraryOptions->DebugAsked())
        FFLogger().SetLogLevel(TLogLevel::llDebug);
}

std::string TCustomFFmpeg::LibraryOption(TLibraryOptionKind AKind, const std::string& AName) const
{
    return FLibraryOptions ? FLibraryOptions->Value(AKind, AName) : std::string();
}

const std::vector<std::string>& TCustomFFmpeg::LibraryOptionNames() const
{
    static const std::vector<std::string> none;
    return FLibraryOptions ? FLibraryOptions->Names() : none;
}

void TCustomFFmpeg::ApplyGenericOptions(void* AContext, int AFlags) const
{
    if (FLibraryOptions)
        FLibraryOptions->ApplyTo(AContext, AFlags);
}

// An input's context exists only inside the open call, which applies these
// to it and to its demuxer.
TDictionaryPtr TCustomFFmpeg::InputFormatOptions() const
{
    return FLibraryOptions ? FLibraryOptions->FormatOptions() : TDictionaryPtr();
}
