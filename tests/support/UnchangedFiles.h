// Files a test must leave as they were (no conversion writes its sources):
// each one's bytes when recorded, compared again when asked.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/MediaFixtures.h"

class TUnchangedFiles {
public:
    // A file recorded twice keeps its first bytes.
    void Record(const std::string& AFileName) { FBytes.emplace(AFileName, media::FileBytes(AFileName)); }

    // One failure for each file whose bytes differ from the recorded ones.
    void ExpectUnchanged() const
    {
        for (const auto& [file, bytes] : FBytes)
            EXPECT_TRUE(media::FileBytes(file) == bytes) << file << " changed";
    }

private:
    std::map<std::string, std::string> FBytes;
};
