#include "graphemewalk.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

namespace Lumo {

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;

// Long enough that a cluster of mostUnits units starting anywhere in the
// first half ends within it; short enough that a line cut after a few words
// costs a few words.
qsizetype stretchUnits(qsizetype mostUnits)
{
    return std::max<qsizetype>(512, 2 * (mostUnits + 1));
}

// The character that starts at at, a surrogate pair as one.
char32_t characterAt(QStringView text, qsizetype at)
{
    if (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
    return text.at(at).unicode();
}

// The character that ends at at.
char32_t characterBefore(QStringView text, qsizetype at)
{
    if (text.at(at - 1).isLowSurrogate() && at >= 2 && text.at(at - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(at - 2), text.at(at - 1));
    return text.at(at - 1).unicode();
}

bool isRegionalIndicator(char32_t c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

bool isPictographic(char32_t c)
{
    return QChar::category(c) == QChar::Symbol_Other || (c >= 0x1F000 && c <= 0x1FAFF);
}

// What belongs to the character before it: marks, joiners, variation
// selectors, skin tones, the tags of a flag, the vowels and finals of a
// Hangul syllable.
bool extendsCluster(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        break;
    }
    return c == zeroWidthJoiner || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F)
            || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF)
            || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0x1160 && c <= 0x11FF)
            || (c >= 0xD7B0 && c <= 0xD7FF);
}

} // namespace

GraphemeWalk::GraphemeWalk(QStringView line, qsizetype mostUnits, Weigh weigh)
    : line(line)
    , mostUnits(std::max<qsizetype>(2, mostUnits))
    , weigh(std::move(weigh))
{ }

GraphemeWalk::Stop GraphemeWalk::walk(const Limits &limits)
{
    if (stopped != Stop::None)
        return stopped;
    const qsizetype most =
            std::min(limits.clusters, clusters() + std::min(limits.units, line.size()) - units());
    if (most > clusters()) {
        ends.reserve(most);
        weights.reserve(most);
    }
    while (clusters() < limits.clusters) {
        const qsizetype from = units();
        if (from == line.size())
            return stopped = Stop::LineEnd;
        qsizetype end = clusterEnd(from);
        const bool tooLong = end < 0;
        if (tooLong) {
            end = from + mostUnits;
            if (line.at(end - 1).isHighSurrogate())
                --end;
        }
        if (end > limits.units)
            return Stop::None;
        const qint64 clusterWeight =
                weigh ? std::max<qint64>(1, weigh(line.sliced(from, end - from))) : 1;
        if (weight() + clusterWeight > limits.weight)
            return stopped = Stop::Weight;
        ends.append(end);
        weights.append(weight() + clusterWeight);
        if (tooLong)
            return stopped = Stop::LongCluster;
    }
    return Stop::None;
}

qint64 GraphemeWalk::weightWithin(qsizetype units) const
{
    const auto past = std::upper_bound(ends.cbegin(), ends.cend(), units);
    return past == ends.cbegin() ? 0 : weights.at(past - ends.cbegin() - 1);
}

qsizetype GraphemeWalk::unitsWithin(qsizetype clusters, qsizetype units) const
{
    const auto byClusters = ends.cbegin() + std::min(clusters, ends.size());
    const auto past = std::upper_bound(ends.cbegin(), byClusters, units);
    return past == ends.cbegin() ? 0 : *(past - 1);
}

bool GraphemeWalk::joinedAt(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return false;
    const QChar before = text.at(at - 1);
    const QChar after = text.at(at);
    if (before.isHighSurrogate() && after.isLowSurrogate())
        return true;
    if (before == QLatin1Char('\r') && after == QLatin1Char('\n'))
        return true;
    const char32_t next = characterAt(text, at);
    const char32_t previous = characterBefore(text, at);
    if (extendsCluster(next))
        return true;
    // A consonant after a virama makes a conjunct with the one before.
    if (QChar::combiningClass(previous) == 9 && QChar::category(next) == QChar::Letter_Other
        && QChar::script(next) == QChar::script(previous))
        return true;
    // An emoji joined to the one before it is one picture.
    if (previous == zeroWidthJoiner && isPictographic(next))
        return true;
    // Regional indicators pair up from the first of a run: a flag each.
    if (isRegionalIndicator(previous) && isRegionalIndicator(next)) {
        qsizetype run = 0;
        for (qsizetype i = at; i >= 2 && isRegionalIndicator(characterBefore(text, i)); i -= 2)
            ++run;
        return run % 2 == 1;
    }
    return false;
}

qsizetype GraphemeWalk::clusterEnd(qsizetype from)
{
    // Below the combining marks every character is a cluster of its own,
    // but for a carriage return with its line feed: most lines are walked
    // without looking further.
    const auto plain = [](QChar c) { return c.unicode() < 0x300; };
    const qsizetype next = from + 1;
    if (plain(line.at(from))
        && (next == line.size()
            || (plain(line.at(next))
                && !(line.at(from) == QLatin1Char('\r') && line.at(next) == QLatin1Char('\n')))))
        return next;
    for (;;) {
        const auto known = std::upper_bound(boundaries.cbegin(), boundaries.cend(), from);
        // A boundary at the stretch's end may still move: what follows it
        // can join the cluster. Within the stretch it is where it stays.
        if (known != boundaries.cend() && (*known < stretchEnd || stretchEnd == line.size()))
            return *known - from > mostUnits ? -1 : *known;
        // A stretch from this cluster's start holds mostUnits and more.
        if (stretchStart == from && stretchEnd > from)
            return -1;
        stretchStart = from;
        stretchEnd = std::min(line.size(), from + stretchUnits(mostUnits));
        // Whole characters only: a boundary is known where the character
        // after it is, and half of a pair reads as another character.
        if (stretchEnd < line.size() && line.at(stretchEnd - 1).isHighSurrogate())
            ++stretchEnd;
        boundaries.clear();
        const QStringView stretch = line.sliced(stretchStart, stretchEnd - stretchStart);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, stretch);
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
            if (at == stretch.size() || !joinedAt(stretch, at))
                boundaries.append(stretchStart + at);
        }
    }
}

} // namespace Lumo
