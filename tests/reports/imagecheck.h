#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>
#include <QString>

#include <functional>

// Geometry checks on rendered report images that do not depend on the font
// the platform picked.
namespace ImageCheck {

inline const QColor background {0xFF, 0xFF, 0xFF};
inline const QColor dark {0x28, 0x3D, 0x3B};
inline const QColor label {0xC4, 0x45, 0x36};
inline const QColor runLine {0x05, 0xAE, 0xEF};

inline QColor at(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y)).toRgb();
}

inline bool isBackground(const QImage &image, int x, int y)
{
    return at(image, x, y) == background;
}

// The box around every pixel of the area that is not background; empty when
// the area is blank.
inline QRect inkBox(const QImage &image, const QRect &area)
{
    QRect box;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (!isBackground(image, x, y))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// A one-pixel antialiased line between two rows paints both half strength.
inline bool isHalfDark(const QImage &image, int x, int y)
{
    const QColor c = at(image, x, y);
    const auto near = [](int value, int target) { return qAbs(value - target) <= 24; };
    return near(c.red(), (dark.red() + 255) / 2) && near(c.green(), (dark.green() + 255) / 2)
            && near(c.blue(), (dark.blue() + 255) / 2);
}

// One text of a reference image, in the given family, point size, weight
// and colour; where() places the left end of its baseline from the metrics
// of that font.
struct Text
{
    QString text;
    QString family;
    int pointSize = 0;
    bool bold = false;
    QColor colour;
    std::function<QPointF(const QFontMetrics &)> where;
};

// The texts alone on a white image of the given size, painted as the report
// images paint theirs (the generators' font substitutes must be installed,
// which constructing a generator does).
inline QImage referenceText(const QSize &size, const QList<Text> &texts)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(image.rect(), background);
    for (const Text &t : texts) {
        QFont font = painter.font();
        font.setFamily(t.family);
        font.setPointSize(t.pointSize);
        font.setWeight(t.bold ? QFont::Bold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(QPen(t.colour, 2));
        painter.drawText(t.where(painter.fontMetrics()), t.text);
    }
    return image;
}

// The same texts alone on a white image of the area's size, each where it
// would be in an image of the whole: for a check of a small area of a large
// image. The area's corner is a whole pixel, so that every text lies on the
// same fraction of a pixel as in the whole.
inline QImage referenceTextIn(const QRect &area, const QList<Text> &texts)
{
    QList<Text> moved;
    for (const Text &t : texts) {
        Text m = t;
        m.where = [where = t.where, corner = QPointF(area.topLeft())](const QFontMetrics &metrics) {
            return where(metrics) - corner;
        };
        moved.append(m);
    }
    return referenceText(area.size(), moved);
}

// The header line of both images: "Squad" from x 5 and the names two
// regular blanks after it, "Average" and the average clock ending at
// rightEdge, all in bold "Roboto Mono".
inline QList<Text> headerTexts(int pointSize, int baseline, int rightEdge, const QString &names,
                               const QString &average)
{
    // The blank is measured in the regular font, as the generators do.
    int blank = 0;
    referenceText(QSize(1, 1),
                  {{QString(), QStringLiteral("Roboto Mono"), pointSize, false, dark,
                    [&blank](const QFontMetrics &m) {
                        blank = m.horizontalAdvance(QLatin1Char(' '));
                        return QPointF();
                    }}});
    const QString mono = QStringLiteral("Roboto Mono");
    const QString squadLabel = QStringLiteral("Squad");
    const QString averageLabel = QStringLiteral("Average");
    return {{squadLabel, mono, pointSize, true, label,
             [=](const QFontMetrics &) { return QPointF(5, baseline); }},
            {names, mono, pointSize, true, dark,
             [=](const QFontMetrics &m) {
                 return QPointF(5 + m.horizontalAdvance(squadLabel) + 2 * blank, baseline);
             }},
            {average, mono, pointSize, true, dark,
             [=](const QFontMetrics &m) {
                 return QPointF(rightEdge - m.horizontalAdvance(average), baseline);
             }},
            {averageLabel, mono, pointSize, true, label, [=](const QFontMetrics &m) {
                 return QPointF(rightEdge - m.horizontalAdvance(average) - blank
                                        - m.horizontalAdvance(averageLabel),
                                baseline);
             }}};
}

inline QImage referenceHeader(const QSize &size, int pointSize, int baseline, int rightEdge,
                              const QString &names, const QString &average)
{
    return referenceText(size, headerTexts(pointSize, baseline, rightEdge, names, average));
}

// Same font, same place, same pixels: the area shows exactly the reference's
// texts, and they are not blank there.
inline bool sameArea(const QImage &image, const QImage &reference, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != reference.pixel(x, y))
                return false;
        }
    }
    return !inkBox(reference, area).isEmpty();
}

// The area of the image holds exactly those texts, and they are not blank
// there.
inline bool sameTextsIn(const QImage &image, const QRect &area, const QList<Text> &texts)
{
    const QImage reference = referenceTextIn(area, texts);
    return sameArea(image.copy(area), reference, QRect(QPoint(0, 0), area.size()));
}

} // namespace ImageCheck
