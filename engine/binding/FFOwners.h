// Owner types for the media libraries' objects: one std::unique_ptr alias per
// object kind, freed through the bound entry points. A pointer handed to an
// owner is freed exactly once, whatever path the code takes.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FFLoad.h"

// Frees an I/O context the engine installed itself (the "unicode" scheme);
// no effect on any other.
void ReleaseCustomIO(AVIOContext* IO);

namespace ffown {

struct PacketDeleter {
    void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { ff::avcodec_free_context(&c); }
};
struct InputContextDeleter {
    void operator()(AVFormatContext* c) const
    {
        AVIOContext* io = (c->flags & AVFMT_FLAG_CUSTOM_IO) ? c->pb : nullptr;
        ff::avformat_close_input(&c);
        ReleaseCustomIO(io);
    }
};
// Closes the file the engine opened for an output (unless the format writes
// none) and frees the context.
struct OutputContextDeleter {
    void operator()(AVFormatContext* c) const
    {
        if (c->flags & AVFMT_FLAG_CUSTOM_IO)
            ReleaseCustomIO(c->pb);
        else if (c->oformat && !(c->oformat->flags & AVFMT_NOFILE))
            ff::avio_closep(&c->pb);
        ff::avformat_free_context(c);
    }
};
struct SwsContextDeleter {
    void operator()(SwsContext* c) const { ff::sws_freeContext(c); }
};
struct SwrContextDeleter {
    void operator()(SwrContext* c) const { ff::swr_free(&c); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* g) const { ff::avfilter_graph_free(&g); }
};
struct BSFContextDeleter {
    void operator()(AVBSFContext* b) const { ff::av_bsf_free(&b); }
};
// A format context that is neither opened for input nor given a file.
struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const { ff::avformat_free_context(c); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* d) const { ff::av_dict_free(&d); }
};
struct CustomIODeleter {
    void operator()(AVIOContext* io) const { ReleaseCustomIO(io); }
};
// Memory the libraries allocated for the caller (texts, buffers).
struct MemoryDeleter {
    void operator()(void* p) const { ff::av_free(p); }
};
// A chapter the engine made and has not yet handed to a format context.
struct ChapterDeleter {
    void operator()(AVChapter* c) const
    {
        ff::av_dict_free(&c->metadata);
        ff::av_free(c);
    }
};
struct AudioFifoDeleter {
    void operator()(AVAudioFifo* f) const { ff::av_audio_fifo_free(f); }
};
// The pool goes once the last buffer taken from it is given back.
struct BufferPoolDeleter {
    void operator()(AVBufferPool* p) const { ff::av_buffer_pool_uninit(&p); }
};
struct FilterInOutDeleter {
    void operator()(AVFilterInOut* io) const { ff::avfilter_inout_free(&io); }
};

} // namespace ffown

using TPacketPtr = std::unique_ptr<AVPacket, ffown::PacketDeleter>;
using TFramePtr = std::unique_ptr<AVFrame, ffown::FrameDeleter>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, ffown::CodecContextDeleter>;
using TInputContextPtr = std::unique_ptr<AVFormatContext, ffown::InputContextDeleter>;
using TOutputContextPtr = std::unique_ptr<AVFormatContext, ffown::OutputContextDeleter>;
using TSwsContextPtr = std::unique_ptr<SwsContext, ffown::SwsContextDeleter>;
using TSwrContextPtr = std::unique_ptr<SwrContext, ffown::SwrContextDeleter>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, ffown::FilterGraphDeleter>;
using TBSFContextPtr = std::unique_ptr<AVBSFContext, ffown::BSFContextDeleter>;
using TDictionaryPtr = std::unique_ptr<AVDictionary, ffown::DictionaryDeleter>;
using TFormatContextPtr = std::unique_ptr<AVFormatContext, ffown::FormatContextDeleter>;
using TCustomIOPtr = std::unique_ptr<AVIOContext, ffown::CustomIODeleter>;
using TChapterPtr = std::unique_ptr<AVChapter, ffown::ChapterDeleter>;
template <class T> using TLibraryMemoryPtr = std::unique_ptr<T, ffown::MemoryDeleter>;

// A subtitle for a decoder to fill; what the decoder put in it is freed
// with it.
struct TDecodedSubtitle {
    AVSubtitle Subtitle{};
    int Got = 0; // the decoder's "got a subtitle"

    TDecodedSubtitle() = default;
    TDecodedSubtitle(const TDecodedSubtitle&) = delete;
    TDecodedSubtitle& operator=(const TDecodedSubtitle&) = delete;
    ~TDecodedSubtitle()
    {
        if (Got)
            ff::avsubtitle_free(&Subtitle);
    }
};
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, ffown::AudioFifoDeleter>;
using TBufferPoolPtr = std::unique_ptr<AVBufferPool, ffown::BufferPoolDeleter>;
// A list of open pads for the filter description parser.
using TFilterInOutPtr = std::unique_ptr<AVFilterInOut, ffown::FilterInOutDeleter>;

// The codec of one stream of a run: its context, the fields of it that the
// library reads but leaves to its user, and whether it is open. Everything
// it holds is released in one place, whichever way a run ends. The setters
// replace what the field held; they throw FFmpegException when memory runs
// out.
class TCodecSlot {
public:
    TCodecSlot() = default;
    explicit TCodecSlot(AVCodecContext* AContext) : FContext(AContext) {}
    ~TCodecSlot() { Release(); }
    TCodecSlot(TCodecSlot&& AOther) noexcept
        : FContext(std::exchange(AOther.FContext, nullptr)), FOpened(std::exchange(AOther.FOpened, false))
    {
    }
    TCodecSlot& operator=(TCodecSlot&& AOther) noexcept
    {
        if (this != &AOther) {
            Release();
            FContext = std::exchange(AOther.FContext, nullptr);
            FOpened = std::exchange(AOther.FOpened, false);
        }
        return *this;
    }

    AVCodecContext* get() const { return FContext; }
    AVCodecContext* operator->() const { return FContext; }
    AVCodecContext& operator*() const { return *FContext; }
    explicit operator bool() const { return FContext != nullptr; }

    // Opens the codec; the library's result.
    int Open(const AVCodec* ACodec);
    bool Opened() const { return FOpened; }
    // Closes an open codec and drops the second-pass statistics; the context
    // keeps its parameters. Safe to call more than once.
    void Close();

    void SetStatsIn(const std::string& AText);
    void SetExtradata(const uint8_t* AData, int ASize);
    void SetSubtitleHeader(const uint8_t* AData, int ASize);
    void SetRcOverride(const std::vector<RcOverride>& AGroups);
    void SetIntraMatrix(const std::array<uint16_t, 64>& AMatrix);
    void SetInterMatrix(const std::array<uint16_t, 64>& AMatrix);

private:
    void Release();

    AVCodecContext* FContext = nullptr;
    bool FOpened = false;
};
