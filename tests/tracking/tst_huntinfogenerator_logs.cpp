/*
 * Replays recorded hunt logs through the real parser into HuntInfoGenerator. It checks the
 * reported state lines and the stored nights against values worked from the log times. parseInto
 * runs the parser offline in a thread of its own, with its logEvent signal queued to the generator
 * on the test thread. It waits for the queued parsingFinished before the records are read. In the
 * expected strings, limbs lose 17.186 s, shots lose 48.109 s, clocks count from the run start, and
 * a load time runs from the last loot drop to the next run's start.
 */
#include "testenv.h"

#include "eeparser.h"
#include "huntharness.h"
#include "huntinfogenerator.h"
#include "huntstats.h"

#include <QThread>

using namespace Lumo;
using LumoTest::eventTypes;
using LumoTest::HuntRecorder;
using LumoTest::limbTime;
using LumoTest::placeholder;
using LumoTest::shotTime;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// Parses a fixture as an offline analysis does: the parser in a thread of its
// own, its events queued into this thread's generator.
bool parseInto(HuntInfoGenerator &gen, const QString &fixture)
{
    QThread thread;
    // No parent, so the parser can move to the worker thread; it is deleted by hand once that
    // thread has stopped.
    auto *parser = new EEParser(LumoTest::fixturePath(fixture), false);
    parser->moveToThread(&thread);
    bool finished = false;
    bool failed = false;
    // startOffline runs in the worker thread as soon as the thread starts.
    QObject::connect(&thread, &QThread::started, parser, &EEParser::startOffline);
    // gen lives in this thread and the parser in the other, so events are queued and handled while
    // qWaitFor spins this thread's event loop.
    QObject::connect(parser, &EEParser::logEvent, &gen, &HuntInfoGenerator::onLogEvent);
    // Queued like the events, so it arrives after the last of them.
    QObject::connect(parser, &EEParser::parsingFinished, &gen, [&finished] { finished = true; });
    // An error only sets a flag; the wait still ends on parsingFinished or at the bound.
    QObject::connect(parser, &EEParser::parsingError, &gen, [&failed] { failed = true; });
    thread.start();
    // qWaitFor returns false if the bound passes first.
    const bool done = QTest::qWaitFor([&finished] { return finished; }, bound);
    // Stops and joins the thread before deleting the parser it ran.
    thread.quit();
    thread.wait();
    delete parser;
    // True only when parsing finished in time and reported no error.
    return done && !failed;
}

} // namespace

// Each slot parses one log fixture into a fresh generator.
class TestHuntLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void oneNight();
    void twoNightsSplitByLongUnload();
};

void TestHuntLogs::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
}

void TestHuntLogs::init()
{
    LumoTest::clearSettings();
}

