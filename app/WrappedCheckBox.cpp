/*
 * Draws, sizes and hit-tests a check box from a copy of its style option whose caption is
 * word-wrapped, leaving the widget's own text untouched. WrappedOption builds that copy for each
 * of the three.
 */
#include "WrappedCheckBox.h"

#include <QStylePainter>

namespace {

// Text broken between words into lines no wider than Width; a word wider
// than Width gets a line of its own.
QString WrapWords(const QString& Text, const QFontMetrics& Metrics, int Width)
{
    QStringList lines;
    QString line;
    for (const QString& word : Text.split(' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + ' ' + word;
        // The non-empty test keeps an oversized first word on its line instead of emitting an
        // empty line before it.
        if (!line.isEmpty() && Metrics.horizontalAdvance(longer) > Width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join('\n');
}

} // namespace

TWrappedCheckBox::TWrappedCheckBox(const QString& Caption, int LineColumns, QWidget* Parent)
    : QCheckBox(Caption, Parent), FLineColumns(LineColumns)
{
}

QStyleOptionButton TWrappedCheckBox::WrappedOption() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // The width is in pixels: with an average character of 7 px and 26 columns, lines stop at 182
    // px.
    option.text = WrapWords(text(), fontMetrics(), fontMetrics().averageCharWidth() * FLineColumns);
    return option;
}

QSize TWrappedCheckBox::sizeHint() const
{
    const QStyleOptionButton option = WrappedOption();
    const QSize text =
        style()->itemTextRect(fontMetrics(), QRect(), Qt::TextShowMnemonic, false, option.text).size();
    // The result is the multi-line text size plus the indicator and spacing the style adds.
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, text, this);
}

QSize TWrappedCheckBox::minimumSizeHint() const
{
    // This matches sizeHint, so a layout never gives the box less room than its wrapped caption
    // needs.
    return sizeHint();
}

void TWrappedCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_CheckBox, WrappedOption());
}

bool TWrappedCheckBox::hitButton(const QPoint& Pos) const
{
    const QStyleOptionButton option = WrappedOption();
    // The wrapped option is used so that clicks on any caption line toggle the box.
    return style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, this).contains(Pos);
}
