/*
 * Generates small media files for tests from a recipe. WriteMediaFile binds the fixture entry
 * points from the loaded libraries and builds one writer per video, audio and subtitle track, plus
 * optional chapters and cover art. It then keeps advancing whichever unfinished track has the
 * earliest next timestamp, so the muxer receives interleaved packets. Video writers paint
 * synthetic pictures (a moving gradient, binary number stripes that PictureNumber reads back, or
 * alternating lines), audio writers synthesize a sine or beeps, and subtitle writers emit one text
 * cue per second. Library failures surface as std::runtime_error through Check and CheckAlloc, and
 * TTempDir gives a throwaway folder that caches generated files by name.
 */
#include "support/MediaFixtures.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "FFLoad.h"
#include "FFOwners.h"
#include "FFmpeg.h"
#include "UnicodeProtocol.h"
#include "support/FixtureEntries.h"

namespace fx {

// Storage for every entry pointer, null until Bind fills it.
#define FX_ENTRY(lib, name) decltype(&::name) name = nullptr;
#include "support/FixtureEntries.inc"
#undef FX_ENTRY

namespace {

// The address of Name in the library as the loader loaded it, found by its
// file name without loading anything.
void* Resolve(TLibrary Lib, const char* Name)
{
    const std::string file = FFLoader().FileName(Lib);
    // RTLD_NOLOAD makes dlopen return a handle only when the file is already in the process;
    // checking Loaded first keeps an unloaded library from being looked up at all, and both cases
    // end in the same error.
    void* handle = FFLoader().Loaded(Lib) ? dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL) : nullptr;
    if (!handle)
        throw std::runtime_error(file + " is not loaded");
    void* address = dlsym(handle, Name);
    dlclose(handle); // drops only the reference taken just now
    if (!address)
        throw std::runtime_error(std::string("no ") + Name + " in " + file);
    return address;
}

} // namespace

void Bind()
{
// Each expansion resolves one entry by its own name in its library and casts it to the pointer's
// declared type; the first failure throws and leaves later entries as they were.
#define FX_ENTRY(lib, name) name = reinterpret_cast<decltype(name)>(Resolve(TLibrary::lib, #name));
#include "support/FixtureEntries.inc"
#undef FX_ENTRY
}

} // namespace fx

namespace media {

namespace {

// The time base of every time in a recipe: Start, Duration, GapAt, chapter bounds and every
// NextTime count microseconds.
constexpr AVRational Microseconds{1, 1000000};

// Library calls report failure as a negative code; zero and positive results pass, and a failure
// becomes an exception carrying What and the library's text for the code.
void Check(int Result, const std::string& What)
{
    if (Result >= 0)
        return;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    fx::av_strerror(Result, text, sizeof text);
    throw std::runtime_error(What + ": " + text);
}

// Returns its argument so an allocation can be checked inline, as in member initializer lists; a
// null pointer throws.
template <typename T>
T* CheckAlloc(T* Object, const std::string& What)
{
    if (!Object)
        throw std::runtime_error(What + ": out of memory");
    return Object;
}

// One stream being written. Tracks are advanced in the order of their next
// timestamp so the muxer sees them interleaved.
class TTrack {
public:
    virtual ~TTrack() = default;
    // Start time of the next unit in microseconds; none left when Done().
    virtual int64_t NextTime() const = 0;
    virtual bool Done() const = 0;
    // Emits one unit; for an encoded track one frame is sent, which may yield zero or more
    // packets.
    virtual void WriteNext() = 0;
    // Everything still buffered in the encoder.
    virtual void Flush() {}

protected:
    // The stream belongs to the output context and is freed with it; the track only keeps
    // pointers.
    TTrack(AVFormatContext* Output, AVStream* Stream) : FOutput(Output), FStream(Stream) {}

    // Packets arrive in the time base they were made in (the encoder's, or milliseconds for
    // subtitles) and are rescaled to the stream's, which the muxer may have changed when the
    // header was written.
    void Write(AVPacket* Packet, AVRational TimeBase)
    {
        ff::av_packet_rescale_ts(Packet, TimeBase, FStream->time_base);
        Packet->stream_index = FStream->index;
        Check(ff::av_interleaved_write_frame(FOutput, Packet), "writing a packet");
    }

