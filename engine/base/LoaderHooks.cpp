#include "LoaderHooks.h"

#include <cstdlib>

#include "FFLoad.h"
#include "FFLog.h"
#include "vf_rotate.h"

void InstallLoaderHooks()
{
    // The AV1 encoder writes its settings banner to the standard error by
    // itself, past the engine's logger; keep it to warnings and errors
    // unless the user asked for its level.
    setenv("SVT_LOG", "2", 0);
    FFLogger(); // a logger hooks itself in as it is created
    FFLoader().SetLoadedHook("rotate", TLibrary::avFilter, RegisterRotateFilter);
}
