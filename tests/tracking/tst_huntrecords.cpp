/*
 * Tests the record types the generator fills: EidolonInfo slots, the RunInfo that holds three of
 * them with its events and load time, and NightInfo with its host, squad and runs. The checks
 * cover slot indexing, the limb count tied to type, and the values of default-built records. They
 * also cover which slots the capture and kill counts skip, squad membership against the host, and
 * whether copies share state. Records are built directly or through LumoTest::runFromSlots.
 */
#include "testenv.h"

#include "huntrecordbuilder.h"
#include "nightinfo.h"

using namespace Lumo;

class TestHuntRecords : public QObject
{
    Q_OBJECT

private slots:
    void eidolonByIndex_data();
    void eidolonByIndex();
    void setTypeKeepsLimbCount_data();
    void setTypeKeepsLimbCount();
    void defaultsCountAsNothing();
    void counts_data();
    void counts();
    void loadTime();
    void squadNeverHoldsHost();
    void copiesDoNotAlias();
};

void TestHuntRecords::eidolonByIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("slot");
    // Any index outside 0 to 2, INT_MIN included, maps to slot 0.
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 2;
    QTest::newRow("3") << 3 << 0;
    QTest::newRow("INT_MIN") << std::numeric_limits<int>::min() << 0;
}

void TestHuntRecords::eidolonByIndex()
{
    QFETCH(int, index);
    QFETCH(int, slot);
    RunInfo run;
    // Slots are compared by address, so the accessor must return the stored slot, not a copy.
    EidolonInfo *slotsByIndex[] = {&run.eidolon0(), &run.eidolon1(), &run.eidolon2()};
    QCOMPARE(&run.eidolon(index), slotsByIndex[slot]);
    const RunInfo &constRun = run;
    // The const overload follows the same mapping.
    QCOMPARE(&constRun.eidolon(index), slotsByIndex[slot]);
}

void TestHuntRecords::setTypeKeepsLimbCount_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("limbs");
    QTest::newRow("Teralyst") << int(Teralyst) << 4;
    QTest::newRow("Gantulyst") << int(Gantulyst) << 6;
    QTest::newRow("Hydrolyst") << int(Hydrolyst) << 6;
    QTest::newRow("7") << 7 << 6;
    QTest::newRow("-1") << -1 << 6;
}

void TestHuntRecords::setTypeKeepsLimbCount()
{
    QFETCH(int, type);
    QFETCH(int, limbs);
    EidolonInfo slot;
    // Starting from a six-limb type, setting Teralyst must bring the count down to 4.
    slot.setType(Gantulyst);
    // Out-of-range types are stored as given and get six limbs.
    slot.setType(type);
    QCOMPARE(slot.type(), type);
    QCOMPARE(slot.limbCount(), limbs);
}

void TestHuntRecords::defaultsCountAsNothing()
{
    const EidolonInfo slot;
    QVERIFY(!slot.isValid());
    QVERIFY(!slot.isLateShard());
    // The unset fields have values that keep the invariants and that no
    // reader takes for an outcome.
    QCOMPARE(slot.type(), int(Teralyst));
    QCOMPARE(slot.limbCount(), 4);
    QVERIFY(slot.result() != Captured && slot.result() != Killed);
    QVERIFY(slot.shardTimes().isEmpty() && slot.limbTimes().isEmpty());

    RunInfo run;
    QVERIFY(!run.hasLoadTime());
    QVERIFY(run.events().isEmpty());
    QCOMPARE(run.capturedCount(), 0);
    QCOMPARE(run.killedCount(), 0);
    // A slot made valid without a result (first shard, no spawn) counts
    // neither way either.
    run.eidolon0().setValid(true);
    run.eidolon1().setValid(true);
    QCOMPARE(run.capturedCount(), 0);
    QCOMPARE(run.killedCount(), 0);

    const NightInfo night;
    QVERIFY(night.runs().isEmpty());
    QVERIFY(night.host().isEmpty());
    QVERIFY(night.squad().isEmpty());
}