    AVFormatContext* FOutput;
    AVStream* FStream;
};

// A track fed through an encoder: frames in, packets out.
class TEncodedTrack : public TTrack {
public:
    // A null frame puts the encoder into draining mode; Send then writes every remaining packet
    // and stops at end of stream.
    void Flush() override { Send(nullptr); }

protected:
    // The stream is created in the base initializer, before the encoder; an unknown encoder name
    // throws after the packet and frame are allocated, and their smart pointers free them.
    TEncodedTrack(AVFormatContext* Output, const std::string& CodecName)
        : TTrack(Output, CheckAlloc(ff::avformat_new_stream(Output, nullptr), "creating a stream")),
          FCodec(ff::avcodec_find_encoder_by_name(CodecName.c_str())),
          FPacket(CheckAlloc(ff::av_packet_alloc(), "allocating a packet")),
          FFrame(CheckAlloc(ff::av_frame_alloc(), "allocating a frame"))
    {
        if (!FCodec)
            throw std::runtime_error("encoder " + CodecName + " not available");
        FContext.reset(CheckAlloc(ff::avcodec_alloc_context3(FCodec), "allocating an encoder"));
    }

    // Must run after the subclass has set the context's format fields: the global-header flag must
    // be set before opening, and the stream takes its parameters and time base from the opened
    // encoder.
    void Open(const std::string& Language)
    {
        if (FOutput->oformat->flags & AVFMT_GLOBALHEADER)
            FContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(ff::avcodec_open2(FContext.get(), FCodec, nullptr), std::string("opening encoder ") + FCodec->name);
        Check(ff::avcodec_parameters_from_context(FStream->codecpar, FContext.get()), "copying codec parameters");
        FStream->time_base = FContext->time_base;
        if (!Language.empty())
            Check(ff::av_dict_set(&FStream->metadata, "language", Language.c_str(), 0), "setting the language");
    }

    // Sends one frame, or null to drain, then receives packets until the encoder wants more input
    // or has ended; each packet goes through Alter, then Write in the encoder's time base.
    void Send(AVFrame* Frame)
    {
        Check(ff::avcodec_send_frame(FContext.get(), Frame), "encoding");
        for (;;) {
            const int r = ff::avcodec_receive_packet(FContext.get(), FPacket.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            Check(r, "encoding");
            Alter(*FPacket);
            Write(FPacket.get(), FContext->time_base);
        }
    }

    // A last look at each packet before it is written.
    virtual void Alter(AVPacket&) {}

    const AVCodec* FCodec;
    TCodecContextPtr FContext;
    TPacketPtr FPacket;
    TFramePtr FFrame;
};

class TVideoWriter : public TEncodedTrack {
public:
    // All positions are ticks of FTimeBase: at a constant 25/1 the time base is 1/25, so Start 0
    // and Duration 1000000 give FStart 0 and FEnd 25; at a variable 30000/1001 it is 1001/60000,
    // half a frame per tick.
    TVideoWriter(AVFormatContext* Output, const TVideoTrack& Track, int64_t Duration)
        : TEncodedTrack(Output, Track.Codec),
          FTrack(Track),
          // Variable rate: ticks of half a frame, so pictures can come at
          // half, one and a half, two... frame distances.
          FTimeBase(Track.Variable ? AVRational{Track.FrameRate.den, 2 * Track.FrameRate.num} : av_inv_q(Track.FrameRate)),
          FStart(ff::av_rescale_q(Track.Start, Microseconds, FTimeBase)),
          FEnd(FStart + std::max<int64_t>(1, ff::av_rescale_q(Duration, Microseconds, FTimeBase))),
          FChangeAt(Track.ChangeWidth > 0 ? FStart + (FEnd - FStart) / 2 : INT64_MAX),
          FGapStart(ff::av_rescale_q(Track.GapAt, Microseconds, FTimeBase)),
          FGapEnd(ff::av_rescale_q(Track.GapAt + Track.GapLength, Microseconds, FTimeBase))
    {
        // Sets the context and allocates the picture buffer before Open copies the parameters to
        // the stream.
        Configure(Track.Width, Track.Height);
        FStream->avg_frame_rate = Track.FrameRate;
        FStream->sample_aspect_ratio = Track.SampleAspect;
        // A rotation of zero adds no display matrix.
        if (Track.Rotation) {
            auto* matrix = reinterpret_cast<int32_t*>(CheckAlloc(
                ff::av_stream_new_side_data(FStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)), "display matrix"));
            fx::av_display_rotation_set(matrix, Track.Rotation); // clockwise

        }
        Open(Track.Language);
        FPts = FStart;
        // A gap that begins at the start is skipped before the first picture.
        SkipGap();
    }

