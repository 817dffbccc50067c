/*
 * Unit tests for the text and file helpers: error-code messages, microsecond durations, frame
 * lengths from a rate, media and picture type names, codec descriptions, and whole-file reads.
 * Each table-driven test loops over expected pairs and streams the input into the failure message,
 * so a mismatch names its case. The codec test loads the encoder libraries through FFLoader first,
 * and the file tests write into a fresh temporary directory given to each test by the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FFLoad.h"
#include "FFUtils.h"
#include "support/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

// FormatError puts the file name and ": " before a fixed message for each code it knows. Codes it
// does not name fall back to "Error number N occurred" with the raw number. These include 0,
// positive values and POSIX codes outside its set such as ENOMEDIUM.
TEST(FormatErrorTest, NamesPosixErrorsLibraryTagsAndUnknownCodes)
{
    const struct {
        int Code;
        const char* Text;
    } cases[] = {
        {AVERROR(ENOENT), "No such file or directory"},
        {AVERROR(EIO), "I/O error"},
        {AVERROR(ENOMEM), "Not enough space / Out of memory"},
        {AVERROR(EINVAL), "Invalid argument / Invalid data found when processing input"},
        {AVERROR(ENOSPC), "No space left on device"},
        {AVERROR(EACCES), "Permission denied"},
        {AVERROR(ETIMEDOUT), "Connection timed out"},
        {AVERROR(ECONNREFUSED), "Connection refused"},
        {AVERROR(EAGAIN), "Resource unavailable, try again"},
        {AVERROR(EPIPE), "Broken pipe"},
        {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
        {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
        {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
        {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
        {AVERROR_EOF, "End of file"},
        {AVERROR_EXIT, "Immediate exit requested"},
        {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
        {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
        {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
        {AVERROR_OPTION_NOT_FOUND, "Option not found"},
        {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
        {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
        {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
        // Socket errors arrive as POSIX numbers here, never in the Winsock range.
        {-10060, "Error number -10060 occurred"},
        {AVERROR_EXPERIMENTAL, "Error number -733130664 occurred"},
        {AVERROR(ENOMEDIUM), "Error number -123 occurred"},
        {0, "Error number 0 occurred"},
        {7, "Error number 7 occurred"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatError("in.mov", c.Code), std::string("in.mov: ") + c.Text) << c.Code;
}

// Worked example: 3723004567 µs is 3723 s, or 1 h 2 min 3 s, plus 4567 µs shown as .004. Leftover
// microseconds are truncated, not rounded, so 999999 gives .999. Hours do not wrap at 24, giving
// 100:00:00.000, and negative times get a leading minus.
TEST(TimeTextTest, FormatDurationSplitsMicroseconds)
{
    const struct {
        int64_t Time;
        const char* Text;
    } cases[] = {
        {AV_NOPTS_VALUE, "N/A"},
        {0, "00:00:00.000"},
        {999999, "00:00:00.999"},
        {3723004567, "01:02:03.004"},
        {86399999000, "23:59:59.999"},
        {360000000000, "100:00:00.000"},
        {-1500000, "-00:00:01.500"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.Time), c.Text) << c.Time;
}

// The result is one frame of the rate in microseconds, truncated. For 30000/1001 that is
// 1001000000/30000 = 33366.67, returned as 33366. A zero numerator or denominator yields 40000,
// one frame at 25 fps.
TEST(TimeTextTest, FrameDurationFallsBackTo25Fps)
{
    const struct {
        AVRational Rate;
        int64_t Micro;
    } cases[] = {
        {{25, 1}, 40000}, {{30000, 1001}, 33366}, {{24, 1}, 41666}, {{1, 2}, 2000000}, {{0, 1}, 40000}, {{25, 0}, 40000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameDuration(c.Rate), c.Micro) << c.Rate.num << "/" << c.Rate.den;
}

TEST(TypeNameTest, MediaAndPictureTypes)
{
    EXPECT_STREQ(MediaTypeName(AVMEDIA_TYPE_VIDEO), "Video");
    EXPECT_STREQ(MediaTypeName(AVMEDIA_TYPE_AUDIO), "Audio");
    EXPECT_STREQ(MediaTypeName(AVMEDIA_TYPE_DATA), "Data");
    EXPECT_STREQ(MediaTypeName(AVMEDIA_TYPE_SUBTITLE), "Subtitle");
    EXPECT_STREQ(MediaTypeName(AVMEDIA_TYPE_ATTACHMENT), "Attachment");
    EXPECT_STREQ(MediaTypeName(AVMEDIA_TYPE_UNKNOWN), "Unknown");
    EXPECT_STREQ(MediaTypeName(AVMEDIA_TYPE_NB), "Unknown");

    // The table is indexed by the enum's integer value; 8 lies past the last named type and must
    // map to "Unknown" like 0.
    const char* pictures[] = {"Unknown",         "Intra",               "Predicted", "Bi-dir predicted",
                              "S(GMC)-VOP MPEG4", "Switching Intra", "Switching Predicted", "BI type", "Unknown"};
    for (int t = 0; t <= 8; ++t)
        EXPECT_STREQ(PictureTypeName(static_cast<AVPictureType>(t)), pictures[t]) << t;
}

// With no codec id, the tag is shown as its four characters followed by hex when every byte is
// printable; DIVX reads as 0x58564944 little-endian. It is shown as hex alone when any byte is not
// printable, padded to at least four hex digits when small.
TEST(CodecNameTest, DescribesCodecsFoundAndMissing)
{
    // The encoder libraries must be loaded before encoder lookups can succeed; the loader's last
    // error message explains a failed load.
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    const struct {
        AVCodecID Id;
        uint32_t Tag;
        bool Encoder;
        const char* Text;
    } cases[] = {
        {AV_CODEC_ID_PCM_S16LE, 0, false, "pcm_s16le(PCM signed 16-bit little-endian)"},
        {AV_CODEC_ID_PCM_S16LE, 0, true, "pcm_s16le(PCM signed 16-bit little-endian)"},
        // Decodable but not encodable: the codec's registered name.
        {AV_CODEC_ID_VP6, MKTAG('V', 'P', '6', '0'), true, "vp6"},
        {AV_CODEC_ID_MPEG2TS, 0, false, "mpeg2ts"},
        {AV_CODEC_ID_NONE, MKTAG('D', 'I', 'V', 'X'), false, "DIVX / 0x58564944"},
        {AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 0x7F), false, "0x7f636261"},
        {AV_CODEC_ID_NONE, 1, false, "0x0001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetCodecName(c.Id, c.Tag, c.Encoder), c.Text) << c.Id;
}

class ReadWholeFileTest : public ::testing::Test {
protected:
    media::TTempDir Temp;
    // This is bound to the temp directory's path, so it must stay declared after Temp, since
    // members are initialized in declaration order.
    const fs::path& Dir = Temp.Path();
};

TEST_F(ReadWholeFileTest, ReadsEveryByteOfAFileLargerThanOneChunk)
{
    std::string data;
    // 200000 bytes of a repeating pattern that includes zero bytes, so a reader stopping at a NUL
    // or after its first block would fail the comparison.
    for (int i = 0; i < 200000; ++i)
        data.push_back(static_cast<char>(i * 7 % 256)); // zero bytes included
    const fs::path name = Dir / "ffmpeg2pass-0.log";
    std::ofstream(name, std::ios::binary) << data;

    // Pre-filled so the check proves the buffer is replaced rather than appended to.
    std::string read = "old";
    ASSERT_EQ(ReadWholeFile(name.string(), read), 0);
    EXPECT_EQ(read, data);
    // The string must still end in a terminator right past its last byte, for callers that pass
    // c_str() on.
    EXPECT_EQ(read.c_str()[read.size()], '\0');

    // Truncating the same file leaves it empty; a zero-length read must still succeed and clear
    // the buffer.
    std::ofstream(name, std::ios::binary | std::ios::trunc);
    ASSERT_EQ(ReadWholeFile(name.string(), read), 0);
    EXPECT_TRUE(read.empty());
}

TEST_F(ReadWholeFileTest, FailsWithMinusOneAndKeepsTheBufferWhenUnreadable)
{
    // Both a missing path and a directory must return -1 and leave the caller's buffer untouched.
    for (const fs::path& name : {Dir / "missing.log", Dir}) {
        std::string read = "kept";
        EXPECT_EQ(ReadWholeFile(name.string(), read), -1) << name;
        EXPECT_EQ(read, "kept");
    }
}

} // namespace
