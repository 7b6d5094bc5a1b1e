/*
 * Drives HuntInfoGenerator with hand-built log events and checks two things: the text it reports
 * and the NightInfo, RunInfo and EidolonInfo records it builds. HuntFeeder pushes typed events
 * with their times into the generator. HuntRecorder collects the reported text as prefixed
 * strings, and take() hands them over and starts afresh. probePhase reads back the current phase
 * without the probe being stored. Each test builds its own generator, and init() clears settings,
 * so no state carries between tests. The expected numbers are worked from the fed times: limb gaps
 * lose 17.186 s, shots lose 48.109 s, and clocks count from the run start.
 */
#include "testenv.h"

#include "huntharness.h"
#include "huntinfogenerator.h"

#include <QWeakPointer>

using namespace Lumo;
using LumoTest::eventTypes;
using LumoTest::fightTeralyst;
using LumoTest::HuntFeeder;
using LumoTest::HuntRecorder;
using LumoTest::limbTime;
using LumoTest::placeholder;
using LumoTest::probePhase;
using LumoTest::shotTime;

// Each slot checks one behaviour; each _data slot supplies the rows for the slot of the same name,
// which Qt Test runs once per row.
class TestHuntInfoGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void teralystAndGantulyst();
    void precisionOfOffsets();
    void nightBeginGrace_data();
    void nightBeginGrace();
    void hostUnloadEndsLongNight_data();
    void hostUnloadEndsLongNight();
    void dayBeginEndsNightWithoutMovingIntervals();
    void doorTime();
    void eventsWithoutStep_data();
    void eventsWithoutStep();
    void loadTime_data();
    void loadTime();
    void killEndsChain();
    void lateShard();
    void squadAndHost();
    void despawn_data();
    void despawn();
    void despawnAfterCaptureBlocksNextRun();
    void refightStartsLimbsAfresh();
    void errorLines_data();
    void errorLines();
    void errorMovesOnlyLastEventTime();
    void resetGivesFreshList();
    void nightsOutliveGenerator();
};

// Sets the application identity once, before init() clears settings ahead of each test.
void TestHuntInfoGenerator::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
}

void TestHuntInfoGenerator::init()
{
    LumoTest::clearSettings();
}

