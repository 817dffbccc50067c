// The files the probing benchmarks add: 200 short, small files of the three
// kinds a user adds, written once per process.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "support/MediaFixtures.h"

constexpr int BenchFileCount = 200;

struct TProbeSet {
    media::TTempDir Dir;
    std::vector<std::string> Files;

    TProbeSet()
    {
        if (!FFLoader().Load(EncoderLibraries))
            throw std::runtime_error(FFLoader().LastErrMsg());
        const media::TMediaSpec kinds[] = {media::MovSpec(96, 64, {30000, 1001}), media::Mp4Spec(96, 64, {25, 1}),
                                           media::M4aSpec()};
        for (int i = 0; i < BenchFileCount; ++i) {
            media::TMediaSpec spec = kinds[i % 3];
            spec.Duration = 200000;
            const char* ext = spec.Format == "ipod" ? ".m4a" : spec.Format == "mp4" ? ".mp4" : ".mov";
            Files.push_back(Dir.File("clip" + std::to_string(i) + ext));
            media::WriteMediaFile(Files.back(), spec);
        }
    }
};

inline TProbeSet& ProbeSet()
{
    static TProbeSet set;
    return set;
}
