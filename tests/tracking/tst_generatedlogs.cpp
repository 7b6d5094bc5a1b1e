/*
 * Checks that logs written by the bench log generator read back, through the parser's offline pass
 * and the hunt state machine, as the nights, runs and outcomes the generator recorded. Each row
 * seeds a generator and writes either whole nights or a log of at least a given size. The test
 * then checks that line time stamps are sorted, that every status text the recorder took holds no
 * refused step and no negative time, and that each night, run and eidolon slot matches its written
 * record. Rows marked long enough must also hold every ending, a kill and a late shard.
 */
#include "testenv.h"

#include "../../bench/loggen.h"
#include "eeparser.h"
#include "huntharness.h"
#include "huntinfogenerator.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Lumo;
using LumoBench::LogGenerator;
using LumoBench::WrittenNight;
using LumoBench::WrittenRun;

// The benchmarks and the parser's tests measure what the generated logs hold,
// so those logs must be hunts as the state machine reads them: each night the
// generator says it wrote is a night of the analysis, with the same runs and
// outcomes, and no step of it is one the machine refuses.
namespace {

// Maps the generator's outcome to the state machine's result; NoSpawn leaves the switch by break,
// and so does any value no case names, so both return NoSpawn.
int resultOf(WrittenRun::Outcome outcome)
{
    switch (outcome) {
    case WrittenRun::Outcome::Captured:
        return Captured;
    case WrittenRun::Outcome::Killed:
        return Killed;
    case WrittenRun::Outcome::Spawned:
        return Spawned;
    case WrittenRun::Outcome::NoSpawn:
        break;
    }
    return NoSpawn;
}

// The time stamps of a log's lines, in order.
QList<double> stamps(const QString &path)
{
    // A log that cannot be opened gives an empty list, which then fails the size check in the
    // test.
    QFile f(path);
    QList<double> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray bytes = f.readAll();
    for (const QByteArray &line : bytes.split('\n')) {
        // Splitting on '\n' leaves an empty piece after the final newline; it is skipped here
        // rather than read as a stamp.
        if (!line.isEmpty())
            out << line.left(line.indexOf(' ')).toDouble();
    }
    return out;
}

} // namespace

class TestGeneratedLogs final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void analysisFindsWhatWasWritten_data();
    void analysisFindsWhatWasWritten();
};

void TestGeneratedLogs::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    LumoTest::clearSettings();
}

void TestGeneratedLogs::analysisFindsWhatWasWritten_data()
{
    QTest::addColumn<uint64_t>("seed");
    // Whole nights, or else a log cut at the first line past its size.
    QTest::addColumn<int>("nights");
    QTest::addColumn<qint64>("megabytes");
    // Whether the log is long enough to hold every way a run ends.
    QTest::addColumn<bool>("everyEnding");
    QTest::newRow("one night") << uint64_t(1) << 1 << qint64(0) << false;
    QTest::newRow("three nights") << uint64_t(2) << 3 << qint64(0) << false;
    QTest::newRow("eight nights") << uint64_t(7) << 8 << qint64(0) << true;
    QTest::newRow("1 MB, inside the first night") << uint64_t(11) << 0 << qint64(1) << false;
    QTest::newRow("20 MB, cut at a line") << uint64_t(3) << 0 << qint64(20) << true;
}