// Walks one run through a Teralyst capture and a Gantulyst kill, checking each reported line and
// then the stored slots.
void TestHuntInfoGenerator::teralystAndGantulyst()
{
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);

    feed(TeralystSpawn, 100.0f);
    QCOMPARE(rec.take(), (QStringList {"H:", "O:"}));
    // 3 s after the run start: the run keeps its start.
    feed(NightBegin, 103.0f);
    QCOMPARE(rec.take(), (QStringList {"S: [#1] Teralyst spawned", "L:"}));
    // The first LimbBreak after the spawn is reported as the watershield, 130 - 100 = 30, not as a
    // limb gap.
    feed(LimbBreak, 130.0f);
    QCOMPARE(rec.take(), (QStringList {"S: [#1] Watershield: 30.000", "L: Limbs: 30.000"}));
    // Limb 2 is 150 - 130 - 17.186 = 2.814 at clock 150 - 100 = 0:50; limb 3 is 175.5 - 150 -
    // 17.186 = 8.314 at 1:15.5.
    feed(LimbBreak, 150.0f)(LimbBreak, 175.5f);
    QCOMPARE(rec.take(),
             (QStringList {"S: [#1] Terry Limb 2: 2.814 [0:50.000]", "L: Limbs: 30.000, 2.814",
                           "S: [#1] Terry Limb 3: 8.314 [1:15.500]",
                           "L: Limbs: 30.000, 2.814, 8.314"}));
    // The Teralyst's fourth limb also puts its clock on the L line: 200 - 175.5 - 17.186 = 7.314
    // at 1:40.
    feed(LimbBreak, 200.0f);
    QCOMPARE(rec.take(),
             (QStringList {"S: [#1] Terry Limb 4: 7.314 [1:40.000]",
                           "L: Limbs: 30.000, 2.814, 8.314, 7.314 [1:40.000]"}));
    // Capshot is 250 - 200 - 48.109 = 1.891, with clock 250 - 100 = 2:30.
    feed(EidolonCapture, 250.0f);
    QCOMPARE(rec.take(), QStringList {"S: [#1] Terry Capshot: 1.891 [2:30.000]"});
    // LootDrop reports nothing itself; ShrineEnable reports 261.25 - 256 = 5.25, which is stored
    // on the next slot.
    feed(LootDrop, 256.0f)(ShrineEnable, 261.25f);
    QCOMPARE(rec.take(), QStringList {"S: [#1] Shrine Delay: 5.250"});
    // Shard inserts report nothing; their gaps 270 - 261.25 = 8.75, then 2.5, 1.5 and 3.0, go to
    // the Gantulyst slot.
    feed(ShardInsert, 270.0f, 1)(ShardInsert, 272.5f, 2)(ShardInsert, 274.0f, 3);
    feed(ShardInsert, 277.0f, 4);
    QVERIFY(rec.take().isEmpty());
    // The spawn comes 280.5 - 277 = 3.5 s after the last shard; that becomes the slot's spawn
    // delay.
    feed(EidolonSpawn, 280.5f);
    QCOMPARE(rec.take(), (QStringList {"S: [#1] Gantulyst spawned", "L:"}));
    // Watershield is 290.5 - 280.5 = 10, and the limb list shows it with the spawn delay added:
    // 13.5.
    feed(LimbBreak, 290.5f);
    QCOMPARE(rec.take(),
             (QStringList {"S: [#1] Watershield: 10.000 (+3.500 = 13.500)", "L: Limbs: 13.500"}));
    // Five more limbs 20 s apart complete the Gantulyst's six. Each is 20 - 17.186 = 2.814, the
    // first at 310.5 - 100 = 3:30.5 and the last at 390.5 - 100 = 4:50.5.
    for (float t = 310.5f; t < 400.0f; t += 20.0f)
        feed(LimbBreak, t);
    const QStringList limbs = rec.take("S");
    QCOMPARE(limbs.size(), 5);
    QCOMPARE(limbs.first(), " [#1] Garry Limb 2: 2.814 [3:30.500]");
    QCOMPARE(limbs.last(), " [#1] Garry Limb 6: 2.814 [4:50.500]");
    // Killshot is 440.5 - 390.5 - 48.109 = 1.891, at clock 340.5 = 5:40.5.
    feed(EidolonKill, 440.5f);
    QCOMPARE(rec.take(), QStringList {"S: [#1] Garry Killshot: 1.891 [5:40.500]"});
    feed(LootDrop, 445.5f)(ShrineEnable, 450.0f);
    QCOMPARE(rec.take(), QStringList {"S: [#1] Shrine Delay: 4.500"});
    // After the ShrineEnable that follows a kill, the generator is back in Initial.
    QCOMPARE(probePhase(gen, 451.0f), "Initial");

    QCOMPARE(gen.nights()->size(), 1);
    const NightInfo &night = gen.nights()->at(0);
    QCOMPARE(night.startTime(), 100.0f);
    QCOMPARE(night.runs().size(), 1);
    const RunInfo &run = night.run(0);
    QCOMPARE(run.startTime(), 100.0f);
    // The first run of a night has no load time.
    QVERIFY(!run.hasLoadTime());

    const EidolonInfo &terry = run.eidolon0();
    QVERIFY(terry.isValid());
    QCOMPARE(terry.type(), int(Teralyst));
    QCOMPARE(terry.result(), int(Captured));
    QCOMPARE(terry.spawnTime(), 100.0f);
    QCOMPARE(terry.spawnDelay(), 0.0f);
    QCOMPARE(terry.watershield(), 30.0f);
    QCOMPARE(terry.limbTimes(), (QList<float> {limbTime(20.0f), limbTime(25.5f), limbTime(24.5f)}));
    // Clocks are relative to the run start: the last limb at 200 gives 100, and the capshot at 250
    // gives 150.
    QCOMPARE(terry.lastLimbClock(), 100.0f);
    LUMO_COMPARE_EXACT(terry.capshot(), shotTime(50.0f));
    QCOMPARE(terry.capshotClock(), 150.0f);
    // Loot drop is 256 - 250 = 6. Shards never land on the captured slot; they belong to the slot
    // they lead to.
    QCOMPARE(terry.lootDrop(), 6.0f);
    QCOMPARE(terry.lootDropTime(), 256.0f);
    QVERIFY(terry.shardTimes().isEmpty());

    const EidolonInfo &garry = run.eidolon1();
    QVERIFY(garry.isValid());
    QCOMPARE(garry.type(), int(Gantulyst));
    QCOMPARE(garry.limbCount(), 6);
    QCOMPARE(garry.result(), int(Killed));
    // Shrine delay, shard gaps and spawn delay are stored on the slot they lead up to.
    QCOMPARE(garry.shrineDelay(), 5.25f);
    QCOMPARE(garry.shardTimes(), (QList<float> {8.75f, 2.5f, 1.5f, 3.0f}));
    QCOMPARE(garry.spawnDelay(), 3.5f);
    QCOMPARE(garry.spawnTime(), 280.5f);
    QCOMPARE(garry.shrineTime(), 21.0f); // last shard 277 less Terry's loot drop 256
    QCOMPARE(garry.watershield(), 10.0f);
    QCOMPARE(garry.limbTimes().size(), 5);
    QCOMPARE(garry.lastLimbClock(), 290.5f);
    QCOMPARE(garry.capshotClock(), 340.5f);
    QCOMPARE(garry.lootDrop(), 5.0f);
    // The fourth shard came before the spawn, so it is not late.
    QVERIFY(!garry.isLateShard());
    // No third slot is opened once the chain ends with a kill.
    QVERIFY(!run.eidolon2().isValid());

    // Every event of the run in arrival order; the probe was refused and is
    // not among them.
    const QList<LogEventType> types = eventTypes(run);
    // The 23 events are: spawn, NightBegin, four limbs, capture, loot, shrine, four shards, spawn,
    // six limbs, kill, loot and shrine. Index 9 is the first shard and carries value 1.
    QCOMPARE(types.size(), 23);
    QCOMPARE(types.first(), TeralystSpawn);
    QCOMPARE(types.last(), ShrineEnable);
    QCOMPARE(types.at(9), ShardInsert);
    QCOMPARE(run.events().at(9).value(), 1);
}

