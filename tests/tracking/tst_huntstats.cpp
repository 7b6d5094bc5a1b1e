/*
 * Checks the text helpers behind hunt statistics: how a clock is written, eidolon names, the
 * capture notation of a run, the counts, mean clock and summary of a night, and the squad line of
 * a NightInfo. Each check is data-driven: a _data function lists rows and its partner fetches them
 * and compares one result per row. Runs are built from slot outcome strings through
 * LumoTest::runFromSlots; runsFrom adds an optional clock after a colon, so one list of runs can
 * feed all four night helpers.
 */
#include "testenv.h"

#include "huntrecordbuilder.h"
#include "huntstats.h"
#include "nightinfo.h"

using namespace Lumo;

namespace {

// Runs as "outcomes" or "outcomes:clock of slot 2", see runFromSlots.
QList<RunInfo> runsFrom(const QStringList &descriptions)
{
    QList<RunInfo> runs;
    for (const QString &d : descriptions) {
        // A description without a colon gives one part and a clock of 0; "CCC:250.5" becomes
        // runFromSlots("CCC", 250.5).
        const QStringList parts = d.split(QLatin1Char(':'));
        runs.append(LumoTest::runFromSlots(parts.at(0),
                                           parts.size() > 1 ? parts.at(1).toFloat() : 0.0f));
    }
    return runs;
}

} // namespace

class TestHuntStats : public QObject
{
    Q_OBJECT

private slots:
    void clock_data();
    void clock();
    void name_data();
    void name();
    void notation_data();
    void notation();
    void nightStatistics_data();
    void nightStatistics();
    void squadLine_data();
    void squadLine();
    void squadLineTwoMembers();
};

void TestHuntStats::clock_data()
{
    QTest::addColumn<float>("seconds");
    QTest::addColumn<QString>("text");
    // Whole minutes, a colon, then seconds to three decimals with no zero padding: 65.5 is 1
    // minute and 5.500 seconds.
    QTest::newRow("65.5") << 65.5f << "1:5.500";
    QTest::newRow("0") << 0.0f << "0:0.000";
    QTest::newRow("-0 is not negative") << -0.0f << "0:0.000";
    QTest::newRow("60") << 60.0f << "1:0.000";
    // The minute is taken before the seconds are rounded, so 59.9996 stays in minute 0 and its
    // seconds round up to 60.000 instead of carrying into 1:0.000.
    QTest::newRow("59.9996 keeps its minute") << 59.9996f << "0:60.000";
    QTest::newRow("119.9996") << 119.9996f << "1:60.000";
    // Minutes are never split into hours: 3725.25 is 62 × 60 + 5.25.
    QTest::newRow("3725.25 no hours") << 3725.25f << "62:5.250";
    QTest::newRow("600") << 600.0f << "10:0.000";
    // Any negative value, infinity or NaN gives N/A, while -0.0 above is written like zero.
    QTest::newRow("-0.001") << -0.001f << "N/A";
    QTest::newRow("-0.5") << -0.5f << "N/A";
    QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << "N/A";
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << "N/A";
    QTest::newRow("inf") << std::numeric_limits<float>::infinity() << "N/A";
    // Beyond an int's range of minutes the minutes are still written whole.
    QTest::newRow("1e12") << 1e12f << "16666666598:0.000";
    // The float nearest 3599.9996 is 3599.99951...: still the same minute.
    QTest::newRow("3599.9996") << 3599.9996f << "59:60.000";
}

void TestHuntStats::clock()
{
    QFETCH(float, seconds);
    QFETCH(QString, text);
    QCOMPARE(clockString(seconds), text);
}

void TestHuntStats::name_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("nick");
    // Types 0 to 2 have a full name and, when the second argument is true, a nickname; any other
    // type gives N/A in both forms.
    QTest::newRow("0") << 0 << "Teralyst"
                       << "Terry";
    QTest::newRow("1") << 1 << "Gantulyst"
                       << "Garry";
    QTest::newRow("2") << 2 << "Hydrolyst"
                       << "Harry";
    QTest::newRow("-1") << -1 << "N/A"
                        << "N/A";
    QTest::newRow("3") << 3 << "N/A"
                       << "N/A";
    QTest::newRow("5") << 5 << "N/A"
                       << "N/A";
}

void TestHuntStats::name()
{
    QFETCH(int, type);
    QFETCH(QString, full);
    QFETCH(QString, nick);
    QCOMPARE(eidolonName(type, false), full);
    QCOMPARE(eidolonName(type, true), nick);
}

void TestHuntStats::notation_data()
{
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("text");
    QTest::newRow("tricap") << "CCC"
                            << "1x3";
    // In these rows the count after "1x" is the number of C slots, and a run whose first slot is
    // not C gives 0x0.
    QTest::newRow("two and a kill") << "CCK"
                                    << "1x2";
    QTest::newRow("teralyst only") << "C.."
                                   << "1x1";
    QTest::newRow("killed teralyst") << "K.."
                                     << "0x0";
    QTest::newRow("three kills") << "KKK"
                                 << "0x0";
    QTest::newRow("still spawned") << "S.."
                                   << "0x0";
    QTest::newRow("invalid captured outcomes") << "C--"
                                               << "1x1";
}

