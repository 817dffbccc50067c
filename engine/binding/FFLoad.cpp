/*
 * Binds the media libraries at run time. TFFLoader opens each library with dlopen in dependency
 * order, resolves every entry of the entries include file into the matching ff:: pointer, and then
 * runs the registered load hooks. Live TLibraryUse claims are counted in FUsers; while any exist,
 * an Unload only records the libraries in FPendingUnload, and ReleaseUser carries it out when the
 * count drops to zero. A static TEngineState masks floating-point exceptions for the whole process
 * and, at exit, unloads the libraries and frees the lock manager's records. The file also holds
 * the per-thread interrupt registry behind the format library's I/O callback.
 */
#include "FFLoad.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cfenv>
#include <iterator>

namespace ff {
// Each FF_ENTRY line defines one ff:: pointer typed like the library function of that name; it
// stays null until Fixup binds it.
#define FF_ENTRY(lib, name) decltype(&::name) name = nullptr;
#include "FFLoadEntries.inc"
#undef FF_ENTRY
} // namespace ff

namespace {

// Entries is expanded from the same include file as the pointers, so it has exactly one row per
// pointer.
struct TEntry {
    TLibrary Lib;
    const char* Name;
    void (*Assign)(void* Address); // stores the resolved address, or null
};

// Each row's lambda casts the raw dlsym address to its own pointer's type, which a table of
// untyped rows could not do by itself.
const TEntry Entries[] = {
#define FF_ENTRY(lib, name) \
    {TLibrary::lib, #name, [](void* a) { ff::name = reinterpret_cast<decltype(ff::name)>(a); }},
#include "FFLoadEntries.inc"
#undef FF_ENTRY
};

struct TLibraryItem {
    const char* Name;
    bool SysLib; // loaded by plain name, never from LibraryPath
    // A negative Version makes FileName leave off the major-number suffix.
    int Version;
};

// Indexed by TLibrary.
const TLibraryItem LibraryTable[LibraryCount] = {
    {"avcodec", false, LIBAVCODEC_VERSION_MAJOR},
    {"avdevice", false, LIBAVDEVICE_VERSION_MAJOR},
    {"avfilter", false, LIBAVFILTER_VERSION_MAJOR},
    {"avformat", false, LIBAVFORMAT_VERSION_MAJOR},
    {"avutil", false, LIBAVUTIL_VERSION_MAJOR},
    {"swscale", false, LIBSWSCALE_VERSION_MAJOR},
    {"swresample", false, LIBSWRESAMPLE_VERSION_MAJOR},
    {"c", true, 6},
};

// Dependencies first: a library opened from a folder then finds those it
// needs already loaded (the dynamic linker matches their SONAME) instead of
// mapping a second copy from the system search. Unloading walks it backwards.
const TLibrary LoadOrder[LibraryCount] = {TLibrary::avUtil,   TLibrary::swResample, TLibrary::swScale,
                                          TLibrary::avCodec,  TLibrary::avFormat,   TLibrary::avFilter,
                                          TLibrary::avDevice, TLibrary::myUtil};

// The enumerators run from 0 to 7, so they index LibraryTable and FStatus directly.
int Index(TLibrary l) { return static_cast<int>(l); }

std::string DlError()
{
    // dlerror returns null when nothing failed since the last call, hence the fallback text.
    const char* e = dlerror();
    return e ? e : "unknown error";
}

bool FileExists(const std::string& path)
{
    struct stat st;
    // Only a regular file counts, so a missing path or a directory sends LoadLocked to the system
    // search.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Binds every entry point of the library; a missing one stops the binding
// with an error naming it.
void Fixup(TLibrary lib, const std::string& fileName, void* handle)
{
    for (const TEntry& e : Entries) {
        if (e.Lib != lib)
            continue;
        // Clearing the error first makes a later DlError report this dlsym's failure, not an older
        // one.
        dlerror();
        void* address = dlsym(handle, e.Name);
        // A null address is stored as well, so the missing entry is null like the unbound ones,
        // and Unfix then clears those bound before it.
        e.Assign(address);
        if (!address)
            throw FFmpegException(std::string("Load function ") + e.Name + "@" + fileName + " error: " + DlError());
    }
    // This runs after every complete binding of avDevice, through the pointer just bound.
    if (lib == TLibrary::avDevice)
        ff::avdevice_register_all();
}

// Nulls every pointer bound from the library; it is done before dlclose so that no ff:: pointer is
// left holding an address into an unmapped library.
void Unfix(TLibrary lib)
{
    for (const TEntry& e : Entries)
        if (e.Lib == lib)
            e.Assign(nullptr);
}

// Mutex records handed out to the codec library through LockManagerCallback.
struct TMutexHandle {
    // A sequential number taken from NextMutexNumber, used only in log lines.
    int Number;
    std::mutex Mutex;
};

struct TLockManagerMutex {
    void** OwnerSlot;
    // Stays null from the slot's first use until lmCreate; while it is null, obtain, release and
    // destroy report an error.
    std::unique_ptr<TMutexHandle> Handle;
};

// Engine-wide state, created during static initialisation and torn down at
// process end: the libraries are unloaded, the remaining lock records are
// freed and the floating-point environment is restored.
struct TEngineState {
    TMaskedFPExceptions FPExceptions; // first: restored after the libraries are gone
    // Once this is set, ReportDeferred logs nothing and LockManagerCallback returns 0 without
    // acting.
    bool Finalizing = false;
    std::mutex MutexListLock;
    std::vector<std::unique_ptr<TLockManagerMutex>> MutexList;
    int NextMutexNumber = 1;

    ~TEngineState()
    {
        // Set first, so that the unload below neither logs nor lets the lock manager act.
        Finalizing = true;
        // While users are still held, this only marks the libraries pending, and they stay mapped.
        FFLoader().Unload(AllLibraries);
        std::lock_guard<std::mutex> lock(MutexListLock);
        // Frees the records that never received lmDestroy.
        MutexList.clear();
    }
};

TEngineState& EngineState()
{
    // The loader and the interrupt registry are created before the state
    // finishes construction, so they outlive its shutdown work.
    static TEngineState state = (FFLoader(), FFInterruptCB(), TEngineState());
    return state;
}

// Forces the state to be built during static initialisation, so the exceptions are masked and the
// loader exists before main runs.
[[maybe_unused]] TEngineState& EngineInitialised = EngineState();

} // namespace

TFFLoader::TFFLoader() = default;
TFFLoader::~TFFLoader() = default;

TFFLoader& FFLoader()
{
    static TFFLoader loader;
    return loader;
}

std::string TFFLoader::FileName(TLibrary ALibrary) const
{
    const TLibraryStatus& st = FStatus[Index(ALibrary)];
    if (!st.Name.empty())
        return st.Name;
    const TLibraryItem& item = LibraryTable[Index(ALibrary)];
    // Example: the "c" row with Version 6 yields "libc.so.6".
    std::string name = std::string("lib") + item.Name + ".so";
    if (item.Version >= 0)
        name += "." + std::to_string(item.Version);
    return name;
}

void TFFLoader::SetLibraryName(TLibrary ALibrary, const TPathFileName& AName)
{
    FStatus[Index(ALibrary)].Name = AName;
}

bool TFFLoader::Load(TLibrary ALibrary)
{
    // LoadLocked needs FLock held; this is its locking entry point.
    std::lock_guard<std::mutex> lock(FLock);
    return LoadLocked(ALibrary);
}

bool TFFLoader::LoadLocked(TLibrary ALibrary)
{
    TLibraryStatus& st = FStatus[Index(ALibrary)];
    const std::string fileName = FileName(ALibrary);
    // A handle kept from earlier, for example one pending unload, is reused without a second
    // dlopen.
    if (!st.Handle) {
        std::string folder;
        std::string file = fileName;
        // A name containing a slash is split into folder and file, and LibraryPath is then
        // ignored.
        const auto slash = fileName.rfind('/');
        if (slash != std::string::npos) {
            folder = fileName.substr(0, slash + 1);
            file = fileName.substr(slash + 1);
        } else if (!FLibraryPath.empty() && !LibraryTable[Index(ALibrary)].SysLib) {
            folder = FLibraryPath;
            if (folder.back() != '/')
                folder += '/';
        }
        // A library found in the folder is loaded from there; otherwise the
        // system search order applies.
        const std::string tried = (!folder.empty() && FileExists(folder + file)) ? folder + file : file;
        // RTLD_NOW resolves every symbol at open time, so a missing dependency fails here rather
        // than on a later call. RTLD_LOCAL keeps the library's symbols out of the global scope.
        st.Handle = dlopen(tried.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!st.Handle) {
            FLastErrMsg = "Load library " + folder + file + " error: " + DlError();
            return false;
        }
    }
    // Binding happens once per mapping; a repeated load of a bound library goes straight to the
    // hooks.
    if (!st.Fixuped) {
        try {
            Fixup(ALibrary, fileName, st.Handle);
            st.Fixuped = true;
        } catch (const FFmpegException& e) {
            FLastErrMsg = e.what();
            // Entries bound before the missing one must not point into a
            // library that is about to be unmapped.
            Unfix(ALibrary);
        }
    }
    if (!st.Fixuped) {
        // Nothing was bound from it, so no engine object can be using it.
        UnloadNow(ALibrary);
        return false;
    }
    // Loading again cancels a pending unload, so ReleaseUser keeps this library.
    FPendingUnload.Exclude(ALibrary);
    // Hooks run on every successful Load, including a repeat load of a library that is already
    // loaded.
    PostLoad(ALibrary);
    return true;
}

void TFFLoader::PostLoad(TLibrary ALibrary)
{
    // The current libraries need no lock manager, protocol or filter
    // registration of the loader's own: the interrupt callback and the
    // "unicode" I/O are attached per context; what other parts do on a load
    // hangs on the hooks.
    for (const TLoadedHook& hook : FLoadedHooks)
        if (hook.Library == ALibrary)
            hook.Run();
}

void TFFLoader::SetLoadedHook(const std::string& AName, TLibrary ALibrary, std::function<void()> AHook)
{
    std::lock_guard<std::mutex> lock(FLock);
    // Hooks are keyed by name: a known name keeps its place in the list but takes the new library
    // and function.
    auto it = std::find_if(FLoadedHooks.begin(), FLoadedHooks.end(),
                           [&](const TLoadedHook& h) { return h.Name == AName; });
    if (it == FLoadedHooks.end())
        it = FLoadedHooks.insert(FLoadedHooks.end(), TLoadedHook{AName, ALibrary, {}});
    it->Library = ALibrary;
    it->Run = std::move(AHook);
    // The hook runs at once, still under FLock, when its library is already loaded.
    if (LoadedLocked(ALibrary))
        it->Run();
}

void TFFLoader::SetLogSink(TLogSink ASink)
{
    std::lock_guard<std::mutex> lock(FLock);
    FLogSink = std::move(ASink);
}

void TFFLoader::Log(TLogLevel ALevel, const std::string& AMsg) const
{
    TLogSink sink;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The sink is copied under the lock and called outside it, so a sink that logs through the
        // loader does not dead-lock on FLock.
        sink = FLogSink;
    }
    if (sink)
        sink(ALevel, AMsg);
}

bool TFFLoader::Load(TLibraries ALibraries)
{
    // Precondition; without the assert, an empty set loads nothing and returns true.
    assert(!ALibraries.Empty());
    int deferredBy = 0;
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (TLibrary l : LoadOrder) {
            // On the first failure the whole requested set is dropped. Example: loading
            // DecoderLibraries with swScale missing loads avUtil and swResample, then fails; both
            // are unloaded, or marked pending if users exist.
            if (ALibraries.Contains(l) && !LoadLocked(l)) {
                deferredBy = UnloadOrDefer(ALibraries);
                ok = false;
                break;
            }
        }
    }
    // Called outside the lock because Log takes FLock.
    ReportDeferred(deferredBy);
    return ok;
}

