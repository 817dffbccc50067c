/*
 * Writes the outcome and failure reason of file-list rows and formats reason text. MarkRow sets
 * the Progress cell and the tooltips of the cells. ReasonText and RowTip turn reason strings into
 * the trimmed, capitalised lines that go into those tooltips.
 */
#include "RowMarks.h"

#include <QStringList>
#include <QTreeWidgetItem>

#include "Unit1.h"

void MarkRow(QTreeWidgetItem& Row, const QString& Mark, const QString& Reason)
{
    Row.setText(lcProgress, Mark);
    // The loop covers the columns from lcFileName to lcFrames inclusive, so every column in that
    // range gets the same tooltip.
    for (int column = lcFileName; column <= lcFrames; ++column)
        Row.setToolTip(column, Reason);
}

QString ReasonText(const std::string& Reason)
{
    QString text = QString::fromStdString(Reason).trimmed();
    // Only the first character is raised; text that is empty after trimming stays empty.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString RowTip(const QString& Reason, const std::string& LeftOut)
{
    QStringList lines;
    // Both lines pass through the same empty check, so a row with neither a reason nor a left-out
    // note gets an empty tip.
    for (const QString& line : {Reason, ReasonText(LeftOut)})
        if (!line.isEmpty())
            lines << line;
    return lines.join('\n');
}

QString OutcomeMark(TOutcome Outcome)
{
    switch (Outcome) {
    case TOutcome::Done:
        return QStringLiteral("Done");
    case TOutcome::Fail:
        return QStringLiteral("Fail");
    case TOutcome::Abort:
        return QStringLiteral("Abort");
    case TOutcome::Pending:
        break;
    }
    return {};
}
