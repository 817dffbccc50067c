// The conversion of every input of the command line: at most "jobs" files
// at once, each on an encoder component of its own, the progress display
// fed meanwhile; a SIGINT or SIGTERM stops the running files as the
// window's Stop button does and ends the run.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "FileConversion.h"
#include "OutputNames.h"
#include "OutputProfiles.h"
#include "ProgressDisplay.h"
#include "RunPlaces.h"
#include "TaskBuilder.h"
#include "Threading.h"

struct TRunSettings {
    const TOutputFormat* Format = nullptr;
    TTaskChoices Choices; // the entry's, from the command line
    std::string OutputDir; // as given
    bool Overwrite = false;
    int Jobs = 1;
    // Results as JSON objects, each written as soon as it is known; else
    // the result lines, written at the end.
    bool Json = false;
};

class TConversionRun {
public:
    TConversionRun(TRunSettings ASettings, TProgressDisplay& ADisplay);

    // False, with the reason, when the media libraries cannot be loaded.
    bool LoadLibraries(std::string& AError);

    // Converts AInputs (names as given); their results in the same order.
    // After a stop no further file starts: those the run did not get to end
    // as Abort. Each file's result line is kept ready for a second signal
    // (see Interrupt.h).
    std::vector<TFileResult> Run(const std::vector<std::string>& AInputs);

    // The signal that stopped the run, or 0.
    int StopSignal() const { return FStopSignal; }

private:
    // Starts the file AIndex on APlace; false when it ended at once.
    bool StartFile(TRunPlace& APlace, std::size_t AIndex);
    void StartPending();
    // File AIndex has its result; AFinal: it will not change.
    void Record(std::size_t AIndex, TFileResult AResult, bool AFinal = true);
    void SettleEnded();
    std::vector<TFileProgress> Running() const;

    TRunSettings FSettings;
    TProgressDisplay& FDisplay;
    TEvent FWake;
    TRunPlaces FPlaces;
    std::unique_ptr<TOutputNames> FNames;
    std::vector<TFileResult> FResults;
    std::vector<std::string> FInputs;
    std::size_t FNext = 0;
    int FCodecThreads = 0; // each file's, 0: one per core
    int FStopSignal = 0;
};
