/*
 * Fuzzes HuntInfoGenerator with thousands of event sequences and checks that the records it builds
 * still keep the rules of nights, runs and eidolon slots. survivesAnyOrder draws every sequence
 * from one seeded generator. A sequence is either a logged hunt with a few edits, or a run of
 * random types, times, numbers and names. It is fed event by event with rare resets, then handed
 * to checkInvariants. oddTime and realisticHunt only supply inputs. The seed is printed and
 * carried in every failure message, so a failing sequence can be replayed.
 */
#include "testenv.h"

#include "huntharness.h"
#include "huntinfogenerator.h"

#include <QRandomGenerator>

#include <limits>

using namespace Lumo;

namespace {

// Times of every kind the log cannot be trusted not to give.
float oddTime(QRandomGenerator &rng)
{
    // Zeros of both signs, negatives, huge and extreme finite values, both infinities, NaN and the
    // smallest denormal; each call picks one uniformly.
    static const float odd[] = {0.0f,
                                -0.0f,
                                -1.0f,
                                -1e30f,
                                1e30f,
                                std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min(),
                                16777217.0f};
    return odd[rng.bounded(int(std::size(odd)))];
}

// A hunt as the game logs it: a tricap, then a run whose Teralyst is killed.
QList<LogEvent> realisticHunt(float t0)
{
    const LogEventType tricap[] = {
            HostJoin,       SquadJoin,     TeralystSpawn,     NightBegin,     LimbBreak,
            LimbBreak,      LimbBreak,     LimbBreak,         EidolonCapture, LootDrop,
            ShrineEnable,   ShardInsert,   ShardInsert,       ShardRemove,    ShardInsert,
            ShardInsert,    EidolonSpawn,  ShardInsert,       LimbBreak,      LimbBreak,
            LimbBreak,      LimbBreak,     LimbBreak,         LimbBreak,      EidolonCapture,
            LootDrop,       ShrineEnable,  ShardInsert,       ShardInsert,    ShardInsert,
            ShardInsert,    EidolonSpawn,  EidolonTeleported, LimbBreak,      LimbBreak,
            LimbBreak,      LimbBreak,     LimbBreak,         LimbBreak,      EidolonCapture,
            LootDrop,       ShrineDisable, HostUnload,        DoorOpening,    DoorOpened,
            TeralystSpawn,  SquadJoin,     LimbBreak,         LimbBreak,      LimbBreak,
            LimbBreak,      EidolonKill,   LootDrop,          ShrineEnable,   DayBegin,
            EidolonDespawn, HostUnload};
    QList<LogEvent> events;
    float t = t0;
    int id = 0;
    for (const LogEventType type : tricap) {
        // Fixed 7.5 s steps from t0, so the first event is at t0 + 7.5 and times only rise until
        // the edits reorder them.
        t += 7.5f;
        // Only shard inserts carry a value (1); hosts join as Alpha and squad members as Bravo, so
        // the unedited hunt never puts the host in the squad.
        events.append(LogEvent(id++, type, t, type == ShardInsert ? 1 : -1,
                               type == HostJoin ? "Alpha" : (type == SquadJoin ? "Bravo" : "")));
    }
    return events;
}

} // namespace

class TestHuntRandom : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void survivesAnyOrder();

private:
    void checkInvariants(const HuntInfoGenerator &gen, quint32 seed, int sequence);
};

void TestHuntRandom::initTestCase()
{
    // Fixes where QSettings reads and writes, for any settings the generator takes up.
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
}

// Walks every night, run and slot the generator built; each message carries the seed and sequence
// index, so the case can be replayed through LUMO_TEST_SEED.
void TestHuntRandom::checkInvariants(const HuntInfoGenerator &gen, quint32 seed, int sequence)
{
    const QByteArray where = QByteArray("seed ") + QByteArray::number(seed) + " sequence "
            + QByteArray::number(sequence);
    for (const NightInfo &night : *gen.nights()) {
        // The host never appears in the squad, and every night holds at least one run.
        QVERIFY2(!night.squad().contains(night.host()), where);
        QVERIFY2(!night.runs().isEmpty(), where);
        for (const RunInfo &run : night.runs()) {
            // Slots fill in order: the first is always valid, and a later slot may be valid only
            // when the one before it is.
            QVERIFY2(run.eidolon0().isValid(), where);
            QVERIFY2(!run.eidolon1().isValid() || run.eidolon0().isValid(), where);
            QVERIFY2(!run.eidolon2().isValid() || run.eidolon1().isValid(), where);
            for (int i = 0; i < 3; ++i) {
                const EidolonInfo &slot = run.eidolon(i);
                // The limb count follows the type even in invalid slots: 4 for a Teralyst, 6
                // otherwise.
                QCOMPARE(slot.limbCount(), slot.type() == Teralyst ? 4 : 6);
                if (!slot.isValid())
                    continue;
                // A valid slot holds the eidolon of its own position and records one limb time
                // fewer than it has limbs, because the first break yields the water shield
                // instead.
                QVERIFY2(slot.type() == i, where);
                QVERIFY2(slot.limbTimes().size() <= slot.limbCount() - 1, where);
                QVERIFY2(slot.result() >= Captured && slot.result() <= NoSpawn, where);
            }
            // Door events are never stored in a run's event list.
            for (const LogEvent &e : run.events())
                QVERIFY2(e.type() != DoorOpening && e.type() != DoorOpened, where);
        }
    }
}