    // Ticks are converted back to microseconds so tracks with different time bases can be
    // compared.
    int64_t NextTime() const override { return ff::av_rescale_q(FPts, FTimeBase, Microseconds); }
    // NoPictures ends the track before it writes anything, leaving a stream with parameters but no
    // packets.
    bool Done() const override { return FTrack.NoPictures || FPts >= FEnd; }

    void WriteNext() override
    {
        // Halfway through, the encoder is drained, replaced by a fresh context at the new size and
        // reopened; afterwards the width equals ChangeWidth, so this runs once, and a ChangeWidth
        // equal to the first width never triggers it.
        if (FPts >= FChangeAt && FContext->width != FTrack.ChangeWidth) {
            Send(nullptr);
            FContext.reset(CheckAlloc(ff::avcodec_alloc_context3(FCodec), "allocating an encoder"));
            Configure(FTrack.ChangeWidth, FTrack.ChangeHeight);
            Check(ff::avcodec_open2(FContext.get(), FCodec, nullptr), std::string("reopening encoder ") + FCodec->name);
        }
        // The encoder may still hold a reference to the previous picture's buffer; making the
        // frame writable gives it a private buffer before painting.
        Check(ff::av_frame_make_writable(FFrame.get()), "preparing a picture");
        Paint();
        FFrame->pts = FPts;
        // Half frames, two on average: runs of close pictures, then gaps.
        static constexpr int Steps[] = {1, 1, 1, 1, 1, 1, 6, 4};
        // The steps sum to 16 ticks over 8 pictures, two ticks or one frame per picture on
        // average; a constant rate advances one tick per picture.
        FPts += FTrack.Variable ? Steps[FIndex % std::size(Steps)] : 1;
        SkipGap();
        // FIndex counts pictures and drives both the pattern and the painted number, so it is
        // incremented only after Paint and the step have used it.
        ++FIndex;
        Send(FFrame.get());
    }

private:
    // The range [FGapStart, FGapEnd) is empty when GapLength is zero, so nothing is skipped.
    void SkipGap()
    {
        if (FPts >= FGapStart && FPts < FGapEnd)
            FPts = FGapEnd;
    }

    // Serves the first open and the mid-track size change; the frame is unreferenced and
    // reallocated so its buffer always matches the context's size and format.
    void Configure(int Width, int Height)
    {
        AVCodecContext* c = FContext.get();
        c->width = Width;
        c->height = Height;
        c->pix_fmt = FTrack.PixFmt;
        c->time_base = FTimeBase;
        c->framerate = FTrack.FrameRate;
        c->gop_size = FTrack.GopSize;
        c->max_b_frames = 0;
        c->bit_rate = FTrack.BitRate;
        c->sample_aspect_ratio = FTrack.SampleAspect;
        c->color_primaries = FTrack.Primaries;
        c->color_trc = FTrack.Transfer;
        c->colorspace = FTrack.Matrix;
        c->color_range = FTrack.Range;
        // Private encoder options; an option the encoder does not know makes Check throw.
        for (const auto& [name, value] : FTrack.EncoderOptions)
            Check(ff::av_opt_set(c->priv_data, name.c_str(), value.c_str(), 0), "setting encoder option " + name);
        if (FOutput->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ff::av_frame_unref(FFrame.get());
        FFrame->format = c->pix_fmt;
        FFrame->width = c->width;
        FFrame->height = c->height;
        Check(ff::av_frame_get_buffer(FFrame.get(), 0), "allocating a picture");
    }

    // A moving gradient: every frame differs, so the encoder has real work
    // and decoded frames can be told apart.
    void Paint()
    {
        if (FTrack.Numbered)
            return PaintNumber();
        if (FTrack.Combed)
            return PaintFields();
        // Luma is x+y+t with t growing by 3 per picture, and Put keeps only the low 8 bits, so
        // values wrap around.
        const int t = static_cast<int>(FIndex) * 3;
        for (int y = 0; y < FFrame->height; ++y)
            for (int x = 0; x < FFrame->width; ++x)
                Put(0, x, y, x + y + t);
        for (int y = 0; y < ChromaHeight(); ++y)
            for (int x = 0; x < ChromaWidth(); ++x) {
                Put(1, x, y, 128 + y + t);
                Put(2, x, y, 64 + x - t);
            }
    }

    // Stripes left to right, most significant bit first: white for 1.
    void PaintNumber()
    {
        for (int y = 0; y < FFrame->height; ++y)
            for (int x = 0; x < FFrame->width; ++x) {
                // Column x falls in stripe x*N/width counted from the left, with N =
                // PictureNumberBits, and bit = N-1-stripe, so the leftmost stripe carries the most
                // significant bit.
                const int bit = PictureNumberBits - 1 - x * PictureNumberBits / FFrame->width;
                // Levels 16 and 235 lie well outside PictureNumber's undecided band between 60 and
                // 190.
                Put(0, x, y, (FIndex >> bit) & 1 ? 235 : 16);
            }
        PaintGrey();
    }

    void PaintFields()
    {
        for (int y = 0; y < FFrame->height; ++y)
            for (int x = 0; x < FFrame->width; ++x)
                Put(0, x, y, y % 2 ? 16 : 235);
        PaintGrey();
    }

    void PaintGrey()
    {
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < ChromaHeight(); ++y)
                for (int x = 0; x < ChromaWidth(); ++x)
                    Put(plane, x, y, 128);
    }