bool TFFLoader::LoadFrom(const TPathFileName& APath, TLibraries ALibraries, std::string& AErrMsg)
{
    // Set without the lock, and it stays in effect for later loads.
    FLibraryPath = APath;
    const bool ok = Load(ALibraries);
    if (!ok)
        AErrMsg = FLastErrMsg;
    return ok;
}

bool TFFLoader::Loaded(TLibrary ALibrary) const
{
    std::lock_guard<std::mutex> lock(FLock);
    return LoadedLocked(ALibrary);
}

bool TFFLoader::LoadedLocked(TLibrary ALibrary) const
{
    const TLibraryStatus& st = FStatus[Index(ALibrary)];
    // A library counts as loaded only when it is both mapped and bound.
    return st.Handle && st.Fixuped;
}

bool TFFLoader::Loaded(TLibraries ALibraries) const
{
    assert(!ALibraries.Empty());
    std::lock_guard<std::mutex> lock(FLock);
    for (TLibrary l : LoadOrder)
        if (ALibraries.Contains(l) && !LoadedLocked(l))
            return false;
    return true;
}

void TFFLoader::Unload(TLibrary ALibrary)
{
    Unload(TLibraries{ALibrary});
}

void TFFLoader::Unload(TLibraries ALibraries)
{
    assert(!ALibraries.Empty());
    int deferredBy;
    {
        std::lock_guard<std::mutex> lock(FLock);
        deferredBy = UnloadOrDefer(ALibraries);
    }
    ReportDeferred(deferredBy);
}

