// A small blocking queue between two stages of a run. The producer waits
// while it is full, so a fast stage cannot run ahead of a slow one by more
// than its capacity; the consumer waits while it is empty. Closing lets the
// consumer take what is left and then end; aborting ends both sides at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <vector>
#include <mutex>
#include <utility>

template <class T>
class TBoundedQueue {
public:
    // The ring is allocated once: a run's steady state allocates nothing here.
    explicit TBoundedQueue(size_t ACapacity) : FRing(ACapacity ? ACapacity : 1) {}
    TBoundedQueue(const TBoundedQueue&) = delete;
    TBoundedQueue& operator=(const TBoundedQueue&) = delete;

    // False when the queue was aborted or closed: the item is not taken.
    bool Push(T&& AItem)
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FAborted || FClosed || FCount < FRing.size(); });
        if (FAborted || FClosed)
            return false;
        FRing[(FHead + FCount) % FRing.size()] = std::move(AItem);
        ++FCount;
        ++FUnfinished;
        FChanged.notify_all();
        return true;
    }

    // False when there is nothing more to take: closed and empty, or aborted.
    // Every item taken is to be answered by one Done once it is handled.
    bool Pop(T& AItem)
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FAborted || FClosed || FCount > 0; });
        if (FAborted || FCount == 0)
            return false;
        AItem = std::move(FRing[FHead]);
        FHead = (FHead + 1) % FRing.size();
        --FCount;
        FChanged.notify_all();
        return true;
    }

    void Done()
    {
        std::lock_guard lock(FLock);
        --FUnfinished;
        FChanged.notify_all();
    }

    // Waits until every item pushed has been handled (or the queue aborted).
    void WaitHandled()
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FAborted || FUnfinished == 0; });
    }

    void Close()
    {
        std::lock_guard lock(FLock);
        FClosed = true;
        FChanged.notify_all();
    }

    void Abort()
    {
        std::lock_guard lock(FLock);
        FAborted = true;
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<T> FRing;
    size_t FHead = 0;
    size_t FCount = 0;
    size_t FUnfinished = 0;
    bool FClosed = false;
    bool FAborted = false;
};
