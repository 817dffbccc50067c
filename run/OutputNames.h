// The output file of each input of a run: the task builder's name, never a
// name another output of this run takes, and when overwriting never one of
// the run's inputs.
#pragma once

#include <QString>
#include <set>
#include <string>
#include <vector>

#include "OutputFile.h"

// What an input's output is to be: its name, the number chosen, and
// whether the final name may replace a file of that name.
struct TOutputClaim {
    TOutputName Name;
    int Number = 0;
    bool Replace = false;
};

class TOutputNames {
public:
    TOutputNames(std::string AFolder, QString AFormatId, bool AOverwrite, const std::vector<std::string>& AInputs);

    // The output of AInput, taken for this run.
    TOutputClaim Claim(const std::string& AInput);
    // A claim whose conversion never started: its name is free again.
    void Release(const TOutputClaim& AClaim);

    // The run's inputs, which no output replaces.
    const std::vector<TFileId>& Sources() const { return FSources; }

private:
    // Taken earlier in the run, or one of the run's inputs.
    bool Taken(const std::string& APath) const;

    std::string FFolder;
    QString FFormatId;
    bool FOverwrite;
    std::vector<TFileId> FSources;
    std::set<std::string> FClaimed;
};
