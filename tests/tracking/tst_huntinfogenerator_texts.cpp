/*
 * Checks the text HuntInfoGenerator emits for fixed event scripts, and how stored settings shape
 * that text. init clears QSettings before each test, and setOrRemove writes keys. Each test then
 * builds a fresh generator with a HuntRecorder, which gathers emitted lines by channel, and a
 * HuntFeeder, which delivers events, and compares the gathered lines. Limb settings are read once
 * by the time the generator exists, so they are written before it is built. The water shield
 * format is reread at every break. MarkingTranslator shows which pieces of the text go through
 * translation, and under which context.
 */
#include "testenv.h"

#include "huntharness.h"
#include "huntinfogenerator.h"

#include <QSettings>
#include <QTranslator>

using namespace Lumo;
using LumoTest::HuntFeeder;
using LumoTest::HuntRecorder;

namespace {

// An invalid variant removes the key, so a data row can stand for an absent setting; sync flushes
// the change before the generator reads it.
void setOrRemove(const QString &key, const QVariant &value)
{
    QSettings settings;
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    settings.sync();
}

// Teralyst of run 1: water shield 10, limb times 2.5, 3.4 and 4.0, last limb
// 71.458 s into the run.
void teralystLimbs(HuntFeeder &feed)
{
    // Times count from the spawn at 100, and the first break at 110 gives the shield 10. Each
    // expected limb figure is the gap between breaks less 17.186: 129.686 − 110 = 19.686 gives
    // 2.500. The last break, 171.458 − 100, shows as 1:11.458.
    feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 110.0f);
    feed(LimbBreak, 129.686f)(LimbBreak, 150.272f)(LimbBreak, 171.458f);
}

// Run 2 up to the Gantulyst's water shield: its spawn delay is 3.25 and its
// water shield 12.5.
void toGantulystWatershield(HuntFeeder &feed)
{
    // A spawn followed by an unload leaves an abandoned run, so the tracked run is the night's
    // second: it shows as #2 and is read as run(1).
    feed(TeralystSpawn, 10.0f)(HostUnload, 20.0f);
    feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 110.0f);
    feed(LimbBreak, 120.0f)(LimbBreak, 130.0f)(LimbBreak, 140.0f);
    feed(EidolonCapture, 190.0f)(LootDrop, 195.0f)(ShrineEnable, 200.0f);
    // The spawn delay runs from the last shard to the spawn, 210.25 − 207 = 3.25; the break at
    // 222.75 then gives the shield 222.75 − 210.25 = 12.5.
    feed(ShardInsert, 205.0f, 1)(ShardInsert, 207.0f, 2)(EidolonSpawn, 210.25f);
    feed(LimbBreak, 222.75f);
}

// Marks the pieces that must pass through the translation function, each
// only under the context it belongs to, so a piece translated under another
// context (or not at all) shows up unmarked.
class MarkingTranslator final : public QTranslator
{
public:
    // No file is loaded, so isEmpty is overridden to report content; the installTranslator result
    // is checked in translatedPieces.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        static const QSet<QString> generator {" spawned", " despawned", " (Load: ", ")",
                                              " Limb ",   " Capshot",   " Killshot"};
        static const QSet<QString> object {" [Live Feedback will show here]",
                                           "Watershield",
                                           "Limbs",
                                           "Teralyst",
                                           "Terry",
                                           "Gantulyst",
                                           "Garry",
                                           "Hydrolyst",
                                           "Harry"};
        const QString ctx = QString::fromLatin1(context);
        const QString text = QString::fromUtf8(sourceText);
        // A known piece under its own context comes back in braces; anything else gets an empty
        // string, on which Qt falls back to the source text.
        if ((ctx == "Lumo::HuntInfoGenerator" && generator.contains(text))
            || (ctx == "QObject" && object.contains(text)))
            return '{' + text + '}';
        return QString();
    }
};

} // namespace

class TestHuntTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void limbsLine_data();
    void limbsLine();
    void limbsSettingsReadOnce();
    void limbsPrecisionOutOfRange_data();
    void limbsPrecisionOutOfRange();
    void watershieldFormat_data();
    void watershieldFormat();
    void watershieldFormatReadAtEveryBreak();
    void examples();
    void translatedPieces();
};

void TestHuntTexts::initTestCase()
{
    // Fixes where QSettings reads and writes, both for setOrRemove and for the generator.
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
}

void TestHuntTexts::init()
{
    // Runs before every test and every data row, so no stored value carries over.
    LumoTest::clearSettings();
}

void TestHuntTexts::limbsLine_data()
{
    QTest::addColumn<QVariant>("showLimbs");
    QTest::addColumn<QVariant>("afterLast");
    QTest::addColumn<QVariant>("precision");
    QTest::addColumn<QStringList>("lines");
    // The complete line adds the time of the last limb into the run.
    const QString complete = " Limbs: 10.000, 2.500, 3.400, 4.000 [1:11.458]";
    const QStringList all {"", " Limbs: 10.000", " Limbs: 10.000, 2.500",
                           " Limbs: 10.000, 2.500, 3.400", complete};
    // With nothing stored, a line goes out at the spawn and after each of the four breaks, at
    // three decimals.
    QTest::newRow("defaults") << QVariant() << QVariant() << QVariant() << all;
    QTest::newRow("stored true") << QVariant("true") << QVariant("false") << QVariant(3) << all;
    // Compared with the text "true", not converted: "1" and "True" are off,
    // while the empty line of the spawn still goes out.
    QTest::newRow("show_limbs 1") << QVariant("1") << QVariant() << QVariant() << QStringList {""};
    QTest::newRow("show_limbs True")
            << QVariant("True") << QVariant() << QVariant() << QStringList {""};
    QTest::newRow("show_limbs false")
            << QVariant("false") << QVariant() << QVariant() << QStringList {""};
    // With after_last set to "true", only the spawn's empty line and the complete line are
    // emitted.
    QTest::newRow("only the complete line")
            << QVariant() << QVariant("true") << QVariant() << QStringList {"", complete};
    // As with show_limbs, only the exact text "true" turns it on.
    QTest::newRow("after_last 1 is not true") << QVariant() << QVariant("1") << QVariant() << all;
    QTest::newRow("precision 1") << QVariant() << QVariant() << QVariant(1)
                                 << QStringList {"", " Limbs: 10.0", " Limbs: 10.0, 2.5",
                                                 " Limbs: 10.0, 2.5, 3.4",
                                                 " Limbs: 10.0, 2.5, 3.4, 4.0 [1:11.458]"};
    // A stored "2" is read as the number 2.
    QTest::newRow("precision as text")
            << QVariant() << QVariant("true") << QVariant("2")
            << QStringList {"", " Limbs: 10.00, 2.50, 3.40, 4.00 [1:11.458]"};
}

void TestHuntTexts::limbsLine()
{
    QFETCH(QVariant, showLimbs);
    QFETCH(QVariant, afterLast);
    QFETCH(QVariant, precision);
    QFETCH(QStringList, lines);
    setOrRemove("show_limbs", showLimbs);
    setOrRemove("show_limbs_after_last", afterLast);
    setOrRemove("limbs_precision", precision);
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    teralystLimbs(feed);
    // take("L") returns only the lines recorded on the limbs channel.
    QCOMPARE(rec.take("L"), lines);
}

void TestHuntTexts::limbsSettingsReadOnce()
{
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    // These are written after the generator was built, so its run still shows every limb at three
    // decimals.
    setOrRemove("show_limbs", "false");
    setOrRemove("limbs_precision", 1);
    teralystLimbs(feed);
    QCOMPARE(rec.take("L").last(), " Limbs: 10.000, 2.500, 3.400, 4.000 [1:11.458]");
    // The next generator reads the new values.
    HuntInfoGenerator next;
    HuntRecorder nextRec(next);
    HuntFeeder nextFeed(next);
    teralystLimbs(nextFeed);
    QCOMPARE(nextRec.take("L"), QStringList {""});
}

