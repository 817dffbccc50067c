/*
 * Hands out each input's output name for a run. Every claimed path is recorded in FClaimed, and a
 * path counts as taken when it was claimed before or when its file id is one of the run's inputs.
 * Release frees a claim whose conversion never started.
 */
#include "OutputNames.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "TaskBuilder.h"

TOutputNames::TOutputNames(std::string AFolder, QString AFormatId, bool AOverwrite,
                           const std::vector<std::string>& AInputs)
    : FFolder(std::move(AFolder)), FFormatId(std::move(AFormatId)), FOverwrite(AOverwrite),
      FSources(FileIdsOf(AInputs))
{
}

bool TOutputNames::Taken(const std::string& APath) const
{
    // Claimed paths are compared as strings, inputs by their file ids; a path without an id is not
    // taken as an input.
    if (FClaimed.count(APath))
        return true;
    const std::optional<TFileId> id = FileIdOf(APath);
    return id && std::find(FSources.begin(), FSources.end(), *id) != FSources.end();
}

TOutputClaim TOutputNames::Claim(const std::string& AInput)
{
    TOutputClaim claim{OutputNameFor(AInput, FFolder, FFormatId), 0, false};
    // Without overwriting, names of files that exist are never chosen.
    if (FOverwrite && !Taken(claim.Name.Path(0)))
        claim.Replace = true;
    else
        claim.Number = FirstFreeNumber(claim.Name, [this](const std::string& APath) { return Taken(APath); });
    // The numbered path is recorded, so a later input with the same base name gets another number.
    FClaimed.insert(claim.Name.Path(claim.Number));
    return claim;
}

void TOutputNames::Release(const TOutputClaim& AClaim)
{
    FClaimed.erase(AClaim.Name.Path(AClaim.Number));
}