void TestHuntInfoGenerator::precisionOfOffsets()
{
    // Offsets subtracted in single precision would give other floats:
    // 20 - 17.186f is 2.81399918, the machine's 2.81399989.
    QVERIFY(20.0f - 17.186f != limbTime(20.0f));
    QVERIFY(50.0f - 48.109f != shotTime(50.0f));
    // fightTeralyst gives three 20 s limb gaps and a 50 s shot gap, so each stored value must
    // equal the harness helpers bit for bit.
    HuntInfoGenerator gen;
    HuntFeeder feed(gen);
    fightTeralyst(feed, 1000.0f);
    const EidolonInfo &slot = gen.nights()->at(0).run(0).eidolon0();
    for (int i = 0; i < 3; ++i)
        LUMO_COMPARE_EXACT(slot.limbTime(i), limbTime(20.0f));
    LUMO_COMPARE_EXACT(slot.capshot(), shotTime(50.0f));
}

void TestHuntInfoGenerator::nightBeginGrace_data()
{
    QTest::addColumn<float>("nightBegin");
    QTest::addColumn<float>("start");
    // A NightBegin up to and including 6 s after the spawn keeps the spawn time as run start; any
    // later one moves the run start to itself.
    QTest::newRow("within 6 s") << 105.0f << 100.0f;
    QTest::newRow("exactly 6 s") << 106.0f << 100.0f;
    QTest::newRow("6.001 s") << 106.001f << 106.001f;
    QTest::newRow("long wait") << 400.0f << 400.0f;
}

void TestHuntInfoGenerator::nightBeginGrace()
{
    QFETCH(float, nightBegin);
    QFETCH(float, start);
    HuntInfoGenerator gen;
    HuntFeeder feed(gen);
    // The LimbBreak 20 s after NightBegin fixes the watershield. With a begin at 105 it is 125 -
    // 100 = 25; with 400 it is 20.
    feed(TeralystSpawn, 100.0f)(NightBegin, nightBegin)(LimbBreak, nightBegin + 20.0f);
    const RunInfo &run = gen.nights()->at(0).run(0);
    QCOMPARE(run.startTime(), start);
    QCOMPARE(run.eidolon0().spawnTime(), start);
    QCOMPARE(run.eidolon0().watershield(), nightBegin + 20.0f - start);
    // Only the run start moves; the night still starts at the first spawn.
    QCOMPARE(gen.nights()->at(0).startTime(), 100.0f);
}

void TestHuntInfoGenerator::hostUnloadEndsLongNight_data()
{
    QTest::addColumn<float>("unload");
    QTest::addColumn<int>("nights");
    // fightTeralyst starts the night at 100. An unload at 4900 is exactly 4800 s later and keeps
    // the night; 4900.5 ends it.
    QTest::newRow("exactly 4800 s") << 4900.0f << 1;
    QTest::newRow("4800.5 s") << 4900.5f << 2;
}

