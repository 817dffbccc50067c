#include "FFEncode.h"

#include "FFLoad.h"

bool TCustomEncoder::LoadAVLib(const TPathFileName& APath)
{
    FFLoader().SetLibraryPath(APath);
    const bool ok = FFLoader().Load(EncoderLibraries);
    if (!ok)
        FLastErrMsg = FFLoader().LastErrMsg();
    return ok;
}

bool TCustomEncoder::AVLibLoaded() const
{
    return FFLoader().Loaded(EncoderLibraries);
}

void TCustomEncoder::UnloadAVLib()
{
    FFLoader().Unload(EncoderLibraries);
}