void TestHuntStats::notation()
{
    QFETCH(QString, outcomes);
    QFETCH(QString, text);
    QCOMPARE(captureNotation(LumoTest::runFromSlots(outcomes)), text);
}

void TestHuntStats::nightStatistics_data()
{
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<int>("counted");
    QTest::addColumn<int>("tricaps");
    QTest::addColumn<QString>("average");
    QTest::addColumn<QString>("summary");

    // The S.. run is not counted, while K.. is. The mean of the two tricap clocks is (250.5 +
    // 260.25) / 2 = 255.375, which is 4:15.375. The summary lists groups from most captures down,
    // and the K.. run's 0x0 does not appear.
    QTest::newRow("worked example")
            << QStringList {"CCC:250.5", "CCC:260.25", "CCK", "K..", "C..", "S.."} << 5 << 2
            << "4:15.375"
            << "2x3+1x2+1x1";
    QTest::newRow("no runs") << QStringList {} << 0 << 0 << "N/A"
                             << "";
    // Counted runs with no capture leave the summary empty, not "3x0".
    QTest::newRow("only kills") << QStringList {"K..", "KKK", "KK."} << 3 << 0 << "N/A"
                                << "";
    QTest::newRow("three singles") << QStringList {"C..", "CK.", "C.."} << 3 << 0 << "N/A"
                                   << "3x1";
    // A group of one is still written "1x3", and a missing x2 group leaves no doubled or dangling
    // plus. The single clock 100 is 1:40.000.
    QTest::newRow("no x2 and no doubled plus")
            << QStringList {"CCC:100", "C.."} << 2 << 1 << "1:40.000"
            << "1x3+1x1";
    // Zero clocks still enter the mean (the next row gives (0 + 120) / 2 = 60, that is 1:0.000),
    // but a mean of 0 is written N/A.
    QTest::newRow("zero clocks") << QStringList {"CCC:0", "CCC:0"} << 2 << 2 << "N/A"
                                 << "2x3";
    QTest::newRow("zero and 120") << QStringList {"CCC:0", "CCC:120"} << 2 << 2 << "1:0.000"
                                  << "2x3";
    // Two captures around an invalid slot count as 1x2 in the summary but not as a tricap, so the
    // 300 is not averaged.
    QTest::newRow("slot 1 not valid is no tricap") << QStringList {"C-C:300"} << 1 << 0 << "N/A"
                                                   << "1x2";
    // Only tricap clocks are averaged: the 999 of CCK is left out and the mean is 61, that is
    // 1:1.000.
    QTest::newRow("clock of a non-tricap is ignored")
            << QStringList {"CCK:999", "CCC:61"} << 2 << 1 << "1:1.000"
            << "1x3+1x2";
    // The mean is taken of a single-precision sum: 0.1 three times.
    QTest::newRow("single precision sum")
            << QStringList {"CCC:0.1", "CCC:0.1", "CCC:0.1"} << 3 << 3 << "0:0.100"
            << "3x3";
}

void TestHuntStats::nightStatistics()
{
    QFETCH(QStringList, runs);
    QFETCH(int, counted);
    QFETCH(int, tricaps);
    QFETCH(QString, average);
    QFETCH(QString, summary);
    // Every helper below reads this same list.
    const QList<RunInfo> list = runsFrom(runs);
    QCOMPARE(countedRuns(list), counted);
    QCOMPARE(tricapCount(list), tricaps);
    QCOMPARE(averageTricapClock(list), average);
    QCOMPARE(runsSummary(list), summary);
}

void TestHuntStats::squadLine_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("squad");
    QTest::addColumn<QString>("text");
    // The host comes first, then the squad, joined by ", "; an empty host is left out and names
    // are not trimmed.
    QTest::newRow("host and one") << "Alpha" << QStringList {"Bravo"} << "Alpha, Bravo";
    QTest::newRow("no host") << "" << QStringList {"Bravo"} << "Bravo";
    QTest::newRow("host alone") << "Alpha" << QStringList {} << "Alpha";
    QTest::newRow("nobody") << "" << QStringList {} << "";
    QTest::newRow("names untrimmed") << " Alpha" << QStringList {"Bravo "} << " Alpha, Bravo ";
}

void TestHuntStats::squadLine()
{
    QFETCH(QString, host);
    QFETCH(QStringList, squad);
    QFETCH(QString, text);
    NightInfo night;
    night.setHost(host);
    for (const QString &name : squad)
        night.addSquadMember(name);
    QCOMPARE(night.squadString(), text);
}

void TestHuntStats::squadLineTwoMembers()
{
    // The set decides the order of the members; the host always leads.
    NightInfo night;
    // The order of the two members is not fixed, so either order passes.
    night.addSquadMembers({"Bravo", "Charlie"});
    const QString text = night.squadString();
    QVERIFY2(text == "Bravo, Charlie" || text == "Charlie, Bravo", qPrintable(text));
    night.setHost(QStringLiteral("Alpha"));
    QVERIFY(night.squadString().startsWith("Alpha, "));
    // The length shows both members are still there after the host was set, without fixing their
    // order.
    QCOMPARE(night.squadString().size(), QString("Alpha, Bravo, Charlie").size());
}

LUMO_TEST_MAIN_CORE(TestHuntStats)
#include "tst_huntstats.moc"
