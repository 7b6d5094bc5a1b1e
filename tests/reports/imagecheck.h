#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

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

} // namespace ImageCheck
