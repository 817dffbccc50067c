// The output file of each input of a run: the task builder's name, with
// --overwrite never a name another file of this run writes or reads.
#pragma once

#include <QString>
#include <QStringList>
#include <set>

class TOutputNames {
public:
    TOutputNames(QString AFolder, QString AFormatId, bool AOverwrite, QStringList AInputs);

    // The output of AInput, taken for this run.
    QString Claim(const QString& AInput);

private:
    // Written earlier in the run, or one of the run's inputs.
    bool Taken(const QString& APath) const;

    QString FFolder;
    QString FFormatId;
    bool FOverwrite;
    QStringList FInputs;
    std::set<QString> FClaimed;
};