void TestHuntTexts::limbsPrecisionOutOfRange_data()
{
    QTest::addColumn<QVariant>("precision");
    QTest::addColumn<QString>("line");
    const QString one = " Limbs: 10.0, 2.5, 3.4, 4.0 [1:11.458]";
    const QString two = " Limbs: 10.00, 2.50, 3.40, 4.00 [1:11.458]";
    const QString three = " Limbs: 10.000, 2.500, 3.400, 4.000 [1:11.458]";
    // As a hand-edited file holds them: text. An int's largest aborted in
    // Qt's number formatting, a hundred million took gigabytes and a long
    // while, and more decimals than a float has are noise.
    QTest::newRow("int's largest") << QVariant("2147483647") << three;
    QTest::newRow("a hundred million") << QVariant("100000000") << three;
    // Numbers too large for an int still count as too many decimals, not as unreadable text.
    QTest::newRow("beyond an int") << QVariant("2147483648") << three;
    QTest::newRow("far beyond an int") << QVariant("99999999999") << three;
    QTest::newRow("4") << QVariant("4") << three;
    // Zero, negatives, words and empty text all fall to one decimal.
    QTest::newRow("negative") << QVariant("-5") << one;
    QTest::newRow("int's smallest") << QVariant("-2147483648") << one;
    QTest::newRow("0") << QVariant("0") << one;
    QTest::newRow("not a number") << QVariant("three") << one;
    QTest::newRow("empty") << QVariant("") << one;
    // What the settings dialog stores, and no value at all.
    QTest::newRow("1") << QVariant(1) << one;
    QTest::newRow("2") << QVariant(2) << two;
    QTest::newRow("3") << QVariant(3) << three;
    // An absent key gives the default of three.
    QTest::newRow("absent") << QVariant() << three;
}

// The limbs line has no more decimals than the settings dialog offers, and
// no fewer than one, whatever the store holds.
void TestHuntTexts::limbsPrecisionOutOfRange()
{
    QFETCH(QVariant, precision);
    QFETCH(QString, line);
    // Only the complete line is emitted after the spawn's empty line, which keeps the comparison
    // to one formatted line.
    setOrRemove("show_limbs_after_last", "true");
    setOrRemove("limbs_precision", precision);
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    teralystLimbs(feed);
    QCOMPARE(rec.take("L"), (QStringList {"", line}));
}

void TestHuntTexts::watershieldFormat_data()
{
    QTest::addColumn<QVariant>("format");
    QTest::addColumn<QString>("text");
    // The shield, the spawn delay, then their sum: 12.5 + 3.25 = 15.75.
    const QString breakdown = " [#2] Watershield: 12.500 (+3.250 = 15.750)";
    QTest::newRow("unset") << QVariant() << breakdown;
    QTest::newRow("breakdown") << QVariant("breakdown") << breakdown;
    // Format names match exactly and by case; any other text falls back to the breakdown.
    QTest::newRow("Total is not total") << QVariant("Total") << breakdown;
    QTest::newRow("unknown") << QVariant("whatever") << breakdown;
    QTest::newRow("shield") << QVariant("shield") << " [#2] Watershield: 12.500";
    QTest::newRow("total") << QVariant("total") << " [#2] Watershield: 15.750";
}

void TestHuntTexts::watershieldFormat()
{
    QFETCH(QVariant, format);
    QFETCH(QString, text);
    setOrRemove("watershield_format", format);
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    toGantulystWatershield(feed);
    const QStringList states = rec.take("S");
    // The Teralyst's form never changes.
    QVERIFY(states.contains(" [#2] Watershield: 10.000"));
    QCOMPARE(states.last(), text);
    // The limbs line adds the spawn delay whatever the form.
    QCOMPARE(gen.nights()->at(0).run(1).eidolon1().watershield(), 12.5f);
    // This break is 242.75 − 222.75 = 20 s after the last one, and 20 − 17.186 gives 2.814.
    feed(LimbBreak, 242.75f);
    QCOMPARE(rec.take("L").last(), " Limbs: 15.750, 2.814");
}

