#include "testenv.h"

#include "graphemewalk.h"

#include <QTextBoundaryFinder>

using Lumo::GraphemeWalk;
using Stop = GraphemeWalk::Stop;

namespace {

// Where the clusters of a whole line end, as Qt finds them.
QList<qsizetype> clusterEnds(QStringView line)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        ends.append(at);
    return ends;
}

// Where Qt's finder parts the clusters of a line that holds a letter of
// some scripts: as in the line with that letter made a plain one.
QList<qsizetype> clusterEndsWithout(QStringView line, QChar letter)
{
    QString plain = line.toString();
    plain.replace(letter, QLatin1Char('a'));
    return clusterEnds(plain);
}

const QString regionalA = QString::fromUcs4(U"\U0001F1E6", 1);
const QString family =
        QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");

} // namespace

class TestGraphemeWalk : public QObject
{
    Q_OBJECT

private slots:
    void clustersAsQtFindsThem_data();
    void clustersAsQtFindsThem();
    void stops_data();
    void stops();
};

void TestGraphemeWalk::clustersAsQtFindsThem_data()
{
    QTest::addColumn<QString>("line");

    // The walk reads a line a stretch at a time: clusters that straddle
    // the end of a stretch, wherever it falls, end where they end in the
    // whole line.
    QTest::newRow("letters") << QString(3000, 'a');
    QTest::newRow("letters under three marks")
            << QString::fromUtf16(u"a\u0323\u0302\u0301").repeated(1000);
    QTest::newRow("letters under 41 marks")
            << (QLatin1Char('e') + QString(41, QChar(0x301))).repeated(60);
    QTest::newRow("emoji sequences, one unit on") << 'x' + family.repeated(400);
    // Flags are pairs of regional indicators, counted from the first.
    QTest::newRow("regional indicators") << regionalA.repeated(1501);
    QTest::newRow("regional indicators, one unit on") << 'x' + regionalA.repeated(1500);
    QTest::newRow("line ends of two characters") << QStringLiteral("ab\r\n").repeated(700);
    QTest::newRow("Hangul syllables of jamo")
            << QString::fromUtf16(u"\u1100\u1161\u11A8").repeated(900);
    QTest::newRow("surrogate pairs") << QString::fromUcs4(U"\U0001D518", 1).repeated(1200);
    QTest::newRow("a lone high surrogate at the end") << QString(700, 'a') + QChar(0xD835);
    // With a letter of Devanagari, Thai or Khmer in it, Qt's finder has a
    // boundary at nearly every unit; what the shaper draws as one stays one.
    const QString skinTone = QString::fromUtf16(u"\U0001F44D\U0001F3FD");
    const QString englandFlag = QString::fromUtf16(
            u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
    const QString keycap = QString::fromUtf16(u"1\uFE0F\u20E3\u2764\uFE0F");
    for (const QChar letter : {QChar(0x0915), QChar(0x0E01), QChar(0x1780)}) {
        const QString name = QString::number(letter.unicode(), 16);
        const auto row = [&](const char *what, const QString &line) {
            QTest::addRow("%s, with U+%s", what, qPrintable(name)) << line;
        };
        row("emoji", QString(letter) + QString::fromUtf16(u"\U0001F600\U0001F600"));
        row("families", QString(letter) + family.repeated(300));
        row("flags", (QString(letter) + regionalA.repeated(3)).repeated(300));
        row("skin tones, flags of tags, keycaps",
            (QString(letter) + skinTone + englandFlag + keycap).repeated(100));
        row("letters of other planes",
            QString(letter) + QString::fromUcs4(U"\U0001D518", 1).repeated(900));
    }
}

void TestGraphemeWalk::clustersAsQtFindsThem()
{
    QFETCH(QString, line);
    QList<qsizetype> expected = clusterEnds(line);
    for (const QChar letter : {QChar(0x0915), QChar(0x0E01), QChar(0x1780)}) {
        if (line.contains(letter))
            expected = clusterEndsWithout(line, letter);
    }
    GraphemeWalk walk(line, 128);
    // In steps of several sizes, as the fit walks a probe, then further.
    for (const qsizetype step : {1, 7, 200, 100000}) {
        const Stop stop = walk.walk({walk.clusters() + step});
        QVERIFY(stop == Stop::None || stop == Stop::LineEnd);
    }
    QCOMPARE(int(walk.walk({walk.clusters() + 1})), int(Stop::LineEnd));
    QCOMPARE(walk.clusters(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(walk.unitsWithin(i + 1, line.size()), expected.at(i));
    QCOMPARE(walk.units(), line.size());
}

void TestGraphemeWalk::stops_data()
{
    // The limits of the walk, then where it stops: why, after how many
    // clusters and units.
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("unitCount");
    QTest::addColumn<int>("weight");
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("clusters");
    QTest::addColumn<int>("units");

    const int any = 100000;
    const QString marks(200, QChar(0x301));
    const QString marked = QString::fromUtf16(u"a\u0301b\u0301c\u0301");
    QTest::newRow("count reached") << "abcdef" << 4 << any << 100 << int(Stop::None) << 4 << 4;
    // Whole clusters only: a letter and its mark are not parted.
    QTest::newRow("units reached") << marked << any << 5 << 100 << int(Stop::None) << 2 << 4;
    QTest::newRow("line end") << "abc" << 4 << any << 100 << int(Stop::LineEnd) << 3 << 3;
    QTest::newRow("empty line") << "" << 4 << any << 100 << int(Stop::LineEnd) << 0 << 0;
    // What shows nothing is walked as any cluster is: it costs what it
    // costs, and a line of it may fit.
    QTest::newRow("clusters that show nothing")
            << QString::fromUtf16(u"a\u200Eb\u200F\u200Bc\u200Ed").repeated(100) << 2000 << any
            << any << int(Stop::LineEnd) << 800 << 800;
    // A letter and a mark are one cluster that shows; a joiner after a
    // letter belongs to it.
    QTest::newRow("marks and joiners belong to their letter")
            << QString::fromUtf16(u"e\u0301\u200D\u200Dx") << 20 << any << 100 << int(Stop::LineEnd)
            << 2 << 5;
    // A joiner that Qt leaves on its own still joins what follows.
    QTest::newRow("a joiner on its own")
            << QString::fromUtf16(u"\u200Dab") << 20 << any << 100 << int(Stop::LineEnd) << 3 << 3;
    // Walked only up to its first units, never into half a pair.
    QTest::newRow("a cluster too long")
            << 'x' + ('e' + marks) << 20 << any << any << int(Stop::LongCluster) << 2 << 129;
    QTest::newRow("a cluster too long, of pairs")
            << 'a' + QString::fromUcs4(U"\U000E0041", 1).repeated(100) << 20 << any << any
            << int(Stop::LongCluster) << 1 << 127;
    // Weighed here by their units: the walk stops before the cluster that
    // would cost more than the weight left.
    QTest::newRow("weight of letters") << "abcdef" << 20 << any << 4 << int(Stop::Weight) << 4 << 4;
    QTest::newRow("weight of marked letters")
            << marked << 20 << any << 5 << int(Stop::Weight) << 2 << 4;
}

void TestGraphemeWalk::stops()
{
    QFETCH(QString, line);
    QFETCH(int, count);
    QFETCH(int, unitCount);
    QFETCH(int, weight);
    QFETCH(int, stop);
    QFETCH(int, clusters);
    QFETCH(int, units);

    // Weighed in the order of the line, each cluster once.
    qsizetype weighedUpTo = 0;
    GraphemeWalk walk(line, 128, [&](QStringView cluster) {
        const qsizetype at = cluster.data() - line.constData();
        [&] { QCOMPARE(at, weighedUpTo); }();
        weighedUpTo = at + cluster.size();
        return qint64(cluster.size());
    });
    QCOMPARE(int(walk.walk({count, unitCount, weight})), stop);
    QCOMPARE(walk.clusters(), clusters);
    QCOMPARE(walk.units(), units);
    QVERIFY(walk.weight() <= weight);
    QVERIFY(QStringView(line).first(walk.units()).isValidUtf16());
    if (stop == int(Stop::None)) {
        // Asked for more, it goes on.
        QVERIFY(walk.walk({count + 1, unitCount + 2, weight}) != Stop::None
                || walk.units() > units);
    } else {
        // A walk that stopped short stays where it stopped, however far it
        // is asked to go on.
        QCOMPARE(int(walk.walk({count + 100, unitCount + 100, weight + 1000})), stop);
        QCOMPARE(walk.units(), units);
    }
}

LUMO_TEST_MAIN_CORE(TestGraphemeWalk)
#include "tst_graphemewalk.moc"
