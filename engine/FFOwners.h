// Owner types for the media libraries' objects: one std::unique_ptr alias per
// object kind, freed through the bound entry points. A pointer handed to an
// owner is freed exactly once, whatever path the code takes.
#pragma once

#include <memory>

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
