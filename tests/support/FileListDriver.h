// Drives the main window's file list outside the test suites (screenshot
// tool, benchmark): the open dialog answers with a fixed list of files, and
// "Add File" is clicked as the user does.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QToolButton>
#include <stdexcept>

#include "Unit1.h"

class TAnsweredDialogs : public TDialogs {
public:
    QStringList Files;    // the open dialog's answer, every time
    QStringList Messages; // message texts shown; a tool reports them

    void Information(QWidget*, const QString&, const QString& Text) override { Messages << Text; }
    std::optional<QString> ChooseFolder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
    QStringList OpenFiles(QWidget*, const TOpenDialog&) override { return Files; }
    void ShowModal(QDialog&) override {}
    void OpenUrl(const QUrl&) override {}
};

// Keeps the program's stored settings in a temporary folder for as long as
// it lives, so a tool neither reads nor changes the user's.
class TScratchSettings {
public:
    TScratchSettings()
    {
        if (!FDir.isValid())
            throw std::runtime_error("no temporary folder for the settings");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDir.path());
    }

private:
    QTemporaryDir FDir;
};

// Clicks "Add File" and processes window messages until the add command's
// worker run has ended, as it has when the user can click again.
inline void ClickAddFile(TForm1& Form)
{
    Form.ButtonAddFile->click();
    const QDeadlineTimer deadline(30000);
    while (Form.WorkerThread1.Running()) {
        if (deadline.hasExpired())
            throw std::runtime_error("the add command did not end");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}
