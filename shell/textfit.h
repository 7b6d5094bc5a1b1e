#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringView>

namespace Lumo {

// Cuts a text to the room a label has on a screen: a line too wide ends in
// an ellipsis, as QFontMetrics::elidedText gives it, and the lines that
// would start below the room's height are left out, the last one shown
// ending in the ellipsis too. A lobby peer's text can be of any length, and
// shaping millions of characters takes the GUI thread seconds (and
// overflows Qt's measure of a width), so only a bounded head of each line is
// ever measured, and only the lines that can be on show: beyond one search
// for line breaks, what a text costs follows from the room and the font.
class TextFit final
{
public:
    struct Shown
    {
        QString text;
        // A line was cut or lines were left out.
        bool cut = false;
    };

    // The room in pixels as the metrics measure.
    explicit TextFit(const QFontMetrics &metrics, int width, int height);

    // The text as shown; end continues the text's last line (the limbs
    // label's blank), so a caller need not copy a long text to append it.
    Shown fitted(QStringView text, QStringView end = {}) const;

private:
    Shown fittedLine(QStringView line, QStringView end, bool more) const;
    QString endingInEllipsis(QString line) const;

    QFontMetrics metrics;
    int width = 0;
    // The most UTF-16 units of a line that are measured, the prefix tried
    // first, and the most lines shown.
    qsizetype lineUnits = 0;
    qsizetype probeUnits = 0;
    qsizetype lines = 0;
};

} // namespace Lumo
