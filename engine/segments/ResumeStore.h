// Where the finished segments of one conversion wait, so that converting the
// same source with the same settings again picks up where it stopped.
//
// The store is a hidden folder next to the output,
//   .reelsmith-segments-<output>-<key>
// with <output> a hash of the output's file name and <key> a hash of the
// source's identity (device, inode, size, modification time) and the
// settings text; both are hex digits only, so nothing a name supplies ever
// becomes a path piece. The folder also holds the full identity and
// settings text ("key"), compared on every look, so that a hash collision
// cannot hand one conversion another's segments.
//
// A segment is written under a part name and renamed to its final name,
// after being flushed to disk, once it is whole: a crash or a power cut
// leaves at most a part file, which never counts as finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace segments {

// What tells a source file apart from any other and from its own earlier
// contents.
struct TSourceIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
};

// The identity of the file a name stands for (links followed); nothing when
// it cannot be read.
std::optional<TSourceIdentity> SourceIdentity(const std::filesystem::path& Source);

// 64-bit FNV-1a of the bytes, as 16 lowercase hex digits.
std::string HexHash(const std::string& Bytes);

struct TFinishedSegment {
    int Index = 0;
    std::filesystem::path File;
};

class TResumeStore {
public:
    TResumeStore(const std::filesystem::path& Output, const TSourceIdentity& Source, const std::string& Settings);

    const std::filesystem::path& Folder() const { return FFolder; }

    // Creates the folder (readable by its owner only) with its key when it
    // is missing, removes part files a stopped run left, and removes the
    // folders other sources or settings left for the same output name.
    // Throws std::filesystem::filesystem_error when the folder cannot be
    // made, or std::runtime_error when something that is not this store's
    // folder (a link, a file) has its name.
    void Open();

    // The segments finished for this source and these settings, by index;
    // none when the folder is missing or belongs to another key.
    std::vector<TFinishedSegment> Finished() const;
    // How many segments from the first on are finished without a gap.
    int FinishedRun() const;

    // The file a segment is written into while it is not whole; Open first.
    std::filesystem::path PartFile(int Index) const;
    // Flushes the part file to disk and gives it its final name. Throws
    // std::system_error when that fails.
    void Finish(int Index) const;

    // Removes the folder with everything in it (the conversion ended, kept
    // or not). No effect when it is missing.
    void Remove() const;

private:
    std::filesystem::path FinishedFile(int Index) const;
    bool KeyMatches() const;
    void RemoveStale() const;

    std::filesystem::path FParent;
    std::string FPrefix; // folder name up to the key
    std::string FKeyText;
    std::filesystem::path FFolder;
};

} // namespace segments
