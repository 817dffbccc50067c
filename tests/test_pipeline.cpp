// The run's stages on threads of their own: the queues keep each stream's
// order and their own references, a stage's failure reaches the run's
// thread without a hang, a stop ends them at once, and a whole conversion
// writes the same streams as on one thread. Writing through bitstream
// filters: a filter's failure is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FFLoad.h"
#include "FFmpeg.h"
#include "RunPipeline.h"
#include "support/FixtureEntries.h"
#include "support/MediaFixtures.h"
#include "support/LogCapture.h"
#include "support/MediaReadBack.h"

namespace {

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        fx::Bind();
    }

    // AFrame as a picture of one byte holding AValue, its time AValue.
    static void Fill(AVFrame& AFrame, uint8_t AValue)
    {
        AFrame.format = AV_PIX_FMT_GRAY8;
        AFrame.width = 1;
        AFrame.height = 1;
        if (ff::av_frame_get_buffer(&AFrame, 0) < 0)
            throw std::runtime_error("no frame buffer");
        AFrame.data[0][0] = AValue;
        AFrame.pts = AValue;
    }
    static TFramePtr Frame(uint8_t AValue)
    {
        TFramePtr frame(ff::av_frame_alloc());
        Fill(*frame, AValue);
        return frame;
    }

    // What the writer stage got, per slot, in its order.
    struct TWritten {
        std::mutex Lock;
        std::map<size_t, std::vector<int64_t>> Times;
        void Add(size_t ASlot, int64_t ATime)
        {
            std::lock_guard lock(Lock);
            Times[ASlot].push_back(ATime);
        }
    };

    // An encoder step that turns each frame into a packet of its byte and
    // time and hands it to the writer, as the job's does.
    TRunPipeline::TEncodeStep Encoder(TRunPipeline*& APipeline)
    {
        return [&APipeline](size_t ASlot, AVFrame* AFrame, AVPacket& AScratch) {
            if (!AFrame)
                return;
            if (fx::av_new_packet(&AScratch, 1) < 0)
                throw std::runtime_error("no packet");
            AScratch.data[0] = AFrame->data[0][0];
            AScratch.pts = AFrame->pts;
            APipeline->Write(ASlot, AScratch);
            ff::av_packet_unref(&AScratch);
        };
    }
};

// Two encoded streams and a copied one handed over from the run's thread:
// every slot's packets reach the writer complete and in their order, and the
// encoders see the frames as they were handed over, whatever the caller did
// with its own frame afterwards.
TEST_F(PipelineTest, EveryStreamKeepsItsOrderAndItsOwnReferences)
{
    TWritten written;
    std::atomic<bool> changedSeen{false};
    TRunPipeline* pipeline = nullptr;
    const auto encode = Encoder(pipeline);
    TRunPipeline stages(
        3, {{0, 2}, {1, 3}}, 4,
        [&](size_t ASlot, AVFrame* AFrame, AVPacket& AScratch) {
            if (AFrame && AFrame->data[0][0] != uint8_t(AFrame->pts))
                changedSeen = true;
            encode(ASlot, AFrame, AScratch);
        },
        [&](size_t ASlot, AVPacket& APacket) {
            if (APacket.data[0] != uint8_t(APacket.pts))
                changedSeen = true;
            written.Add(ASlot, APacket.pts);
        });
    pipeline = &stages;
    EXPECT_TRUE(stages.HasEncoder(0));
    EXPECT_FALSE(stages.HasEncoder(2));

    std::vector<uint8_t> copied(1);
    for (int i = 0; i < 200; ++i) {
        const auto value = static_cast<uint8_t>(i);
        TFramePtr frame = Frame(value);
        stages.Encode(size_t(i % 2), frame.get());
        // The caller reuses its frame for another picture the moment it is
        // handed over, as a decoder does.
        ff::av_frame_unref(frame.get());
        Fill(*frame, uint8_t(value + 1));
        // A packet whose data has no buffer of its own, reused at once.
        AVPacket* packet = ff::av_packet_alloc();
        copied[0] = value;
        packet->data = copied.data();
        packet->size = 1;
        packet->pts = value;
        stages.Write(2, *packet);
        copied[0] = uint8_t(value + 1);
        ff::av_packet_free(&packet);
    }
    stages.Encode(0, nullptr);
    stages.Encode(1, nullptr);
    stages.Finish();

    EXPECT_FALSE(changedSeen);
    for (size_t slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        std::vector<int64_t> expected;
        for (int i = 0; i < 200; ++i)
            if (slot == 2 || size_t(i % 2) == slot)
                expected.push_back(uint8_t(i));
        EXPECT_EQ(written.Times[slot], expected);
    }
}