void TestHuntInfoGenerator::hostUnloadEndsLongNight()
{
    QFETCH(float, unload);
    QFETCH(int, nights);
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    // Alpha and Charlie arrive before any night and become the first night's host and squad.
    // Bravo's HostJoin during the night only stays pending.
    feed.join(HostJoin, 10.0f, "Alpha").join(SquadJoin, 20.0f, "Charlie");
    fightTeralyst(feed, 100.0f);
    feed.join(HostJoin, 4000.0f, "Bravo");
    // Drops the fight's lines so only the unload's remain.
    rec.take();
    feed(HostUnload, unload);
    QCOMPARE(rec.take(), (QStringList {"S:" + placeholder, "L:"}));
    // The spawn after the unload opens a new run, and a new night only when the unload ended the
    // old one.
    feed(TeralystSpawn, unload + 30.0f);

    QCOMPARE(gen.nights()->size(), nights);
    const NightInfo &first = gen.nights()->at(0);
    QCOMPARE(first.host(), "Alpha");
    QCOMPARE(first.squad(), QSet<QString> {"Charlie"});
    if (nights == 1) {
        QCOMPARE(first.runs().size(), 2);
        // In the same night a bare TeralystSpawn reports nothing; the spawn line comes with
        // NightBegin.
        QVERIFY(rec.take().isEmpty());
    } else {
        // The pending host opens the new night; the names seen before the
        // first night stay with the first.
        QCOMPARE(first.runs().size(), 1);
        const NightInfo &second = gen.nights()->at(1);
        QCOMPARE(second.host(), "Bravo");
        QVERIFY(second.squad().isEmpty());
        QCOMPARE(second.startTime(), unload + 30.0f);
        QCOMPARE(second.runs().size(), 1);
        QCOMPARE(rec.take(), (QStringList {"H:Bravo", "O:Bravo"}));
    }
}

void TestHuntInfoGenerator::dayBeginEndsNightWithoutMovingIntervals()
{
    HuntInfoGenerator gen;
    HuntFeeder feed(gen);
    feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 130.0f);
    // DayBegin is stored in the run but does not restart the limb gap. The limb at 150 is measured
    // from 130, giving limbTime(20).
    feed(DayBegin, 140.0f)(LimbBreak, 150.0f);
    const RunInfo &run = gen.nights()->at(0).run(0);
    QCOMPARE(run.eidolon0().limbTimes(), QList<float> {limbTime(20.0f)});
    QVERIFY(eventTypes(run).contains(DayBegin));
    // A night ended by daybreak: the next run opens a new one, with no
    // HostUnload of 4800 s needed.
    feed(HostUnload, 200.0f)(TeralystSpawn, 230.0f);
    QCOMPARE(gen.nights()->size(), 2);
}

void TestHuntInfoGenerator::doorTime()
{
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    // Starts from an empty record.
    rec.take();
    // A DoorOpened with no DoorOpening before it reports nothing.
    feed(DoorOpened, 10.0f);
    QVERIFY(rec.take().isEmpty());
    // Each DoorOpened measures from the last DoorOpening, which stays in effect: 32.5 - 20 = 12.5,
    // then 40 - 20 = 20.
    feed(DoorOpening, 20.0f)(DoorOpened, 32.5f)(DoorOpened, 40.0f);
    QCOMPARE(rec.take(), (QStringList {"S:Door time: 12.500", "S:Door time: 20.000"}));

    // Door events during a fight: no step, not recorded in the run.
    feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 130.0f);
    feed(DoorOpening, 135.0f)(DoorOpened, 140.0f)(LimbBreak, 150.0f);
    const RunInfo &run = gen.nights()->at(0).run(0);
    QCOMPARE(run.eidolon0().limbTimes(), QList<float> {limbTime(20.0f)});
    QVERIFY(!eventTypes(run).contains(DoorOpening));
    QVERIFY(!eventTypes(run).contains(DoorOpened));
    // The door time is still reported: 140 - 135 = 5.
    QVERIFY(rec.take("S").contains("Door time: 5.000"));
}

void TestHuntInfoGenerator::eventsWithoutStep_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("limb");
    // Events that do not reset the limb gap expect 150 - 130 = 20. Joins reset it, giving 150 -
    // 140 = 10.
    QTest::newRow("ShardRemove") << int(ShardRemove) << limbTime(20.0f);
    QTest::newRow("ShrineDisable") << int(ShrineDisable) << limbTime(20.0f);
    QTest::newRow("EidolonTeleported") << int(EidolonTeleported) << limbTime(20.0f);
    QTest::newRow("SquadJoin takes a step") << int(SquadJoin) << limbTime(10.0f);
    QTest::newRow("HostJoin takes a step") << int(HostJoin) << limbTime(10.0f);
}