    const AVPixFmtDescriptor& Descriptor() const
    {
        return *fx::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(FFrame->format));
    }
    // Negating, shifting and negating again rounds up: width 175 with log2_chroma_w 1 gives -(-175
    // >> 1) = -(-88) = 88 chroma columns.
    int ChromaWidth() const { return -(-FFrame->width >> Descriptor().log2_chroma_w); }
    int ChromaHeight() const { return -(-FFrame->height >> Descriptor().log2_chroma_h); }

    // A sample given on the 8-bit scale (taken modulo 256), scaled to the
    // depth of a planar format of up to 16 bits.
    void Put(int APlane, int AX, int AY, int AValue)
    {
        const AVComponentDescriptor& c = Descriptor().comp[APlane];
        const int value = AValue & 0xff;
        uint8_t* line = FFrame->data[c.plane] + AY * FFrame->linesize[c.plane];
        // Deeper samples are shifted up: 235 in a 10-bit plane becomes 940. Step and offset are in
        // bytes, so the same addressing serves packed and planar layouts.
        if (c.depth <= 8)
            line[AX * c.step + c.offset] = static_cast<uint8_t>(value);
        else
            reinterpret_cast<uint16_t*>(line + AX * c.step + c.offset)[0] =
                static_cast<uint16_t>(value << (c.depth - 8));
    }

    TVideoTrack FTrack;
    AVRational FTimeBase;
    int64_t FStart;
    int64_t FEnd;
    int64_t FChangeAt;
    int64_t FGapStart;
    int64_t FGapEnd;
    int64_t FPts = 0;
    int64_t FIndex = 0;
};

class TAudioWriter : public TEncodedTrack {
public:
    // Positions are sample counts at the track's rate: Start 0 and Duration 1000000 at 48000 Hz
    // give FStart 0 and FTotal 48000.
    TAudioWriter(AVFormatContext* Output, const TAudioTrack& Track, int64_t Duration)
        : TEncodedTrack(Output, Track.Codec),
          FTrack(Track),
          FStart(ff::av_rescale_q(Track.Start, Microseconds, AVRational{1, Track.SampleRate})),
          FTotal(ff::av_rescale_q(Duration, Microseconds, AVRational{1, Track.SampleRate})),
          FGapStart(ff::av_rescale_q(Track.GapAt, Microseconds, AVRational{1, Track.SampleRate})),
          FGapEnd(ff::av_rescale_q(Track.GapAt + Track.GapLength, Microseconds, AVRational{1, Track.SampleRate})),
          FPos(FStart)
    {
        AVCodecContext* c = FContext.get();
        c->sample_rate = Track.SampleRate;
        // The encoder's first supported sample format is taken; Tone handles only float and signed
        // 16-bit, packed or planar.
        c->sample_fmt = FCodec->sample_fmts ? FCodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        ff::av_channel_layout_default(&c->ch_layout, Track.Channels);
        c->time_base = AVRational{1, Track.SampleRate};
        c->bit_rate = Track.BitRate;
        Open(Track.Language);

        // Codecs without a fixed frame size take any; 1024 keeps packets small.
        FFrameSize = c->frame_size > 0 ? c->frame_size : 1024;
        // Half the number of full frames: 48000 samples in 1024-sample frames give 46 frames, so
        // the packet at index 23; without CorruptPacket it stays -1, which the packet counter
        // never reaches.
        FCorruptAt = Track.CorruptPacket ? FTotal / FFrameSize / 2 : -1;
        FFrame->nb_samples = FFrameSize;
        FFrame->format = c->sample_fmt;
        FFrame->sample_rate = c->sample_rate;
        Check(ff::av_channel_layout_copy(&FFrame->ch_layout, &c->ch_layout), "setting the channel layout");
        Check(ff::av_frame_get_buffer(FFrame.get(), 0), "allocating samples");
    }

