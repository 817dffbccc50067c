// Frame and packet shells reused through a run. A queued item holds its
// picture or data by reference; the shells that carry the references are
// allocated once and come back here when their item has been handled.
#pragma once

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "FFLoad.h"
#include "FFOwners.h"

template <class TShell>
class TShellPool {
public:
    using TPtr = typename TShell::TPtr;

    TPtr Acquire()
    {
        {
            std::lock_guard lock(FLock);
            if (!FFree.empty()) {
                TPtr shell = std::move(FFree.back());
                FFree.pop_back();
                return shell;
            }
        }
        TPtr shell(TShell::Alloc());
        if (!shell)
            throw std::bad_alloc();
        return shell;
    }

    // Drops what the shell refers to and keeps the shell for the next item.
    void Release(TPtr AShell)
    {
        if (!AShell)
            return;
        TShell::Unref(AShell.get());
        std::lock_guard lock(FLock);
        FFree.push_back(std::move(AShell));
    }

private:
    std::mutex FLock;
    std::vector<TPtr> FFree;
};

struct TFrameShell {
    using TPtr = TFramePtr;
    static AVFrame* Alloc() { return ff::av_frame_alloc(); }
    static void Unref(AVFrame* AFrame) { ff::av_frame_unref(AFrame); }
};

struct TPacketShell {
    using TPtr = TPacketPtr;
    static AVPacket* Alloc() { return ff::av_packet_alloc(); }
    static void Unref(AVPacket* APacket) { ff::av_packet_unref(APacket); }
};

using TFramePool = TShellPool<TFrameShell>;
using TPacketPool = TShellPool<TPacketShell>;
