#include "elidedlabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextDocument>

namespace Lumo {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    // A file name, and so a path, may hold anything that looks like markup.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setWholeText(const QString &text)
{
    whole = text;
    // A tool tip that looks like markup is shown as markup: such a text goes
    // in escaped, with its blanks kept.
    setToolTip(Qt::mightBeRichText(text) ? QStringLiteral("<p style=\"white-space:pre\">%1</p>")
                                                   .arg(text.toHtmlEscaped())
                                         : text);
    recut();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Whatever the text, no more width than the ellipsis: the text is shown
    // in the room the rest of the row leaves, and never widens the window.
    QSize hint = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    hint.setWidth(fontMetrics().horizontalAdvance(QChar(0x2026)) + 2 * margin() + margins.left()
                  + margins.right());
    return hint;
}

QSize ElidedLabel::sizeHint() const
{
    return minimumSizeHint();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    recut();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A style sheet may bring a font of its own once the label is polished.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        recut();
}

void ElidedLabel::recut()
{
    int room = contentsRect().width() - 2 * margin();
    // QLabel's own indent when none is set: half an x beside a frame.
    const int shownIndent = indent() >= 0
            ? indent()
            : (frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0);
    room -= shownIndent;
    const QString shown = fontMetrics().elidedText(whole, Qt::ElideMiddle, qMax(room, 0));
    // Only a change relayouts the row, so a resize does not set off another.
    if (shown != text())
        setText(shown);
}

} // namespace Lumo