// A failure on an encoder or the writer thread is raised on the run's thread
// by the next hand-over (even one waiting on a full queue) and by Finish.
TEST_F(PipelineTest, AStagesFailureReachesTheRunsThread)
{
    for (const bool inWriter : {false, true}) {
        SCOPED_TRACE(inWriter ? "writer" : "encoder");
        TRunPipeline* pipeline = nullptr;
        const auto encode = Encoder(pipeline);
        TRunPipeline stages(
            1, {{0, 1}}, 1,
            [&](size_t ASlot, AVFrame* AFrame, AVPacket& AScratch) {
                if (!inWriter && AFrame && AFrame->pts == 5)
                    throw FFmpegException("Video encoding failed");
                encode(ASlot, AFrame, AScratch);
            },
            [&](size_t, AVPacket& APacket) {
                if (inWriter && APacket.pts == 5)
                    throw FFmpegException("av_interleaved_write_frame(): No space left on device");
            });
        pipeline = &stages;
        std::string raised;
        for (int i = 0; i < 1000 && raised.empty(); ++i) {
            TFramePtr frame = Frame(uint8_t(i));
            try {
                stages.Encode(0, frame.get());
            } catch (const FFmpegException& e) {
                raised = e.what();
            }
        }
        const std::string expected =
            inWriter ? "av_interleaved_write_frame(): No space left on device" : "Video encoding failed";
        EXPECT_EQ(raised, expected);
        try {
            stages.Finish();
            ADD_FAILURE() << "Finish did not raise the failure";
        } catch (const FFmpegException& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

// A run that ends early (a failure or a stop on the run's thread) drops the
// stages with frames still queued and an encoder busy: nothing hangs, and
// WaitHandled returns once everything handed over is written.
TEST_F(PipelineTest, StagesWaitForTheirWorkOrAreDroppedWithIt)
{
    TWritten written;
    TRunPipeline* pipeline = nullptr;
    const auto encode = Encoder(pipeline);
    {
        TRunPipeline stages(1, {{0, 8}}, 8, encode, [&](size_t ASlot, AVPacket& APacket) {
            written.Add(ASlot, APacket.pts);
        });
        pipeline = &stages;
        for (int i = 0; i < 20; ++i)
            stages.Encode(0, Frame(uint8_t(i)).get());
        stages.WaitHandled();
        EXPECT_EQ(written.Times[0].size(), 20u);
    }

    // The first frame keeps its encoder busy until the stages are being
    // dropped; the frames queued behind it are never encoded.
    std::mutex lock;
    std::condition_variable changed;
    bool busy = false;
    bool release = false;
    int calls = 0;
    std::thread releaser;
    {
        TRunPipeline stages(
            1, {{0, 8}}, 8,
            [&](size_t, AVFrame*, AVPacket&) {
                std::unique_lock guard(lock);
                ++calls;
                busy = true;
                changed.notify_all();
                changed.wait(guard, [&] { return release; });
            },
            [](size_t, AVPacket&) {});
        for (int i = 0; i < 6; ++i)
            stages.Encode(0, Frame(uint8_t(i)).get());
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return busy; });
        }
        // Let go only once the stages' end has begun.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard guard(lock);
            release = true;
            changed.notify_all();
        });
    }
    releaser.join();
    EXPECT_EQ(calls, 1);
}

