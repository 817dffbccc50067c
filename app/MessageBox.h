// Message boxes, dialogs and the desktop's document handlers go through this
// interface so tests can answer them; the program uses TQtDialogs.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // A message with an information icon and an OK button.
    virtual void Information(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // The folder chooser: a folder, or nothing when cancelled. Folder is
    // preselected when it names an existing folder.
    virtual std::optional<QString> ChooseFolder(QWidget* Parent, const QString& Headline, const QString& Folder) = 0;
    // Shows Dialog modally and returns when it is closed.
    virtual void ShowModal(QDialog& Dialog) = 0;
    // Hands a document, web address or mail address to the desktop.
    virtual void OpenUrl(const QUrl& Url) = 0;
};

class TQtDialogs : public TDialogs {
public:
    void Information(QWidget* Parent, const QString& Caption, const QString& Text) override;
    std::optional<QString> ChooseFolder(QWidget* Parent, const QString& Headline, const QString& Folder) override;
    void ShowModal(QDialog& Dialog) override;
    void OpenUrl(const QUrl& Url) override;
};
