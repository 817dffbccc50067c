// A check box whose caption runs over several lines: it is broken between
// words so that no line is wider than a given number of average characters
// of the box's font. text() stays the caption as given.
#pragma once

#include <QCheckBox>
#include <QStyleOptionButton>

class TWrappedCheckBox : public QCheckBox {
public:
    TWrappedCheckBox(const QString& Caption, int LineColumns, QWidget* Parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    bool hitButton(const QPoint& Pos) const override;

private:
    // The box's style option with the caption broken into its lines.
    QStyleOptionButton WrappedOption() const;

    int FLineColumns;
};
