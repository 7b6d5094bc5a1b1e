#include "elidedpathlabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextDocument>

namespace Lumo {

ElidedPathLabel::ElidedPathLabel(QWidget *parent)
    : QLabel(parent)
{
    // A file name may hold anything that looks like markup.
    setTextFormat(Qt::PlainText);
}

void ElidedPathLabel::setPath(const QString &path)
{
    wholePath = path;
    // A tool tip that looks like markup is shown as markup: such a path goes
    // in escaped, with its blanks kept.
    setToolTip(Qt::mightBeRichText(path) ? QStringLiteral("<p style=\"white-space:pre\">%1</p>")
                                                   .arg(path.toHtmlEscaped())
                                         : path);
    recut();
}

QSize ElidedPathLabel::minimumSizeHint() const
{
    // Whatever the path, no more width than the ellipsis: the path is shown
    // in the room the rest of the row leaves, and never widens the window.
    QSize hint = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    hint.setWidth(fontMetrics().horizontalAdvance(QChar(0x2026)) + 2 * margin() + margins.left()
                  + margins.right());
    return hint;
}

QSize ElidedPathLabel::sizeHint() const
{
    return minimumSizeHint();
}

void ElidedPathLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    recut();
}

void ElidedPathLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A style sheet may bring a font of its own once the label is polished.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        recut();
}

void ElidedPathLabel::recut()
{
    int room = contentsRect().width() - 2 * margin();
    // QLabel's own indent when none is set: half an x beside a frame.
    const int shownIndent = indent() >= 0
            ? indent()
            : (frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0);
    room -= shownIndent;
    const QString shown = fontMetrics().elidedText(wholePath, Qt::ElideMiddle, qMax(room, 0));
    // Only a change relayouts the row, so a resize does not set off another.
    if (shown != text())
        setText(shown);
}

} // namespace Lumo
