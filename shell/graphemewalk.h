#pragma once

#include <QList>
#include <QStringView>
#include <QtGlobal>

#include <functional>
#include <limits>

namespace Lumo {

// Walks the grapheme clusters of a line from its start, as far as it is
// asked to go, and keeps for each one where it ends and what it costs to
// lay out. It reads the line a stretch at a time, so that a walk costs what
// it goes over, never the whole of a line of millions of characters.
class GraphemeWalk final
{
public:
    // Why a walk stopped short of the count it was asked for.
    enum class Stop {
        None, // the clusters or units asked for were walked
        LineEnd,
        // A cluster longer than any script makes: walked up to its first
        // mostUnits units only.
        LongCluster,
        // The next cluster would cost more than the weight left.
        Weight,
    };

    // What a cluster costs to lay out, at least 1, called for the clusters
    // of the line in order, so that it may charge for what a cluster costs
    // after the ones before it. Without one every cluster weighs 1.
    using Weigh = std::function<qint64(QStringView cluster)>;

    // Clusters of more than mostUnits UTF-16 units are walked only that far.
    explicit GraphemeWalk(QStringView line, qsizetype mostUnits, Weigh weigh = {});

    // How far a walk goes.
    struct Limits
    {
        // Up to this many clusters, or as far as this many units hold
        // whole clusters: a walk that stops here may go on later.
        qsizetype clusters = std::numeric_limits<qsizetype>::max();
        qsizetype units = std::numeric_limits<qsizetype>::max();
        // As far as this weight in all holds: a walk that stops here goes
        // no further.
        qint64 weight = std::numeric_limits<qint64>::max();
    };

    // Walks on up to the first limit or the line's end. A walk that stopped
    // for anything but the clusters or units it was asked for goes no
    // further, however far it is asked to go on.
    Stop walk(const Limits &limits);

    // Why the last walk stopped; None while it can go on.
    Stop stop() const { return stopped; }
    qsizetype clusters() const { return ends.size(); }
    // The units of the line walked so far.
    qsizetype units() const { return ends.isEmpty() ? 0 : ends.constLast(); }
    qint64 weight() const { return weights.isEmpty() ? 0 : weights.constLast(); }
    // The weight of the walked clusters that end within the first units.
    qint64 weightWithin(qsizetype units) const;
    // The units of the longest walked head of at most clusters clusters and
    // at most units units.
    qsizetype unitsWithin(qsizetype clusters, qsizetype units) const;

    // Whether text may be cut at, without parting what Qt draws as one: a
    // surrogate pair, a letter and what extends it, an emoji sequence, a
    // flag's two halves. Qt 6.4's finder says so of far too many places in
    // a text that holds a letter of some scripts (Devanagari, Thai, Khmer),
    // down to the middle of a surrogate pair, while the shaper still draws
    // those sequences as one.
    static bool joinedAt(QStringView text, qsizetype at);

private:
    // The end of the cluster that starts at from, found within a stretch of
    // the line; -1 where the cluster goes on past mostUnits.
    qsizetype clusterEnd(qsizetype from);

    QStringView line;
    qsizetype mostUnits = 0;
    Weigh weigh;
    QList<qsizetype> ends;
    QList<qint64> weights;
    Stop stopped = Stop::None;
    // The stretch whose cluster boundaries are known: [stretchStart,
    // stretchEnd), boundaries listed in order.
    qsizetype stretchStart = 0;
    qsizetype stretchEnd = 0;
    QList<qsizetype> boundaries;
};

} // namespace Lumo
