// Run-time binding of the media libraries.
//
// The engine never links FFmpeg at build time. TFFLoader maps each library
// with dlopen and binds every entry point the engine calls into a pointer of
// the same name in namespace ff; engine code calls ff::name(...) and may do so
// only while that library is loaded. Load and Unload are called from the main
// thread while no conversion runs. Engine objects that own library objects
// hold a TLibraryUse; an unload asked for while any is held waits for the
// last one, which may be released on any thread, so the loader's state is
// guarded by a lock.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cfenv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FFTypes.h"

namespace ff {
#define FF_ENTRY(lib, name) extern decltype(&::name) name;
#include "FFLoadEntries.inc"
#undef FF_ENTRY
} // namespace ff

enum class TLibrary { avCodec, avDevice, avFilter, avFormat, avUtil, swScale, swResample, myUtil };
constexpr int LibraryCount = 8;

// A set of libraries.
class TLibraries {
public:
    constexpr TLibraries() = default;
    constexpr TLibraries(std::initializer_list<TLibrary> libs)
    {
        for (TLibrary l : libs)
            FBits |= Bit(l);
    }
    constexpr bool Contains(TLibrary l) const { return (FBits & Bit(l)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr void Include(TLibrary l) { FBits |= Bit(l); }
    constexpr void Exclude(TLibrary l) { FBits &= ~Bit(l); }

private:
    static constexpr uint32_t Bit(TLibrary l) { return 1u << static_cast<int>(l); }
    uint32_t FBits = 0;
};

inline constexpr TLibraries EncoderLibraries{TLibrary::avCodec, TLibrary::avDevice, TLibrary::avFilter,
                                             TLibrary::avFormat, TLibrary::avUtil, TLibrary::swScale,
                                             TLibrary::swResample, TLibrary::myUtil};
// The probe decodes audio too, and audio conversion lives in swresample.
inline constexpr TLibraries DecoderLibraries{TLibrary::avCodec, TLibrary::avFormat, TLibrary::avUtil,
                                             TLibrary::swScale, TLibrary::swResample, TLibrary::myUtil};
inline constexpr TLibraries AllLibraries = EncoderLibraries;

class TFFLoader {
public:
    TFFLoader();
    ~TFFLoader();
    TFFLoader(const TFFLoader&) = delete;
    TFFLoader& operator=(const TFFLoader&) = delete;

    bool Load(TLibrary ALibrary);
    bool Load(TLibraries ALibraries);
    // What a component's LoadAVLib does: load the set from APath (also when
    // empty); on failure copy the reason into AErrMsg.
    bool LoadFrom(const TPathFileName& APath, TLibraries ALibraries, std::string& AErrMsg);
    bool Loaded(TLibrary ALibrary) const;
    bool Loaded(TLibraries ALibraries) const;
    // While engine objects use the libraries (TLibraryUse) the unload is only
    // recorded, with a warning in the engine log, and carried out when the
    // last of them is released; loading a library again before that keeps it.
    void Unload(TLibrary ALibrary);
    void Unload(TLibraries ALibraries);
    // How many TLibraryUse objects exist.
    int Users() const;

    // The file name tried for a library: the explicit name when one is set,
    // else lib<name>.so.<major>.
    std::string FileName(TLibrary ALibrary) const;
    // An explicit file name (possibly with a folder) replacing the composed
    // one; empty restores the default.
    void SetLibraryName(TLibrary ALibrary, const TPathFileName& AName);

    const std::string& LastErrMsg() const { return FLastErrMsg; }
    const TPathFileName& LibraryPath() const { return FLibraryPath; }
    void SetLibraryPath(const TPathFileName& APath) { FLibraryPath = APath; }
    bool InstallLogger() const { return FInstallLogger; }
    void SetInstallLogger(bool AValue) { FInstallLogger = AValue; }

    // Work of other parts that follows a library's load (the logger's
    // library callback, the engine's own filters): run after every load of
    // ALibrary that succeeds, and at once when it is loaded already. One
    // hook per name; setting a name again replaces its hook. Hooks run under
    // the loader's lock, so they must not call into the loader's locked
    // methods.
    void SetLoadedHook(const std::string& AName, TLibrary ALibrary, std::function<void()> AHook);
    // Where the loader's own lines go (its warnings, the lock manager's
    // lines); nowhere until a sink is set. Any thread may log.
    using TLogSink = std::function<void(TLogLevel ALevel, const std::string& AMsg)>;
    void SetLogSink(TLogSink ASink);
    void Log(TLogLevel ALevel, const std::string& AMsg) const;

private:
    friend class TLibraryUse;
    struct TLoadedHook {
        std::string Name;
        TLibrary Library;
        std::function<void()> Run;
    };
    struct TLibraryStatus {
        TPathFileName Name;
        void* Handle = nullptr;
        bool Fixuped = false;
    };
    // The caller holds FLock.
    bool LoadLocked(TLibrary ALibrary);
    bool LoadedLocked(TLibrary ALibrary) const;
    void UnloadNow(TLibrary ALibrary);
    void UnloadNow(TLibraries ALibraries);
    // Unloads at once without users, else adds the loaded members of the set
    // to the pending unload; the user count when something was deferred, or 0.
    int UnloadOrDefer(TLibraries ALibraries);
    void ReportDeferred(int AUsers) const;
    void PostLoad(TLibrary ALibrary);
    void AddUser();
    void ReleaseUser();

    mutable std::mutex FLock;
    TLibraryStatus FStatus[LibraryCount];
    int FUsers = 0;
    TLibraries FPendingUnload;
    std::string FLastErrMsg;
    TPathFileName FLibraryPath;
    bool FInstallLogger = true;
    std::vector<TLoadedHook> FLoadedHooks;
    TLogSink FLogSink;
};

TFFLoader& FFLoader();

// One engine object's claim on the loaded libraries. Declare it before every
// library object the owner holds, so it is released after they are freed.
// A copy is a claim of its own.
class TLibraryUse {
public:
    TLibraryUse() { FFLoader().AddUser(); }
    TLibraryUse(const TLibraryUse&) : TLibraryUse() {}
    TLibraryUse& operator=(const TLibraryUse&) { return *this; }
    ~TLibraryUse() { FFLoader().ReleaseUser(); }
};

// Masks every floating-point exception while it lives and then restores the
// environment it found: the libraries' arithmetic must never trap in the
// host. The engine holds one from static initialisation to process end.
class TMaskedFPExceptions {
public:
    TMaskedFPExceptions();
    ~TMaskedFPExceptions();
    TMaskedFPExceptions(const TMaskedFPExceptions&) = delete;
    TMaskedFPExceptions& operator=(const TMaskedFPExceptions&) = delete;

private:
    std::fenv_t FSaved;
};

// Which conversion job may interrupt blocking I/O on which thread. The format
// library asks through the interrupt callback attached to each format context.
// Interrupt calls the matching method while holding the lock: interrupt
// methods must be short and must not wait for other threads.
using TInterruptProc = bool (*)(void* Sender);

class TInterruptCB {
public:
    struct TInterruptItem {
        uint32_t ThreadID;
        void* Sender;
        TInterruptProc Interrupt;
    };

    void Add(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt);
    void Remove(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt);
    void Clear();
    bool Interrupt(uint32_t AThreadID);

private:
    std::mutex FLock;
    std::vector<TInterruptItem> FList;
};

TInterruptCB& FFInterruptCB();

// The callback record to put into every format context the engine opens.
AVIOInterruptCB EngineInterruptCallback();

// Lock manager for codec library generations that ask the host for mutexes.
// The current libraries are thread-safe and nothing registers it; it is kept
// for hosts that do.
enum TLockOp { lmCreate = 0, lmObtain = 1, lmRelease = 2, lmDestroy = 3 };
int LockManagerCallback(void** Slot, int Operation);
