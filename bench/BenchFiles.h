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
        // Encoder libraries must be loaded before any file can be written; a failure throws with
        // the loader's message.
        if (!FFLoader().Load(EncoderLibraries))
            throw std::runtime_error(FFLoader().LastErrMsg());
        const media::TMediaRecipe kinds[] = {media::MovRecipe(96, 64, {30000, 1001}), media::Mp4Recipe(96, 64, {25, 1}),
                                           media::M4aRecipe()};
        for (int i = 0; i < BenchFileCount; ++i) {
            // Cycling i % 3 gives 67 .mov, 67 .mp4 and 66 .m4a files.
            media::TMediaRecipe recipe = kinds[i % 3];
            recipe.Duration = 200000;
            // The extension is chosen from the recipe's container format.
            const char* ext = recipe.Format == "ipod" ? ".m4a" : recipe.Format == "mp4" ? ".mp4" : ".mov";
            Files.push_back(Dir.File("clip" + std::to_string(i) + ext));
            media::WriteMediaFile(Files.back(), recipe);
        }
    }
};

inline TProbeSet& ProbeSet()
{
    // The set is built on first use and shared by every benchmark in the process.
    static TProbeSet set;
    return set;
}