// A tricap (with a late shard for the Hydrolyst), a run whose Teralyst is
// killed, and a run that ends with daybreak and the despawn.
void TestHuntLogs::oneNight()
{
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    QVERIFY(parseInto(gen, "hunt-night.log"));

    // Only the S lines, with their prefix stripped.
    const QStringList states = rec.take("S");
    const QStringList expected {
            " [#1] Teralyst spawned",
            " [#1] Watershield: 31.250", // 131.25 - 100 (NightBegin within 6 s)
            " [#1] Terry Limb 2: 2.814 [0:51.250]", // 151.25 - 131.25 - 17.186
            " [#1] Terry Limb 3: 4.564 [1:13.000]", // 173 - 151.25 - 17.186
            " [#1] Terry Limb 4: 4.314 [1:34.500]", // 194.5 - 173 - 17.186
            " [#1] Terry Capshot: 2.391 [2:25.000]", // 245 - 194.5 - 48.109
            " [#1] Shrine Delay: 5.500", // 256.5 - 251
            " [#1] Gantulyst spawned",
            // 288.25 - 275.75, spawn delay 275.75 - 272
            " [#1] Watershield: 12.500 (+3.750 = 16.250)",
            " [#1] Garry Limb 2: 2.814 [3:28.250]",
            " [#1] Garry Limb 3: 3.814 [3:49.250]",
            " [#1] Garry Limb 4: 4.314 [4:10.750]",
            " [#1] Garry Limb 5: 3.064 [4:31.000]",
            " [#1] Garry Limb 6: 4.314 [4:52.500]",
            " [#1] Garry Capshot: 2.391 [5:43.000]", // 443 - 392.5 - 48.109
            " [#1] Shrine Delay: 4.500", // 453 - 448.5
            " [#1] Hydrolyst spawned",
            // 479 - 465; the late shard at 466.25 makes the delay -1.25
            " [#1] Watershield: 14.000 (-1.250 = 12.750)",
            " [#1] Harry Limb 2: 2.814 [6:39.000]",
            " [#1] Harry Limb 3: 3.814 [7:0.000]",
            " [#1] Harry Limb 4: 3.314 [7:20.500]",
            " [#1] Harry Limb 5: 3.314 [7:41.000]",
            " [#1] Harry Limb 6: 3.814 [8:2.000]",
            // 632.5 - 582: the teleport line in between takes no step
            " [#1] Harry Capshot: 2.391 [8:52.500]",
            placeholder,
            "Door time: 2.250", // 652.25 - 650
            " [#2] Teralyst spawned (Load: 52.000)", // 690 - 638
            " [#2] Watershield: 30.000", // 720 - 690
            " [#2] Terry Limb 2: 2.814 [0:50.000]",
            " [#2] Terry Limb 3: 3.814 [1:11.000]",
            " [#2] Terry Limb 4: 3.814 [1:32.000]",
            " [#2] Terry Killshot: 0.891 [2:21.000]", // 831 - 782 - 48.109
            " [#2] Shrine Delay: 4.000", // 840 - 836
            placeholder,
            " [#3] Teralyst spawned (Load: 64.000)", // 900 - 836
            " [#3] Teralyst despawned",
            placeholder,
    };
    QCOMPARE(states, expected);

    QCOMPARE(gen.nights()->size(), 1);
    const NightInfo &night = gen.nights()->at(0);
    QCOMPARE(night.startTime(), 100.0f);
    QCOMPARE(night.host(), "Hunter_One");
    // "Player" is no name, and the join after the HostUnload is filtered out
    // by the parser until the door opens.
    QCOMPARE(night.squad(), (QSet<QString> {"Second_Hunter", "Third_Hunter"}));
    QCOMPARE(night.runs().size(), 3);
    // Of the three runs, two count; the daybreak run, whose Teralyst ends Spawned, is left out.
    QCOMPARE(countedRuns(night.runs()), 2);
    QCOMPARE(tricapCount(night.runs()), 1);
    QCOMPARE(runsSummary(night.runs()), "1x3");
    // With one tricap, the average is its Harry lastLimbClock, 582 - 100 = 482 s, printed as
    // 8:2.000 with unpadded seconds.
    QCOMPARE(averageTricapClock(night.runs()), "8:2.000");

    const RunInfo &tricap = night.run(0);
    QCOMPARE(captureNotation(tricap), "1x3");
    QCOMPARE(tricap.startTime(), 100.0f);
    QVERIFY(!tricap.hasLoadTime());
    const QList<LogEventType> types = eventTypes(tricap);
    QCOMPARE(types.size(), 40);
    QCOMPARE(types.first(), TeralystSpawn);
    QCOMPARE(types.last(), HostUnload);
    QVERIFY(types.contains(ShardRemove) && types.contains(ShrineDisable)
            && types.contains(EidolonTeleported));
    // Event ids rise strictly through the run, so arrival order is kept.
    for (int i = 1; i < tricap.events().size(); ++i)
        QVERIFY(tricap.events().at(i).id() > tricap.events().at(i - 1).id());

    const EidolonInfo &terry = tricap.eidolon0();
    QCOMPARE(terry.result(), int(Captured));
    QCOMPARE(terry.spawnTime(), 100.0f);
    QCOMPARE(terry.watershield(), 131.25f - 100.0f);
    QCOMPARE(terry.limbTimes(),
             (QList<float> {limbTime(151.25f - 131.25f), limbTime(173.0f - 151.25f),
                            limbTime(194.5f - 173.0f)}));
    QCOMPARE(terry.lastLimbClock(), 194.5f - 100.0f);
    LUMO_COMPARE_EXACT(terry.capshot(), shotTime(245.0f - 194.5f));
    QCOMPARE(terry.capshotClock(), 245.0f - 100.0f);
    QCOMPARE(terry.lootDrop(), 251.0f - 245.0f);
    QCOMPARE(terry.lootDropTime(), 251.0f);

    const EidolonInfo &garry = tricap.eidolon1();
    QCOMPARE(garry.type(), int(Gantulyst));
    QCOMPARE(garry.result(), int(Captured));
    QCOMPARE(garry.shrineDelay(), 256.5f - 251.0f);
    QCOMPARE(garry.shardTimes(),
             (QList<float> {266.0f - 256.5f, 268.25f - 266.0f, 270.5f - 268.25f, 272.0f - 270.5f}));
    QCOMPARE(garry.spawnDelay(), 275.75f - 272.0f);
    QCOMPARE(garry.spawnTime(), 275.75f);
    QCOMPARE(garry.shrineTime(), 272.0f - 251.0f);
    QCOMPARE(garry.watershield(), 288.25f - 275.75f);
    QCOMPARE(garry.limbTimes().size(), 5);
    // Index 3 is Garry limb 5: 371 - 350.75 - 17.186 = 3.064.
    LUMO_COMPARE_EXACT(garry.limbTime(3), limbTime(371.0f - 350.75f));
    QCOMPARE(garry.lastLimbClock(), 392.5f - 100.0f);
    LUMO_COMPARE_EXACT(garry.capshot(), shotTime(443.0f - 392.5f));
    QCOMPARE(garry.lootDropTime(), 448.5f);

    const EidolonInfo &harry = tricap.eidolon2();
    QCOMPARE(harry.type(), int(Hydrolyst));
    QCOMPARE(harry.result(), int(Captured));
    QCOMPARE(harry.shrineDelay(), 453.0f - 448.5f);
    QVERIFY(harry.isLateShard());
    // The late shard folds into the last gap: 466.25 - 463 = 3.25.
    QCOMPARE(harry.shardTimes(),
             (QList<float> {460.0f - 453.0f, 461.5f - 460.0f, 463.0f - 461.5f,
                            (465.0f - 463.0f) + (466.25f - 465.0f)}));
    QCOMPARE(harry.spawnDelay(), -(466.25f - 465.0f));
    QCOMPARE(harry.spawnTime(), 465.0f);
    QCOMPARE(harry.shrineTime(), 463.0f - 448.5f);
    QCOMPARE(harry.watershield(), 479.0f - 465.0f);
    QCOMPARE(harry.limbTimes().size(), 5);
    QCOMPARE(harry.lastLimbClock(), 582.0f - 100.0f);
    LUMO_COMPARE_EXACT(harry.capshot(), shotTime(632.5f - 582.0f));
    QCOMPARE(harry.capshotClock(), 632.5f - 100.0f);
    QCOMPARE(harry.lootDropTime(), 638.0f);

    const RunInfo &killed = night.run(1);
    // A run whose only Eidolon was killed counts no captures: 0x0.
    QCOMPARE(captureNotation(killed), "0x0");
    QCOMPARE(killed.startTime(), 690.0f);
    QVERIFY(killed.hasLoadTime());
    QCOMPARE(killed.loadTime(), 690.0f - 638.0f);
    QCOMPARE(killed.eidolon0().result(), int(Killed));
    LUMO_COMPARE_EXACT(killed.eidolon0().capshot(), shotTime(831.0f - 782.0f));
    QCOMPARE(killed.eidolon0().lastLimbClock(), 782.0f - 690.0f);
    QVERIFY(!killed.eidolon1().isValid());
    // The SquadJoin is stored in the killed run right after its spawn.
    QCOMPARE(eventTypes(killed).at(1), SquadJoin);

    const RunInfo &daybreak = night.run(2);
    QCOMPARE(daybreak.loadTime(), 900.0f - 836.0f);
    QCOMPARE(daybreak.eidolon0().result(), int(Spawned));
    // The daybreak run keeps DayBegin and the despawn in arrival order, followed by its
    // HostUnload.
    QCOMPARE(eventTypes(daybreak),
             (QList<LogEventType> {TeralystSpawn, NightBegin, DayBegin, EidolonDespawn,
                                   HostUnload}));
}

