/*
 * Implements the dialog interface with Qt's standard message boxes, file dialogs and desktop
 * services, and turns the open dialog's "|"-separated filter text into Qt name filters whose
 * patterns match letters of either case. OpenFiles builds a QFileDialog and hands it to
 * SetUpOpenDialog, which passes the filter through QtNameFilters and CaseInsensitivePattern, and
 * then runs it modally. Paths that the folder chooser and the open dialog hand back are converted
 * to the platform's native separators.
 */
#include "MessageBox.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

void TQtDialogs::Information(QWidget* Parent, const QString& Caption, const QString& Text)
{
    QMessageBox::information(Parent, Caption, Text);
}

bool TQtDialogs::Confirm(QWidget* Parent, const QString& Caption, const QString& Text)
{
    // Yes is both one of the offered buttons and the default, so pressing Enter confirms; any
    // other answer gives false.
    return QMessageBox::question(Parent, Caption, Text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

std::optional<QString> TQtDialogs::ChooseFolder(QWidget* Parent, const QString& Headline, const QString& Folder)
{
    // A start folder that does not exist is replaced by an empty string, which leaves the dialog
    // to pick its own starting place.
    const QString start = QDir(Folder).exists() ? Folder : QString();
    const QString chosen = QFileDialog::getExistingDirectory(Parent, Headline, start, QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string, which becomes nullopt.
    if (chosen.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

void TQtDialogs::ShowModal(QDialog& Dialog)
{
    Dialog.exec();
}

bool TQtDialogs::OpenUrl(const QUrl& Url)
{
    return QDesktopServices::openUrl(Url);
}

namespace {

// "*.mov" becomes "*.[mM][oO][vV]".
QString CaseInsensitivePattern(const QString& Pattern)
{
    QString result;
    for (const QChar c : Pattern) {
        // Characters without case, such as "*", "." or digits, give the same lower and upper form
        // and are copied unchanged, so "*.m4a" becomes "*.[mM]4[aA]".
        if (c.toLower() != c.toUpper())
            result += QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper());
        else
            result += c;
    }
    return result;
}

} // namespace

QStringList QtNameFilters(const QString& Filter)
{
    // The text ends with a separator, so a last unpaired part is empty.
    const QStringList parts = Filter.split('|');
    QStringList filters;
    // Parts are read in pairs of description and patterns. For "A|*.mov;*.qt|B|*.m4a|" the split
    // gives five parts, the loop runs for i = 0 and 2, and it stops at i = 4 because there is no
    // partner for the empty last part.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts))
            if (const QString trimmed = pattern.trimmed(); !trimmed.isEmpty())
                patterns << CaseInsensitivePattern(trimmed);
        // Each pattern is trimmed before it is joined with spaces, so "*.m4a; *.mp4" becomes
        // "(*.[mM]4[aA] *.[mM][pP]4)" after the description.
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(' '));
    }
    return filters;
}

void SetUpOpenDialog(QFileDialog& Dialog, const TOpenDialog& Open)
{
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    Dialog.setFileMode(Open.AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // The descriptions already name their extensions.
    Dialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = QtNameFilters(Open.Filter);
    Dialog.setNameFilters(filters);
    // A filter text without a complete pair gives no filters, and then nothing is selected.
    if (!filters.isEmpty())
        Dialog.selectNameFilter(filters.first());
}

QStringList TQtDialogs::OpenFiles(QWidget* Parent, const TOpenDialog& Dialog)
{
    QFileDialog dialog(Parent);
    SetUpOpenDialog(dialog, Dialog);
    // Any result other than Accepted, such as Cancel or closing the window, gives an empty list.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList files;
    for (const QString& file : dialog.selectedFiles())
        files << QDir::toNativeSeparators(file);
    return files;
}
