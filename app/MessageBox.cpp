#include "MessageBox.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

void TQtDialogs::Information(QWidget* Parent, const QString& Caption, const QString& Text)
{
    QMessageBox::information(Parent, Caption, Text);
}

std::optional<QString> TQtDialogs::ChooseFolder(QWidget* Parent, const QString& Headline, const QString& Folder)
{
    const QString start = QDir(Folder).exists() ? Folder : QString();
    const QString chosen = QFileDialog::getExistingDirectory(Parent, Headline, start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

void TQtDialogs::ShowModal(QDialog& Dialog)
{
    Dialog.exec();
}

void TQtDialogs::OpenUrl(const QUrl& Url)
{
    QDesktopServices::openUrl(Url);
}