void TestHuntRecords::counts_data()
{
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<int>("captured");
    QTest::addColumn<int>("killed");
    QTest::newRow("CCK") << "CCK" << 2 << 1;
    QTest::newRow("CCC") << "CCC" << 3 << 0;
    // Only valid slots count, whatever result an invalid slot holds.
    QTest::newRow("invalid slot 1 says Captured") << "C-." << 1 << 0;
    QTest::newRow("KKK") << "KKK" << 0 << 3;
    // Outcomes other than captured or killed add to neither count.
    QTest::newRow("spawned and no spawn") << "CSN" << 1 << 0;
}

void TestHuntRecords::counts()
{
    QFETCH(QString, outcomes);
    QFETCH(int, captured);
    QFETCH(int, killed);
    const RunInfo run = LumoTest::runFromSlots(outcomes);
    QCOMPARE(run.capturedCount(), captured);
    QCOMPARE(run.killedCount(), killed);
}

void TestHuntRecords::loadTime()
{
    RunInfo run;
    // Zero is a real load time: hasLoadTime does not depend on the value being nonzero.
    run.setLoadTime(0.0f);
    QVERIFY(run.hasLoadTime());
    QCOMPARE(run.loadTime(), 0.0f);
    run.setLoadTime(41.25f);
    QCOMPARE(run.loadTime(), 41.25f);
}

void TestHuntRecords::squadNeverHoldsHost()
{
    NightInfo night;
    night.setHost(QStringLiteral("Alpha"));
    // Adding the host as a squad member is ignored.
    night.addSquadMember(QStringLiteral("Alpha"));
    QVERIFY(night.squad().isEmpty());
    // Matching is exact, so a case variant is a separate member, while a repeated name is stored
    // once.
    night.addSquadMember(QStringLiteral("alpha"));
    night.addSquadMember(QStringLiteral("Bravo"));
    night.addSquadMember(QStringLiteral("Bravo"));
    QCOMPARE(night.squad(), (QSet<QString> {"alpha", "Bravo"}));

    NightInfo other;
    other.setHost(QStringLiteral("Alpha"));
    // The bulk add applies the same rule to each name and keeps the empty name and the
    // trailing-space variant.
    other.addSquadMembers({"Alpha", "Charlie", "", "Alpha "});
    QCOMPARE(other.squad(), (QSet<QString> {"Charlie", "", "Alpha "}));
    other.removeSquadMember(QStringLiteral("Charlie"));
    // Removing a name that is not present leaves the squad unchanged.
    other.removeSquadMember(QStringLiteral("nobody"));
    QCOMPARE(other.squad(), (QSet<QString> {"", "Alpha "}));
}

void TestHuntRecords::copiesDoNotAlias()
{
    NightInfo night;
    night.setHost(QStringLiteral("Alpha"));
    night.addSquadMember(QStringLiteral("Bravo"));
    RunInfo run = LumoTest::runFromSlots("CCC", 250.5f);
    run.eidolon0().addLimbTime(2.5f);
    run.addEvent(LogEvent(0, LimbBreak, 10.0f));
    night.addRun(run);

    // The copy is changed through every nested mutable accessor. The original must keep its host,
    // squad, run count, limb times, result and event time.
    QList<NightInfo> nights {night};
    QList<NightInfo> copy = nights;
    copy[0].setHost(QStringLiteral("Zulu"));
    copy[0].addSquadMember(QStringLiteral("Yankee"));
    copy[0].run(0).eidolon0().addLimbTime(3.0f);
    copy[0].run(0).eidolon2().setResult(Killed);
    copy[0].run(0).events()[0].setTime(99.0f);
    copy[0].addRun(RunInfo());

    const NightInfo &original = nights.at(0);
    QCOMPARE(original.host(), QStringLiteral("Alpha"));
    QCOMPARE(original.squad(), QSet<QString> {"Bravo"});
    QCOMPARE(original.runs().size(), 1);
    QCOMPARE(original.run(0).eidolon0().limbTimes(), QList<float> {2.5f});
    QCOMPARE(original.run(0).eidolon2().result(), int(Captured));
    QCOMPARE(original.run(0).events().at(0).time(), 10.0f);
    // The copy itself does keep its change.
    QCOMPARE(copy.at(0).run(0).eidolon0().limbTimes(), (QList<float> {2.5f, 3.0f}));
}

LUMO_TEST_MAIN_CORE(TestHuntRecords)
#include "tst_huntrecords.moc"
