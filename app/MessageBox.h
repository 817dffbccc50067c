// Message boxes, dialogs and the desktop's document handlers go through this
// interface so tests can answer them; the program uses TQtDialogs.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <optional>

class QFileDialog;

// The open dialog's settings, kept by the window between uses. The dialog
// only offers existing files and can be resized; it has no read-only box.
struct TOpenDialog {
    // "description|patterns|description|patterns|...", patterns separated
    // by ";"; the first entry is selected when the dialog opens.
    QString Filter;
    bool AllowMultiSelect = false;
};

// Filter in Qt's form, one "description (patterns)" per entry. The patterns
// ignore case: cameras write upper-case extensions, and file names on this
// system are case-sensitive.
QStringList QtNameFilters(const QString& Filter);

// Gives a file dialog the settings of Open.
void SetUpOpenDialog(QFileDialog& Dialog, const TOpenDialog& Open);

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // A message with an information icon and an OK button.
    virtual void Information(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // A question with a question icon and the buttons Yes and No; true when
    // the answer is Yes.
    virtual bool Confirm(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // The folder chooser: a folder, or nothing when cancelled. Folder is
    // preselected when it names an existing folder.
    virtual std::optional<QString> ChooseFolder(QWidget* Parent, const QString& Headline, const QString& Folder) = 0;
    // The open dialog: the chosen files as full paths in the dialog's
    // order, or none when cancelled.
    virtual QStringList OpenFiles(QWidget* Parent, const TOpenDialog& Dialog) = 0;
    // Shows Dialog modally and returns when it is closed.
    virtual void ShowModal(QDialog& Dialog) = 0;
    // Hands a document, web address or mail address to the desktop; false
    // when no program takes it.
    virtual bool OpenUrl(const QUrl& Url) = 0;
};

class TQtDialogs : public TDialogs {
public:
    void Information(QWidget* Parent, const QString& Caption, const QString& Text) override;
    bool Confirm(QWidget* Parent, const QString& Caption, const QString& Text) override;
    std::optional<QString> ChooseFolder(QWidget* Parent, const QString& Headline, const QString& Folder) override;
    QStringList OpenFiles(QWidget* Parent, const TOpenDialog& Dialog) override;
    void ShowModal(QDialog& Dialog) override;
    bool OpenUrl(const QUrl& Url) override;
};
