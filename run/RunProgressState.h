// What the engine last reported of one file's conversion, as a plain record
// a front end shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

using TClock = std::chrono::steady_clock;

struct TProgressState {
    std::string Name;
    int Frames = 0;
    int64_t Size = 0;     // bytes written
    int64_t Position = 0; // µs of output made
    int64_t Total = -1;   // µs expected; -1 unknown
    TClock::time_point Started;
};
