/*
 * Loads frame hook plug-ins once per path for the whole process and chains their Configure,
 * Process and Release entry points per job. It converts library pictures to and from a bitmap in
 * one of five BGR layouts, through an RGB picture that is either the caller's own or the
 * converter's buffer. Previews are shown in the main thread through a window made by an
 * application factory, and post-hook changes are serialised by a process-wide recursive lock. The
 * converter's calls depend on order: PictureToRGB sets the current RGB picture and its size, and
 * RGBToBitmap, BitmapToRGB and RGBToPicture work on that picture.
 */
#include "FrameHook.h"

#include <dlfcn.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>

#include "Threading.h"

namespace {

// ---------------------------------------------------------------------------
// Plug-in modules
// ---------------------------------------------------------------------------

// Every plug-in library loaded by the process, by the path it was asked for.
// A plug-in's dependencies are found through its own run path, so loading
// neither changes the current directory nor the search path of the process,
// both of which other threads rely on.
class TPluginModules {
public:
    ~TPluginModules()
    {
        // Runs when the static holder in PluginModules is destroyed as the process ends, closing
        // each module once.
        for (auto& [path, handle] : FModules)
            dlclose(handle);
    }

    // The module of APath, loaded on first request; null (logged) when it
    // cannot be loaded.
    void* Get(const std::string& APath)
    {
        std::string reason;
        {
            std::lock_guard<std::mutex> guard(FLock);
            // Keyed by the exact text of the path, so a path asked for again gets the handle from
            // the first load.
            if (auto it = FModules.find(APath); it != FModules.end())
                return it->second;
            // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here
            // rather than during a picture; RTLD_LOCAL keeps the module's symbols out of lookups
            // made for other modules.
            if (void* handle = dlopen(APath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                FModules.emplace(APath, handle);
                return handle;
            }
            // dlerror is read at once, before another dl call on this thread can replace the
            // message; when it returns null, the path is logged instead.
            const char* e = dlerror();
            reason = e ? e : APath;
        }
        // Logged outside the lock: a log line may wait for the main thread.
        ff::av_log(nullptr, AV_LOG_ERROR, "%s\n", reason.c_str());
        return nullptr;
    }

private:
    std::mutex FLock;
    std::map<std::string, void*> FModules;
};

TPluginModules& PluginModules()
{
    static TPluginModules modules;
    return modules;
}

template <typename TProc>
TProc EntryPoint(void* AModule, const char* AName)
{
    // Null when the module does not export AName; Add decides which entry points are required.
    return reinterpret_cast<TProc>(dlsym(AModule, AName));
}

// Cap on the words taken from an option value; any further words are dropped without a message.
constexpr size_t MaxHookWords = 254;

} // namespace

// ---------------------------------------------------------------------------
// Frame hook chain
// ---------------------------------------------------------------------------

TFrameHookChain::~TFrameHookChain()
{
    Clear();
}

void TFrameHookChain::AddFromOption(const std::string& AValue)
{
    // A '|' anywhere switches to '|'-only splitting, so words may hold blanks: "a.so|x y|z" gives
    // "a.so", "x y" and "z", while "a.so x y" gives three words.
    const char* separators = AValue.find('|') != std::string::npos ? "|" : " \t";
    std::vector<std::string> words;
    for (size_t pos = AValue.find_first_not_of(separators); pos != std::string::npos && words.size() < MaxHookWords;
         pos = AValue.find_first_not_of(separators, pos)) {
        const size_t end = AValue.find_first_of(separators, pos);
        words.push_back(AValue.substr(pos, end - pos));
        pos = end;
    }
    // An empty or all-separator value yields no words, so Add fails and this throws as well.
    if (Add(words) != 0)
        throw FFmpegException("Failed to add video hook function: " + AValue);
}

int TFrameHookChain::Add(const std::vector<std::string>& AWords)
{
    if (AWords.empty())
        return AVERROR(ENOENT);
    const std::string& path = AWords[0];
    // Get has already logged a failure; the module is never closed here, even when the entry below
    // fails.
    void* module = PluginModules().Get(path);
    if (!module)
        return -1;

    std::unique_ptr<TFrameHookEntry> entry;
    try {
        // Argv is built only after Words is complete and the entry is on the heap. Each pointer
        // points into a string of Words, and the entry is never moved, so the pointers stay valid
        // for the plug-in as long as the entry lives.
        entry = std::make_unique<TFrameHookEntry>();
        entry->Words = AWords;
        for (std::string& w : entry->Words)
            entry->Argv.push_back(w.data());
        entry->Argv.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    entry->Configure = EntryPoint<TFrameHookConfigureProc>(module, "Configure");
    entry->Process = EntryPoint<TFrameHookProcessProc>(module, "Process");
    entry->Release = EntryPoint<TFrameHookReleaseProc>(module, "Release");

    if (!entry->Process) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", path.c_str());
        return AVERROR(ENOENT);
    }
    // A plug-in without Configure is accepted only when its path is the only word, since it has no
    // way to take arguments.
    if (!entry->Configure && AWords.size() > 1) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", path.c_str());
        return AVERROR(ENOENT);
    }
    // argc counts the path as word 0, as in a program's argv; the plug-in writes its context into
    // ctx.
    if (entry->Configure &&
        entry->Configure(&entry->ctx, static_cast<int>(AWords.size()), entry->Argv.data()) != 0) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", path.c_str());
        // What a failed Configure left behind is the plug-in's to free.
        if (entry->ctx && entry->Release)
            entry->Release(entry->ctx);
        return AVERROR(EINVAL);
    }
    // Only a configured entry is appended. Every earlier return drops the entry without calling
    // Release, apart from the Configure failure above.
    FEntries.push_back(std::move(entry));
    return 0;
}

