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
    // Nothing is to be stopped: every question is answered No.
    bool Confirm(QWidget*, const QString&, const QString& Text) override
    {
        Messages << Text;
        return false;
    }
    std::optional<QString> ChooseFolder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
    QStringList OpenFiles(QWidget*, const TOpenDialog&) override { return Files; }
    void ShowModal(QDialog&) override {}
    bool OpenUrl(const QUrl&) override { return true; }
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

// The conversion run has ended: the run timer is off and no task is running.
inline bool RunEnded(const TForm1& Form)
{
    return !Form.TimerConvertAgain.isActive() && !ConversionInProgress;
}

// Clicks "Go Convert " and processes window messages until the run has
// ended, as it has when the completion message is shown.
inline void ClickGoConvert(TForm1& Form)
{
    Form.ButtonConvert->click();
    const QDeadlineTimer deadline(120000);
    while (!RunEnded(Form)) {
        if (deadline.hasExpired())
            throw std::runtime_error("the conversion run did not end");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}
