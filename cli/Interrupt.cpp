#include "Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>

namespace {

std::atomic<int> ReceivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

// One file of the report: pointers to texts that are never freed while the
// program runs, so the handler may read whatever it loads.
struct TReportEntry {
    std::atomic<const std::string*> Line{nullptr};
    std::atomic<const std::string*> Temporary{nullptr};
    // Set once the line is on standard output.
    std::atomic<bool> Written{false};
};
static_assert(std::atomic<const std::string*>::is_always_lock_free, "the handler needs lock-free pointers");

std::atomic<TReportEntry*> Entries{nullptr};
std::atomic<std::size_t> EntryCount{0};

// The texts the entries point to, kept for the handler.
std::mutex KeptLock;
std::deque<std::string>& Kept()
{
    static std::deque<std::string> kept;
    return kept;
}

const std::string* Keep(const std::string& AText)
{
    const std::lock_guard<std::mutex> lock(KeptLock);
    return &Kept().emplace_back(AText);
}

void WriteAll(const char* AData, std::size_t ASize)
{
    while (ASize > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, AData, ASize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        AData += n;
        ASize -= static_cast<std::size_t>(n);
    }
}

void WriteLine(std::size_t AIndex)
{
    TReportEntry& entry = Entries.load()[AIndex];
    if (const std::string* const line = entry.Line.load())
        WriteAll(line->data(), line->size());
    entry.Written.store(true);
}

// Async-signal-safe only from here on.
[[noreturn]] void EndAtOnce(int ASignal)
{
    const TReportEntry* const entries = Entries.load();
    const std::size_t count = EntryCount.load();
    for (std::size_t i = 0; entries && i < count; ++i)
        if (const std::string* temporary = entries[i].Temporary.load())
            ::unlink(temporary->c_str());
    // A line the run was writing when the signal came is written whole.
    for (std::size_t i = 0; entries && i < count; ++i)
        if (!entries[i].Written.load())
            WriteLine(i);
    ::_exit(128 + ASignal);
}

extern "C" void OnInterrupt(int ASignal)
{
    const int saved = errno;
    int none = 0;
    if (!ReceivedSignal.compare_exchange_strong(none, ASignal))
        EndAtOnce(ASignal);
    errno = saved;
}

} // namespace

void InstallInterruptHandlers()
{
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // One handler at a time: a second signal during the first waits.
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaction(signal, &action, nullptr);
    }
}

int InterruptSignal()
{
    return ReceivedSignal.load();
}

void PrepareReport(std::size_t AFiles)
{
    // Made once, before a run, and kept: the handler may hold it.
    static std::unique_ptr<TReportEntry[]> entries;
    entries = std::make_unique<TReportEntry[]>(AFiles);
    Entries.store(entries.get());
    EntryCount.store(AFiles);
}

void SetReportLine(std::size_t AIndex, const std::string& ALine)
{
    if (AIndex < EntryCount.load())
        Entries.load()[AIndex].Line.store(Keep(ALine + "\n"));
}

void SetReportTemporary(std::size_t AIndex, const std::string& APath)
{
    if (AIndex < EntryCount.load())
        Entries.load()[AIndex].Temporary.store(APath.empty() ? nullptr : Keep(APath));
}

void WriteReportLine(std::size_t AIndex)
{
    if (AIndex < EntryCount.load() && !Entries.load()[AIndex].Written.load())
        WriteLine(AIndex);
}

void WriteReport()
{
    for (std::size_t i = 0; i < EntryCount.load(); ++i)
        WriteReportLine(i);
}

void WriteOutputLine(const std::string& ALine)
{
    const std::string line = ALine + "\n";
    WriteAll(line.data(), line.size());
}
