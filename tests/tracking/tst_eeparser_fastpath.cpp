#include "testenv.h"

#include "../../bench/loggen.h"
#include "eeparser.h"
#include "logevent.h"
#include "logscanner.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstring>

using Lumo::EEParser;
using Lumo::LogEvent;
using Lumo::LogScanner;

// The parser reads with a byte-level pre-filter, in blocks, and computes its
// live position from the bytes. These tests hold it against the plain path:
// the whole file decoded, cut with the line-break pattern, every line given to
// parseLine, and the live position counted as two bytes per line break.
namespace {

struct Recorded
{
    int id;
    int type;
    quint32 timeBits;
    int value;
    QString name;
    bool operator==(const Recorded &) const = default;
};

char *toString(const Recorded &r)
{
    return QTest::toString(QStringLiteral("{%1 %2 %3 %4 '%5'}")
                                   .arg(r.id)
                                   .arg(r.type)
                                   .arg(r.timeBits, 0, 16)
                                   .arg(r.value)
                                   .arg(r.name));
}

QList<Recorded> *recordInto(EEParser &parser, QList<Recorded> &out)
{
    QObject::connect(&parser, &EEParser::logEvent, &parser, [&out](LogEvent &e) {
        quint32 bits;
        const float t = e.time();
        std::memcpy(&bits, &t, sizeof bits);
        out.append({e.id(), int(e.type()), bits, e.value(), e.name()});
    });
    return &out;
}

QList<Recorded> plainOffline(const QByteArray &bytes)
{
    EEParser parser(QString(), false);
    QList<Recorded> out;
    recordInto(parser, out);
    const QStringList lines = QString::fromUtf8(bytes).split(
            QRegularExpression(QStringLiteral("[\\r\\n]")), Qt::SkipEmptyParts);
    for (QString line : lines)
        parser.parseLine(line);
    return out;
}

QList<Recorded> scannedOffline(const QByteArray &bytes, qsizetype blockSize)
{
    EEParser parser(QString(), false);
    QList<Recorded> out;
    recordInto(parser, out);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    LogScanner scanner(EEParser::leadingTexts(), blockSize);
    const qint64 consumed = scanner.scan(buffer, 0, [&](QByteArrayView line) {
        QString text = QString::fromUtf8(line);
        parser.parseLine(text);
    });
    if (consumed != bytes.size())
        qWarning("scanner consumed %lld of %lld bytes", consumed, qint64(bytes.size()));
    return out;
}

QByteArray generatedLog(uint64_t seed, int lines)
{
    LumoBench::LogGenerator gen(seed);
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += gen.nextLine();
    return out;
}

// Damages lines the way a broken or hostile log might: flipped and inserted
// bytes, stray breaks, NULs, invalid UTF-8, cut and doubled lines, needles of
// the pre-filter pasted at random places.
QByteArray fuzzed(uint64_t seed, int lines)
{
    LumoBench::LogGenerator gen(seed);
    static const QByteArray inserts[] = {"\r",
                                         "\n",
                                         "\r\n",
                                         QByteArray("\0", 1),
                                         "\xff",
                                         "\xc3",
                                         "\xed\xa0\x80",
                                         "\xf4\x90\x80\x80",
                                         "  ",
                                         "\t",
                                         "Teralyst",
                                         "Te",
                                         "Logged in ",
                                         "Starting load for ",
                                         "EidolonMP.lua",
                                         "SnapPickupToGround",
                                         " (",
                                         "1.5 A [B]: ",
                                         "Player",
                                         "\xe2\x80\xa8",
                                         "\xef\xbb\xbf",
                                         "TeralystEncounter.lua: "};
    QByteArray out;
    for (int i = 0; i < lines; ++i) {
        QByteArray line = gen.below(3) == 0 ? gen.nextLine()
                                            : QByteArray::number(gen.below(100000)) + "."
                        + QByteArray::number(gen.below(999)) + " Script [Info]: "
                        + QByteArray(gen.below(2) ? "TeralystEncounter.lua: A shard has been put "
                                                    "in the Eidolon Shrine. "
                                                  : "Starting load for ")
                        + QByteArray::number(gen.below(3000000000u)) + "\r\n";
        const int edits = int(gen.below(4));
        for (int e = 0; e < edits && !line.isEmpty(); ++e) {
            const int at = int(gen.below(uint32_t(line.size())));
            switch (gen.below(5)) {
            case 0:
                line[at] = char(gen.below(256));
                break;
            case 1:
                line.insert(at, inserts[gen.below(std::size(inserts))]);
                break;
            case 2:
                line.truncate(at);
                break;
            case 3:
                line.remove(at, gen.below(8));
                break;
            default:
                line += line.left(at);
                break;
            }
        }
        out += line;
    }
    return out;
}

// The plain live pass, counted on text: decode, cut, parse all but two pieces and
// move the position by the bytes read minus the held-back pieces and two
// bytes for each of their breaks; a position below 0 reads from the start.
struct PlainLive
{
    EEParser parser {QString(), false};
    qint64 readPos = 0;
    void pass(const QByteArray &file)
    {
        const QByteArray bytes = file.mid(qMax<qint64>(readPos, 0));
        QStringList pieces = QString::fromUtf8(bytes).split(
                QRegularExpression(QStringLiteral("[\\r\\n]")), Qt::SkipEmptyParts);
        const qsizetype n = pieces.size();
        for (qsizetype i = 0; i + 2 < n; ++i)
            parser.parseLine(pieces[i]);
        readPos += bytes.size();
        if (n >= 1)
            readPos -= pieces.at(n - 1).toUtf8().size() + 2;
        if (n >= 2)
            readPos -= pieces.at(n - 2).toUtf8().size() + 2;
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<Recorded>)

class TestEEParserFastPath final : public QObject
{
    Q_OBJECT

private slots:
    void offlineMatchesPlainPath_data();
    void offlineMatchesPlainPath();
    void offlineFileMatchesPlainPath();
    void liveMatchesPlainPath_data();
    void liveMatchesPlainPath();
    void preFilterNeverDropsAnEvent();
};

void TestEEParserFastPath::offlineMatchesPlainPath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("blockSize");
    // The plain path's events, the same for every block size: found once.
    QTest::addColumn<QList<Recorded>>("plain");
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        const QByteArray gen = generatedLog(seed, 20000);
        const QByteArray fuzz = fuzzed(seed, 20000);
        const QList<Recorded> plainGen = plainOffline(gen);
        const QList<Recorded> plainFuzz = plainOffline(fuzz);
        for (qsizetype block :
             {qsizetype(1), qsizetype(7), qsizetype(4096), LogScanner::defaultBlockSize}) {
            if (block > 1 || seed == 1) {
                QTest::addRow("generated %d block %lld", int(seed), qint64(block))
                        << gen << block << plainGen;
            }
            QTest::addRow("fuzzed %d block %lld", int(seed), qint64(block))
                    << fuzz << block << plainFuzz;
        }
    }
}