void TestHuntLogs::twoNightsSplitByLongUnload()
{
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    QVERIFY(parseInto(gen, "hunt-two-nights.log"));

    const QStringList expected {
            // The squad is out when the night begins: the night opens the run.
            "H:Night_Host",
            "Q:Early_Bird",
            "O:Night_Host, Early_Bird",
            "S: [#1] Teralyst spawned",
            "L:",
            "S: [#1] Watershield: 30.000", // 80 - 50
            "L: Limbs: 30.000",
            "S: [#1] Terry Limb 2: 2.814 [0:50.000]",
            "L: Limbs: 30.000, 2.814",
            "S: [#1] Terry Limb 3: 2.814 [1:10.000]",
            "L: Limbs: 30.000, 2.814, 2.814",
            "S: [#1] Terry Limb 4: 2.814 [1:30.000]",
            "L: Limbs: 30.000, 2.814, 2.814, 2.814 [1:30.000]",
            "S: [#1] Terry Capshot: 2.391 [2:20.500]", // 190.5 - 140 - 48.109
            "S:" + placeholder, // 200 - 50 is no night's end
            "L:",
            "S: [#2] Teralyst spawned (Load: 34.000)", // 230 - 196
            "L:",
            "S: [#2] Watershield: 30.000",
            "L: Limbs: 30.000",
            "S:" + placeholder, // 4851 - 50 > 4800: the night is over
            "L:",
            "H:Second_Host",
            "O:Second_Host",
            "Q:Late_Joiner",
            "O:Second_Host, Late_Joiner",
            "S: [#1] Teralyst spawned",
            "L:",
            "S: [#1] Watershield: 33.000", // 4933 - 4900
            "L: Limbs: 33.000",
            "S: [#1] Terry Limb 2: 2.814 [0:53.000]",
            "L: Limbs: 33.000, 2.814",
            "S: [#1] Terry Limb 3: 2.814 [1:13.000]",
            "L: Limbs: 33.000, 2.814, 2.814",
            "S: [#1] Terry Limb 4: 2.814 [1:33.000]",
            "L: Limbs: 33.000, 2.814, 2.814, 2.814 [1:33.000]",
            "S: [#1] Terry Capshot: 1.891 [2:23.000]", // 5043 - 4993 - 48.109
            "S:" + placeholder,
            "L:",
    };
    QCOMPARE(rec.take(), expected);

    QCOMPARE(gen.nights()->size(), 2);
    const NightInfo &first = gen.nights()->at(0);
    QCOMPARE(first.startTime(), 50.0f);
    QCOMPARE(first.host(), "Night_Host");
    QCOMPARE(first.squad(), QSet<QString> {"Early_Bird"});
    QCOMPARE(first.runs().size(), 2);
    QCOMPARE(first.run(0).startTime(), 50.0f);
    QCOMPARE(first.run(1).loadTime(), 230.0f - 196.0f);
    // The second run never gets past the watershield, so only the first run counts and the summary
    // is 1x1.
    QCOMPARE(first.run(1).eidolon0().result(), int(Spawned));
    QCOMPARE(runsSummary(first.runs()), "1x1");
    QCOMPARE(countedRuns(first.runs()), 1);

    const NightInfo &second = gen.nights()->at(1);
    // The second night starts at its first spawn, 4900, and its only run has no load time.
    QCOMPARE(second.startTime(), 4900.0f);
    QCOMPARE(second.host(), "Second_Host");
    QCOMPARE(second.squad(), QSet<QString> {"Late_Joiner"});
    QCOMPARE(second.runs().size(), 1);
    QVERIFY(!second.run(0).hasLoadTime());
    QCOMPARE(second.run(0).eidolon0().lastLimbClock(), 4993.0f - 4900.0f);
    QCOMPARE(captureNotation(second.run(0)), "1x1");
}

LUMO_TEST_MAIN_CORE(TestHuntLogs)
#include "tst_huntinfogenerator_logs.moc"
