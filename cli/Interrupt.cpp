#include "Interrupt.h"

#include <atomic>
#include <signal.h>

namespace {

std::atomic<int> ReceivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

extern "C" void OnInterrupt(int ASignal)
{
    ReceivedSignal.store(ASignal);
}

} // namespace

void InstallInterruptHandlers()
{
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        // The next one takes the default way out.
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

int InterruptSignal()
{
    return ReceivedSignal.load();
}
