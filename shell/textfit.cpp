#include "textfit.h"

#include "graphemewalk.h"

#include <QRect>

#include <algorithm>
#include <limits>
#include <utility>

namespace Lumo {

namespace {

constexpr QChar ellipsis(0x2026);

// The densest text of a living script packs a few clusters into a width of
// one line height (narrow letters, thin spaces); a line of 24 clusters for
// every line height of room cannot fit unless most of them take no room at
// all, and those show nothing.
constexpr qint64 clustersPerLineHeight = 24;

// A screenful of the dearest script to lay out (Khmer, Devanagari, names
// between direction marks) costs a few times as many letters as fill the
// screen, in halves; a screen of what no script needs many of (marks that
// show nothing, controls, stacks of marks) may cost less.
constexpr qint64 halfScreenfulsOfLetters = 13;
constexpr double nothingShare = 1.5;
constexpr double stackShare = 2.5;
// Every line may hold a name with an emoji in it, which from a colour emoji
// font costs as much as a thousand letters, whatever the size it is drawn
// at: the dearest emoji measured in the font, and the letters of the name.
// An emoji weighs its share of a line by that, so that such a screenful is
// shown whole however far a busy machine put the measures off, and a screen
// of emoji costs what such a screenful does.
constexpr qint64 nameLetters = 48;
// The overlay's usual size.
constexpr qreal countedPointSize = 10;
// A text of a line or two of dear clusters (a row of flags, of letters under
// stacks of marks) is shown whole where it fits: it may cost a few times
// what a whole text may, as no lines follow it.
constexpr qint64 shortTextWeights = 4;

// A cluster of any script is at most a few dozen units (a letter under a
// stack of marks, an emoji sequence, a flag of tag characters); one of more
// is made to cost, and only its first units are shown.
constexpr qsizetype clusterUnits = 128;

// Shaping looks only a few characters around a place and a cluster of such
// a script is at most about a dozen units long, so a prefix cut this far
// beyond where it does not fit is cut where the whole line would be.
constexpr qsizetype settledUnits = 32;

// A label breaks its lines at both.
bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QChar::LineSeparator;
}

qsizetype lineBreakFrom(QStringView text, qsizetype from)
{
    const auto found = std::find_if(text.cbegin() + from, text.cend(), isLineBreak);
    return found == text.cend() ? -1 : found - text.cbegin();
}

// At most most units of line, never half of a surrogate pair.
qsizetype headUnits(QStringView line, qsizetype most)
{
    if (line.size() <= most)
        return line.size();
    return line.at(most - 1).isHighSurrogate() ? most - 1 : most;
}

// A line that starts within the height may still be partly on show.
qsizetype linesStartingWithin(int height, int lineSpacing)
{
    const qint64 spacing = std::max(1, lineSpacing);
    return std::max<qint64>(1, (std::max(height, 0) + spacing - 1) / spacing);
}

// Average letters that fill the width, so that lines of the narrowest
// letters fit too.
qint64 lettersAcross(int width, const QFontMetrics &metrics)
{
    const qint64 letter = std::max(1, metrics.averageCharWidth());
    return std::max<qint64>(1, (std::max(width, 0) + letter - 1) / letter);
}

// The font at the overlay's usual size at least: a larger one shows fewer
// letters, but a letter and an emoji cost to lay out what they cost at any
// size, and a line or two of dear clusters should still be shown whole.
QFontMetrics countedMetrics(QFont font)
{
    if (font.pointSizeF() > countedPointSize)
        font.setPointSizeF(countedPointSize);
    return QFontMetrics(font);
}

// What is kept of a line shown as text: all but an ellipsis at its end.
qsizetype keptUnits(const QString &shown)
{
    return shown.endsWith(ellipsis) ? shown.size() - 1 : shown.size();
}

// The label draws a carriage return as a blank, where a measure of the
// text itself gives it no width at all.
QString asDrawn(QStringView line)
{
    QString drawn = line.toString();
    drawn.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return drawn;
}

// Right-to-left letters or marks, which the label lays out as runs of their
// own.
bool holdsRightToLeft(QStringView line)
{
    return std::any_of(line.cbegin(), line.cend(), [](QChar c) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        default:
            return false;
        }
    });
}

} // namespace

