#include "textfit.h"

#include <algorithm>
#include <utility>

namespace Lumo {

namespace {

constexpr QChar ellipsis(0x2026);

// The densest text of a living script packs about a dozen UTF-16 units into
// a width of one line height (an emoji family: 11 units in one glyph about
// as wide as the font is high; decomposed Vietnamese or Thai, Devanagari
// conjuncts, far fewer). A line of twice that many units for every line
// height of room cannot fit unless most of its characters take no room at
// all, and those show nothing.
constexpr qint64 unitsPerLineHeight = 24;

// Shaping looks only a few characters around a place and a cluster of such
// a script is at most about a dozen units long, so a prefix cut this far
// beyond where it does not fit is cut where the whole line would be.
constexpr qsizetype settledUnits = 32;

// At most most units of line, never half of a surrogate pair.
QStringView head(QStringView line, qsizetype most)
{
    if (line.size() <= most)
        return line;
    return line.first(line.at(most - 1).isHighSurrogate() ? most - 1 : most);
}

// A line that starts within the height may still be partly on show.
qsizetype linesStartingWithin(int height, int lineSpacing)
{
    const qint64 spacing = std::max(1, lineSpacing);
    return std::max<qint64>(1, (std::max(height, 0) + spacing - 1) / spacing);
}

} // namespace

TextFit::TextFit(const QFontMetrics &metrics, int width, int height)
    : metrics(metrics)
    , width(width)
    , lineUnits(std::max<qint64>(
              1, std::max(width, 0) * unitsPerLineHeight / std::max(1, metrics.height())))
    // Tried first: a quarter of the bound costs a quarter to measure.
    , probeUnits(std::max<qsizetype>(1, lineUnits / 4))
    , lines(linesStartingWithin(height, metrics.lineSpacing()))
{ }

TextFit::Shown TextFit::fitted(QStringView text, QStringView end) const
{
    Shown shown;
    qsizetype from = 0;
    for (qsizetype count = 1;; ++count) {
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), from);
        const bool last = lineEnd < 0;
        const bool more = !last && count == lines;
        const QStringView line = text.sliced(from, (last ? text.size() : lineEnd) - from);
        const Shown part = fittedLine(line, last ? end : QStringView(), more);
        shown.text += part.text;
        shown.cut = shown.cut || part.cut;
        if (last || more)
            return shown;
        shown.text += QLatin1Char('\n');
        from = lineEnd + 1;
    }
}

TextFit::Shown TextFit::fittedLine(QStringView line, QStringView end, bool more) const
{
    const qsizetype units = line.size() + end.size();
    // Nearly every line too wide is cut within its first few hundred units,
    // and cut there as the whole line would be.
    if (units > probeUnits) {
        const QString probe = head(line, probeUnits).toString();
        QString shown = metrics.elidedText(probe, Qt::ElideRight, width);
        if (shown.size() + settledUnits < probe.size())
            return {std::move(shown), true};
    }
    // Longer than any line that fits: only its head can be on show.
    if (units > lineUnits)
        return {endingInEllipsis(head(line, lineUnits).toString()), true};

    // Short enough to be measured whole.
    QString whole;
    whole.reserve(units);
    whole.append(line).append(end);
    if (more)
        return {endingInEllipsis(std::move(whole)), true};
    if (metrics.horizontalAdvance(whole) > width)
        return {metrics.elidedText(whole, Qt::ElideRight, width), true};
    return {std::move(whole), false};
}

// A line cut short, or the last one before lines left out, says so even
// when what is kept of it fits: it still ends in the ellipsis.
QString TextFit::endingInEllipsis(QString line) const
{
    QString shown = metrics.elidedText(line, Qt::ElideRight, width);
    if (shown != line)
        return shown;
    line += ellipsis;
    return metrics.elidedText(line, Qt::ElideRight, width);
}

} // namespace Lumo