    int64_t NextTime() const override
    {
        return ff::av_rescale_q(FPos, AVRational{1, FContext->sample_rate}, Microseconds);
    }
    bool Done() const override { return FPos >= FStart + FTotal; }

    void WriteNext() override
    {
        Check(ff::av_frame_make_writable(FFrame.get()), "preparing samples");
        // The last frame stops at the asked length where the codec allows.
        const int64_t left = FStart + FTotal - FPos;
        // Otherwise the last frame keeps its full size and its samples run past the asked length.
        if (left < FFrameSize && (FCodec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)))
            FFrame->nb_samples = static_cast<int>(left);
        Tone();
        FFrame->pts = FPos;
        FPos += FFrame->nb_samples;
        // A position that lands inside the gap jumps to its end, so the next frame's pts starts
        // after the gap and that range gets no samples.
        if (FPos >= FGapStart && FPos < FGapEnd)
            FPos = FGapEnd;
        Send(FFrame.get());
    }

private:
    // A single channel element with a tag no stream of one or two channels
    // has: an AAC decoder refuses the packet.
    void Alter(AVPacket& Packet) override
    {
        // FPacketIndex counts packets received from the encoder, not frames sent.
        if (FPacketIndex++ == FCorruptAt)
            std::fill(Packet.data, Packet.data + Packet.size, uint8_t{0x0A});
    }

    // Half scale on every channel: a 440 Hz sine, or the beeps in silence.
    double Sample(int64_t APos) const
    {
        // The sine is measured from the track start, so its phase is zero at FStart; the beeps use
        // the absolute time line position.
        const int rate = FContext->sample_rate;
        const double t = double(APos) / rate;
        if (FTrack.Beeps.empty())
            return 0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(APos - FStart) / rate);
        // Beep starts and BeepLength are microseconds converted to samples; a sample inside any
        // beep's window is a 1000 Hz tone, every other sample silence.
        const int64_t length = ff::av_rescale_q(BeepLength, Microseconds, AVRational{1, rate});
        for (const int64_t beep : FTrack.Beeps) {
            const int64_t from = ff::av_rescale_q(beep, Microseconds, AVRational{1, rate});
            if (APos >= from && APos < from + length)
                return 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * t);
        }
        return 0;
    }

    void Tone()
    {
        const int channels = FContext->ch_layout.nb_channels;
        const auto format = static_cast<AVSampleFormat>(FFrame->format);
        const bool planar = ff::av_sample_fmt_is_planar(format) != 0;
        for (int i = 0; i < FFrame->nb_samples; ++i) {
            const double v = Sample(FPos + i);
            for (int ch = 0; ch < channels; ++ch) {
                uint8_t* plane = FFrame->extended_data[planar ? ch : 0];
                // Planar formats give each channel its own plane indexed by sample; packed formats
                // interleave, so in stereo sample 3 of channel 1 sits in slot 7.
                const int slot = planar ? i : i * channels + ch;
                // The packed form of the format lets one case serve both layouts.
                switch (ff::av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_FLT:
                    reinterpret_cast<float*>(plane)[slot] = static_cast<float>(v);
                    break;
                case AV_SAMPLE_FMT_S16:
                    // Half scale peaks at about 16383.
                    reinterpret_cast<int16_t*>(plane)[slot] = static_cast<int16_t>(v * 32767);
                    break;
                default:
                    // An encoder whose first sample format is neither float nor signed 16-bit
                    // cannot be used.
                    throw std::runtime_error("no tone for sample format " +
                                             std::string(ff::av_get_sample_fmt_name(format)));
                }
            }
        }
    }

    TAudioTrack FTrack;
    int FFrameSize;
    int64_t FStart;
    int64_t FTotal;
    int64_t FGapStart;
    int64_t FGapEnd;
    int64_t FPos; // time line position of the next sample
    int64_t FCorruptAt = -1;
    int64_t FPacketIndex = 0;
};