void TFrameHookChain::RunFrameHooks(TAVPicture& APicture, AVPixelFormat APixFmt, int64_t APTS, int AHeight,
                                    int AWidth) const
{
    // The plug-in's Process takes width before height, the reverse of this method's parameter
    // order; each entry sees the picture as the previous one left it.
    for (const auto& e : FEntries)
        e->Process(e->ctx, &APicture, APixFmt, AWidth, AHeight, APTS);
}

void TFrameHookChain::Clear()
{
    // Release runs before the entry is freed, so the words the plug-in may have kept are still
    // alive while it runs.
    for (auto& e : FEntries) {
        if (e->Release)
            e->Release(e->ctx);
        e.reset();
    }
    FEntries.clear();
}

TAVPicture PictureOf(const AVFrame& AFrame)
{
    TAVPicture p{};
    // Only pointers and line sizes are copied; the record shares the frame's pixel buffers.
    for (int i = 0; i < 4; ++i) {
        p.data[i] = AFrame.data[i];
        p.linesize[i] = AFrame.linesize[i];
    }
    return p;
}

// ---------------------------------------------------------------------------
// Bitmaps and picture conversion
// ---------------------------------------------------------------------------

namespace {

struct TBMPFormatInfo {
    int BitsPixel;
    AVPixelFormat AVPixFmt;
};

// Indexed by TBMPPixelFormat.
constexpr TBMPFormatInfo BMPFormats[] = {{8, AV_PIX_FMT_BGR8},
                                         {16, AV_PIX_FMT_BGR555LE},
                                         {16, AV_PIX_FMT_BGR565LE},
                                         {24, AV_PIX_FMT_BGR24},
                                         {32, AV_PIX_FMT_BGRA}};

const TBMPFormatInfo& InfoOf(TBMPPixelFormat AFormat)
{
    return BMPFormats[static_cast<int>(AFormat)];
}

// Bitmap rows are padded to whole 32-bit words; an RGB picture laid out with
// this alignment has exactly the bitmap's row size, so rows copy whole.
constexpr int RowAlign = 4;

int RowBytes(int AWidth, int ABitsPixel)
{
    // Bits are rounded up to whole 32-bit words, using 64 bits so the product cannot overflow:
    // width 101 at 24 bits is 2424 bits, (2424 + 31) / 32 = 76 words, which is 304 bytes.
    return static_cast<int>((static_cast<int64_t>(AWidth) * ABitsPixel + 31) / 32 * 4);
}

} // namespace

int TBitmap::BitsPixel() const
{
    return InfoOf(FPixelFormat).BitsPixel;
}

void TBitmap::SetPixelFormat(TBMPPixelFormat AValue)
{
    FPixelFormat = AValue;
    // The row size depends on the bits per pixel, so the buffer is laid out again at the present
    // size.
    SetSize(FWidth, FHeight);
}

void TBitmap::SetSize(int AWidth, int AHeight)
{
    FWidth = AWidth;
    FHeight = AHeight;
    FStride = RowBytes(AWidth, BitsPixel());
    FPixels.resize(static_cast<size_t>(FStride) * AHeight);
}

TFormatConverter::TFormatConverter()
{
    Reset();
}

TFormatConverter::~TFormatConverter() = default;

