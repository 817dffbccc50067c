// An output file that appears only when it is whole. The conversion writes a
// hidden temporary in the output folder, created afresh (never an existing
// file, never through a link); once the file is finished and checked, a
// rename gives it its final name. A rename replaces a link, never its
// target, and without overwriting it replaces nothing: when another process
// took the name meanwhile, the next free one is taken ("clip-1.mp4", ...).
// A killed run leaves only its temporary, which the next output made in that
// folder removes once the process that wrote it is gone.
//
// Names are bytes, as the file system has them.
#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>
#include <vector>

// An output's name before its number: Base is the folder joined with the
// input's name without its extension, Ext the entry's extension (".mp4").
struct TOutputName {
    std::string Base;
    std::string Ext;
    // Number 0: Base + Ext; n: Base + "-n" + Ext.
    std::string Path(int ANumber) const;
};

// A file as the system knows it, whatever name reaches it.
struct TFileId {
    dev_t Device = 0;
    ino_t Inode = 0;
    auto operator<=>(const TFileId&) const = default;
};

// The file APath names, links followed; nothing when there is none.
std::optional<TFileId> FileIdOf(const std::string& APath);

// The files of APaths that exist.
std::vector<TFileId> FileIdsOf(const std::vector<std::string>& APaths);

// The mark of temporaries in their names: ".<final name>" + the mark +
// "<pid>-<serial>" + the extension.
inline constexpr const char* TemporaryMark = ".reelsmith-part-";

class TOutputFile {
public:
    // Creates the temporary for AName numbered ANumber (the number the run
    // chose: the first name neither existing nor taken by the run). With
    // AReplace the final name replaces a file of that name, unless it is
    // one of ASources; otherwise, and for a source, it replaces nothing and
    // the next free number is taken. When the temporary cannot be created,
    // Error() holds the system's reason ("Permission denied").
    TOutputFile(TOutputName AName, int ANumber, bool AReplace, std::vector<TFileId> ASources);
    // Removes the temporary when it was not published.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Empty when the temporary exists.
    const std::string& Error() const { return FError; }
    // Where the conversion writes.
    const std::string& TempPath() const { return FTemp; }
    // The name wanted, and once published, the name the file got.
    const std::string& FinalPath() const { return FFinal; }

    // Gives the finished temporary its final name. Nothing when it has one;
    // otherwise the system's reason, and the temporary stays for Discard.
    // A temporary that could not be created or was discarded has no name
    // to get.
    std::optional<std::string> Publish();
    // Removes the temporary (a conversion that failed or made nothing).
    void Discard();
    bool Published() const { return FPublished; }

private:
    std::optional<std::string> PublishNumbered(int AFrom);
    bool IsSource(const std::string& APath) const;

    TOutputName FName;
    int FNumber;
    bool FReplace;
    std::vector<TFileId> FSources;
    std::string FTemp;
    std::string FFinal;
    std::string FError;
    bool FPublished = false;
};

// Removes the temporaries in AFolder whose process has ended (a run that
// was killed). Done once per folder and process by TOutputFile itself.
void RemoveStaleTemporaries(const std::string& AFolder);