// QuickTime timed text needs no encoder: a sample is the text's length as a
// 16-bit big-endian number followed by the text.
class TSubtitleWriter : public TTrack {
public:
    TSubtitleWriter(AVFormatContext* Output, const TSubtitleTrack& Track, int64_t Duration)
        : TTrack(Output, CheckAlloc(ff::avformat_new_stream(Output, nullptr), "creating a stream")),
          FCount(std::max<int64_t>(1, Duration / 1000000)),
          FPacket(CheckAlloc(ff::av_packet_alloc(), "allocating a packet"))
    {
        FStream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        FStream->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
        // Packets carry milliseconds; if the muxer picks another stream time base at the header,
        // Write rescales to it.
        FStream->time_base = AVRational{1, 1000};
        if (!Track.Language.empty())
            Check(ff::av_dict_set(&FStream->metadata, "language", Track.Language.c_str(), 0), "setting the language");
    }

    int64_t NextTime() const override { return FIndex * 1000000; }
    bool Done() const override { return FIndex >= FCount; }

    void WriteNext() override
    {
        const std::string text = "Cue " + std::to_string(FIndex + 1);
        Check(fx::av_new_packet(FPacket.get(), static_cast<int>(text.size() + 2)), "allocating a packet");
        // For "Cue 1" the prefix bytes are 0 and 5, followed by the five text bytes, seven in all.
        FPacket->data[0] = static_cast<uint8_t>(text.size() >> 8);
        FPacket->data[1] = static_cast<uint8_t>(text.size() & 0xff);
        std::copy(text.begin(), text.end(), FPacket->data + 2);
        // Cue i starts at i seconds and lasts 900 ms, leaving a short pause before the next.
        FPacket->pts = FPacket->dts = FIndex * 1000;
        FPacket->duration = 900;
        FPacket->flags |= AV_PKT_FLAG_KEY;
        ++FIndex;
        Write(FPacket.get(), AVRational{1, 1000});
    }

private:
    int64_t FCount;
    int64_t FIndex = 0;
    TPacketPtr FPacket;
};

// The output context frees its chapters with itself.
void AddChapter(AVFormatContext* Output, int64_t Id, const TChapter& Chapter)
{
    // The grown array is stored in Output before the chapter is allocated, so Output owns it even
    // if the next allocation throws; ids are the chapters' positions in the recipe.
    auto* chapters = static_cast<AVChapter**>(
        CheckAlloc(ff::av_realloc_array(Output->chapters, Output->nb_chapters + 1, sizeof(AVChapter*)), "adding a chapter"));
    Output->chapters = chapters;
    auto* chapter = static_cast<AVChapter*>(CheckAlloc(ff::av_mallocz(sizeof(AVChapter)), "adding a chapter"));
    chapter->id = Id;
    // Chapter Start and End are taken as microseconds.
    chapter->time_base = Microseconds;
    chapter->start = Chapter.Start;
    chapter->end = Chapter.End;
    Output->chapters[Output->nb_chapters++] = chapter;
    Check(ff::av_dict_set(&chapter->metadata, "title", Chapter.Title.c_str(), 0), "naming a chapter");
}

// A 64x48 PNG picture as an attached picture stream; its one packet is
// written after the header.
TPacketPtr AddCoverArt(AVFormatContext* Output)
{
    const AVCodec* codec = ff::avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec)
        throw std::runtime_error("encoder png not available");
    TCodecContextPtr context(CheckAlloc(ff::avcodec_alloc_context3(codec), "allocating an encoder"));
    context->width = 64;
    context->height = 48;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    context->time_base = AVRational{1, 25};
    Check(ff::avcodec_open2(context.get(), codec, nullptr), "opening encoder png");
    TFramePtr picture(CheckAlloc(ff::av_frame_alloc(), "allocating a frame"));
    picture->width = context->width;
    picture->height = context->height;
    picture->format = context->pix_fmt;
    Check(ff::av_frame_get_buffer(picture.get(), 0), "allocating a picture");
    // Each byte of an RGB row is x*4+y truncated to 8 bits.
    for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width * 3; ++x)
            picture->data[0][y * picture->linesize[0] + x] = static_cast<uint8_t>(x * 4 + y);
    TPacketPtr packet(CheckAlloc(ff::av_packet_alloc(), "allocating a packet"));
    Check(ff::avcodec_send_frame(context.get(), picture.get()), "encoding the cover art");
    // The single frame must yield its packet at once: a request for more input is a negative code,
    // so Check throws.
    Check(ff::avcodec_receive_packet(context.get(), packet.get()), "encoding the cover art");
    AVStream* st = CheckAlloc(ff::avformat_new_stream(Output, nullptr), "creating a stream");
    Check(ff::avcodec_parameters_from_context(st->codecpar, context.get()), "copying codec parameters");
    st->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    packet->stream_index = st->index;
    packet->flags |= AV_PKT_FLAG_KEY;
    // The attached picture packet carries no timestamps; WriteMediaFile writes it right after the
    // header.
    packet->pts = packet->dts = AV_NOPTS_VALUE;
    return packet;
}

} // namespace

