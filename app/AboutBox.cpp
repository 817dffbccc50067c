/*
 * Builds a fixed-size, always-on-top dialog with the owner window's icon, the program name in a
 * larger bold font, a version line, two link labels and an OK button. Each link label passes its
 * click to a callback that the dialog sets, which opens the web site or the mail address through
 * the dialogs service. OK accepts the dialog.
 */
#include "AboutBox.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "Unit1.h"

TLinkLabel::TLinkLabel(const QString& Caption, QWidget* Parent) : QLabel(Caption, Parent)
{
    QFont font = this->font();
    font.setUnderline(true);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    setPalette(palette);
    setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    // A click counts only when the left button is released inside the label, so pressing and then
    // dragging off cancels it; with no OnClick set, nothing happens.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick)
        OnClick();
    QLabel::mouseReleaseEvent(Event);
}

TFormAbout::TFormAbout(QWidget& Owner, TDialogs& Dialogs) : QDialog(&Owner), FDialogs(Dialogs)
{
    SetDesignFont(*this);
    setWindowTitle("About");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* icon = new QLabel(this);
    icon->setPixmap(Owner.windowIcon().pixmap(48, 48));
    auto* name = new QLabel("Reelsmith", this);
    QFont bold = name->font();
    bold.setBold(true);
    // The point size is 1.5 times the default, e.g. 9 pt becomes 13.5 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.5);
    name->setFont(bold);
    auto* version = new QLabel("Version 4.2", this);
    Label2 = new TLinkLabel("Visit Tarnwell Website", this);
    Label3 = new TLinkLabel("Contact Support Department", this);
    SpeedButton1 = new QPushButton("OK", this);

    auto* text = new QVBoxLayout;
    text->addWidget(name);
    text->addWidget(version);
    text->addSpacing(8);
    text->addWidget(Label2);
    text->addWidget(Label3);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(text);
    auto* form = new QVBoxLayout(this);
    // SetFixedSize sizes the dialog to its layout's size hint and keeps the user from resizing it.
    form->setSizeConstraint(QLayout::SetFixedSize);
    form->setContentsMargins(16, 16, 16, 12);
    form->addLayout(top);
    form->addSpacing(12);
    form->addWidget(SpeedButton1, 0, Qt::AlignRight);

    Label2->OnClick = [this] { Label2Click(); };
    Label3->OnClick = [this] { Label3Click(); };
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
}

void TFormAbout::Label2Click()
{
    FDialogs.OpenUrl(QUrl(TarnwellWebsiteUrl));
}

void TFormAbout::Label3Click()
{
    FDialogs.OpenUrl(QUrl(SupportMailUrl));
}

void TFormAbout::SpeedButton1Click()
{
    accept();
}