void TestHuntInfoGenerator::eventsWithoutStep()
{
    QFETCH(int, type);
    QFETCH(float, limb);
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 130.0f);
    rec.take();
    feed.join(LogEventType(type), 140.0f, "Bravo");
    feed(LimbBreak, 150.0f);
    const RunInfo &run = gen.nights()->at(0).run(0);
    LUMO_COMPARE_EXACT(run.eidolon0().limbTime(0), limb);
    // Step or not, the event is kept in the run after the spawn, NightBegin and first limb.
    QCOMPARE(eventTypes(run).at(3), LogEventType(type));
    // Only the limb is reported; the event itself adds no state line.
    QCOMPARE(rec.take("S").size(), 1);
}

void TestHuntInfoGenerator::loadTime_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<bool>("hasLoad");
    QTest::addColumn<float>("load");
    QTest::addColumn<QString>("spawnText");
    // The Teralyst's loot dropped at 245; the next run starts at 286.25.
    QTest::newRow("after a looted Teralyst")
            << "loot" << true << 41.25f << " [#2] Teralyst spawned (Load: 41.250)";
    // Slot 1 got its first shard: it is the last valid slot, and it has no
    // loot drop, so the Teralyst's loot drop does not count.
    QTest::newRow("slot 1 without loot") << "shard" << false << 0.0f << " [#2] Teralyst spawned";
    QTest::newRow("Teralyst without loot") << "none" << false << 0.0f << " [#2] Teralyst spawned";
}

void TestHuntInfoGenerator::loadTime()
{
    QFETCH(QString, previous);
    QFETCH(bool, hasLoad);
    QFETCH(float, load);
    QFETCH(QString, spawnText);
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    if (previous == "none") {
        // The Teralyst is still up, with no loot drop, when the host unloads.
        feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 130.0f);
    } else {
        fightTeralyst(feed, 100.0f);
        // Opening the shrine and inserting one shard makes slot 1 valid without loot.
        if (previous == "shard")
            feed(ShrineEnable, 250.0f)(ShardInsert, 255.0f, 1);
    }
    QCOMPARE(rec.take("S").first(), " [#1] Teralyst spawned");
    // The next run's spawn line comes at its NightBegin. It carries a load time measured from the
    // last loot drop when the last valid slot has one.
    feed(HostUnload, 260.0f)(TeralystSpawn, 286.25f)(NightBegin, 290.0f);
    QCOMPARE(rec.take("S").last(), spawnText);

    const NightInfo &night = gen.nights()->at(0);
    // The first run of the night never has a load time.
    QVERIFY(!night.run(0).hasLoadTime());
    QCOMPARE(night.run(1).hasLoadTime(), hasLoad);
    if (hasLoad)
        QCOMPARE(night.run(1).loadTime(), load);
}

void TestHuntInfoGenerator::killEndsChain()
{
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    // With EidolonKill, the Teralyst dies at 240, reported as 2:20 from the run start.
    fightTeralyst(feed, 100.0f, EidolonKill);
    QVERIFY(rec.take("S").contains(" [#1] Terry Killshot: 1.891 [2:20.000]"));
    // The shrine delay 250 - 245 follows the loot drop; then the chain stops, with phase Initial
    // and no next slot.
    feed(ShrineEnable, 250.0f);
    QCOMPARE(rec.take(), QStringList {"S: [#1] Shrine Delay: 5.000"});
    QCOMPARE(probePhase(gen, 251.0f), "Initial");
    const RunInfo &run = gen.nights()->at(0).run(0);
    QCOMPARE(run.eidolon0().result(), int(Killed));
    QCOMPARE(run.killedCount(), 1);
}

void TestHuntInfoGenerator::lateShard()
{
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    fightTeralyst(feed, 100.0f); // loot at 245
    // The shrine opens at 250 and shards go in 10, 2 and 3 s apart; the Gantulyst spawns 3 s after
    // the third.
    feed(ShrineEnable, 250.0f)(ShardInsert, 260.0f, 1)(ShardInsert, 262.0f, 2);
    feed(ShardInsert, 265.0f, 3)(EidolonSpawn, 268.0f);
    rec.take();
    // The fourth shard's line comes 1.5 s after the spawn.
    feed(ShardInsert, 269.5f, 4);
    QVERIFY(rec.take().isEmpty());
    // A second fourth shard is refused with an error line and leaves the shard gaps as they were.
    feed(ShardInsert, 270.0f, 4);
    QCOMPARE(rec.take(), QStringList {"S: [#1] Error: at phase Spawned received ShardInsert"});
    // Watershield is 280.5 - 268 = 12.5. The late shard makes the spawn delay 268 - 269.5 = -1.5,
    // so the limb list shows 11.
    feed(LimbBreak, 280.5f);
    QCOMPARE(rec.take(),
             (QStringList {"S: [#1] Watershield: 12.500 (-1.500 = 11.000)", "L: Limbs: 11.000"}));

    const EidolonInfo &garry = gen.nights()->at(0).run(0).eidolon1();
    // The last gap runs to the late shard: 269.5 - 265 = 4.5.
    QCOMPARE(garry.shardTimes(), (QList<float> {10.0f, 2.0f, 3.0f, 4.5f}));
    QVERIFY(garry.isLateShard());
    QCOMPARE(garry.spawnDelay(), -1.5f);
    QCOMPARE(garry.spawnTime(), 268.0f);
    // Shrine time stops at the third shard, 265 - 245, not at the late one.
    QCOMPARE(garry.shrineTime(), 20.0f);
    QCOMPARE(garry.shrineDelay(), 5.0f);
    QCOMPARE(garry.watershield(), 12.5f);
}

