// The about box: program name, version and the maker's addresses.
#pragma once

#include <QDialog>
#include <QLabel>
#include <functional>

#include "MessageBox.h"

class QPushButton;

inline const char* const TarnwellWebsiteUrl = "https://www.tarnwell.example/";
inline const char* const SupportMailUrl = "mailto:support@tarnwell.example";

// A label drawn as a link that reports a click.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& Caption, QWidget* Parent);
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

class TFormAbout : public QDialog {
public:
    TFormAbout(QWidget& Owner, TDialogs& Dialogs);

    TLinkLabel* Label2; // the web site
    TLinkLabel* Label3; // mail to support
    QPushButton* SpeedButton1;

    void Label2Click();
    void Label3Click();
    void SpeedButton1Click();

private:
    TDialogs& FDialogs;
};