void TestHuntTexts::watershieldFormatReadAtEveryBreak()
{
    // The format is "shield" at the Gantulyst break and "total" at the Hydrolyst's, which shows a
    // change taken up by the same generator.
    setOrRemove("watershield_format", "shield");
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    toGantulystWatershield(feed);
    QCOMPARE(rec.take("S").last(), " [#2] Watershield: 12.500");
    setOrRemove("watershield_format", "total");
    feed(LimbBreak, 230.0f)(LimbBreak, 240.0f)(LimbBreak, 250.0f)(LimbBreak, 260.0f);
    feed(LimbBreak, 270.0f)(EidolonCapture, 320.0f)(LootDrop, 325.0f)(ShrineEnable, 330.0f);
    feed(ShardInsert, 335.0f, 1)(EidolonSpawn, 340.0f)(LimbBreak, 350.0f);
    const QStringList states = rec.take("S");
    // States 0 to 3 are limbs 2 to 5. Limb 6 at 270 is 10 s after the one before, so 10 − 17.186 =
    // −7.186, and it falls 170 s into the run.
    QCOMPARE(states.at(4), " [#2] Garry Limb 6: -7.186 [2:50.000]");
    // The capture is 50 s after the last limb, which gives 1.891 at 220 s.
    QCOMPARE(states.at(5), " [#2] Garry Capshot: 1.891 [3:40.000]");
    // The gap from loot drop to shrine is 330 − 325 = 5.
    QCOMPARE(states.at(6), " [#2] Shrine Delay: 5.000");
    QCOMPARE(states.at(7), " [#2] Hydrolyst spawned");
    // The Hydrolyst shield 350 − 340 = 10 plus its delay 340 − 335 = 5 shows as a total of 15.
    QCOMPARE(states.at(8), " [#2] Watershield: 15.000");
    QCOMPARE(states.size(), 9);

    // The Hydrolyst has six limbs and ends the chain: its loot drop goes
    // back to Initial, and the next run's load time counts from it.
    for (float t = 360.0f; t < 410.0f; t += 10.0f)
        feed(LimbBreak, t);
    feed(EidolonCapture, 450.0f)(LootDrop, 455.0f)(TeralystSpawn, 500.0f)(NightBegin, 501.0f);
    const QStringList tail = rec.take("S");
    QCOMPARE(tail.at(4), " [#2] Harry Limb 6: -7.186 [5:0.000]");
    QCOMPARE(tail.at(5), " [#2] Harry Capshot: 1.891 [5:50.000]");
    // Load runs from the loot drop at 455 to the spawn at 500, giving 45.
    QCOMPARE(tail.last(), " [#3] Teralyst spawned (Load: 45.000)");
    const RunInfo &run = gen.nights()->at(0).run(1);
    QCOMPARE(run.capturedCount(), 3);
    QCOMPARE(run.eidolon2().type(), int(Hydrolyst));
    // Six limbs give five limb times.
    QCOMPARE(run.eidolon2().limbTimes().size(), 5);
}

