// Exports every entry point the engine binds from the scaling library except
// sws_scale, standing in for a broken installation.
#define sws_scale sws_scale_missing
#define FF_ENTRY(lib, name) FF_ENTRY_##lib(name)
#define FF_ENTRY_swScale(name) extern "C" void name() {}
#define FF_ENTRY_avCodec(name)
#define FF_ENTRY_avDevice(name)
#define FF_ENTRY_avFilter(name)
#define FF_ENTRY_avFormat(name)
#define FF_ENTRY_avUtil(name)
#define FF_ENTRY_swResample(name)
#define FF_ENTRY_myUtil(name)
#include "FFLoadEntries.inc"
