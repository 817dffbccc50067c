// The stages of a run on threads of their own. The run's thread reads,
// decodes, filters and calls the hooks; each encoder takes its frames on a
// thread of its own, and one writer puts every packet into the output files,
// each stream's packets in the order they were handed over. Small bounded
// queues join the stages, so no stage runs far ahead and memory stays flat.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BoundedQueue.h"
#include "ShellPool.h"

class TRunPipeline {
public:
    // Sends AFrame (null: the end) to the encoder of ASlot and hands every
    // packet it gives to Write; AScratch is the encoder thread's own packet.
    using TEncodeStep = std::function<void(size_t ASlot, AVFrame* AFrame, AVPacket& AScratch)>;
    // Writes a packet of ASlot's stream into its file.
    using TWriteStep = std::function<void(size_t ASlot, AVPacket& APacket)>;
    // Called on the writer's thread as it starts (true) and as it ends
    // (false), so that the thread's blocking writes can be watched.
    using TWriterWatch = std::function<void(bool AStarting)>;

    struct TEncoder {
        size_t Slot = 0;
        size_t Depth = 1; // frames waiting at most
    };

    TRunPipeline(size_t ASlots, const std::vector<TEncoder>& AEncoders, size_t AWriteDepth, TEncodeStep AEncode,
                 TWriteStep AWrite, TWriterWatch AWatch = {});
    // Without Finish (a failure or a stop of the run) what is still queued is
    // dropped.
    ~TRunPipeline();
    TRunPipeline(const TRunPipeline&) = delete;
    TRunPipeline& operator=(const TRunPipeline&) = delete;

    bool HasEncoder(size_t ASlot) const { return ASlot < FEncoderOf.size() && FEncoderOf[ASlot] >= 0; }
    // Both take a reference of their own: the caller keeps its frame or packet.
    // A stage's failure is raised here, on the run's thread; after Abort what
    // is handed over is dropped.
    void Encode(size_t ASlot, const AVFrame* AFrame);
    void Write(size_t ASlot, const AVPacket& APacket);
    // Waits until everything handed over so far has been encoded and written.
    void WaitHandled();
    // Lets the encoders take what is queued, then the writer, and ends them.
    void Finish();
    // From any thread: what is queued is dropped and every stage ends once
    // done with its item in hand; a hand-over waiting for room returns.
    void Abort();
    // Abort, then waits for the stages' threads; also done by the destructor.
    void Stop();

private:
    struct TFrameItem {
        TFramePtr Frame; // null: the encoder's end
    };
    struct TPacketItem {
        size_t Slot = 0;
        TPacketPtr Packet;
    };
    struct TEncoderStage {
        size_t Slot;
        TBoundedQueue<TFrameItem> Queue;
        std::thread Thread;
        TEncoderStage(size_t ASlot, size_t ADepth) : Slot(ASlot), Queue(ADepth) {}
    };

    void RunEncoder(TEncoderStage& AStage);
    void RunWriter();
    void Fail(std::exception_ptr AFailure);
    void RaiseFailure();
    void Refused();
    void AbortAll();
    void JoinAll();

    TEncodeStep FEncode;
    TWriteStep FWrite;
    TWriterWatch FWatch;
    std::atomic<bool> FAborted{false};
    std::vector<int> FEncoderOf; // slot -> encoder stage, -1 none
    std::vector<std::unique_ptr<TEncoderStage>> FEncoders;
    TBoundedQueue<TPacketItem> FWriteQueue;
    std::thread FWriter;
    TFramePool FFrames;
    TPacketPool FPackets;
    std::mutex FFailureLock;
    std::exception_ptr FFailure;
};
