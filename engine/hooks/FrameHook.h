// What the video path offers the host for looking at and changing pictures:
// the chain of frame hook plug-ins, the conversion between library pictures
// and the bitmaps of the hook events, and the preview window.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FFOwners.h"
#include "FrameHookPlugin.h"

// ---------------------------------------------------------------------------
// Frame hook chain
// ---------------------------------------------------------------------------

// One plug-in added to a chain, with its own context. The words it was
// configured with live as long as the entry, since a plug-in may keep them.
struct TFrameHookEntry {
    TFrameHookConfigureProc Configure = nullptr;
    TFrameHookProcessProc Process = nullptr;
    TFrameHookReleaseProc Release = nullptr;
    void* ctx = nullptr;
    std::vector<std::string> Words;
    std::vector<char*> Argv; // over Words, null-terminated
};

// A job's chain of frame hooks. Entries are added on the thread that parses
// the job's options, run on the job's thread and released with the job (or
// by Clear). Plug-in libraries are loaded once per path for the whole
// process and stay loaded until it ends.
class TFrameHookChain {
public:
    TFrameHookChain() = default;
    ~TFrameHookChain();
    TFrameHookChain(const TFrameHookChain&) = delete;
    TFrameHookChain& operator=(const TFrameHookChain&) = delete;

    // The "vhook" option value: split at "|" when it contains one, else at
    // blanks (empty words dropped, at most 254 kept); the first word is the
    // plug-in's path. Throws FFmpegException "Failed to add video hook
    // function: <AValue>" when Add fails; the reason is then already in the
    // library log at error level.
    void AddFromOption(const std::string& AValue);

    // Loads the plug-in AWords[0] (reusing the module when the path was
    // loaded before), configures a new entry with all the words and appends
    // it. Result 0, or: -2 no words, no "Process", or no "Configure" while
    // words follow the path; -1 the library cannot be loaded; -22
    // "Configure" failed; -12 out of memory. Failures are logged through
    // the library log at error level.
    int Add(const std::vector<std::string>& AWords);

    // Calls every entry's "Process" in chain order.
    void RunFrameHooks(TAVPicture& APicture, AVPixelFormat APixFmt, int64_t APTS, int AHeight, int AWidth) const;

    // Calls every entry's "Release" in chain order and empties the chain.
    void Clear();
    bool Empty() const { return FEntries.empty(); }

private:
    std::vector<std::unique_ptr<TFrameHookEntry>> FEntries;
};

// The picture record of a frame: its first four planes and line sizes.
TAVPicture PictureOf(const AVFrame& AFrame);

// ---------------------------------------------------------------------------
// Bitmaps and picture conversion
// ---------------------------------------------------------------------------

// Bitmap layouts; each is the library pixel format named in the comment.
enum class TBMPPixelFormat {
    pf8bit,  // BGR8: one byte, (msb) 2 B, 3 G, 3 R (lsb)
    pf15bit, // BGR555LE: 16 bits little-endian, (msb) 1 unused, 5 B, 5 G, 5 R (lsb)
    pf16bit, // BGR565LE: 16 bits little-endian, (msb) 5 B, 6 G, 5 R (lsb)
    pf24bit, // BGR24: bytes B, G, R
    pf32bit  // BGRA: bytes B, G, R, A
};

// The picture handed to bitmap hook events: rows top to bottom, each
// Stride() bytes (the row's bits rounded up to a multiple of 32). Handlers
// may change the pixels; its size and layout belong to the converter that
// owns it.
class TBitmap {
public:
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TBMPPixelFormat PixelFormat() const { return FPixelFormat; }
    int BitsPixel() const;
    int Stride() const { return FStride; }
    uint8_t* ScanLine(int ARow) { return FPixels.data() + static_cast<size_t>(ARow) * FStride; }
    const uint8_t* ScanLine(int ARow) const { return FPixels.data() + static_cast<size_t>(ARow) * FStride; }

private:
    friend class TFormatConverter;
    void SetPixelFormat(TBMPPixelFormat AValue);
    void SetSize(int AWidth, int AHeight);

    int FWidth = 0;
    int FHeight = 0;
    int FStride = 0;
    TBMPPixelFormat FPixelFormat = TBMPPixelFormat::pf24bit;
    std::vector<uint8_t> FPixels;
};

// Describes the current RGB picture of a converter.
struct TDIBHeader {
    int Type = 0;
    int Width = 0;
    int Height = 0;
    int RowBytes = 0;
    int Planes = 0;
    int BitsPixel = 0;
    uint8_t* Bits = nullptr;
};

// Converts between library pictures and a bitmap, for one hook side of a
// job; used only on that job's thread. Buffers and scaler contexts are kept
// between pictures and rebuilt when size or format change.
class TFormatConverter {
public:
    TFormatConverter();
    ~TFormatConverter();
    TFormatConverter(const TFormatConverter&) = delete;
    TFormatConverter& operator=(const TFormatConverter&) = delete;

    // 8, 15, 16, 24 or 32; other values throw FFmpegException "Invalid
    // BitsPixel %d". A 15-bit bitmap reports 16 bits per pixel.
    int BitsPixel() const { return FBitsPixel; }
    void SetBitsPixel(int AValue);
    // Throws FFmpegException "Invalid PixelFormat %d" outside the enumeration.
    TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
    void SetBMPPixFmt(TBMPPixelFormat AValue);
    AVPixelFormat AVPixFmt() const { return FAVPixFmt; }