void TestHuntTexts::examples()
{
    {
        HuntInfoGenerator gen;
        HuntRecorder rec(gen);
        HuntFeeder feed(gen);
        // Two abandoned runs put the tracked run at #3.
        feed(TeralystSpawn, 10.0f)(HostUnload, 20.0f)(TeralystSpawn, 30.0f)(HostUnload, 40.0f);
        feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 105.0f);
        feed(LimbBreak, 110.0f)(LimbBreak, 115.0f)(LimbBreak, 120.0f);
        feed(EidolonCapture, 130.0f)(LootDrop, 135.0f)(ShrineEnable, 140.0f);
        feed(ShardInsert, 145.0f, 1)(ShardInsert, 147.0f, 2)(EidolonSpawn, 150.0f);
        feed(LimbBreak, 175.5f);
        // Discards everything recorded so far, leaving only the output of the next break.
        rec.take();
        feed(LimbBreak, 195.5f);
        // A 20 s gap gives 2.814, and 95.5 s into the run shows as 1:35.500.
        QCOMPARE(rec.take("S"), QStringList {" [#3] Garry Limb 2: 2.814 [1:35.500]"});
    }
    {
        HuntInfoGenerator gen;
        HuntRecorder rec(gen);
        HuntFeeder feed(gen);
        feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 110.0f);
        feed(LimbBreak, 140.0f)(LimbBreak, 160.0f)(LimbBreak, 180.25f);
        rec.take();
        feed(EidolonCapture, 230.25f);
        // The capture comes 50 s after the last limb at 180.25, giving 1.891 at 130.25 s, shown as
        // 2:10.250.
        QCOMPARE(rec.take("S"), QStringList {" [#1] Terry Capshot: 1.891 [2:10.250]"});
    }
}

void TestHuntTexts::translatedPieces()
{
    MarkingTranslator translator;
    // The install must succeed, or unmarked output would prove nothing.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    HuntInfoGenerator gen;
    HuntRecorder rec(gen);
    HuntFeeder feed(gen);
    // Resetting first records the placeholder and the three emptied channels as well.
    gen.resetHuntInfo();
    feed(TeralystSpawn, 100.0f)(NightBegin, 101.0f)(LimbBreak, 110.0f)(LimbBreak, 130.0f);
    feed(LimbBreak, 150.0f)(LimbBreak, 170.0f)(EidolonKill, 220.0f)(LootDrop, 225.0f);
    feed(ShrineEnable, 230.0f)(HostUnload, 240.0f)(TeralystSpawn, 300.0f)(NightBegin, 302.0f);
    feed(EidolonDespawn, 310.0f)(DoorOpening, 320.0f)(DoorOpened, 321.0f);
    feed(ShrineEnable, 322.0f);
    // Removed before comparing, because a failing QCOMPARE returns at once and would leave this
    // local translator installed.
    QCoreApplication::removeTranslator(&translator);
    // Load 75 counts from the loot drop at 225, not from the unload at 240. The door lines give
    // 321 − 320 = 1.000. A ShrineEnable after the despawn is reported as an error at phase
    // Initial.
    const QStringList expected {
            "S:{ [Live Feedback will show here]}",
            "L:",
            "H:",
            "O:",
            "S: [#1] {Teralyst}{ spawned}",
            "L:",
            "S: [#1] {Watershield}: 10.000",
            "L: {Limbs}: 10.000",
            "S: [#1] {Terry}{ Limb }2: 2.814 [0:30.000]",
            "L: {Limbs}: 10.000, 2.814",
            "S: [#1] {Terry}{ Limb }3: 2.814 [0:50.000]",
            "L: {Limbs}: 10.000, 2.814, 2.814",
            "S: [#1] {Terry}{ Limb }4: 2.814 [1:10.000]",
            "L: {Limbs}: 10.000, 2.814, 2.814, 2.814 [1:10.000]",
            "S: [#1] {Terry}{ Killshot}: 1.891 [2:0.000]",
            "S: [#1] Shrine Delay: 5.000",
            "S:{ [Live Feedback will show here]}",
            "L:",
            "S: [#2] {Teralyst}{ spawned}{ (Load: }75.000{)}",
            "L:",
            "S: [#2] {Teralyst}{ despawned}",
            "S:Door time: 1.000",
            "S: [#2] Error: at phase Initial received ShrineEnable",
    };
    QCOMPARE(rec.take(), expected);
}

LUMO_TEST_MAIN_CORE(TestHuntTexts)
#include "tst_huntinfogenerator_texts.moc"