int TFFLoader::UnloadOrDefer(TLibraries ALibraries)
{
    // Without users the libraries go at once; only FUsers > 0 defers.
    if (FUsers == 0) {
        UnloadNow(ALibraries);
        return 0;
    }
    bool deferred = false;
    // Only mapped libraries are recorded; members that were never loaded are ignored.
    for (TLibrary l : LoadOrder)
        if (ALibraries.Contains(l) && FStatus[Index(l)].Handle) {
            FPendingUnload.Include(l);
            deferred = true;
        }
    return deferred ? FUsers : 0;
}

void TFFLoader::ReportDeferred(int AUsers) const
{
    // At process end the logger is already gone.
    if (AUsers == 0 || EngineState().Finalizing)
        return;
    // Example: with 3 users the text ends in "the 3 engine objects using them are released".
    const std::string users = AUsers == 1 ? "the engine object using them is released"
                                          : "the " + std::to_string(AUsers) + " engine objects using them are released";
    Log(TLogLevel::llWarning, "The media libraries stay loaded until " + users);
}

void TFFLoader::UnloadNow(TLibrary ALibrary)
{
    TLibraryStatus& st = FStatus[Index(ALibrary)];
    // The pointers are unbound before dlclose.
    if (st.Fixuped) {
        Unfix(ALibrary);
        st.Fixuped = false;
    }
    if (st.Handle) {
        dlclose(st.Handle);
        st.Handle = nullptr;
    }
    FPendingUnload.Exclude(ALibrary);
}

