// Stopping a run: a stop at any moment leaves outputs that open and read to
// their end, and a stop returns soon even when the output takes its bytes
// slowly. Both modes of a run: everything on the run's thread ("threads" 1)
// and the encoders and writing on threads of their own ("threads" 2).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"
#include "FFmpeg.h"
#include "support/MediaFixtures.h"

namespace {

using namespace std::chrono_literals;
using TOptionList = std::vector<std::pair<std::string, std::string>>;
using TClock = std::chrono::steady_clock;

// What demuxing a whole file gave.
struct TReadOut {
    std::string Failure;        // empty: opened and read to its end
    std::vector<int> Packets;   // per stream
    int StreamsWithPackets() const
    {
        return static_cast<int>(std::count_if(Packets.begin(), Packets.end(), [](int n) { return n > 0; }));
    }
};

// Every packet of the file, up to the demuxer's end of file: a read error
// before it (a cut file, a missing index) is a failure.
TReadOut ReadToEnd(const std::string& AFileName)
{
    TReadOut out;
    AVFormatContext* raw = nullptr;
    if (ff::avformat_open_input(&raw, AFileName.c_str(), nullptr, nullptr) < 0) {
        out.Failure = "does not open";
        return out;
    }
    const TInputContextPtr ctx(raw);
    if (ff::avformat_find_stream_info(ctx.get(), nullptr) < 0) {
        out.Failure = "cannot be analysed";
        return out;
    }
    out.Packets.assign(ctx->nb_streams, 0);
    const TPacketPtr packet(ff::av_packet_alloc());
    int ret;
    while ((ret = ff::av_read_frame(ctx.get(), packet.get())) >= 0) {
        ++out.Packets[packet->stream_index];
        ff::av_packet_unref(packet.get());
    }
    if (ret != AVERROR_EOF)
        out.Failure = "a read failed before the end: " + std::to_string(ret);
    return out;
}

struct TCase {
    std::string Name; // the output's name, its extension choosing the format
    TOptionList Options;
    int Streams;
    bool Decoded; // the sound is decoded, so the audio hook sees it
};

class StopTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg(); }

    // A job converting AInput into AOutput, ready to start.
    std::unique_ptr<TFFmpeg> Job(const std::string& AInput, const std::string& AOutput, const TOptionList& AOptions)
    {
        auto job = std::make_unique<TFFmpeg>(4);
        job->SetExtOption("threads", GetParam());
        EXPECT_TRUE(job->OpenInputFile(AInput)) << job->LastErrMsg();
        job->SetExtOption("threads", GetParam());
        for (const auto& [name, value] : AOptions)
            job->SetExtOption(name, value);
        EXPECT_GE(job->OpenOutputFile(AOutput, false), 0) << job->LastErrMsg();
        return job;
    }

    media::TTempDir Dir;
};