// Reads back the number PaintNumber draws: for each bit, most significant first, it averages a
// patch of up to 5 by 3 samples at the stripe's centre on the middle lines, clipped to the
// picture, and returns -1 when the patch is empty or its level lies between 60 and 190.
int PictureNumber(const uint8_t* Luma, int LineSize, int Width, int Height)
{
    int number = 0;
    for (int bit = 0; bit < PictureNumberBits; ++bit) {
        // The middle of the stripe, averaged over a small patch.
        const int x0 = (2 * bit + 1) * Width / (2 * PictureNumberBits);
        int sum = 0, count = 0;
        for (int y = Height / 2 - 2; y <= Height / 2 + 2; ++y)
            for (int x = x0 - 1; x <= x0 + 1; ++x)
                if (y >= 0 && y < Height && x >= 0 && x < Width) {
                    sum += Luma[y * LineSize + x];
                    ++count;
                }
        if (count == 0)
            return -1;
        const int level = sum / count;
        if (level > 60 && level < 190)
            return -1;
        // Doubling before each new bit puts the leftmost stripe in the top bit, matching
        // PaintNumber.
        number = number * 2 + (level >= 190 ? 1 : 0);
    }
    return number;
}

// Only the first video track's size and rate are set; Video[0] is indexed, so the default recipe's
// video list must not be empty.
TMediaRecipe MovRecipe(int Width, int Height, AVRational FrameRate)
{
    TMediaRecipe recipe;
    recipe.Video[0].Width = Width;
    recipe.Video[0].Height = Height;
    recipe.Video[0].FrameRate = FrameRate;
    return recipe;
}

TMediaRecipe M4aRecipe()
{
    TMediaRecipe recipe;
    recipe.Format = "ipod";
    // Every video track is removed, while the other defaults stay.
    recipe.Video.clear();
    return recipe;
}

TMediaRecipe Mp4Recipe(int Width, int Height, AVRational FrameRate)
{
    TMediaRecipe recipe = MovRecipe(Width, Height, FrameRate);
    recipe.Format = "mp4";
    return recipe;
}

// A one-second 10-bit 4:2:0 clip with BT.2020 primaries and matrix, the ARIB STD-B67 (HLG)
// transfer and limited range; the encoder options keep it fast and its logging to errors.
TMediaRecipe HlgRecipe()
{
    TMediaRecipe recipe = Mp4Recipe(320, 180, {25, 1});
    TVideoTrack& v = recipe.Video[0];
    v.Codec = "libx265";
    v.PixFmt = AV_PIX_FMT_YUV420P10LE;
    v.Primaries = AVCOL_PRI_BT2020;
    v.Transfer = AVCOL_TRC_ARIB_STD_B67;
    v.Matrix = AVCOL_SPC_BT2020_NCL;
    v.Range = AVCOL_RANGE_MPEG;
    v.EncoderOptions = {{"preset", "ultrafast"}, {"x265-params", "log-level=error"}};
    recipe.Duration = 1000000;
    return recipe;
}