void TestHuntInfoGenerator::squadAndHost()
{
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    rec.take();
    feed.join(HostJoin, 1.0f, "Alpha");
    feed.join(SquadJoin, 2.0f, "Alpha"); // the pending host itself
    // Names compare case-sensitively, so alpha differs from Alpha and joins the squad.
    feed.join(SquadJoin, 3.0f, "alpha");
    feed.join(SquadJoin, 4.0f, "Bravo");
    // Nothing is reported while no night exists.
    QVERIFY(rec.take().isEmpty());

    // A NightBegin without a TeralystSpawn opens night and run #1 by itself and announces the
    // pending names.
    feed(NightBegin, 100.0f);
    QStringList got = rec.take();
    QCOMPARE(got.size(), 5);
    // The Q list sorts case-sensitively, so Bravo precedes alpha. The O line's order is not fixed,
    // so either order passes.
    QCOMPARE(got.mid(0, 2), (QStringList {"H:Alpha", "Q:Bravo|alpha"}));
    QVERIFY(got.at(2) == "O:Alpha, alpha, Bravo" || got.at(2) == "O:Alpha, Bravo, alpha");
    QCOMPARE(got.mid(3), (QStringList {"S: [#1] Teralyst spawned", "L:"}));

    // A join by the host still reports the Q and O lines, and the squad is unchanged.
    feed.join(SquadJoin, 110.0f, "Alpha");
    got = rec.take();
    QCOMPARE(got.first(), "Q:Bravo|alpha");
    QVERIFY(got.at(1).startsWith("O:Alpha, "));
    QCOMPARE(got.size(), 2);
    feed.join(SquadJoin, 111.0f, "Charlie");
    QCOMPARE(rec.take().first(), "Q:Bravo|Charlie|alpha");

    const NightInfo &night = gen.nights()->at(0);
    QCOMPARE(night.host(), "Alpha");
    // The host never enters the squad.
    QCOMPARE(night.squad(), (QSet<QString> {"alpha", "Bravo", "Charlie"}));

    // A later night starts without the pending names.
    feed(HostUnload, 5000.0f)(TeralystSpawn, 5030.0f);
    // The unload at 5000 is 4900 s after the night began. The spawn at 5030 therefore opens night
    // 2 with Alpha again as host.
    QCOMPARE(rec.take(), (QStringList {"S:" + placeholder, "L:", "H:Alpha", "O:Alpha"}));
    QVERIFY(gen.nights()->at(1).squad().isEmpty());
}

void TestHuntInfoGenerator::despawn_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("phase");
    // The phase after a despawn depends on what came before. A spawned Teralyst is reported as
    // despawned and drops back to Initial; a capture or kill keeps Capped or Killed.
    QTest::newRow("no night") << "" << QStringList {} << "Initial";
    QTest::newRow("spawned Teralyst")
            << "spawned" << QStringList {"S: [#1] Teralyst despawned"} << "Initial";
    QTest::newRow("waiting for the spawn") << "shards" << QStringList {} << "Initial";
    QTest::newRow("after a capture") << "captured" << QStringList {} << "Capped";
    QTest::newRow("after a kill") << "killed" << QStringList {} << "Killed";
}

void TestHuntInfoGenerator::despawn()
{
    QFETCH(QString, before);
    QFETCH(QStringList, texts);
    QFETCH(QString, phase);
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    if (before == "spawned")
        feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f);
    else if (before == "shards")
        feed(ShrineEnable, fightTeralyst(feed, 100.0f) + 5.0f)(ShardInsert, 260.0f, 1);
    else if (before == "captured")
        fightTeralyst(feed, 100.0f);
    else if (before == "killed")
        fightTeralyst(feed, 100.0f, EidolonKill);
    rec.take();
    feed(EidolonDespawn, 300.0f);
    QCOMPARE(rec.take(), texts);
    QCOMPARE(probePhase(gen, 301.0f), phase);
    if (before.isEmpty()) {
        QVERIFY(gen.nights()->isEmpty());
        return;
    }
    const RunInfo &run = gen.nights()->at(0).run(0);
    // Whenever a run exists, the despawn is stored as its last event.
    QCOMPARE(eventTypes(run).last(), EidolonDespawn);
    if (before == "shards") {
        // Still no outcome for the slot that never spawned.
        QVERIFY(run.eidolon1().isValid());
        // Only the Teralyst has an outcome.
        QCOMPARE(run.capturedCount() + run.killedCount(), 1);
        QVERIFY(run.eidolon1().result() != Spawned);
    }
}