void TFFLoader::UnloadNow(TLibraries ALibraries)
{
    // Reverse LoadOrder closes dependents before their dependencies, for example avDevice before
    // avUtil.
    for (auto l = std::rbegin(LoadOrder); l != std::rend(LoadOrder); ++l)
        if (ALibraries.Contains(*l))
            UnloadNow(*l);
}

int TFFLoader::Users() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FUsers;
}

void TFFLoader::AddUser()
{
    std::lock_guard<std::mutex> lock(FLock);
    ++FUsers;
}

void TFFLoader::ReleaseUser()
{
    std::lock_guard<std::mutex> lock(FLock);
    assert(FUsers > 0);
    // The last release carries out the pending unload on whichever thread releases it.
    // FPendingUnload is passed by value, so UnloadNow's Exclude does not disturb the set being
    // walked.
    if (--FUsers == 0)
        UnloadNow(FPendingUnload);
}

TMaskedFPExceptions::TMaskedFPExceptions()
{
    // The full environment is saved first, so the destructor restores the previous state, mask
    // bits included.
    std::fegetenv(&FSaved);
    // Turns off trapping for every floating-point exception.
    fedisableexcept(FE_ALL_EXCEPT);
}

TMaskedFPExceptions::~TMaskedFPExceptions()
{
    std::fesetenv(&FSaved);
}

// ---------------------------------------------------------------------------

TInterruptCB& FFInterruptCB()
{
    static TInterruptCB registry;
    return registry;
}

void TInterruptCB::Add(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt)
{
    std::lock_guard<std::mutex> lock(FLock);
    // An exact duplicate triple is ignored; the same thread with another sender or method adds a
    // second item.
    for (const TInterruptItem& it : FList)
        if (it.ThreadID == AThreadID && it.Sender == ASender && it.Interrupt == AInterrupt)
            return;
    FList.push_back({AThreadID, ASender, AInterrupt});
}

void TInterruptCB::Remove(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt)
{
    std::lock_guard<std::mutex> lock(FLock);
    auto it = std::find_if(FList.begin(), FList.end(), [&](const TInterruptItem& i) {
        return i.ThreadID == AThreadID && i.Sender == ASender && i.Interrupt == AInterrupt;
    });
    if (it != FList.end())
        FList.erase(it);
}