// A stop of the run comes from another thread while the run's thread waits
// for room behind a busy encoder: the wait ends, and what is handed over
// from then on is dropped without a failure and never reaches a stage. The
// writer's thread is announced to the run as it starts and as it ends.
TEST_F(PipelineTest, AnAbortEndsAWaitingHandOverAndDropsWhatFollows)
{
    std::mutex lock;
    std::condition_variable changed;
    bool busy = false;
    bool release = false;
    int encoded = 0;
    std::atomic<int> written{0};
    std::vector<std::pair<bool, std::thread::id>> watched;
    std::thread stopper;
    {
        TRunPipeline stages(
            1, {{0, 1}}, 1,
            [&](size_t, AVFrame* AFrame, AVPacket&) {
                if (!AFrame)
                    return;
                std::unique_lock guard(lock);
                ++encoded;
                busy = true;
                changed.notify_all();
                changed.wait(guard, [&] { return release; });
            },
            [&](size_t, AVPacket&) { ++written; },
            [&](bool AStarting) {
                std::lock_guard guard(lock);
                watched.emplace_back(AStarting, std::this_thread::get_id());
            });
        stages.Encode(0, Frame(0).get());
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return busy; });
        }
        stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stages.Abort();
        });
        // The first fills the queue, the second waits for room until the abort.
        EXPECT_NO_THROW(stages.Encode(0, Frame(1).get()));
        EXPECT_NO_THROW(stages.Encode(0, Frame(2).get()));
        stopper.join();
        EXPECT_NO_THROW(stages.Encode(0, Frame(3).get()));
        const TPacketPtr packet(ff::av_packet_alloc());
        ASSERT_GE(fx::av_new_packet(packet.get(), 1), 0);
        EXPECT_NO_THROW(stages.Write(0, *packet));
        EXPECT_NO_THROW(stages.WaitHandled());
        {
            std::lock_guard guard(lock);
            release = true;
            changed.notify_all();
        }
        stages.Stop();
    }
    EXPECT_EQ(encoded, 1);
    EXPECT_EQ(written, 0);
    ASSERT_EQ(watched.size(), 2u);
    EXPECT_TRUE(watched[0].first);
    EXPECT_FALSE(watched[1].first);
    EXPECT_EQ(watched[0].second, watched[1].second);
    EXPECT_NE(watched[0].second, std::this_thread::get_id());
}

// A whole conversion in both modes, with codecs whose output does not depend
// on their thread count: every stream has the same packets, data and times,
// and the last progress report the same figures.
TEST_F(PipelineTest, AConversionWritesTheSameStreamsAsOnOneThread)
{
    media::TTempDir dir;
    media::TMediaRecipe recipe = media::MovRecipe(176, 144);
    recipe.Duration = 2000000;
    const std::string input = dir.Media("in.mov", recipe);
    const struct {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Options;
    } cases[] = {
        {"encoded.mov", {{"vcodec", "rawvideo"}, {"acodec", "aac"}}},
        {"copied.mp4", {{"vcodec", "copy"}, {"acodec", "copy"}}},
        {"mixed.avi", {{"vcodec", "copy"}, {"acodec", "pcm_s16le"}}},
    };
    struct TLast {
        int Frame = 0;
        int64_t Size = 0, Time = 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::map<std::string, media::TFileSummary> outputs;
        std::map<std::string, TLast> last;
        for (const std::string threads : {"1", "2"}) {
            TFFmpeg job(4);
            job.SetExtOption("threads", threads);
            ASSERT_TRUE(job.OpenInputFile(input)) << job.LastErrMsg();
            for (const auto& [name, value] : c.Options)
                job.SetExtOption(name, value);
            job.SetExtOption("threads", threads);
            const std::string output = dir.File(threads + c.Name);
            ASSERT_GE(job.OpenOutputFile(output, false), 0) << job.LastErrMsg();
            job.OnProgress = [&](TCustomFFmpeg*, int file, int frame, int, float, float, int64_t size, int64_t time,
                                 int64_t) {
                if (file == -1)
                    last[threads] = {frame, size, time};
            };
            job.StartConvert(false);
            ASSERT_EQ(job.FatalMessage(), "");
            ASSERT_TRUE(job.Finished());
            outputs[threads] = media::ReadBack(output);
        }
        const media::TFileSummary& one = outputs["1"];
        const media::TFileSummary& staged = outputs["2"];
        ASSERT_EQ(one.Streams.size(), 2u);
        ASSERT_EQ(staged.Streams.size(), one.Streams.size());
        for (size_t i = 0; i < one.Streams.size(); ++i) {
            SCOPED_TRACE(i);
            const media::TStreamSummary& a = one.Streams[i];
            const media::TStreamSummary& b = staged.Streams[i];
            EXPECT_EQ(b.Codec, a.Codec);
            EXPECT_GT(a.Packets, 0);
            EXPECT_EQ(b.Packets, a.Packets);
            EXPECT_EQ(b.Hash, a.Hash);
            EXPECT_EQ(b.Steps, a.Steps);
            EXPECT_EQ(b.FirstPts, a.FirstPts);
            EXPECT_EQ(b.End, a.End);
        }
        EXPECT_EQ(last["2"].Frame, last["1"].Frame);
        EXPECT_EQ(last["2"].Size, last["1"].Size);
        EXPECT_EQ(last["2"].Time, last["1"].Time);
    }
}