TextFit::TextFit(const QFont &font, int width, int height)
    : metrics(font)
    , costs(font)
    , width(width)
    , lineClusters(std::max<qint64>(
              1, std::max(width, 0) * clustersPerLineHeight / std::max(1, metrics.height())))
    , probeClusters(std::max<qsizetype>(1, lineClusters / 4))
    , lines(linesStartingWithin(height, metrics.lineSpacing()))
{
    // The letters that fill a line of the room a few times over.
    const QFontMetrics counted = countedMetrics(font);
    const qint64 lineWeight = halfScreenfulsOfLetters * lettersAcross(width, counted) / 2;
    weight = linesStartingWithin(height, counted.lineSpacing()) * lineWeight;
    costs.setShares(nothingShare, stackShare,
                    double(lineWeight) / double(costs.dearestEmoji() + nameLetters));
}

TextFit::Shown TextFit::fitted(QStringView text, QStringView end) const
{
    Shown shown;
    qsizetype lineEnd = lineBreakFrom(text, 0);
    const bool shortText = lineEnd < 0 || lineBreakFrom(text, lineEnd + 1) < 0;
    qint64 weightLeft = shortText ? shortTextWeights * weight : weight;
    qsizetype from = 0;
    for (qsizetype count = 1;; ++count) {
        if (count > 1)
            lineEnd = lineBreakFrom(text, from);
        const bool last = lineEnd < 0;
        const bool more = !last && count == lines;
        const QStringView line = text.sliced(from, (last ? text.size() : lineEnd) - from);
        const Line part = fittedLine(line, last ? end : QStringView(), more, weightLeft);
        shown.text += part.shown.text;
        shown.cut = shown.cut || part.shown.cut;
        if (last || more)
            return shown;
        if (part.last) {
            // The line ran out of weight: it ends in the ellipsis already.
            shown.cut = true;
            return shown;
        }
        shown.text += text.at(lineEnd);
        from = lineEnd + 1;
    }
}

TextFit::Line TextFit::fittedLine(QStringView line, QStringView end, bool more,
                                  qint64 &weightLeft) const
{
    using Stop = GraphemeWalk::Stop;
    costs.startLine();
    GraphemeWalk walk(line, clusterUnits,
                      [this](QStringView cluster) { return costs.weightOf(cluster); });
    const auto charged = [&walk, &weightLeft](QString shown, bool cut) {
        const qsizetype kept = keptUnits(shown);
        weightLeft -= walk.weightWithin(kept);
        // Where the line is cut at the weight left, not by its width, the
        // text has taken all it may.
        const bool last = walk.stop() == GraphemeWalk::Stop::Weight && kept >= walk.units();
        return Line {{std::move(shown), cut}, last};
    };

    const auto settledCut = [this](QStringView head, QString &shown) {
        shown = elided(head);
        return shown.size() + settledUnits < head.size();
    };

    GraphemeWalk::Limits limits;
    limits.weight = weightLeft;
    // Nearly every line too wide is cut within its first few hundred
    // clusters, and cut there as the whole line would be. Tried first: a
    // quarter of the bound, and at most as many units, costs a quarter to
    // measure.
    // The head is cut by units, as it always was, so that a line cut within
    // it is cut exactly as before, whatever its clusters.
    const qsizetype probeEnd = headUnits(line, probeClusters);
    limits.clusters = probeClusters;
    limits.units = probeEnd;
    Stop stop = walk.walk(limits);
    QString shown;
    if (stop == Stop::None && probeEnd < line.size()) {
        if (settledCut(line.first(probeEnd), shown))
            return charged(std::move(shown), true);
        limits.clusters = lineClusters;
        limits.units = std::numeric_limits<qsizetype>::max();
        stop = walk.walk(limits);
        if (walk.units() == line.size())
            stop = Stop::LineEnd;
        // Longer than any line that fits, or stopped short by a bound, and
        // of clusters of many characters each: heads four times as long
        // each time keep what is measured within a few times what is shown.
        if (stop != Stop::LineEnd) {
            for (qsizetype head = 4 * probeClusters; head < walk.clusters(); head *= 4) {
                if (settledCut(line.first(walk.unitsWithin(head, head)), shown))
                    return charged(std::move(shown), true);
            }
        }
    } else if (walk.units() == line.size()) {
        stop = Stop::LineEnd;
    }
    // Longer than any line that fits, or stopped where it costs too much:
    // only its head can be on show.
    if (stop != Stop::LineEnd)
        return charged(endingInEllipsis(line.first(walk.units())), true);

    // Short enough to be measured whole.
    QString whole;
    whole.reserve(line.size() + end.size());
    whole.append(line).append(end);
    if (more)
        return charged(endingInEllipsis(whole), true);
    // A line longer than the head tried first is measured once: eliding
    // gives back a text that fits as it is.
    if (probeEnd < line.size()) {
        QString shown = elided(whole);
        const bool cut = shown != whole;
        return charged(std::move(shown), cut);
    }
    if (drawnWidth(whole) > width)
        return charged(elided(whole), true);
    return charged(std::move(whole), false);
}