void TFormatConverter::Reset()
{
    // A format change drops the current RGB picture because its layout no longer matches; the copy
    // calls and RGBToPicture throw until the next PictureToRGB.
    FDIB = {};
    FRGBPicture = {};
    FRGBPictureRef = nullptr;
    FBitsPixel = InfoOf(FBMPPixFmt).BitsPixel;
    FAVPixFmt = InfoOf(FBMPPixFmt).AVPixFmt;
    FBitmap.SetPixelFormat(FBMPPixFmt);
}

void TFormatConverter::SetBitsPixel(int AValue)
{
    switch (AValue) {
    case 8: SetBMPPixFmt(TBMPPixelFormat::pf8bit); break;
    case 15: SetBMPPixFmt(TBMPPixelFormat::pf15bit); break;
    case 16: SetBMPPixFmt(TBMPPixelFormat::pf16bit); break;
    case 24: SetBMPPixFmt(TBMPPixelFormat::pf24bit); break;
    case 32: SetBMPPixFmt(TBMPPixelFormat::pf32bit); break;
    default: throw FFmpegException("Invalid BitsPixel " + std::to_string(AValue));
    }
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat AValue)
{
    const int n = static_cast<int>(AValue);
    if (n < static_cast<int>(TBMPPixelFormat::pf8bit) || n > static_cast<int>(TBMPPixelFormat::pf32bit))
        throw FFmpegException("Invalid PixelFormat " + std::to_string(n));
    // Setting the same format keeps the current RGB picture and the bitmap as they are.
    if (AValue == FBMPPixFmt)
        return;
    FBMPPixFmt = AValue;
    Reset();
}

bool TFormatConverter::PictureToRGB(const TAVPicture& APicture, AVPixelFormat APixFmt, bool ACopy, int AHeight,
                                    int AWidth)
{
    auto fail = [this] {
        FRGBPictureRef = nullptr;
        FLastErrMsg = "Cannot initialize the toRGB conversion context";
        return false;
    };
    // A rejected size leaves no current RGB picture, so later copies throw instead of using old
    // rows.
    if (AWidth <= 0 || AHeight <= 0)
        return fail();
    FBitmap.SetSize(AWidth, AHeight);

    // The picture is used in place only when no conversion is needed and its rows already have the
    // bitmap's row size, so CopyRows can copy Stride bytes per row.
    if (APixFmt == FAVPixFmt && AWidth % 2 == 0 && AHeight % 2 == 0 && APicture.linesize[0] == FBitmap.Stride()) {
        // The record is copied into the converter so that the pointer outlives the caller's
        // record; the pixels remain the caller's.
        FCallerPicture = APicture;
        FRGBPictureRef = &FCallerPicture;
    } else {
        const int size = ff::av_image_get_buffer_size(FAVPixFmt, AWidth, AHeight, RowAlign);
        // The context is handed to sws_getCachedContext, which reuses it when all parameters match
        // and otherwise frees it and returns a new one; reset takes ownership again. The result is
        // null when no context can be made.
        FtoRGB_convert_ctx.reset(ff::sws_getCachedContext(FtoRGB_convert_ctx.release(), AWidth, AHeight, APixFmt,
                                                          AWidth, AHeight, FAVPixFmt, SWS_BICUBIC, nullptr, nullptr,
                                                          nullptr));
        if (size < 0 || !FtoRGB_convert_ctx)
            return fail();
        if (FRGBBuffer.size() < static_cast<size_t>(size))
            FRGBBuffer.resize(size);
        ff::av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer.data(), FAVPixFmt, AWidth,
                                 AHeight, RowAlign);
        ff::sws_scale(FtoRGB_convert_ctx.get(), APicture.data, APicture.linesize, 0, AHeight, FRGBPicture.data,
                      FRGBPicture.linesize);
        FRGBPictureRef = &FRGBPicture;
    }

    FDIB = TDIBHeader{0, AWidth, AHeight, FRGBPictureRef->linesize[0], 1, FBitsPixel, FRGBPictureRef->data[0]};
    if (ACopy)
        RGBToBitmap();
    return true;
}

void TFormatConverter::CopyRows(bool AToBitmap)
{
    if (!FRGBPictureRef)
        throw std::logic_error("The converter has no RGB picture");
    // Both sides have the bitmap's row size (see PictureToRGB).
    for (int row = 0; row < FBitmap.Height(); ++row) {
        // Rows come from the current RGB picture, which is the caller's own when it was used in
        // place, so BitmapToRGB then writes into the caller's pixels.
        uint8_t* rgb = FRGBPictureRef->data[0] + static_cast<ptrdiff_t>(row) * FRGBPictureRef->linesize[0];
        uint8_t* scan = FBitmap.ScanLine(row);
        if (AToBitmap)
            std::memcpy(scan, rgb, FBitmap.Stride());
        else
            std::memcpy(rgb, scan, FBitmap.Stride());
    }
}