void TestEEParserFastPath::offlineMatchesPlainPath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, blockSize);
    QFETCH(QList<Recorded>, plain);
    QVERIFY(!plain.isEmpty());
    const QList<Recorded> fast = scannedOffline(bytes, blockSize);
    for (int i = 0; i < qMin(fast.size(), plain.size()); ++i)
        QCOMPARE(fast.at(i), plain.at(i));
    QCOMPARE(fast, plain);
}

void TestEEParserFastPath::offlineFileMatchesPlainPath()
{
    // Through startOffline itself, larger than one block.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    const QByteArray bytes = generatedLog(99, 40000) + fuzzed(99, 5000) + generatedLog(98, 1000);
    QVERIFY(bytes.size() > LogScanner::defaultBlockSize * 2);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    EEParser parser(path, false);
    QList<Recorded> out;
    recordInto(parser, out);
    parser.startOffline();
    QCOMPARE(out, plainOffline(bytes));
}

void TestEEParserFastPath::liveMatchesPlainPath_data()
{
    QTest::addColumn<uint64_t>("seed");
    for (uint64_t seed = 1; seed <= 6; ++seed)
        QTest::addRow("seed %d", int(seed)) << seed;
}

// CRLF lines of valid UTF-8 appended in pieces of random size, some of them
// ending inside a line: the same events, and the same position whenever the
// pass ended on a line break.
void TestEEParserFastPath::liveMatchesPlainPath()
{
    QFETCH(uint64_t, seed);
    LumoBench::LogGenerator gen(seed);
    QByteArray all;
    for (int i = 0; i < 6000; ++i)
        all += gen.nextLine();
    all.replace("Squad_", "Squad_\xc3\xa9\xe2\x82\xac_");

    PlainLive plain;
    QList<Recorded> plainEvents;
    recordInto(plain.parser, plainEvents);
    EEParser parser(QString(), false);
    QList<Recorded> events;
    recordInto(parser, events);

    QByteArray file;
    qsizetype written = 0;
    while (written < all.size()) {
        const qsizetype step =
                qMin<qsizetype>(all.size() - written, 1 + gen.below(gen.below(4) ? 300 : 20000));
        file += all.mid(written, step);
        written += step;
        plain.pass(file);
        QBuffer buffer(&file);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QVERIFY(buffer.seek(parser.readPosition()));
        parser.readNewText(buffer);
        QCOMPARE(events, plainEvents);
        QVERIFY(parser.readPosition() >= 0);
        if (file.endsWith("\r\n"))
            QCOMPARE(parser.readPosition(), plain.readPos);
    }
    QVERIFY(events.size() > 20);
}

void TestEEParserFastPath::preFilterNeverDropsAnEvent()
{
    // Line by line: a line the pre-filter rejects gives no event even with
    // the filter lifted. The lift before each line leaves one parser as a
    // new one is after it (filter off; only the event count goes on), so a
    // single parser serves every line.
    LumoBench::LogGenerator gen(7);
    const QByteArray bytes = fuzzed(7, 20000) + generatedLog(7, 20000);
    const LogScanner scanner(EEParser::leadingTexts());
    const QRegularExpression breaks(QStringLiteral("[\\r\\n]"));
    EEParser parser(QString(), false);
    int emitted = 0;
    connect(&parser, &EEParser::logEvent, &parser, [&] { ++emitted; });
    int rejected = 0;
    for (const QByteArray &raw : bytes.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (scanner.mayHoldEvent(line))
            continue;
        ++rejected;
        emitted = 0;
        QString lift =
                QStringLiteral("1.0 S [I]: EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)");
        parser.parseLine(lift);
        for (QString piece : QString::fromUtf8(line).split(breaks, Qt::SkipEmptyParts))
            parser.parseLine(piece);
        QCOMPARE(emitted, 1);
    }
    QVERIFY(rejected > 1000);
}

LUMO_TEST_MAIN_CORE(TestEEParserFastPath)
#include "tst_eeparser_fastpath.moc"
