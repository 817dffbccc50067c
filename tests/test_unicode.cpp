/*
 * Tests the engine's file I/O for media files. Names pass between UTF-8 and the libraries through
 * ToLibraryName and FromLibraryName, and files open through OpenInputContext, OpenOutputIO and
 * OpenUnicodeIO, whose contexts carry the engine's interrupt callback and the custom-I/O flag. The
 * fixture loads the encoder libraries and calls fx::Bind before each test, and holds a TTempDir
 * that gtest creates anew for every test. WriteMov muxes a small mono PCM QuickTime file under a
 * given name form, and ExpectMovReadsBack reopens it and compares every sample byte, so most tests
 * write a file and then read it back. Other tests cover nested opens, folders, missing or
 * non-media files, open modes, sizes beyond 4 GB, formats without a file, and parsing of
 * "unicode:" names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"
#include "FFUtils.h"
#include "UnicodeProtocol.h"
#include "support/FixtureEntries.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

// Holds a space as well as multibyte characters, so both the quoting and the byte encoding of the
// name are exercised.
const std::string NonAsciiName = "vid\xC3\xA9o \xE6\x97\xA5\xE6\x9C\xAC.mov"; // "vidéo 日本.mov"
constexpr int SampleRate = 8000;
// 800 samples at 8000 Hz make one packet 0.1 s long; four packets give 3200 samples, which is 6400
// bytes.
constexpr int PacketSamples = 800;
constexpr int PacketCount = 4;

// Mono 16-bit samples, distinct per position so a lost or shifted byte shows.
std::vector<uint8_t> PcmSamples()
{
    // Two bytes per 16-bit sample: 4 * 800 * 2 = 6400 bytes.
    std::vector<uint8_t> pcm(PacketCount * PacketSamples * 2);
    // Byte i is (i*31 + i/256) mod 256. For example, i=1 gives 31 and i=256 gives (7936+1) mod 256
    // = 1, so the i/256 term keeps each 256-byte run from repeating the one before it.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<uint8_t>(i * 31 + i / 256);
    return pcm;
}

// Two callbacks match only when both the function and the opaque pointer are equal, which is how
// the tests confirm that a context carries EngineInterruptCallback().
bool SameCallback(const AVIOInterruptCB& A, const AVIOInterruptCB& B)
{
    return A.callback == B.callback && A.opaque == B.opaque;
}

class UnicodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every ff:: call needs the libraries loaded, so a failed load stops the test and prints
        // the loader's last error; fx::Bind runs only after loading.
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        fx::Bind();
    }

    // Joins Name onto this test's own folder, so tests never see each other's files.
    std::string InDir(const std::string& Name) const { return Dir.File(Name); }

    // A QuickTime file with one PCM audio stream, muxed from a few packets.
    static void WriteMov(const std::string& URL, const char* MovFlags = nullptr)
    {
        AVFormatContext* raw = nullptr;
        // The format context gets the library form of the name, while OpenOutputIO below gets the
        // URL exactly as passed, prefix included.
        ASSERT_GE(ff::avformat_alloc_output_context2(&raw, nullptr, "mov", ToLibraryName(URL).c_str()), 0);
        TOutputContextPtr out(raw);
        AVStream* st = ff::avformat_new_stream(out.get(), nullptr);
        ASSERT_NE(st, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        st->codecpar->sample_rate = SampleRate;
        st->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        st->codecpar->bits_per_coded_sample = 16;
        st->codecpar->block_align = 2;
        st->time_base = {1, SampleRate};

        // The engine's I/O and interrupt callback must be attached before avformat_write_header,
        // since writing the header already goes through pb.
        const int opened = OpenOutputIO(out.get(), URL);
        ASSERT_EQ(opened, 0) << FormatError(URL, opened);
        EXPECT_TRUE(SameCallback(out->interrupt_callback, EngineInterruptCallback()));
        // Every output is written through the engine's own file I/O.
        EXPECT_NE(out->flags & AVFMT_FLAG_CUSTOM_IO, 0);
        AVDictionary* options = nullptr;
        if (MovFlags)
            ff::av_dict_set(&options, "movflags", MovFlags, 0);
        // avformat_write_header removes the options it accepts and leaves the rest in the
        // dictionary; unused takes ownership of that remainder, and a null remainder shows that
        // movflags was accepted.
        const int header = ff::avformat_write_header(out.get(), &options);
        const TDictionaryPtr unused(options);
        ASSERT_GE(header, 0) << FormatError(URL, header);
        EXPECT_EQ(unused, nullptr);
        // Accepts any base equal to 1/8000, for example 2/16000, since 2 * 8000 = 16000.
        ASSERT_EQ(st->time_base.num * SampleRate, st->time_base.den);

        std::vector<uint8_t> pcm = PcmSamples();
        TPacketPtr pkt(ff::av_packet_alloc());
        for (int i = 0; i < PacketCount; ++i) {
            // Packet i starts at byte offset i * 1600 of pcm, and the buffer outlives every write.
            pkt->data = pcm.data() + i * PacketSamples * 2;
            pkt->size = PacketSamples * 2;
            pkt->stream_index = 0;
            // Timestamps come out as 0, 800, 1600 and 2400, counted in samples.
            pkt->pts = pkt->dts = int64_t{i} * PacketSamples;
            pkt->duration = PacketSamples;
            ASSERT_EQ(ff::av_interleaved_write_frame(out.get(), pkt.get()), 0);
        }
        const int trailer = ff::av_write_trailer(out.get());
        ASSERT_EQ(trailer, 0) << FormatError(URL, trailer);
        // out->url holds the library form; converting it back must give the URL exactly as passed,
        // with its prefix.
        EXPECT_EQ(FromLibraryName(out->url), URL);
    }

    // Opens the file, checks the stream against what WriteMov wrote and the
    // samples byte for byte.
    static void ExpectMovReadsBack(const std::string& URL)
    {
        AVFormatContext* raw = nullptr;
        // Like the output, the input takes the library form of the name and reports the URL given
        // in its url field.
        const int opened = OpenInputContext(&raw, ToLibraryName(URL), nullptr, nullptr);
        ASSERT_EQ(opened, 0) << FormatError(URL, opened);
        TInputContextPtr in(raw);
        EXPECT_TRUE(SameCallback(in->interrupt_callback, EngineInterruptCallback()));
        // Every input is read through the engine's own file I/O.
        EXPECT_NE(in->flags & AVFMT_FLAG_CUSTOM_IO, 0);
        EXPECT_EQ(FromLibraryName(in->url), URL);
        ASSERT_GE(ff::avformat_find_stream_info(in.get(), nullptr), 0);
        ASSERT_EQ(in->nb_streams, 1u);
        const AVCodecParameters* par = in->streams[0]->codecpar;
        EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(par->codec_id, AV_CODEC_ID_PCM_S16LE);
        EXPECT_EQ(par->sample_rate, SampleRate);
        EXPECT_EQ(par->ch_layout.nb_channels, 1);
        EXPECT_EQ(par->bits_per_coded_sample, 16);

        std::vector<uint8_t> samples;
        // Reads until av_read_frame returns a negative value, meaning end of file or an error.
        // Each reset frees the previous packet and its data. Because only the concatenated bytes
        // are compared, packet boundaries may differ from the written ones.
        for (TPacketPtr pkt(ff::av_packet_alloc()); ff::av_read_frame(in.get(), pkt.get()) >= 0;
             pkt.reset(ff::av_packet_alloc()))
            samples.insert(samples.end(), pkt->data, pkt->data + pkt->size);
        EXPECT_EQ(samples, PcmSamples());
    }

    media::TTempDir Dir;
};

TEST_F(UnicodeTest, NonAsciiNameIsWrittenAndReadBackThroughEveryNameForm)
{
    const struct {
        const char* Prefix;
    } forms[] = {{"unicode:"}, {"unicode:file:"}, {""}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.Prefix);
        const std::string URL = f.Prefix + InDir(NonAsciiName);
        WriteMov(URL);
        // The file on disk carries the name unchanged.
        std::vector<std::string> names;
        // The folder must hold exactly one entry with the same bytes, with no escaped or converted
        // name and no leftover temporary file.
        for (const fs::directory_entry& e : fs::directory_iterator(Dir.Path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{NonAsciiName});
        ExpectMovReadsBack(URL);
        // Removing the file lets the next form start from an empty folder, so the one-entry
        // listing check still holds.
        fs::remove(InDir(NonAsciiName));
    }
}

TEST_F(UnicodeTest, QuickTimeFastStartPassReopensTheFileThroughTheScheme)
{
    const std::string name = InDir(NonAsciiName);
    // With faststart, the muxer reopens the file after the trailer to move moov ahead of mdat;
    // that second open of the same name must also go through the scheme.
    WriteMov("unicode:" + name, "+faststart");
    const std::string bytes = media::FileBytes(name);
    ASSERT_NE(bytes.find("mdat"), std::string::npos);
    // find returns the first occurrence, so moov coming before mdat shows that the second pass
    // ran.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    ExpectMovReadsBack("unicode:" + name);
}

TEST_F(UnicodeTest, ImageSequenceMuxerWritesEachFileThroughTheScheme)
{
    AVFormatContext* raw = nullptr;
    // image2 substitutes the frame number for %02d; the pattern also carries the scheme prefix and
    // non-ASCII bytes.
    const std::string pattern = "unicode:" + InDir("bild \xE6\x97\xA5 %02d.raw");
    ASSERT_GE(ff::avformat_alloc_output_context2(&raw, nullptr, "image2", pattern.c_str()), 0);
    TOutputContextPtr out(raw);
    AVStream* st = ff::avformat_new_stream(out.get(), nullptr);
    ASSERT_NE(st, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    st->codecpar->format = AV_PIX_FMT_GRAY8;
    st->codecpar->width = 4;
    st->codecpar->height = 4;
    st->time_base = {1, 25};
    // Each numbered file is opened later by image2 itself, through the I/O attached here.
    ASSERT_EQ(OpenOutputIO(out.get(), pattern), 0);
    ASSERT_GE(ff::avformat_write_header(out.get(), nullptr), 0);
    TPacketPtr pkt(ff::av_packet_alloc());
    for (int i = 0; i < 3; ++i) {
        // One 4x4 GRAY8 picture is 16 bytes, filled with 'a', 'b' and 'c' for frames 0 to 2.
        std::string picture(16, static_cast<char>('a' + i));
        pkt->data = reinterpret_cast<uint8_t*>(picture.data());
        pkt->size = 16;
        pkt->stream_index = 0;
        pkt->pts = pkt->dts = i;
        pkt->duration = 1;
        ASSERT_EQ(ff::av_interleaved_write_frame(out.get(), pkt.get()), 0);
    }
    ASSERT_EQ(ff::av_write_trailer(out.get()), 0);
    for (int i = 0; i < 3; ++i) {
        // Frames 0 to 2 are expected in the files numbered 01 to 03.
        const std::string file = InDir("bild \xE6\x97\xA5 0" + std::to_string(i + 1) + ".raw");
        EXPECT_EQ(media::FileBytes(file), std::string(16, static_cast<char>('a' + i))) << file;
    }
}

// An output's format may reopen its own file (the "faststart" pass) and
// the numbered files of its own name (an image sequence), through the
// engine's file I/O; any other name is refused and logged, and nothing of
// that name is created. The libraries are left no protocol of their own.
TEST_F(UnicodeTest, AnOutputsFormatOpensOnlyItsOwnFiles)
{
    const std::string movie = InDir("film.mp4");
    const std::string pattern = InDir("bild %03d.png");
    // Own is the name the output is opened with, and Asked is the name the format then requests
    // through io_open. Allowed says whether that request succeeds. A "%d" in an mp4 name is taken
    // literally, while for image2 "%d%%" matches "12%". Any other file name, a "file:" prefix, a
    // network URL or a ".tmp" suffix is refused.
    const struct {
        const char* Format;
        std::string Own;
        std::string Asked;
        int Flags;
        bool Allowed;
    } cases[] = {
        {"mp4", movie, movie, AVIO_FLAG_READ, true},
        {"mp4", "unicode:" + movie, "unicode:" + movie, AVIO_FLAG_READ, true},
        {"mp4", InDir("100%d.mp4"), InDir("100%d.mp4"), AVIO_FLAG_READ, true},
        {"image2", pattern, InDir("bild 007.png"), AVIO_FLAG_WRITE, true},
        {"image2", pattern, InDir("bild 1234.png"), AVIO_FLAG_WRITE, true},
        {"image2", "unicode:" + InDir("%d%%.png"), "unicode:" + InDir("12%.png"), AVIO_FLAG_WRITE, true},
        {"mp4", movie, InDir("other.mp4"), AVIO_FLAG_WRITE, false},
        {"mp4", movie, movie + ".tmp", AVIO_FLAG_WRITE, false},
        {"mp4", movie, "file:" + movie, AVIO_FLAG_READ, false},
        {"mp4", movie, "tcp://127.0.0.1:9/x.mp4", AVIO_FLAG_WRITE, false},
        {"image2", pattern, InDir("bild x.png"), AVIO_FLAG_WRITE, false},
        {"image2", pattern, InDir("bild 007.png.tmp"), AVIO_FLAG_WRITE, false},
        {"image2", pattern, InDir("bild .png"), AVIO_FLAG_WRITE, false},
    };
    TLogCapture log{TLogLevel::llVerbose};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Own + " asks for " + c.Asked);
        AVFormatContext* raw = nullptr;
        ASSERT_GE(ff::avformat_alloc_output_context2(&raw, nullptr, c.Format, c.Own.c_str()), 0);
        TOutputContextPtr out(raw);
        ASSERT_EQ(OpenOutputIO(out.get(), c.Own), 0);
        uint8_t* whitelist = nullptr;
        // An empty protocol_whitelist leaves the libraries no protocol to open anything by
        // themselves.
        ASSERT_GE(fx::av_opt_get(out.get(), "protocol_whitelist", 0, &whitelist), 0);
        const TLibraryMemoryPtr<uint8_t> listed(whitelist);
        EXPECT_STREQ(reinterpret_cast<const char*>(listed.get()), "");
        // Clearing the log keeps an earlier case's refusal from satisfying this case's log check.
        log.Clear();

        AVIOContext* pb = nullptr;
        // Calls io_open directly, the way a format does for a nested open.
        const int ret = out->io_open(out.get(), &pb, c.Asked.c_str(), c.Flags, nullptr);
        // The filesystem checks need the plain path, so the scheme is stripped first.
        const std::string asked = IsUnicodeURL(c.Asked) ? UnicodeURLFileName(c.Asked) : c.Asked;
        if (c.Allowed) {
            EXPECT_EQ(ret, 0) << FormatError(c.Asked, ret);
            ASSERT_NE(pb, nullptr);
            EXPECT_EQ(out->io_close2(out.get(), pb), 0);
            EXPECT_TRUE(fs::exists(asked));
        } else {
            // A refusal returns ErrorNestedOpenRefused, leaves pb null, and logs the asked name in
            // quotes.
            EXPECT_EQ(ret, ErrorNestedOpenRefused);
            EXPECT_EQ(pb, nullptr);
            const auto lines = log.Lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&c](const auto& ALine) {
                return ALine.second.find("Refused to open \"" + c.Asked + "\"") != std::string::npos;
            }));
            EXPECT_FALSE(fs::exists(asked));
        }
    }
}

TEST_F(UnicodeTest, AFolderIsNoFileToReadOrWrite)
{
    const std::string folder = InDir("folder.mov");
    fs::create_directory(folder);
    TCustomIOPtr io;
    // A folder gives different codes for read and write: ErrorIsFolder for reading, EISDIR for
    // writing. In both cases no context is returned and nothing is created inside the folder.
    EXPECT_EQ(OpenUnicodeIO("unicode:" + folder, AVIO_FLAG_READ, io), ErrorIsFolder);
    EXPECT_EQ(OpenUnicodeIO("unicode:" + folder, AVIO_FLAG_WRITE, io), AVERROR(EISDIR));
    EXPECT_EQ(io, nullptr);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(UnicodeTest, NameBytesThatAreNotUtf8PassUnchanged)
{
    const std::string latin1 = "\xE9t\xE9.mov"; // "été" in an 8-bit code page
    // Bytes that are not valid UTF-8 must pass through both conversions unchanged.
    EXPECT_EQ(ToLibraryName(latin1), latin1);
    EXPECT_EQ(FromLibraryName(latin1.c_str()), latin1);
    WriteMov("unicode:" + InDir(latin1));
    EXPECT_TRUE(fs::exists(InDir(latin1)));
    ExpectMovReadsBack("unicode:" + InDir(latin1));
}

TEST_F(UnicodeTest, NameConversionsRejectZeroBytesAndReadBackNull)
{
    EXPECT_EQ(ToLibraryName(""), "");
    // The length 11 keeps the zero byte inside the string; conversion throws instead of cutting
    // the name at that byte.
    EXPECT_THROW(ToLibraryName(std::string("a.mov\0b.mov", 11)), FFmpegException);
    // A null pointer reads back as an empty string.
    EXPECT_EQ(FromLibraryName(nullptr), "");
}

TEST_F(UnicodeTest, MissingFileGivesNoSuchFileAndIsNotCreated)
{
    for (const std::string& URL : {"unicode:" + InDir("missing.mov"), InDir("missing.mov")}) {
        AVFormatContext dummy{};
        // ctx starts non-null, so finding it null afterwards shows that OpenInputContext clears it
        // on failure.
        AVFormatContext* ctx = &dummy;
        const int ret = OpenInputContext(&ctx, URL, nullptr, nullptr);
        EXPECT_EQ(ret, AVERROR(ENOENT)) << URL;
        EXPECT_EQ(ctx, nullptr);
        // FormatError puts the URL as given in front of the library's error text.
        EXPECT_EQ(FormatError(URL, ret), URL + ": No such file or directory");
        EXPECT_FALSE(fs::exists(InDir("missing.mov")));
    }
}

TEST_F(UnicodeTest, FileThatIsNoMediaFailsAndIsLeftAlone)
{
    const std::string name = InDir("notes.mov");
    std::ofstream(name) << "not a movie";
    AVFormatContext* ctx = nullptr;
    // Content that no format recognises gives AVERROR_INVALIDDATA, and the file's bytes stay as
    // they were.
    EXPECT_EQ(OpenInputContext(&ctx, "unicode:" + name, nullptr, nullptr), AVERROR_INVALIDDATA);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(media::FileBytes(name), "not a movie");
}

TEST_F(UnicodeTest, OpenModesKeepOrEmptyTheFile)
{
    // Reading keeps an existing file's 11 bytes, and reading a missing file fails without creating
    // it. Writing creates a missing file, and writing or read-write empties an existing one.
    const struct {
        int Flags;
        bool Existing;
        int Result;
        const char* Contents; // null: no file afterwards
        int64_t Size;         // as the size query reports it
    } cases[] = {
        {AVIO_FLAG_READ, true, 0, "hello world", 11},
        {AVIO_FLAG_READ, false, AVERROR(ENOENT), nullptr, 0},
        {AVIO_FLAG_WRITE, true, 0, "", 0},
        {AVIO_FLAG_WRITE, false, 0, "", 0},
        {AVIO_FLAG_READ_WRITE, true, 0, "", 0},
    };
    const std::string name = InDir(NonAsciiName);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.Flags << (c.Existing ? " existing" : " missing"));
        // Each case starts with no file, then creates one if the case needs it.
        fs::remove(name);
        if (c.Existing)
            std::ofstream(name) << "hello world";
        TCustomIOPtr io;
        ASSERT_EQ(OpenUnicodeIO("unicode:" + name, c.Flags, io), c.Result);
        if (io) {
            // AVSEEK_SIZE reports the size without moving the position; the seek back to 0 must
            // then succeed.
            EXPECT_EQ(ff::avio_seek(io.get(), 0, AVSEEK_SIZE), c.Size);
            EXPECT_EQ(ff::avio_seek(io.get(), 0, SEEK_SET), 0);
        }
        // The context is released before the contents are checked, so the file is closed first.
        io.reset();
        if (c.Contents)
            EXPECT_EQ(media::FileBytes(name), c.Contents);
        else
            EXPECT_FALSE(fs::exists(name));
    }
}

TEST_F(UnicodeTest, WritingOverALargerFileLeavesOnlyTheNewContents)
{
    const std::string name = InDir(NonAsciiName);
    // 1 MiB of 'x', far larger than the movie written over it.
    std::ofstream(name, std::ios::binary) << std::string(1 << 20, 'x');
    WriteMov("unicode:" + name);
    // A file under 64 KiB with no run of 'x' left shows that the old contents were cut away, not
    // just overwritten at the start.
    EXPECT_LT(fs::file_size(name), 1u << 16);
    EXPECT_EQ(media::FileBytes(name).find("xxxx"), std::string::npos);
    ExpectMovReadsBack("unicode:" + name);
}

TEST_F(UnicodeTest, SizeQueryAndSeeksCoverFilesBeyond4GB)
{
    const std::string name = InDir("big.bin");
    // 5 << 30 is 5368709120 bytes, which does not fit in 32 bits.
    const int64_t size = int64_t{5} << 30;
    std::ofstream(name).close();
    fs::resize_file(name, static_cast<uintmax_t>(size)); // sparse: takes no disk space
    TCustomIOPtr io;
    ASSERT_EQ(OpenUnicodeIO("unicode:" + name, AVIO_FLAG_READ, io), 0);
    EXPECT_EQ(ff::avio_seek(io.get(), 0, AVSEEK_SIZE), size);
    EXPECT_EQ(ff::avio_seek(io.get(), size - 10, SEEK_SET), size - 10);
    // Seeking back by 2^32 from 5368709110 must land at 1073741814, so relative offsets need 64
    // bits too.
    EXPECT_EQ(ff::avio_seek(io.get(), -(int64_t{1} << 32), SEEK_CUR), size - 10 - (int64_t{1} << 32));
}

TEST_F(UnicodeTest, OutputOfAFormatWithoutFileOpensNothing)
{
    const std::string name = InDir("out.null");
    AVFormatContext* raw = nullptr;
    // The null format writes no file, so opening its output attaches no pb.
    ASSERT_GE(ff::avformat_alloc_output_context2(&raw, nullptr, "null", name.c_str()), 0);
    TOutputContextPtr out(raw);
    for (const std::string& URL : {"unicode:" + name, name}) {
        // Both name forms are opened on the same context; pb stays null, but the interrupt
        // callback is still set.
        EXPECT_EQ(OpenOutputIO(out.get(), URL), 0);
        EXPECT_EQ(out->pb, nullptr);
        EXPECT_TRUE(SameCallback(out->interrupt_callback, EngineInterruptCallback()));
    }
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(UnicodeTest, ReleaseLeavesOtherIOContextsAlone)
{
    // An I/O context of someone else's, whose seeks land here.
    int64_t sought = -1;
    // A lambda without captures converts to a plain function pointer; it stores the offset through
    // the opaque pointer and returns it.
    const auto seek = [](void* AOpaque, int64_t AOffset, int) -> int64_t {
        return *static_cast<int64_t*>(AOpaque) = AOffset;
    };
    constexpr int size = 4096;
    auto* buffer = static_cast<unsigned char*>(ff::av_malloc(size));
    ASSERT_NE(buffer, nullptr);
    // The context has no read or write callback, only seek, with sought as its opaque pointer.
    AVIOContext* other = ff::avio_alloc_context(buffer, size, 0, &sought, nullptr, nullptr, seek);
    ASSERT_NE(other, nullptr);
    // ReleaseCustomIO must leave alone a context the engine did not create, and must ignore null.
    ReleaseCustomIO(other);
    ReleaseCustomIO(nullptr);
    // Still its owner's: usable, and freed by its owner.
    EXPECT_EQ(ff::avio_seek(other, 123456, SEEK_SET), 123456);
    EXPECT_EQ(sought, 123456);
    // The owner frees the buffer first and then the context.
    ff::av_free(other->buffer);
    ff::avio_context_free(&other);
}

// Only the exact lowercase "unicode:" prefix counts. After it, an inner prefix made of a letter
// followed by letters, digits, '+', '.' or '-' and then a colon is dropped. "12:30" after a slash,
// "9x:" and a bare ":" are kept. Names without the scheme come back unchanged.
TEST(UnicodeURLTest, SchemeAndInnerPrefixAreRemoved)
{
    const struct {
        const char* URL;
        bool Unicode;
        const char* File;
    } cases[] = {
        {"unicode:/a/b.mov", true, "/a/b.mov"},
        {"unicode:file:/a/b.mov", true, "/a/b.mov"},
        {"unicode:x+y.z-1:rel.mov", true, "rel.mov"},
        {"unicode:/a/12:30.mov", true, "/a/12:30.mov"},
        {"unicode:9x:rel.mov", true, "9x:rel.mov"},
        {"unicode::rel.mov", true, ":rel.mov"},
        {"unicode:", true, ""},
        {"unicode:vid\xC3\xA9o \xE6\x97\xA5\xE6\x9C\xAC.mov", true, "vid\xC3\xA9o \xE6\x97\xA5\xE6\x9C\xAC.mov"},
        {"Unicode:/a/b.mov", false, "/a/b.mov"},
        {"unicodefile", false, "unicodefile"},
        {"/a/b.mov", false, "/a/b.mov"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUnicodeURL(c.URL), c.Unicode) << c.URL;
        EXPECT_EQ(UnicodeURLFileName(c.URL), c.File) << c.URL;
    }
}

} // namespace