void WriteMediaFile(const std::filesystem::path& FileName, const TMediaRecipe& Recipe)
{
    // Binds again on every call, so files made after the libraries were reloaded use the current
    // entry points.
    fx::Bind();
    const std::string name = FileName.string();
    AVFormatContext* raw = nullptr;
    Check(ff::avformat_alloc_output_context2(&raw, nullptr, Recipe.Format.c_str(), name.c_str()),
          "creating a " + Recipe.Format + " output");
    TOutputContextPtr output(raw);
    for (const auto& [key, value] : Recipe.Tags)
        Check(ff::av_dict_set(&output->metadata, key.c_str(), value.c_str(), 0), "setting tag " + key);

    for (size_t i = 0; i < Recipe.Chapters.size(); ++i)
        AddChapter(output.get(), static_cast<int64_t>(i), Recipe.Chapters[i]);

    std::vector<std::unique_ptr<TTrack>> tracks;
    // A negative track duration means the recipe's Duration; zero or more is taken as given.
    const auto length = [&Recipe](int64_t ATrackDuration) {
        return ATrackDuration >= 0 ? ATrackDuration : Recipe.Duration;
    };
    // Streams get their indexes in this order: video, audio, subtitles, then cover art.
    for (const TVideoTrack& v : Recipe.Video)
        tracks.push_back(std::make_unique<TVideoWriter>(output.get(), v, length(v.Duration)));
    for (const TAudioTrack& a : Recipe.Audio)
        tracks.push_back(std::make_unique<TAudioWriter>(output.get(), a, length(a.Duration)));
    for (const TSubtitleTrack& s : Recipe.Subtitles)
        tracks.push_back(std::make_unique<TSubtitleWriter>(output.get(), s, Recipe.Duration));

    const TPacketPtr coverArt = Recipe.CoverArt ? AddCoverArt(output.get()) : nullptr;

    // Formats flagged AVFMT_NOFILE do their own I/O, so no file is opened for them.
    if (!(output->oformat->flags & AVFMT_NOFILE))
        Check(OpenOutputIO(output.get(), name), "opening " + name);
    TDictionaryPtr muxerOptions;
    for (const auto& [key, value] : Recipe.MuxerOptions)
        Check(DictSet(muxerOptions, key, value, 0), "setting muxer option " + key);
    // avformat_write_header replaces the dictionary with the options it did not use, so ownership
    // is released for the call and taken back before Check can throw.
    AVDictionary* unused = muxerOptions.release();
    const int written = ff::avformat_write_header(output.get(), &unused);
    muxerOptions.reset(unused);
    Check(written, "writing the header of " + name);
    if (coverArt)
        Check(ff::av_interleaved_write_frame(output.get(), coverArt.get()), "writing the cover art");
    // Each round writes one unit from the unfinished track with the earliest NextTime; the strict
    // comparison breaks ties toward the track added first, and the loop ends when every track is
    // Done.
    for (;;) {
        TTrack* next = nullptr;
        for (const auto& t : tracks)
            if (!t->Done() && (!next || t->NextTime() < next->NextTime()))
                next = t.get();
        if (!next)
            break;
        next->WriteNext();
    }
    // Encoders are drained only after every track is done, and the trailer comes last.
    for (const auto& t : tracks)
        t->Flush();
    Check(ff::av_write_trailer(output.get()), "finishing " + name);
}

void WriteTextFile(const std::filesystem::path& FileName, const std::string& Text)
{
    // Binary and truncating, so the file holds exactly Text afterwards.
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    out << Text;
    // A failed open or write leaves the stream failed, so the flush reports it and the function
    // throws.
    if (!out.flush())
        throw std::runtime_error("cannot write " + FileName.string());
}

void WriteEmptyFile(const std::filesystem::path& FileName)
{
    // Creates or truncates the file to zero length.
    WriteTextFile(FileName, {});
}

std::string FileBytes(const std::filesystem::path& FileName)
{
    std::ifstream in(FileName, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TTempDir::TTempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder, so
    // pattern holds the final path.
    std::string pattern = (std::filesystem::temp_directory_path() / "reelsmith-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    FPath = pattern;
}

TTempDir::~TTempDir()
{
    std::error_code ignored;
    // Removes the folder and everything in it; errors are ignored so the destructor never throws.
    std::filesystem::remove_all(FPath, ignored);
}

std::string TTempDir::File(const std::string& Name) const
{
    // Only joins the name under the folder; no file is created.
    return (FPath / Name).string();
}

std::string TTempDir::Media(const std::string& Name, const TMediaRecipe& Recipe) const
{
    const std::string name = File(Name);
    // A file is written only when none of that name exists, so later calls with the same name
    // reuse it even when the recipe differs.
    if (!std::filesystem::exists(name))
        WriteMediaFile(name, Recipe);
    return name;
}

} // namespace media