// An H.264 packet whose first unit claims to be longer than the packet:
// the Annex B filter takes it and then fails on it. That failure is logged
// and the packet dropped, or, with "exit on error", ends the run with it.
TEST_F(PipelineTest, ABitstreamFiltersFailureOnAPacketItTookIsReported)
{
    media::TTempDir dir;
    media::TMediaRecipe recipe = media::MovRecipe(160, 120);
    recipe.Video[0].Codec = "libx264";
    recipe.Audio.clear();
    recipe.Duration = 1000000;
    const std::string input = dir.Media("in.mov", recipe);
    const media::TFileSummary source = media::ReadBack(input);
    ASSERT_EQ(source.Streams.size(), 1u);
    {
        // Where the tenth packet lies in the file, its first four bytes the
        // length of its first unit.
        AVFormatContext* raw = nullptr;
        ASSERT_GE(ff::avformat_open_input(&raw, input.c_str(), nullptr, nullptr), 0);
        const TInputContextPtr ctx(raw);
        const TPacketPtr packet(ff::av_packet_alloc());
        int64_t position = -1;
        for (int n = 0; n <= 10 && ff::av_read_frame(ctx.get(), packet.get()) >= 0; ++n) {
            position = packet->pos;
            ff::av_packet_unref(packet.get());
        }
        ASSERT_GT(position, 0);
        std::fstream file(input, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(position);
        file.write("\x7f\xff\xff\xff", 4);
    }
    const std::string message = "h264_mp4toannexb failed for stream 0, codec copy: Invalid data found when processing input";
    for (const bool exitOnError : {false, true}) {
        SCOPED_TRACE(exitOnError ? "exit on error" : "go on");
        TLogCapture log;
        const std::string output = dir.File(exitOnError ? "stops.ts" : "goes.ts");
        TFFmpeg job(4);
        ASSERT_TRUE(job.OpenInputFile(input)) << job.LastErrMsg();
        job.SetExtOption("vcodec", "copy");
        job.SetExtOption("vbsf", "h264_mp4toannexb");
        if (exitOnError)
            job.SetExtOption("xerror", "");
        ASSERT_GE(job.OpenOutputFile(output, false), 0) << job.LastErrMsg();
        job.StartConvert(false);
        if (exitOnError) {
            EXPECT_EQ(job.FatalMessage(), message);
            continue;
        }
        EXPECT_EQ(job.FatalMessage(), "");
        EXPECT_TRUE(job.Finished());
        EXPECT_TRUE(log.Logged(message, TLogLevel::llError));
        const media::TFileSummary out = media::ReadBack(output);
        ASSERT_EQ(out.Streams.size(), 1u);
        EXPECT_EQ(out.Streams[0].Packets, source.Streams[0].Packets - 1);
    }
}

} // namespace