    TBitmap& Bitmap() { return FBitmap; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }

    // Makes APicture the current RGB picture in the bitmap's layout and, with
    // ACopy, copies it into the bitmap. A picture already in that layout at
    // even size, with the bitmap's row size, is used in place: BitmapToRGB
    // then writes straight into it, so its pixels must stay valid until
    // then. False (reason in LastErrMsg) when no conversion is possible.
    bool PictureToRGB(const TAVPicture& APicture, AVPixelFormat APixFmt, bool ACopy, int AHeight, int AWidth);
    // Copy between the current RGB picture and the bitmap; throw
    // std::logic_error when there is no current RGB picture.
    void RGBToBitmap();
    void BitmapToRGB();
    // Converts the converter's own RGB picture back into APicture; false
    // (reason in LastErrMsg) when no conversion is possible.
    bool RGBToPicture(TAVPicture& APicture, AVPixelFormat APixFmt, int AHeight, int AWidth);

    const TDIBHeader& GetDIB() const { return FDIB; }
    // The converter's own RGB picture.
    TAVPicture* GetRGBPicture() { return &FRGBPicture; }
    // The current RGB picture: GetRGBPicture() after a conversion, a copy of
    // the caller's picture record when it was used in place, null before
    // the first conversion and after a format change.
    const TAVPicture* RGBPictureRef() const { return FRGBPictureRef; }

private:
    void Reset();
    void CopyRows(bool AToBitmap);

    TLibraryUse FLibraryUse; // first: outlives the scaler contexts
    int FBitsPixel = 0;
    AVPixelFormat FAVPixFmt = AV_PIX_FMT_NONE;
    TBMPPixelFormat FBMPPixFmt = TBMPPixelFormat::pf24bit;
    TBitmap FBitmap;
    TDIBHeader FDIB;
    std::vector<uint8_t> FRGBBuffer; // grown only
    TAVPicture FRGBPicture{};
    TAVPicture FCallerPicture{};
    const TAVPicture* FRGBPictureRef = nullptr;
    TSwsContextPtr FtoRGB_convert_ctx;
    TSwsContextPtr FfromRGB_convert_ctx;
    std::string FLastErrMsg;
};

// ---------------------------------------------------------------------------
// Preview
// ---------------------------------------------------------------------------

// A preview window, made by the application (the engine has no GUI) and used
// only in the main thread.
class TPreviewWindow {
public:
    virtual ~TPreviewWindow() = default;
    // Shows ABitmap at the top-left of a top-most window whose client area
    // has the bitmap's size, captioned with APTS as FormatDuration writes it.
    // The window keeps its own copy for repainting. False once the user has
    // closed the window.
    virtual bool Paint(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) = 0;
};

using TPreviewWindowFactory = std::function<std::unique_ptr<TPreviewWindow>()>;

// The application registers how preview windows are made, in the main
// thread at start-up. Without a factory no window can be shown and previews
// end at once.
void SetPreviewWindowFactory(TPreviewWindowFactory AFactory);

// A job's preview window. PaintFrame may be called from any thread; the
// window is made on the first paint and made, painted and destroyed in the
// main thread (a worker waits for each).
class TPreviewer {
public:
    TPreviewer() = default;
    ~TPreviewer();
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // False once the user has closed the window (or none could be made).
    bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS);

private:
    void Paint();

    std::unique_ptr<TPreviewWindow> FForm;
    bool FClosed = false;
    const TBitmap* FBitmap = nullptr;
    int FFrameNumber = 0;
    int64_t FPTS = 0;
};

// ---------------------------------------------------------------------------
// Post hooks of a job
// ---------------------------------------------------------------------------

enum class TPostHook { phPreview, phBitmap, phHBITMAP };

class TPostHooks {
public:
    constexpr TPostHooks() = default;
    constexpr TPostHooks(std::initializer_list<TPostHook> AHooks)
    {
        for (TPostHook h : AHooks)
            Include(h);
    }
    constexpr bool Contains(TPostHook AHook) const { return (FBits & Bit(AHook)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr void Include(TPostHook AHook) { FBits |= Bit(AHook); }
    constexpr void Exclude(TPostHook AHook) { FBits &= ~Bit(AHook); }
    constexpr bool operator==(const TPostHooks&) const = default;

private:
    static constexpr uint8_t Bit(TPostHook AHook) { return static_cast<uint8_t>(1u << static_cast<int>(AHook)); }
    uint8_t FBits = 0;
};

// The output side of a job's hooks: the converter of the output bitmap hook
// and of the preview, and the preview window with its timing.
struct TPostHookContext {
    TFormatConverter Converter;
    std::unique_ptr<TPreviewer> Previewer;
    int64_t preview_last_time = 0;
    int64_t preview_cur_time = 0;

    // The end of a job: the previewer freed, the preview times zero.
    void Reset();
};

// The process-wide post-hook lock, held by the post-hook setter and by the
// preview step of every job. Recursive, since the preview step changes the
// set while holding it. On the main thread the wait pumps the main-thread
// calls, so a worker that paints a preview while holding the lock cannot
// dead-lock with it.
std::unique_lock<std::recursive_mutex> LockPostHooks();

// A job's post-hook setter, under the post-hook lock: when AValue differs
// from AHooks and drops phPreview, the job's previewer is freed; AHooks :=
// AValue; AChanged := true (also when nothing changed).
void ChangePostHooks(TPostHookContext& AOutputHook, TPostHooks& AHooks, bool& AChanged, TPostHooks AValue);
