// Message boxes and dialogs go through this interface so tests can answer
// them; the program uses TQtDialogs.
#pragma once

#include <QString>
#include <QWidget>

class TDialogs {
public:
    virtual ~TDialogs() = default;
    virtual void Information(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
};

class TQtDialogs : public TDialogs {
public:
    void Information(QWidget* Parent, const QString& Caption, const QString& Text) override;
};
