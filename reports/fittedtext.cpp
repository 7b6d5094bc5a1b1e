#include "fittedtext.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace Lumo {

namespace {

qreal advance(const QFont &font, const QString &text, const QPaintDevice *device)
{
    return QFontMetricsF(font, device).horizontalAdvance(text);
}

} // namespace

FittedText::FittedText(const QString &text, const QFont &font, qreal room,
                       const QPaintDevice *device)
    : FittedText(QStringList {text}, font, room, device)
{ }

FittedText::FittedText(const QStringList &forms, const QFont &font, qreal room,
                       const QPaintDevice *device)
    : text(forms.value(0))
    , font(font)
{
    width = advance(font, text, device);
    if (width <= room)
        return;
    asItStands = false;
    for (qsizetype i = 1; i < forms.size(); ++i) {
        text = forms.at(i);
        width = advance(font, text, device);
        if (width <= room)
            return;
    }
    if (room <= 0) {
        text.clear();
        width = 0;
        return;
    }

    // Sizes in quarter points, from about the one whose width is the room
    // (hinting keeps widths from scaling exactly) down to the smallest.
    const qreal size = font.pointSizeF();
    QFont smaller = font;
    if (size > 0) {
        const qreal smallest = size * minimumScale;
        qreal trial = std::floor(size * room / width * 4) / 4;
        for (; trial > smallest; trial -= 0.25) {
            smaller.setPointSizeF(trial);
            width = advance(smaller, text, device);
            if (width <= room) {
                this->font = smaller;
                return;
            }
        }
        smaller.setPointSizeF(smallest);
        this->font = smaller;
        width = advance(smaller, text, device);
        if (width <= room)
            return;
    }
    // Nothing else serves: the smallest size, cut at the end.
    text = QFontMetricsF(smaller, device).elidedText(text, Qt::ElideRight, room);
    width = advance(smaller, text, device);
}

} // namespace Lumo
