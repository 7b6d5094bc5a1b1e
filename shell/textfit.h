#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringView>

namespace Lumo {

// Cuts a text to the room a label has on a screen: a line too wide ends in
// an ellipsis, as QFontMetrics::elidedText gives it, and the lines that
// would start below the room's height are left out, the last one shown
// ending in the ellipsis too. A lobby peer's text can be of any length and
// of any characters, and shaping text takes the GUI thread time in
// proportion to what it shapes, so that what a text costs follows from the
// room and the font alone:
// - only a bounded head of each line is measured, counted in grapheme
//   clusters, what a user sees, so that a line that fits is shown whole
//   whatever the characters its letters are made of;
// - a line shows at most a few clusters that take no room and show nothing;
// - the whole text shows at most what twice a screenful of ordinary text
//   costs to lay out, each cluster weighed by its characters;
// - beyond one search for line breaks nothing else is looked at.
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
    struct Line
    {
        Shown shown;
        // The weight left ran out within the line: no line follows it.
        bool last = false;
    };

    Line fittedLine(QStringView line, QStringView end, bool more, qint64 &weightLeft) const;
    QString endingInEllipsis(QStringView line) const;

    QFontMetrics metrics;
    int width = 0;
    // The most clusters of a line that are measured, the head tried first,
    // the most clusters of a line that show nothing, the most lines shown
    // and the weight the whole text may take.
    qsizetype lineClusters = 0;
    qsizetype probeClusters = 0;
    qsizetype invisibleClusters = 0;
    qsizetype lines = 0;
    qint64 weight = 0;
};

} // namespace Lumo
