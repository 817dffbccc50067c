/*
 * Runs each encoder and one writer on threads of their own, joined by bounded queues. Encode and
 * Write copy a reference to the caller's frame or packet into a pooled shell and queue it. The
 * encoder threads call the encode step, and the writer thread calls the write step. The first
 * failure of any stage is stored under a lock and aborts every queue. WaitHandled, Finish or a
 * refused hand-over raises it on the run's thread.
 */
#include "RunPipeline.h"

#include <pthread.h>

#include <stdexcept>

#include "RunFailures.h"

namespace {

// Names show in a profiler and a debugger's thread list.
void NameThread(const char* AName)
{
    pthread_setname_np(pthread_self(), AName);
}

} // namespace

TRunPipeline::TRunPipeline(size_t ASlots, const std::vector<TEncoder>& AEncoders, size_t AWriteDepth,
                           TEncodeStep AEncode, TWriteStep AWrite, TWriterWatch AWatch)
    : FEncode(std::move(AEncode)), FWrite(std::move(AWrite)), FWatch(std::move(AWatch)), FEncoderOf(ASlots, -1),
      FWriteQueue(AWriteDepth)
{
    for (const TEncoder& encoder : AEncoders) {
        // A slot out of range, or a second encoder for the same slot, is refused before any thread
        // starts.
        if (encoder.Slot >= ASlots || FEncoderOf[encoder.Slot] >= 0)
            throw std::logic_error("An output stream has one encoder stage");
        // Maps the slot to its index in FEncoders; with three slots and encoders for slots 2 and
        // 0, FEncoderOf becomes {1, -1, 0}.
        FEncoderOf[encoder.Slot] = static_cast<int>(FEncoders.size());
        FEncoders.push_back(std::make_unique<TEncoderStage>(encoder.Slot, encoder.Depth));
    }
    try {
        FWriter = std::thread([this] { RunWriter(); });
        for (auto& stage : FEncoders)
            stage->Thread = std::thread([this, &stage = *stage] { RunEncoder(stage); });
    } catch (...) {
        // If a thread cannot start, Stop aborts and joins those already running, so no joinable
        // std::thread is destroyed, which would call std::terminate.
        Stop();
        throw;
    }
}

TRunPipeline::~TRunPipeline()
{
    Stop();
}

void TRunPipeline::Abort()
{
    FAborted = true;
    AbortAll();
}

void TRunPipeline::Stop()
{
    Abort();
    JoinAll();
}

void TRunPipeline::Encode(size_t ASlot, const AVFrame* AFrame)
{
    if (!HasEncoder(ASlot))
        throw std::logic_error("The output stream has no encoder stage");
    TFrameItem item;
    // A null frame leaves item.Frame null, which the encode step takes as the end.
    if (AFrame) {
        item.Frame = FFrames.Acquire();
        if (ff::av_frame_ref(item.Frame.get(), AFrame) < 0)
            throw OutOfMemory();
    }
    if (!FEncoders[FEncoderOf[ASlot]]->Queue.Push(std::move(item)))
        Refused();
}

void TRunPipeline::Write(size_t ASlot, const AVPacket& APacket)
{
    TPacketItem item{ASlot, FPackets.Acquire()};
    // Data without a buffer of its own (an encoded subtitle) is copied here.
    if (ff::av_packet_ref(item.Packet.get(), &APacket) < 0)
        throw OutOfMemory();
    if (!FWriteQueue.Push(std::move(item)))
        Refused();
}

void TRunPipeline::WaitHandled()
{
    for (auto& stage : FEncoders)
        stage->Queue.WaitHandled();
    FWriteQueue.WaitHandled();
    // Failures are checked only after waiting, so one raised while draining still reaches the
    // caller.
    RaiseFailure();
}

void TRunPipeline::Finish()
{
    for (auto& stage : FEncoders)
        stage->Queue.Close();
    // The encoder threads are joined before the write queue closes, because an encoder hands
    // packets to Write until its thread ends.
    for (auto& stage : FEncoders)
        if (stage->Thread.joinable())
            stage->Thread.join();
    FWriteQueue.Close();
    if (FWriter.joinable())
        FWriter.join();
    RaiseFailure();
}

void TRunPipeline::RunEncoder(TEncoderStage& AStage)
{
    NameThread("encode");
    TPacketPtr scratch;
    try {
        // One scratch packet serves this thread for its whole life; if it cannot be had, the whole
        // run is aborted.
        scratch = FPackets.Acquire();
    } catch (...) {
        Fail(std::current_exception());
        return;
    }
    TFrameItem item;
    while (AStage.Queue.Pop(item)) {
        try {
            FEncode(AStage.Slot, item.Frame.get(), *scratch);
        } catch (...) {
            Fail(std::current_exception());
        }
        FFrames.Release(std::move(item.Frame));
        // Done comes after the shell is released, so WaitHandled returns only once the item's
        // reference is dropped.
        AStage.Queue.Done();
    }
}

void TRunPipeline::RunWriter()
{
    NameThread("write");
    if (FWatch)
        FWatch(true);
    TPacketItem item;
    while (FWriteQueue.Pop(item)) {
        try {
            FWrite(item.Slot, *item.Packet);
        } catch (...) {
            Fail(std::current_exception());
        }
        FPackets.Release(std::move(item.Packet));
        FWriteQueue.Done();
    }
    if (FWatch)
        FWatch(false);
}

// The first failure ends every stage; the run's thread raises it.
void TRunPipeline::Fail(std::exception_ptr AFailure)
{
    {
        std::lock_guard lock(FFailureLock);
        // Only the first failure is kept; later ones are dropped.
        if (!FFailure)
            FFailure = AFailure;
    }
    AbortAll();
}

void TRunPipeline::RaiseFailure()
{
    std::exception_ptr failure;
    {
        std::lock_guard lock(FFailureLock);
        failure = FFailure;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// A queue takes nothing after a failure, an abort or Finish. What an abort
// turned away is dropped: the run is being stopped.
void TRunPipeline::Refused()
{
    RaiseFailure();
    // After an abort without a failure, the item is dropped quietly; otherwise, handing over after
    // Finish is a misuse.
    if (!FAborted)
        throw std::logic_error("The run's stages have ended");
}

void TRunPipeline::AbortAll()
{
    for (auto& stage : FEncoders)
        stage->Queue.Abort();
    FWriteQueue.Abort();
}

void TRunPipeline::JoinAll()
{
    for (auto& stage : FEncoders)
        if (stage->Thread.joinable())
            stage->Thread.join();
    if (FWriter.joinable())
        FWriter.join();
}
