#include "LoaderHooks.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "vf_rotate.h"

void InstallLoaderHooks()
{
    FFLogger(); // a logger hooks itself in as it is created
    FFLoader().SetLoadedHook("rotate", TLibrary::avFilter, RegisterRotateFilter);
}
