// A frame hook plug-in for the tests. Words after the path: "invert" (the
// default) inverts the luma plane; "add N" adds N to it (saturating); "fail"
// makes Configure fail after making its context. Built in variants without
// Configure (HOOK_WITHOUT_CONFIGURE) and without Process
// (HOOK_WITHOUT_PROCESS).
#define FRAMEHOOK_PLUGIN
#include "FrameHookPlugin.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

struct THookContext {
    bool Invert = true;
    int Amount = 0;
};

int LiveContexts = 0;

struct TLastCall {
    int PixFmt = -1;
    int Width = 0;
    int Height = 0;
    int64_t PTS = 0;
} LastCall;

} // namespace

extern "C" {

// Test probes, read through dlsym.
FRAMEHOOK_EXPORT int HookLiveContexts()
{
    return LiveContexts;
}

FRAMEHOOK_EXPORT void HookLastCall(int* APixFmt, int* AWidth, int* AHeight, int64_t* APTS)
{
    *APixFmt = LastCall.PixFmt;
    *AWidth = LastCall.Width;
    *AHeight = LastCall.Height;
    *APTS = LastCall.PTS;
}

#ifndef HOOK_WITHOUT_CONFIGURE
int Configure(void** ctxp, int argc, char* argv[])
{
    auto* ctx = new THookContext;
    ++LiveContexts;
    *ctxp = ctx;
    if (argc > 1 && std::strcmp(argv[1], "fail") == 0)
        return -1;
    if (argc > 2 && std::strcmp(argv[1], "add") == 0) {
        ctx->Invert = false;
        ctx->Amount = std::atoi(argv[2]);
    }
    return 0;
}

void Release(void* ctx)
{
    if (ctx) {
        delete static_cast<THookContext*>(ctx);
        --LiveContexts;
    }
}
#endif

#ifndef HOOK_WITHOUT_PROCESS
void Process(void* ctx, TAVPicture* picture, enum AVPixelFormat pix_fmt, int width, int height, int64_t pts)
{
    LastCall = {pix_fmt, width, height, pts};
    const THookContext defaults;
    const THookContext& c = ctx ? *static_cast<THookContext*>(ctx) : defaults;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
        for (int x = 0; x < width; ++x)
            row[x] = c.Invert ? static_cast<uint8_t>(255 - row[x]) : static_cast<uint8_t>(std::min(255, row[x] + c.Amount));
    }
}
#endif

} // extern "C"
