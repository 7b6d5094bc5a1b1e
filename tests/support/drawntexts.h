#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

// The texts that QPainter draws, each with the box it takes as drawn, for
// tests of where texts go. The reports draw every text with
// QPainter::drawText at a point; a test program that uses this is linked
// with drawntexts.cpp, which stands in for that function, notes each call
// while a recording lives and then draws as Qt does.
namespace LumoTest {

struct DrawnText
{
    QString text;
    QFont font;
    // The left end of the baseline, in the device's pixels.
    QPointF baseline;
    // The text's advance across, the font's ascent and descent up and down
    // from the baseline, in the device's pixels.
    QRectF box;
};

// Notes every text drawn in the process while it lives; one at a time.
class DrawnTexts final
{
public:
    DrawnTexts();
    ~DrawnTexts();
    DrawnTexts(const DrawnTexts &) = delete;
    DrawnTexts &operator=(const DrawnTexts &) = delete;

    // The texts drawn so far, in the order they were drawn.
    QList<DrawnText> texts() const;
};

} // namespace LumoTest
