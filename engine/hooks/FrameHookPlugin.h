/* Interface of frame hook plug-ins (plain C).
 *
 * A plug-in is a shared object exporting these functions with C linkage:
 *
 *   "Process"   required; called for every picture of the job's video path.
 *   "Configure" optional when the plug-in takes no words; called once when
 *               the plug-in is added to a job's hook chain.
 *   "Release"   optional; called once when the job releases its hook chain.
 *
 * Each addition to a chain gets a context of its own (the same library may be
 * added twice); the library itself is loaded once per path and stays loaded
 * until the program ends. All calls for one chain come from one thread at a
 * time.
 *
 * A plug-in source defines FRAMEHOOK_PLUGIN before including this header so
 * the compiler checks its definitions against the prototypes below.
 */
#ifndef REELSMITH_FRAMEHOOKPLUGIN_H
#define REELSMITH_FRAMEHOOKPLUGIN_H

#include <stdint.h>

#include <libavutil/pixfmt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A picture: plane pointers and line sizes (bytes per row, per plane) in the
 * layout of its pixel format; unused planes are null. */
typedef struct TAVPicture {
    uint8_t* data[4];
    int linesize[4];
} TAVPicture;

/* Configure: *ctxp is null on entry; the plug-in may store its context
 * there. argv[0] is the plug-in's path, argv[1..argc-1] the words that
 * followed it; the words stay valid until Release. Returns 0 on success. On
 * failure the context left in *ctxp (if any) is still passed to Release. */
typedef int (*TFrameHookConfigureProc)(void** ctxp, int argc, char* argv[]);

/* Process: may change the picture's pixels in place (not its planes or line
 * sizes). pts is the picture's time in microseconds. */
typedef void (*TFrameHookProcessProc)(void* ctx, TAVPicture* picture, enum AVPixelFormat pix_fmt, int width,
                                      int height, int64_t pts);

/* Release: frees what Configure made; ctx may be null. */
typedef void (*TFrameHookReleaseProc)(void* ctx);

#ifdef FRAMEHOOK_PLUGIN
#define FRAMEHOOK_EXPORT __attribute__((visibility("default")))
FRAMEHOOK_EXPORT int Configure(void** ctxp, int argc, char* argv[]);
FRAMEHOOK_EXPORT void Process(void* ctx, TAVPicture* picture, enum AVPixelFormat pix_fmt, int width, int height,
                              int64_t pts);
FRAMEHOOK_EXPORT void Release(void* ctx);
#endif

#ifdef __cplusplus
}
#endif

#endif /* REELSMITH_FRAMEHOOKPLUGIN_H */
