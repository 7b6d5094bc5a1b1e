#pragma once

#include "clustercost.h"

#include <QFont>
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
// - the whole text shows at most what a few screenfuls of letters cost to
//   lay out, each cluster weighed by what it costs in the font it is drawn
//   in, so that a screenful of any script is shown whole while a screen of
//   clusters that cost thousands of letters each ends sooner;
// - beyond one search for line breaks nothing else is looked at.
// A line is measured as the label draws it: a carriage return as a blank.
class TextFit final
{
public:
    struct Shown
    {
        QString text;
        // A line was cut or lines were left out.
        bool cut = false;
    };

    // The room in pixels as the font's metrics measure.
    explicit TextFit(const QFont &font, int width, int height);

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
    // The line cut to the width as the label draws it, never inside a
    // cluster.
    QString elided(QStringView line) const;
    QString elidedTo(QStringView line, int room) const;
    // The width the label gives the line.
    int drawnWidth(QStringView line) const;

    QFontMetrics metrics;
    // Weighs as the lines are walked, one at a time.
    mutable ClusterCost costs;
    int width = 0;
    // The most clusters of a line that are measured, the head tried first,
    // the most lines shown and the weight the whole text may take.
    qsizetype lineClusters = 0;
    qsizetype probeClusters = 0;
    qsizetype lines = 0;
    qint64 weight = 0;
};

} // namespace Lumo
