/*
 * Picks the output path of each input of one run. Claim asks the task builder's OutputPathFor for
 * a name. With overwriting on, that name may already have been claimed earlier in the run or be
 * one of the run's own input files; in that case Claim asks again with overwriting off, so a fresh
 * name is chosen. Every path returned is recorded in FClaimed, which later calls check.
 */
#include "OutputNames.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "TaskBuilder.h"

namespace {

// Compares by file identity, not text, so an input reached through another spelling of its path
// still matches. A failing comparison, for example when a path does not exist, counts as not the
// same.
bool SameFile(const QString& A, const QString& B)
{
    std::error_code error;
    return std::filesystem::equivalent(A.toStdString(), B.toStdString(), error) && !error;
}

} // namespace

TOutputNames::TOutputNames(QString AFolder, QString AFormatId, bool AOverwrite, QStringList AInputs)
    : FFolder(std::move(AFolder)), FFormatId(std::move(AFormatId)), FOverwrite(AOverwrite), FInputs(std::move(AInputs))
{
}

bool TOutputNames::Taken(const QString& APath) const
{
    // Claimed names are checked by exact text only; the inputs are also checked by identity below.
    if (FClaimed.count(APath))
        return true;
    for (const QString& input : FInputs)
        if (SameFile(APath, input))
            return true;
    return false;
}

QString TOutputNames::Claim(const QString& AInput)
{
    QString path = OutputPathFor(AInput, FFolder, FFormatId, FOverwrite);
    // Without overwriting, names of files that exist are never chosen.
    if (FOverwrite && Taken(path))
        path = OutputPathFor(AInput, FFolder, FFormatId, false);
    FClaimed.insert(path);
    return path;
}
