#include "clustercost.h"

#include <QElapsedTimer>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace Lumo {

namespace {

// A text of many kinds of cluster costs this many measures at most; the
// kinds past them weigh as the dearest measured.
constexpr int measuresPerText = 16;
// Fonts and kinds kept measured: far more than any overlay meets, few
// enough that a peer's texts cannot make them grow without end.
constexpr std::size_t fontsKept = 8;
constexpr qsizetype kindsKept = 4096;
// What a sample takes to lay out, about.
constexpr qint64 sampleNanoseconds = 1'000'000;
constexpr double mostPerScriptCharacter = 8;

enum Group : quint64 {
    Plain,
    Invisible,
    Control,
    RegionalIndicator,
    Tags,
    Joined,
    Modified,
    Presentation,
    Other,
};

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
        visit(character);
    }
}

qsizetype characterCount(QStringView text)
{
    qsizetype count = 0;
    visitCharacters(text, [&count](char32_t) { ++count; });
    return count;
}

char32_t firstCharacter(QStringView text)
{
    char32_t first = 0;
    visitCharacters(text.first(std::min<qsizetype>(2, text.size())), [&first](char32_t c) {
        if (!first)
            first = c;
    });
    return first;
}

// Lays the text out as a label does to measure or draw it: shaped, and
// broken into lines.
int laidOut(const QFontMetrics &metrics, const QString &text)
{
    constexpr int room = 1 << 20;
    return metrics.boundingRect(QRect(0, 0, room, room), Qt::AlignLeft | Qt::AlignTop, text)
            .width();
}

bool isPictographic(char32_t c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF) || QChar::category(c) == QChar::Symbol_Other;
}

// What a player may put in a name from an emoji font.
bool isEmoji(QStringView cluster)
{
    const quint64 group = ClusterCost::kindOf(cluster) >> 40;
    const char32_t first = firstCharacter(cluster);
    return (group >= RegionalIndicator && group <= Presentation)
            || (group == Other && isPictographic(first));
}

// What shows nothing (a zero-width space a word in Thai and Khmer at most)
// and controls: no script needs many of them.
bool showsNothing(QStringView cluster)
{
    const quint64 group = ClusterCost::kindOf(cluster) >> 40;
    return group == Control || group == Invisible;
}

// A letter under more marks than any language stacks on it.
bool stacked(QStringView cluster)
{
    int marks = 0;
    visitCharacters(cluster, [&marks](char32_t c) {
        marks += QChar::category(c) == QChar::Mark_NonSpacing
                && QChar::script(c) == QChar::Script_Inherited;
    });
    return marks > 2;
}

bool isPlain(QStringView cluster)
{
    return cluster.size() == 1 && cluster.front().unicode() < 0x300
            && QChar::category(cluster.front().unicode()) != QChar::Other_Control;
}

} // namespace

