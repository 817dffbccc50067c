// The end marks of the file list's rows and the reasons of failures.
#pragma once

#include <QString>
#include <string>

#include "FileConversion.h"

class QTreeWidgetItem;

// The Progress cell's mark of an outcome: "Done", "Fail", "Abort"; empty
// while pending.
QString OutcomeMark(TOutcome Outcome);

// Puts Mark ("Done", "Abort", "Fail", "Error" or empty) into the row's
// Progress cell and Reason as the tooltip of all its cells (no tooltip when
// empty), so a failed row tells why wherever the pointer rests on it.
void MarkRow(QTreeWidgetItem& Row, const QString& Mark, const QString& Reason = {});

// A reason as the window shows it: a sentence that starts with a capital.
QString ReasonText(const std::string& Reason);

// A settled row's tooltip: why it failed or was not kept, then what its
// output left out (TFileResult::LeftOut); each on a line of its own, the
// empty ones left out.
QString RowTip(const QString& Reason, const std::string& LeftOut);
