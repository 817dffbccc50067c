/*
 * Forwards each library call to the shared loader for the EncoderLibraries set; load errors go to
 * FLastErrMsg.
 */
#include "FFEncode.h"

#include "FFLoad.h"

bool TCustomEncoder::LoadAVLib(const TPathFileName& APath)
{
    return FFLoader().LoadFrom(APath, EncoderLibraries, FLastErrMsg);
}

bool TCustomEncoder::AVLibLoaded() const
{
    return FFLoader().Loaded(EncoderLibraries);
}

void TCustomEncoder::UnloadAVLib()
{
    FFLoader().Unload(EncoderLibraries);
}