void TestHuntInfoGenerator::despawnAfterCaptureBlocksNextRun()
{
    // A despawn after a capture reads the slot's result and moves back to
    // Capped: a TeralystSpawn is then refused until HostUnload or NightBegin.
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    fightTeralyst(feed, 100.0f);
    feed(EidolonDespawn, 250.0f);
    rec.take();
    feed(TeralystSpawn, 300.0f);
    QCOMPARE(rec.take(), QStringList {"S: [#1] Error: at phase Capped received TeralystSpawn"});
    QCOMPARE(gen.nights()->at(0).runs().size(), 1);
    // HostUnload lifts the block, and the spawn opens run 2 in the same night.
    feed(HostUnload, 310.0f)(TeralystSpawn, 320.0f);
    QCOMPARE(gen.nights()->at(0).runs().size(), 2);
}

void TestHuntInfoGenerator::refightStartsLimbsAfresh()
{
    // The host's level unloads while the Teralyst heals; a NightBegin on the
    // same night brings the same slot back, and its limbs are counted again
    // from the new water shield instead of piling up past the limb count.
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 130.0f);
    // The four LimbBreaks are the watershield and the Teralyst's three limbs.
    feed(LimbBreak, 150.0f)(LimbBreak, 170.0f)(LimbBreak, 190.0f)(HostUnload, 200.0f);
    // NightBegin at 300 resets the slot's spawn time, and 312 - 300 = 12 becomes the new
    // watershield.
    feed(NightBegin, 300.0f)(LimbBreak, 312.0f);
    feed(LimbBreak, 322.0f)(LimbBreak, 342.0f)(LimbBreak, 367.0f);
    const RunInfo &run = gen.nights()->at(0).run(0);
    QCOMPARE(gen.nights()->at(0).runs().size(), 1);
    const EidolonInfo &slot = run.eidolon0();
    QCOMPARE(slot.spawnTime(), 300.0f);
    QCOMPARE(slot.watershield(), 12.0f);
    // Gaps of 10, 20 and 25, each less 17.186, replace the earlier three instead of adding to
    // them.
    QCOMPARE(slot.limbTimes(), (QList<float> {limbTime(10.0f), limbTime(20.0f), limbTime(25.0f)}));
    QCOMPARE(slot.lastLimbClock(), 67.0f);
    // The first limb comes out negative, 10 - 17.186 = -7.186. The last carries the clock 367 -
    // 300 = 67, shown as 1:7.
    QCOMPARE(rec.take("L").last(), " Limbs: 12.000, -7.186, 2.814, 7.814 [1:7.000]");
    // After the refight's last limb the phase is Healing.
    QCOMPARE(probePhase(gen, 400.0f), "Healing");
}

void TestHuntInfoGenerator::errorLines_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("line");
    // The run number prints as #0 when no run exists.
    QTest::newRow("limb before any run")
            << "" << int(LimbBreak) << " [#0] Error: at phase Initial received LimbBreak";
    QTest::newRow("spawn while up") << "spawned" << int(TeralystSpawn)
                                    << " [#1] Error: at phase Spawned received TeralystSpawn";
    // The phase reached after a shard has an empty name in the error line.
    QTest::newRow("unnamed phase while shards go in")
            << "shards" << int(LootDrop) << " [#1] Error: at phase  received LootDrop";
    // Type numbers outside the known range, and negative ones, print as Invalid.
    QTest::newRow("type outside the table") << "spawned" << 25
                                            << " [#1] Error: at phase Spawned "
                                               "received Invalid";
    QTest::newRow("negative type") << "" << -1 << " [#0] Error: at phase Initial received Invalid";
    QTest::newRow("Invalid") << "looted" << int(Invalid)
                             << " [#1] Error: at phase LootDropped received Invalid";
    QTest::newRow("shot in Limbs") << "limbs" << int(EidolonCapture)
                                   << " [#1] Error: at phase Limbs received EidolonCapture";
}