// Hundreds of stops at random moments of small conversions, from before the
// first packet to after the end: the stop is never a failure, and an output
// that is left opens and demuxes to its end, with every stream once each had
// been written to before the stop. Besides stops at random times, some are
// placed by the audio hook at a random sound frame: the run then goes on to
// encode and write that frame after the stop, as it does when a stop comes
// while it decodes.
TEST_P(StopTest, AStopAtAnyMomentLeavesAPlayableOutputOrNone)
{
    media::TMediaRecipe recipe = media::MovRecipe(160, 120);
    recipe.Duration = 2000000;
    const std::string input = Dir.Media("in.mov", recipe);
    // Uncompressed pictures fill the output's buffer with nearly every
    // packet, so that writes are under way at many of the moments; the wide
    // sound's frames each fill it several times over, so every stop of the
    // hook comes right before writes.
    const TCase cases[] = {
        {"encoded.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, 2, true},
        {"encoded.avi", {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}, 2, true},
        {"raw.mov", {{"vcodec", "rawvideo"}, {"acodec", "pcm_s16le"}}, 2, true},
        {"raw.avi", {{"vcodec", "rawvideo"}, {"acodec", "pcm_s16le"}}, 2, true},
        {"sound.wav", {{"vn", ""}, {"acodec", "pcm_s16le"}}, 1, true},
        {"wide.mov", {{"vn", ""}, {"acodec", "pcm_s32le"}, {"ar", "192000"}, {"ac", "8"}}, 1, true},
        {"copied.mov", {{"vcodec", "copy"}, {"acodec", "copy"}}, 2, false},
    };
    constexpr int TimedStops = 30;
    constexpr int HookedStops = 15;
    constexpr int SoundFrames = 86; // of 1024 samples in the source's 2 s
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> soundFrame(0, SoundFrames);
    int stops = 0;
    int cutShort = 0; // stops after every stream had started and before the end
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The window timed stops are drawn from: a whole run and a little more.
        const std::string output = Dir.File(c.Name);
        const TClock::time_point begun = TClock::now();
        {
            auto job = Job(input, output, c.Options);
            job->StartConvert(false);
            ASSERT_TRUE(job->Finished()) << job->FatalMessage();
        }
        const auto window = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - begun) * 13 / 10;
        std::uniform_int_distribution<int64_t> moment(0, window.count());

        const int hooked = c.Decoded ? HookedStops : 0;
        for (int i = 0; i < TimedStops + hooked; ++i) {
            std::filesystem::remove(output);
            auto job = Job(input, output, c.Options);
            // The smallest time over the output's streams: above 0 once
            // every stream has had a packet written.
            std::atomic<int64_t> written{0};
            job->ReportInterval = 0;
            job->OnProgress = [&](TCustomFFmpeg*, int file, int, int, float, float, int64_t, int64_t time, int64_t) {
                if (file >= 0)
                    written = std::max<int64_t>(written, time);
            };
            std::atomic<bool> everyStreamStarted{false};
            std::string when;
            if (i >= TimedStops) {
                const int stopAt = soundFrame(random);
                when = "at sound frame " + std::to_string(stopAt);
                job->OnAudioHook = [&, stopAt, frames = 0](TCustomFFmpeg* ASender, int64_t, uint8_t*, int, int, int,
                                                         AVSampleFormat) mutable {
                    if (frames++ != stopAt)
                        return;
                    everyStreamStarted = written > 0;
                    ASender->Stop(false);
                };
            }
            TEvent ended;
            job->OnTerminate = [&ended](TCustomFFmpeg*) { ended.Set(); };
            TConvertThread* thread = job->StartConvert(true);
            ASSERT_TRUE(thread);
            thread->Start();
            if (i < TimedStops) {
                const auto delay = std::chrono::microseconds(moment(random));
                when = "after " + std::to_string(delay.count()) + " µs";
                std::this_thread::sleep_for(delay);
                everyStreamStarted = written > 0;
                job->Stop(true);
            } else {
                ended.Wait();
            }
            SCOPED_TRACE("stop " + std::to_string(i) + " " + when);
            EXPECT_EQ(job->FatalMessage(), "");
            ++stops;
            if (everyStreamStarted && !job->Finished())
                ++cutShort;
            job.reset();
            if (!std::filesystem::exists(output))
                continue;
            const TReadOut out = ReadToEnd(output);
            EXPECT_EQ(out.Failure, "") << std::filesystem::file_size(output) << " bytes";
            if (everyStreamStarted) {
                EXPECT_EQ(out.StreamsWithPackets(), c.Streams);
            }
        }
    }
    // The moments reach into the runs, not only their set-up and end.
    EXPECT_GT(cutShort, stops / 4);
}

// The output is a pipe whose reader takes 50 kB a second, as a slow device
// does, and the pictures are large, so what the run has queued for the
// output would take many seconds to write: a stop drops it and returns
// about at once, the run ends stopped, not failed, and what went through
// the pipe plays.
TEST_P(StopTest, AStopReturnsSoonWhateverTheOutputsSpeed)
{
    media::TMediaRecipe recipe = media::MovRecipe(160, 120);
    recipe.Duration = 4000000;
    const std::string input = Dir.Media("in.mov", recipe);
    const std::string output = Dir.File("slow.mkv");
    const std::string copy = Dir.File("received.mkv");
    ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);

    std::atomic<int64_t> received{0};
    std::thread reader([&] {
        const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        std::ofstream kept(copy, std::ios::binary);
        std::vector<char> chunk(1000);
        for (;;) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            kept.write(chunk.data(), n);
            received += n;
            std::this_thread::sleep_for(20ms);
        }
        ::close(fd);
    });
    // However the test ends, the reader is let go: its open returns once the
    // pipe is opened for writing, its reads end once nobody writes.
    const auto releaseReader = [&] {
        const int fd = ::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        reader.join();
    };
    std::unique_ptr<TFFmpeg> job = Job(input, output, {{"vcodec", "rawvideo"}, {"acodec", "pcm_s16le"}});
    TConvertThread* thread = job->StartConvert(true);
    if (!thread) {
        releaseReader();
        FAIL() << "the run did not start: " << job->FatalMessage();
    }
    thread->Start();
    // The output is backed up once a good second of its speed went through.
    const TClock::time_point giveUp = TClock::now() + 60s;
    while (received < 80000 && !job->Terminated() && TClock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    const TClock::time_point stopping = TClock::now();
    job->Stop(true);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - stopping);
    RecordProperty("StopMilliseconds", std::to_string(took.count()));
    EXPECT_LT(took, 5s) << took.count() << " ms";
    EXPECT_FALSE(job->Finished());
    EXPECT_EQ(job->FatalMessage(), "");
    job.reset();
    releaseReader();
    const TReadOut out = ReadToEnd(copy);
    EXPECT_EQ(out.Failure, "");
    EXPECT_EQ(out.StreamsWithPackets(), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, StopTest, ::testing::Values("1", "2"),
                         [](const ::testing::TestParamInfo<const char*>& AInfo) {
                             return std::string(AInfo.param) == "1" ? "OneThread" : "Stages";
                         });

} // namespace