// A line cut short, or the last one before lines left out, says so even
// when what is kept of it fits: it ends in the ellipsis, measured once.
QString TextFit::endingInEllipsis(QStringView line) const
{
    QString withEllipsis;
    withEllipsis.reserve(line.size() + 1);
    withEllipsis.append(line).append(ellipsis);
    return elided(withEllipsis);
}

QString TextFit::elided(QStringView line) const
{
    // Eliding measures a line of both directions its own way, the label
    // laying it out another, up to a few pixels wider at the cut: cut once
    // more, shorter by what it was over and a letter.
    QString cut = elidedTo(line, width);
    if (holdsRightToLeft(cut)) {
        const int over = drawnWidth(cut) - width;
        if (over > 0)
            cut = elidedTo(line, width - over - metrics.averageCharWidth());
    }
    return cut;
}

QString TextFit::elidedTo(QStringView line, int room) const
{
    const QString drawn = asDrawn(line);
    const QString shown = metrics.elidedText(drawn, Qt::ElideRight, std::max(room, 0));
    if (shown == drawn)
        return line.toString();
    // What Qt kept: the head of the line up to its ellipsis. After the
    // ellipsis it keeps every direction mark of the rest, of which a peer's
    // line may hold millions; a line cut here ends in its ellipsis.
    const auto differs = std::mismatch(shown.cbegin(), shown.cend(), drawn.cbegin(), drawn.cend());
    qsizetype kept = std::min<qsizetype>(differs.first - shown.cbegin(), line.size());
    // Qt cuts where its finder has a boundary, which in some texts is
    // inside a surrogate pair or an emoji sequence: back to a whole one.
    while (kept > 0 && GraphemeWalk::joinedAt(line, kept))
        --kept;
    QString cut;
    cut.reserve(kept + 1);
    cut.append(line.first(kept)).append(ellipsis);
    return cut;
}

int TextFit::drawnWidth(QStringView line) const
{
    if (!holdsRightToLeft(line))
        return metrics.horizontalAdvance(asDrawn(line));
    // As the label lays its text out to size itself and to draw it.
    constexpr int room = 1 << 24;
    return metrics
            .boundingRect(QRect(0, 0, room, room), Qt::AlignLeft | Qt::TextExpandTabs,
                          line.toString())
            .width();
}

} // namespace Lumo