void TestHuntRandom::survivesAnyOrder()
{
    // A fresh seed each run covers more orders over time; LUMO_TEST_SEED
    // replays a failed one.
    bool fixed = false;
    const quint32 given = qEnvironmentVariable("LUMO_TEST_SEED").toUInt(&fixed);
    const quint32 seed = fixed ? given : QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator rng(seed);
    // Names include the empty string, a case variant and a trailing-space variant, so the
    // host-not-in-squad check meets near matches.
    const QString names[] = {"", "Alpha", "alpha", "Bravo", "Player", "Charlie "};
    int texts = 0;
    const int sequences = 4000;
    for (int s = 0; s < sequences; ++s) {
        HuntInfoGenerator gen;
        // Counts every state-text signal across all sequences for the closing check.
        QObject::connect(&gen, &HuntInfoGenerator::onHuntStateChanged, [&texts] { ++texts; });
        QList<LogEvent> events;
        // Mode 0 edits a realistic hunt; mode 1 gives every event an unrelated time; mode 2 mostly
        // moves time forward by under a minute, with an occasional jump.
        const int mode = rng.bounded(3);
        if (mode == 0) {
            // A real hunt, shuffled in places, with events dropped, doubled
            // and thrown in.
            events = realisticHunt(float(rng.bounded(5000)));
            // Zero to seven edits, each at a random index: remove, duplicate in place, swap with
            // another index, or retype to any value from -2 to 22.
            for (int k = rng.bounded(8); k > 0; --k) {
                const int i = rng.bounded(int(events.size()));
                switch (rng.bounded(4)) {
                case 0:
                    events.removeAt(i);
                    break;
                case 1:
                    events.insert(i, events.at(i));
                    break;
                case 2:
                    events.swapItemsAt(i, rng.bounded(int(events.size())));
                    break;
                default:
                    events[i].setType(LogEventType(rng.bounded(-2, 23)));
                    break;
                }
                // Edits stop once removals have emptied the list, so no index is drawn from zero
                // elements.
                if (events.isEmpty())
                    break;
            }
        } else {
            float t = 0.0f;
            // One to 299 events, since the upper bound of bounded is exclusive.
            for (int n = rng.bounded(1, 300); n > 0; --n) {
                // All 20 types, Invalid, and values outside the table.
                const auto type = LogEventType(rng.bounded(-2, 23));
                // Mode 1 always jumps and mode 2 jumps one time in ten; a jump lands on an odd
                // time one time in ten, and otherwise on a time between -10000 and 10000.
                if (mode == 1 || rng.bounded(10) == 0)
                    t = rng.bounded(10) == 0 ? oddTime(rng)
                                             : float(rng.bounded(-20000.0) + 10000.0);
                else
                    t += float(rng.bounded(60.0));
                // The number field ranges from -1 to 5 and the name over the list above, whatever
                // the type.
                events.append(LogEvent(n, type, t, rng.bounded(-1, 6),
                                       names[rng.bounded(int(std::size(names)))]));
            }
        }
        for (int i = 0; i < events.size(); ++i) {
            gen.onLogEvent(events[i]);
            // About one event in 500 is followed by a reset, so resets also land in the middle of
            // a hunt.
            if (rng.bounded(500) == 0)
                gen.resetHuntInfo();
        }
        checkInvariants(gen, seed, s);
        // Stops at the first failing sequence, so the reported seed and index are the ones to
        // replay.
        if (QTest::currentTestFailed())
            return;
    }
    // Signals must outnumber sequences, so the checks above did not pass on a generator that
    // reacted to nothing.
    QVERIFY(texts > sequences);
}

LUMO_TEST_MAIN_CORE(TestHuntRandom)
#include "tst_huntinfogenerator_random.moc"
