/*
 * Linux versions of the thread and memory helpers: the kernel thread id, a per-thread nice value
 * and the allocator's trim threshold.
 */
#include "FFTypes.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

uint32_t CurrentThreadId()
{
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

void ApplyThreadPriority(TThreadPriority APriority)
{
    // Indexed in the enum's order, tpIdle first.
    constexpr int NiceValues[] = {19, 10, 5, 0, -5, -10, -20};
    if (APriority != TThreadPriority::tpNormal)
        setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), NiceValues[static_cast<int>(APriority)]);
}

void ReturnFreedMemoryToSystem()
{
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
}
