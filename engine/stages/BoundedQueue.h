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
        Wait(lock, FNotFull, FFullWaiters, [this] { return FAborted || FClosed || FCount < FRing.size(); });
        if (FAborted || FClosed)
            return false;
        FRing[(FHead + FCount) % FRing.size()] = std::move(AItem);
        ++FCount;
        ++FUnfinished;
        const bool wake = FEmptyWaiters > 0;
        lock.unlock();
        if (wake)
            FNotEmpty.notify_all();
        return true;
    }

    // False when there is nothing more to take: closed and empty, or aborted.
    // Every item taken is to be answered by one Done once it is handled.
    bool Pop(T& AItem)
    {
        std::unique_lock lock(FLock);
        Wait(lock, FNotEmpty, FEmptyWaiters, [this] { return FAborted || FClosed || FCount > 0; });
        if (FAborted || FCount == 0)
            return false;
        AItem = std::move(FRing[FHead]);
        FHead = (FHead + 1) % FRing.size();
        --FCount;
        // A producer held up by a full queue goes on once half of it is
        // free, not at every item: the two sides would otherwise hand the
        // processor to each other for each frame.
        const bool wake = FFullWaiters > 0 && FCount <= FRing.size() / 2;
        lock.unlock();
        if (wake)
            FNotFull.notify_all();
        return true;
    }

    void Done()
    {
        std::unique_lock lock(FLock);
        const bool wake = --FUnfinished == 0 && FHandledWaiters > 0;
        lock.unlock();
        if (wake)
            FHandled.notify_all();
    }

    // Waits until every item pushed has been handled (or the queue aborted).
    void WaitHandled()
    {
        std::unique_lock lock(FLock);
        Wait(lock, FHandled, FHandledWaiters, [this] { return FAborted || FUnfinished == 0; });
    }

    void Close()
    {
        std::unique_lock lock(FLock);
        FClosed = true;
        lock.unlock();
        WakeAll();
    }

    void Abort()
    {
        std::unique_lock lock(FLock);
        FAborted = true;
        lock.unlock();
        WakeAll();
    }

private:
    // Waits for APredicate, counted in AWaiters so that the other side
    // signals only when someone waits.
    template <class Predicate>
    static void Wait(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACondition, size_t& AWaiters,
                     Predicate APredicate)
    {
        if (APredicate())
            return;
        ++AWaiters;
        ACondition.wait(ALock, APredicate);
        --AWaiters;
    }

    void WakeAll()
    {
        FNotFull.notify_all();
        FNotEmpty.notify_all();
        FHandled.notify_all();
    }

    std::mutex FLock;
    std::condition_variable FNotFull;
    std::condition_variable FNotEmpty;
    std::condition_variable FHandled;
    size_t FFullWaiters = 0;
    size_t FEmptyWaiters = 0;
    size_t FHandledWaiters = 0;
    std::vector<T> FRing;
    size_t FHead = 0;
    size_t FCount = 0;
    size_t FUnfinished = 0;
    bool FClosed = false;
    bool FAborted = false;
};
