#include "graphemewalk.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace Lumo {

namespace {

// The characters of a text in order, a surrogate pair as one; stops where
// visit says false.
template<class Visit>
void visitCharacters(QStringView text, Visit visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t character = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()
            && text.at(i + 1).isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (!visit(character))
            return;
    }
}

// Long enough that a cluster of mostUnits units starting anywhere in the
// first half ends within it; short enough that a line cut after a few words
// costs a few words.
qsizetype stretchUnits(qsizetype mostUnits)
{
    return std::max<qsizetype>(512, 2 * (mostUnits + 1));
}

} // namespace

GraphemeWalk::GraphemeWalk(QStringView line, qsizetype mostUnits)
    : line(line)
    , mostUnits(std::max<qsizetype>(2, mostUnits))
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
        const QStringView cluster = line.sliced(from, end - from);
        const bool single = cluster.size() == 1;
        const qint64 clusterWeight = single ? 1 : weightOf(cluster);
        if (weight() + clusterWeight > limits.weight)
            return stopped = Stop::Weight;
        if (single ? showsNothing(cluster.front().unicode()) : showsNothing(cluster)) {
            if (invisibles == limits.invisibles)
                return stopped = Stop::Invisibles;
            ++invisibles;
        }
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

qint64 GraphemeWalk::weightOf(QStringView cluster)
{
    qint64 characters = 0;
    visitCharacters(cluster, [&characters](char32_t) {
        ++characters;
        return true;
    });
    return 1 + 2 * std::max<qint64>(0, characters - 1);
}

bool GraphemeWalk::showsNothing(char32_t character)
{
    // The joiners are part of what they join: emoji sequences, the
    // conjuncts of Indic scripts. Qt splits them off now and then.
    return QChar::category(character) == QChar::Other_Format && character != 0x200C
            && character != 0x200D;
}

bool GraphemeWalk::showsNothing(QStringView cluster)
{
    bool nothing = !cluster.isEmpty();
    visitCharacters(cluster, [&nothing](char32_t character) {
        nothing = showsNothing(character);
        return nothing;
    });
    return nothing;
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
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                                   line.sliced(stretchStart, stretchEnd - stretchStart));
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
            boundaries.append(stretchStart + at);
    }
}

} // namespace Lumo