void TInterruptCB::Clear()
{
    std::lock_guard<std::mutex> lock(FLock);
    FList.clear();
}

bool TInterruptCB::Interrupt(uint32_t AThreadID)
{
    std::lock_guard<std::mutex> lock(FLock);
    for (const TInterruptItem& it : FList)
        if (it.ThreadID == AThreadID)
            return it.Interrupt(it.Sender);
    return false;
}

namespace {
int InterruptCallback(void*)
{
    // The format library calls this on the thread that is blocked in I/O; the thread id selects
    // the job, and 1 asks it to abort.
    return FFInterruptCB().Interrupt(CurrentThreadId()) ? 1 : 0;
}
} // namespace

AVIOInterruptCB EngineInterruptCallback()
{
    // The opaque pointer is null because the lookup goes by thread, not by context.
    return AVIOInterruptCB{InterruptCallback, nullptr};
}

// ---------------------------------------------------------------------------

int LockManagerCallback(void** Slot, int Operation)
{
    TEngineState& state = EngineState();
    // Once teardown has begun, every operation reports success and does nothing.
    if (state.Finalizing)
        return 0;
    const TFFLoader& log = FFLoader();
    const auto mutexLine = [](const std::string& AWhat, int ANumber) {
        return "[lock manager] mutex [" + std::to_string(ANumber) + "] " + AWhat + ".";
    };
    TLockManagerMutex* rec;
    {
        std::lock_guard<std::mutex> lock(state.MutexListLock);
        // The first call on a null slot creates a record and stores it in the slot, whatever the
        // operation.
        if (!*Slot) {
            state.MutexList.push_back(std::make_unique<TLockManagerMutex>(TLockManagerMutex{Slot, nullptr}));
            *Slot = state.MutexList.back().get();
        }
        rec = static_cast<TLockManagerMutex*>(*Slot);
        assert(rec->OwnerSlot == Slot);
    }
    switch (Operation) {
    case lmCreate:
        if (rec->Handle) {
            log.Log(TLogLevel::llError,
                    "[lock manager] error, mutex [" + std::to_string(rec->Handle->Number) + "] already exist.");
            return -1;
        }
        {
            // The lock guards NextMutexNumber and the record's Handle.
            std::lock_guard<std::mutex> lock(state.MutexListLock);
            rec->Handle = std::make_unique<TMutexHandle>();
            rec->Handle->Number = state.NextMutexNumber++;
        }
        log.Log(TLogLevel::llDebug, mutexLine("created", rec->Handle->Number));
        return 0;
    case lmObtain:
        if (!rec->Handle) {
            log.Log(TLogLevel::llError, "[lock manager] error, mutex not available.");
            return -1;
        }
        // The mutex is taken without MutexListLock held, so a blocked obtain does not stall other
        // lock manager calls.
        rec->Handle->Mutex.lock();
        log.Log(TLogLevel::llDebug, mutexLine("obtained", rec->Handle->Number));
        return 0;
    case lmRelease:
        if (!rec->Handle) {
            log.Log(TLogLevel::llError, "[lock manager] error, mutex not available.");
            return -1;
        }
        rec->Handle->Mutex.unlock();
        log.Log(TLogLevel::llDebug, mutexLine("release", rec->Handle->Number));
        return 0;
    case lmDestroy: {
        int result = 0;
        if (rec->Handle)
            log.Log(TLogLevel::llDebug, mutexLine("destroyed", rec->Handle->Number));
        else {
            log.Log(TLogLevel::llError, "[lock manager] error, mutex not available.");
            result = -1;
        }
        // The record is erased and the slot nulled even when no mutex existed, so the slot can be
        // used again.
        std::lock_guard<std::mutex> lock(state.MutexListLock);
        auto it = std::find_if(state.MutexList.begin(), state.MutexList.end(),
                               [rec](const std::unique_ptr<TLockManagerMutex>& m) { return m.get() == rec; });
        assert(it != state.MutexList.end());
        *Slot = nullptr;
        state.MutexList.erase(it);
        return result;
    }
    default:
        // Unknown operations are logged and answered with -1.
        log.Log(TLogLevel::llError,
                "[lock manager] error, invalid mutex operation " + std::to_string(Operation) + ".");
        return -1;
    }
}