ClusterCost::ClusterCost(const QFont &font)
    : metrics(font)
{
    // The measures of the fonts met in this thread: the overlay lays out in
    // the GUI thread only, so no lock is needed.
    thread_local std::map<QString, Measured> fonts;
    const QString key = font.key() + QLatin1Char('/') + QString::number(metrics.height());
    auto found = fonts.find(key);
    if (found == fonts.end()) {
        if (fonts.size() >= fontsKept)
            fonts.clear();
        found = fonts.emplace(key, Measured()).first;
        Measured &fresh = found->second;
        // Letters of two directions in turn, each a run of its own.
        const QString turns = QString::fromUtf16(u"a\u05D0").repeated(64);
        fresh.run = std::max(1.0, lettersPerUnit(turns) - 1);
        measured = &fresh;
        // What players put in their names, measured ahead so that a
        // screenful of such names finds them weighed alike; a flag of tags
        // is the dearest of all and seldom in a name.
        for (const char16_t *emoji :
             {u"\U0001F1E9\U0001F1EA",
              u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
              u"\U0001F44D\U0001F3FD", u"\U0001F525",
              u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"}) {
            const QStringView cluster(emoji);
            const double perCharacter = measuredPerCharacter(cluster);
            fresh.perCharacter.insert(kindOf(cluster), perCharacter);
            fresh.dearest = std::max(fresh.dearest, perCharacter);
            if (kindOf(cluster) >> 40 != Tags)
                fresh.dearestEmoji = std::max(fresh.dearestEmoji,
                                              perCharacter * double(characterCount(cluster)));
        }
    }
    measured = &found->second;
}

qint64 ClusterCost::dearestEmoji() const
{
    return qint64(std::ceil(measured->dearestEmoji));
}

void ClusterCost::startLine()
{
    lastDirection = -1;
    lastScript = -1;
}

qint64 ClusterCost::weightOf(QStringView cluster)
{
    if (cluster.isEmpty())
        return 1;
    const bool run = startsRun(firstCharacter(cluster));
    const bool plain = isPlain(cluster);
    double weight = plain ? 1 : perCharacter(cluster) * characterCount(cluster);
    if (run)
        weight += measured->run;
    if (!plain && isEmoji(cluster)) {
        // The emoji of one colour font cost alike, and the measures of each
        // differ more than they do: weighed as the dearest.
        if (weight * 4 >= measured->dearestEmoji)
            weight = std::max(weight, measured->dearestEmoji);
        weight *= emojiShare;
    } else if (!plain) {
        weight *= showsNothing(cluster) ? nothingShare : stacked(cluster) ? stackShare : 1;
    }
    return std::max<qint64>(1, qint64(std::ceil(std::min(weight, 1e15))));
}

void ClusterCost::setShares(double nothing, double stack, double emoji)
{
    nothingShare = nothing;
    stackShare = stack;
    emojiShare = emoji;
}

quint64 ClusterCost::kindOf(QStringView cluster)
{
    if (isPlain(cluster))
        return Plain;
    bool invisible = true;
    bool regional = false, tags = false, joined = false, modified = false, presentation = false;
    visitCharacters(cluster, [&](char32_t c) {
        const bool joiner = c == 0x200C || c == 0x200D;
        invisible = invisible && !joiner && QChar::category(c) == QChar::Other_Format;
        regional = regional || (c >= 0x1F1E6 && c <= 0x1F1FF);
        tags = tags || (c >= 0xE0020 && c <= 0xE007F);
        joined = joined || c == 0x200D;
        modified = modified || (c >= 0x1F3FB && c <= 0x1F3FF);
        presentation = presentation || c == 0xFE0E || c == 0xFE0F || c == 0x20E3;
    });
    const char32_t first = firstCharacter(cluster);
    // Marks that show nothing differ in what they cost (a direction mark
    // splits a line into runs): each is a kind of its own.
    if (invisible)
        return quint64(Invisible) << 40 | first;
    if (QChar::category(first) == QChar::Other_Control)
        return quint64(Control) << 40 | first;
    const Group group = regional ? RegionalIndicator
            : tags               ? Tags
            : joined             ? Joined
            : modified           ? Modified
            : presentation       ? Presentation
                                 : Other;
    // The fonts of a script draw all of its letters; the emoji of a block
    // come from one font, or none.
    if (group == Other && !isPictographic(first))
        return quint64(Other) << 40 | quint64(1) << 32 | QChar::script(first);
    return quint64(group) << 40 | (first >> 6);
}

double ClusterCost::perCharacter(QStringView cluster)
{
    const quint64 kind = kindOf(cluster);
    const auto known = measured->perCharacter.constFind(kind);
    if (known != measured->perCharacter.cend())
        return known.value();
    if (measures == measuresPerText || measured->perCharacter.size() >= kindsKept)
        return measured->dearest;
    ++measures;
    const double cost = measuredPerCharacter(cluster);
    measured->perCharacter.insert(kind, cost);
    measured->dearest = std::max(measured->dearest, cost);
    if (isEmoji(cluster) && kind >> 40 != Tags)
        measured->dearestEmoji =
                std::max(measured->dearestEmoji, cost * double(characterCount(cluster)));
    return cost;
}

// Copies of the cluster that take a fraction of a millisecond to lay out,
// so that what a layout costs beside its clusters is shared among them and
// a timing is long enough to be read, and short enough to be seldom cut
// into by another thread.
double ClusterCost::measuredPerCharacter(QStringView cluster) const
{
    const QString one = cluster.toString();
    QElapsedTimer timer;
    // Loads the fonts that draw it.
    volatile int sink = laidOut(metrics, one);
    timer.start();
    sink = laidOut(metrics, one);
    (void)sink;
    const qint64 once = std::max<qint64>(1, timer.nsecsElapsed());
    const qsizetype copies = std::clamp<qsizetype>(sampleNanoseconds / once, 2, 256);
    const double perCharacter = lettersPerUnit(one.repeated(copies)) * double(cluster.size())
            / double(std::max<qsizetype>(1, characterCount(cluster)));
    // The letters and marks of a script cost a few letters a character at
    // most, whatever a busy machine made one measure of them.
    const bool script = kindOf(cluster) >> 40 == Other && !isPictographic(firstCharacter(cluster));
    return std::clamp(perCharacter, 1.0, script ? mostPerScriptCharacter : perCharacter);
}

// Timed in turn with plain letters, so that both meet the machine as it
// is at that moment; the least of the timings of each is what a layout
// costs when nothing else runs.
double ClusterCost::lettersPerUnit(const QString &sample) const
{
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz").repeated(40);
    // The first layouts load the fonts that draw them.
    volatile int sink = laidOut(metrics, sample) + laidOut(metrics, letters);
    qint64 leastSample = std::numeric_limits<qint64>::max();
    qint64 leastLetters = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer timer;
        timer.start();
        sink = laidOut(metrics, letters);
        leastLetters = std::min(leastLetters, timer.nsecsElapsed());
        timer.start();
        sink = laidOut(metrics, sample);
        leastSample = std::min(leastSample, timer.nsecsElapsed());
    }
    (void)sink;
    const double perLetter = double(std::max<qint64>(1, leastLetters)) / double(letters.size());
    return double(leastSample) / double(std::max<qsizetype>(1, sample.size())) / perLetter;
}

bool ClusterCost::startsRun(char32_t first)
{
    switch (QChar::direction(first)) {
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        break;
    }
    bool run = false;
    const QChar::Direction direction = QChar::direction(first);
    const int strong = direction == QChar::DirL                     ? 0
            : direction == QChar::DirR || direction == QChar::DirAL ? 1
                                                                    : -1;
    if (strong >= 0) {
        run = lastDirection >= 0 && strong != lastDirection;
        lastDirection = strong;
    }
    const QChar::Script script = QChar::script(first);
    if (script != QChar::Script_Common && script != QChar::Script_Inherited
        && script != QChar::Script_Unknown) {
        run = run || (lastScript >= 0 && script != lastScript);
        lastScript = script;
    }
    return run;
}

} // namespace Lumo
