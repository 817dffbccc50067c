/*
 * Spawns a program with its standard output redirected to a file, waits for it, and reports its
 * exit status, wall time and peak memory.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>

TProgramRun RunProgram(std::vector<std::string> AArgs, const std::string& AOutput)
{
    std::vector<char*> argv;
    // The pointers point into AArgs, a by-value parameter, so they stay valid until posix_spawnp
    // returns.
    for (std::string& arg : AArgs)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, AOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Timing starts before the spawn, so process startup counts.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + AArgs[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("lost " + AArgs[0]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // ru_maxrss is in kilobytes on Linux, so 204800 becomes 200 MiB.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, elapsed.count(), double(usage.ru_maxrss) / 1024.0};
}