void TestGeneratedLogs::analysisFindsWhatWasWritten()
{
    QFETCH(uint64_t, seed);
    QFETCH(int, nights);
    QFETCH(qint64, megabytes);
    QFETCH(bool, everyEnding);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    LogGenerator log(seed);
    // The size is in mebibytes: 1 becomes 1 << 20 = 1048576 bytes, and the writer must report at
    // least that many.
    QVERIFY(nights > 0 ? log.writeNights(path, nights) > 0
                       : log.writeLog(path, megabytes << 20) >= megabytes << 20);
    const QList<WrittenNight> &written = log.written();
    // Only whole-night rows have a known night count; a log cut by size may end inside a night, so
    // for it only a non-empty record is required.
    if (nights > 0) {
        QCOMPARE(written.size(), nights);
        QCOMPARE(log.nightsOver, nights);
    }
    QVERIFY(!written.isEmpty());

    const QList<double> times = stamps(path);
    // More than 1000 stamps keeps the order check from passing on a near-empty log.
    QVERIFY(times.size() > 1000);
    QVERIFY(std::is_sorted(times.cbegin(), times.cend()));

    HuntInfoGenerator machine;
    LumoTest::HuntRecorder rec(machine);
    EEParser parser(path, false);
    // Connected before startOffline so that every event of the pass reaches the machine.
    connect(&parser, &EEParser::logEvent, &machine, &HuntInfoGenerator::onLogEvent);
    parser.startOffline();

    // Every text a player would see live: no refused step, no time below 0.
    const QRegularExpression measured(
            QStringLiteral(" (?:Limb \\d|Capshot|Killshot|Watershield|Shrine Delay): (-?[0-9.]+)"));
    int measures = 0;
    for (const QString &text : rec.take(QStringLiteral("S"))) {
        QVERIFY2(!text.contains(QLatin1String("Error: at phase")), qPrintable(text));
        const QRegularExpressionMatch m = measured.match(text);
        if (m.hasMatch()) {
            QVERIFY2(m.captured(1).toDouble() >= 0.0, qPrintable(text));
            ++measures;
        }
    }
    // More than 20 measured times, so the non-negative check above is not met by an absence of
    // matches.
    QVERIFY(measures > 20);

    const QList<NightInfo> &found = *machine.nights();
    QCOMPARE(found.size(), written.size());
    QSet<int> endings;
    bool killed = false;
    bool lateShard = false;
    for (int n = 0; n < found.size(); ++n) {
        const NightInfo &night = found.at(n);
        const WrittenNight &w = written.at(n);
        QCOMPARE(night.host(), w.host);
        QCOMPARE(night.squad(), w.squad);
        QVERIFY(!night.squad().isEmpty());
        QCOMPARE(night.runs().size(), w.runs.size());
        // A night written to its end must span 48 to 58 minutes of game time, that is more than
        // 2880 and less than 3480 seconds from the night's start to its last run's last event.
        if (w.over) {
            // About fifty minutes of game time, several runs in it.
            const float end = night.runs().constLast().events().constLast().time();
            QVERIFY2(end - night.startTime() > 48 * 60 && end - night.startTime() < 58 * 60,
                     qPrintable(QString::number(end - night.startTime())));
            QVERIFY(night.runs().size() >= 3);
        }
        for (int r = 0; r < night.runs().size(); ++r) {
            const RunInfo &run = night.runs().at(r);
            const WrittenRun &wr = w.runs.at(r);
            const QString where = QStringLiteral("night %1 run %2").arg(n + 1).arg(r + 1);
            endings.insert(int(wr.ending));
            // Each run has three slots; a slot is valid exactly when the written run has an
            // eidolon at that index, so two written eidolons make slots 0 and 1 valid and slot 2
            // not.
            for (int k = 0; k < 3; ++k) {
                const EidolonInfo &slot = run.eidolon(k);
                QCOMPARE(slot.isValid(), k < wr.eidolons.size());
                if (!slot.isValid())
                    continue;
                QVERIFY2(slot.result() == resultOf(wr.eidolons.at(k)), qPrintable(where));
                for (const float limb : slot.limbTimes())
                    QVERIFY2(limb >= 0.0f, qPrintable(where));
                if (slot.result() == Captured || slot.result() == Killed) {
                    // A captured or killed eidolon holds one limb time fewer than its limb count.
                    QCOMPARE(slot.limbTimes().size(), slot.limbCount() - 1);
                    QVERIFY2(slot.capshot() >= 0.0f, qPrintable(where));
                }
                killed = killed || slot.result() == Killed;
                lateShard = lateShard || slot.isLateShard();
            }
            const QList<LogEventType> types = LumoTest::eventTypes(run);
            // Day-begin and despawn events appear in a run exactly when it was written to end at
            // daybreak; every run that ends in any way carries a host-unload event.
            QCOMPARE(types.contains(DayBegin), wr.ending == WrittenRun::Ending::Daybreak);
            QCOMPARE(types.contains(EidolonDespawn), wr.ending == WrittenRun::Ending::Daybreak);
            if (wr.ending != WrittenRun::Ending::Unfinished)
                QVERIFY2(types.contains(HostUnload), qPrintable(where));
        }
    }
    if (everyEnding) {
        QVERIFY(endings.contains(int(WrittenRun::Ending::Complete)));
        QVERIFY(endings.contains(int(WrittenRun::Ending::HostLeft)));
        QVERIFY(endings.contains(int(WrittenRun::Ending::Daybreak)));
        QVERIFY(killed);
        QVERIFY(lateShard);
    }
}

LUMO_TEST_MAIN_CORE(TestGeneratedLogs)
#include "tst_generatedlogs.moc"
