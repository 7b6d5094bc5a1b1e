#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QStringView>
#include <QtGlobal>

namespace Lumo {

// What a grapheme cluster costs the GUI thread to lay out in a font, in the
// units of a plain letter of that font. The cost is the fonts' own: a flag
// or an emoji family drawn from a colour bitmap font costs thousands of
// letters (its picture is unpacked at every layout), the same cluster from
// an outline font a few, and a run of another direction or script costs
// Qt a shaping pass of its own. So it is measured, not guessed from the
// code points: once per font and kind of cluster, the first cluster met of
// a kind is laid out a few times over and timed against plain letters; the
// least of a few timings counts, so a busy machine rarely makes a kind
// dearer than it is.
//
// The clusters of a line are weighed in order: a cluster that starts a new
// run of direction or script costs that run too.
class ClusterCost final
{
public:
    explicit ClusterCost(const QFont &font);

    // The clusters that follow are those of a new line.
    void startLine();
    // What the cluster costs after the ones weighed before it on its line;
    // at least 1.
    qint64 weightOf(QStringView cluster);
    // What shows nothing, letters under stacks of marks and the emoji weigh
    // as many times what they cost: no script needs many of the first two,
    // and a whole text may take less of them than of letters.
    void setShares(double nothing, double stack, double emoji);

    // What the dearest of the emoji that players put in their names costs
    // in this font: a flag, a family, a skin tone, an emoji of its own.
    qint64 dearestEmoji() const;

    // A kind of cluster: close code points of one kind cost alike.
    static quint64 kindOf(QStringView cluster);

private:
    struct Measured
    {
        // Letters a new run costs.
        double run = 0;
        double dearestEmoji = 1;
        // Letters a character of a cluster of each kind costs.
        QHash<quint64, double> perCharacter;
        // Measured in this text; dearest so far, for kinds past the
        // measures one text may take.
        double dearest = 1;
    };

    double perCharacter(QStringView cluster);
    double measuredPerCharacter(QStringView cluster) const;
    double lettersPerUnit(const QString &sample) const;
    bool startsRun(char32_t first);

    QFontMetrics metrics;
    Measured *measured = nullptr;
    // Kinds measured while this object weighs: a text of many kinds costs
    // a few measures, not one a cluster.
    int measures = 0;
    int lastDirection = -1;
    int lastScript = -1;
    double nothingShare = 1;
    double stackShare = 1;
    double emojiShare = 1;
};

} // namespace Lumo