void TFormatConverter::RGBToBitmap()
{
    CopyRows(true);
}

void TFormatConverter::BitmapToRGB()
{
    CopyRows(false);
}

bool TFormatConverter::RGBToPicture(TAVPicture& APicture, AVPixelFormat APixFmt, int AHeight, int AWidth)
{
    if (!FRGBPictureRef)
        throw std::logic_error("The converter has no RGB picture");
    // The size must equal that of the last PictureToRGB, whose current RGB picture is the source
    // here.
    if (AWidth != FDIB.Width || AHeight != FDIB.Height)
        throw std::logic_error("The picture's size differs from the converter's RGB picture");
    FfromRGB_convert_ctx.reset(ff::sws_getCachedContext(FfromRGB_convert_ctx.release(), AWidth, AHeight, FAVPixFmt,
                                                        AWidth, AHeight, APixFmt, SWS_BICUBIC, nullptr, nullptr,
                                                        nullptr));
    if (!FfromRGB_convert_ctx) {
        FLastErrMsg = "Cannot initialize the fromRGB conversion context";
        return false;
    }
    ff::sws_scale(FfromRGB_convert_ctx.get(), FRGBPictureRef->data, FRGBPictureRef->linesize, 0, AHeight,
                  APicture.data, APicture.linesize);
    return true;
}

// ---------------------------------------------------------------------------
// Preview
// ---------------------------------------------------------------------------

namespace {

// Used in the main thread only.
TPreviewWindowFactory& PreviewWindowFactory()
{
    // Empty until SetPreviewWindowFactory is called; Paint treats an empty factory as having no
    // window.
    static TPreviewWindowFactory factory;
    return factory;
}

} // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory AFactory)
{
    PreviewWindowFactory() = std::move(AFactory);
}

TPreviewer::~TPreviewer()
{
    // The window is destroyed in the main thread, where it was made and used.
    if (FForm)
        CallInMainThread([this] { FForm.reset(); });
}

bool TPreviewer::PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS)
{
    if (FClosed)
        return false;
    // The values are passed through members that Paint reads in the main thread; ABitmap only has
    // to stay valid during this call because CallInMainThread waits for Paint.
    FBitmap = &ABitmap;
    FFrameNumber = AFrameNumber;
    FPTS = APTS;
    CallInMainThread([this] { Paint(); });
    return !FClosed;
}

void TPreviewer::Paint()
{
    if (FClosed)
        return;
    // The window is made on the first paint only. With no factory, or a null window, the preview
    // ends for good, since FClosed is never cleared.
    if (!FForm) {
        if (const TPreviewWindowFactory& factory = PreviewWindowFactory())
            FForm = factory();
        if (!FForm) {
            FClosed = true;
            return;
        }
    }
    FClosed = !FForm->Paint(*FBitmap, FFrameNumber, FPTS);
}

// ---------------------------------------------------------------------------
// Post hooks
// ---------------------------------------------------------------------------

void TPostHookContext::Reset()
{
    // Taken under the post-hook lock, so a job's preview step cannot be using the previewer while
    // it is freed.
    auto guard = LockPostHooks();
    Previewer.reset();
    preview_last_time = 0;
    preview_cur_time = 0;
}

std::unique_lock<std::recursive_mutex> LockPostHooks()
{
    static std::recursive_mutex lock;
    std::unique_lock<std::recursive_mutex> guard(lock, std::defer_lock);
    // Other threads simply block; the main thread has to keep serving calls while it waits.
    if (!IsMainThread()) {
        guard.lock();
        return guard;
    }
    // Retries every millisecond and runs queued main-thread calls between tries, so a worker that
    // holds the lock while waiting on a paint in the main thread can finish and release it.
    while (!guard.try_lock()) {
        PumpMainThreadCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return guard;
}

void ChangePostHooks(TPostHookContext& AOutputHook, TPostHooks& AHooks, bool& AChanged, TPostHooks AValue)
{
    auto guard = LockPostHooks();
    // The previewer is dropped only when the set changes and no longer holds phPreview; a new set
    // that keeps the preview keeps its window.
    if (AValue != AHooks && !AValue.Contains(TPostHook::phPreview))
        AOutputHook.Previewer.reset();
    AHooks = AValue;
    AChanged = true;
}