void TestHuntInfoGenerator::errorLines()
{
    QFETCH(QString, before);
    QFETCH(int, type);
    QFETCH(QString, line);
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    if (before == "spawned")
        feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f);
    else if (before == "limbs")
        feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 120.0f);
    else if (before == "shards")
        feed(ShrineEnable, fightTeralyst(feed, 100.0f) + 5.0f)(ShardInsert, 260.0f, 1);
    else if (before == "looted")
        fightTeralyst(feed, 100.0f);
    rec.take();
    // A refused event must not add to the run's events; before any run there is no night to count
    // in.
    const int eventsBefore =
            gen.nights()->isEmpty() ? 0 : gen.nights()->at(0).run(0).events().size();
    feed(LogEventType(type), 400.0f);
    QCOMPARE(rec.take(), QStringList {"S:" + line});
    if (before.isEmpty())
        QVERIFY(gen.nights()->isEmpty());
    else
        QCOMPARE(gen.nights()->at(0).run(0).events().size(), eventsBefore);
}

void TestHuntInfoGenerator::errorMovesOnlyLastEventTime()
{
    HuntInfoGenerator gen;
    HuntFeeder feed(gen);
    feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 130.0f);
    // The capture arrives while limbs remain and is refused, yet the limb at 150 measures from it,
    // giving 10.
    feed(EidolonCapture, 140.0f)(LimbBreak, 150.0f);
    const EidolonInfo &slot = gen.nights()->at(0).run(0).eidolon0();
    // Measured from the refused capture, in the same phase as before.
    QCOMPARE(slot.limbTimes(), QList<float> {limbTime(10.0f)});
    // The refused capture sets neither result nor capshot.
    QCOMPARE(slot.result(), int(Spawned));
    QCOMPARE(slot.capshot(), 0.0f);
    QCOMPARE(probePhase(gen, 160.0f), "Limbs");
}

void TestHuntInfoGenerator::resetGivesFreshList()
{
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    feed.join(HostJoin, 1.0f, "Alpha");
    fightTeralyst(feed, 100.0f);
    // This DoorOpening is still open when the reset comes.
    feed(DoorOpening, 300.0f);

    // The raw address and a weak reference show whether the reset frees the list.
    QList<NightInfo> *before = gen.nights();
    QWeakPointer<QList<NightInfo>> unheld = gen.sharedNights();
    rec.take();
    gen.resetHuntInfo();
    QCOMPARE(rec.take(), (QStringList {"S:" + placeholder, "L:"}));
    QVERIFY(unheld.isNull()); // nobody held it: freed
    // The new list may reuse the freed address, so a new address or an empty list both pass.
    QVERIFY(gen.nights() != before || gen.nights()->isEmpty());
    QVERIFY(gen.nights()->isEmpty());

    // The door opening is forgotten, the pending host is kept, and the run
    // numbers start again.
    feed(DoorOpened, 310.0f);
    QVERIFY(rec.take().isEmpty());
    feed(TeralystSpawn, 400.0f)(NightBegin, 401.0f);
    // Run numbers restart at #1, and the kept host Alpha is announced again.
    QCOMPARE(rec.take(), (QStringList {"H:Alpha", "O:Alpha", "S: [#1] Teralyst spawned", "L:"}));

    // A list someone still holds survives the reset with its records.
    QSharedPointer<QList<NightInfo>> held = gen.sharedNights();
    gen.resetHuntInfo();
    QCOMPARE(held->size(), 1);
    QCOMPARE(held->at(0).run(0).startTime(), 400.0f);
    QVERIFY(gen.nights() != held.data());
}

void TestHuntInfoGenerator::nightsOutliveGenerator()
{
    QSharedPointer<QList<NightInfo>> kept;
    QWeakPointer<QList<NightInfo>> unheld;
    {
        // Generators live on the heap so they can be deleted inside the block while the shared
        // list is kept.
        auto *gen = new HuntInfoGenerator;
        HuntFeeder feed(*gen);
        fightTeralyst(feed, 100.0f);
        kept = gen->sharedNights();
        // sharedNights hands out the same list that nights() points to.
        QCOMPARE(kept.data(), gen->nights());
        delete gen;

        auto *other = new HuntInfoGenerator;
        unheld = other->sharedNights();
        delete other;
    }
    QCOMPARE(kept->size(), 1);
    QCOMPARE(kept->at(0).run(0).eidolon0().result(), int(Captured));
    // A list nobody else held goes away with its generator.
    QVERIFY(unheld.isNull());
}

LUMO_TEST_MAIN_CORE(TestHuntInfoGenerator)
#include "tst_huntinfogenerator.moc"
