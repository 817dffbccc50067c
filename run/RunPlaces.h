// The places of a batch run: one per file converted at the same time, each
// a file conversion with its encoder, and the item of the batch (a file of
// the command line, a row of the window's list) it converts. Files side by
// side share the machine's cores.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "FileConversion.h"

// The codec threads of each file when AFilesAtOnce places convert a batch
// of AFiles: a file alone has a thread per core for its codecs and its
// stages (0), files side by side divide the cores among them, down to one
// thread each, which keeps a conversion on one thread and spares the
// memory of the codecs' threads.
int CodecThreadsPerFile(int AFilesAtOnce, std::size_t AFiles);

struct TRunPlace {
    explicit TRunPlace(std::unique_ptr<TFileConversion> AConversion) : Conversion(std::move(AConversion)) {}
    std::unique_ptr<TFileConversion> Conversion;
    int Item = -1; // what the place converts (a file's or a row's index); -1 nothing
};

class TRunPlaces {
public:
    // AConnect routes a new place's encoder notifications to the front end.
    // AFirstEncoder, when given, is the first place's encoder.
    explicit TRunPlaces(std::function<void(TFFEncoder&)> AConnect, TFFEncoder* AFirstEncoder = nullptr);

    // ACount places (at least one); the places kept keep their encoders. Only
    // between runs.
    void Resize(int ACount);
    std::size_t Count() const { return FPlaces.size(); }
    TRunPlace& operator[](std::size_t AIndex) { return FPlaces[AIndex]; }
    const TRunPlace& operator[](std::size_t AIndex) const { return FPlaces[AIndex]; }

    // The place whose encoder is ASender; null for none.
    TRunPlace* Of(const TCustomEncoder* ASender);
    // A place that converts nothing; null when all are busy.
    TRunPlace* Free();
    bool AnyBusy() const;

    void Pause();
    void Resume();
    // Every busy place is asked first, so they stop together; with AWait the
    // call returns when all have.
    void StopAll(bool AWait);

private:
    std::function<void(TFFEncoder&)> FConnect;
    TFFEncoder* FFirstEncoder;
    std::vector<TRunPlace> FPlaces;
};
