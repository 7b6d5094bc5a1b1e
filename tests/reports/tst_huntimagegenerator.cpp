/*
 * Checks the hunt summary image that HuntImageGenerator draws for a night. It covers the image's
 * size, its rules and empty background, and where each header, slot-row and footer text lands
 * against references drawn by ImageCheck. It also checks ReportImage's squad list and footer
 * strings, export to a file with its exportFinished result, and generation in a worker thread. The
 * helpers feed every case: nightOf wraps runs in a night with a fixed host and one member, render
 * draws it synchronously through generateImage, and capturedTricap gives a run whose three slots
 * all carry times. The application version is set in initTestCase because the footer shows it;
 * footerText changes it and then puts it back.
 */
#include "testenv.h"

#include "huntimagegenerator.h"
#include "huntrecords.h"
#include "imagecheck.h"
#include "reportimage.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QSignalSpy>
#include <QThread>

#include <memory>

using namespace Lumo;
using namespace ImageCheck;
using ReportsTest::run;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// Host Kestrel and member Marrow are what the header references expect as "Kestrel, Marrow"; the
// runs keep their order.
NightInfo nightOf(const QList<RunInfo> &runs)
{
    NightInfo night;
    night.setHost(QStringLiteral("Kestrel"));
    night.addSquadMember(QStringLiteral("Marrow"));
    for (const RunInfo &r : runs)
        night.addRun(r);
    return night;
}

// The generator gets an empty path, as only drawing is wanted; the returned image is taken over by
// the unique_ptr and freed with it.
std::unique_ptr<QImage> render(const NightInfo &night)
{
    HuntImageGenerator generator(QString(), night, night.host(), night.squad());
    return std::unique_ptr<QImage>(generator.generateImage());
}

// Every slot is captured with watershield 3.5, three limb times and a capshot; the last-limb
// clocks are 65.5, 125.5 and 185.5 s, and the last of these reads 3:5.500, the average clock that
// headerTexts expects.
RunInfo capturedTricap()
{
    RunInfo r = run({Captured, Captured, Captured}, 186.35f);
    for (int k = 0; k < 3; ++k) {
        r.eidolon(k).setWatershield(3.5f);
        r.eidolon(k).setLimbTimes({3.0f, 3.25f, 3.5f});
        r.eidolon(k).setCapshot(1.25f);
        r.eidolon(k).setLastLimbClock(65.5f + 60 * k);
    }
    return r;
}

} // namespace

class TestHuntImageGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void size_data();
    void size();
    void rulesAndBackground();
    void rowsOfPartialRun();
    void rowTexts_data();
    void rowTexts();
    void headerTexts();
    void alignment();
    void footerCentredBelowLastBlock();
    void squadList_data();
    void squadList();
    void footerText_data();
    void footerText();
    void exportImage();
    void generateInWorkerThread();
    void fixtureNight();
};

void TestHuntImageGenerator::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
}

// Height is 89 with no counted run and grows by 233 per counted one. A kill or a capture counts,
// while Spawned, NoSpawn or an empty run adds nothing, so two counted among three give 89 + 2 *
// 233 = 555.
void TestHuntImageGenerator::size_data()
{
    QTest::addColumn<QList<RunInfo>>("runs");
    QTest::addColumn<int>("height");
    QTest::newRow("no runs") << QList<RunInfo> {} << 89;
    QTest::newRow("only uncounted runs")
            << QList<RunInfo> {run({Spawned}), RunInfo(), run({NoSpawn})} << 89;
    QTest::newRow("one counted run") << QList<RunInfo> {run({Captured})} << 89 + 233;
    QTest::newRow("two counted among three")
            << QList<RunInfo> {run({Killed}), run({Spawned}), capturedTricap()} << 555;
}

void TestHuntImageGenerator::size()
{
    QFETCH(QList<RunInfo>, runs);
    QFETCH(int, height);
    const std::unique_ptr<QImage> image = render(nightOf(runs));
    QCOMPARE(image->size(), QSize(1200, height));
    QCOMPARE(image->format(), QImage::Format_ARGB32_Premultiplied);
    // The two spare rows of every block stay background.
    QVERIFY(isBackground(*image, 0, height - 1));
    QVERIFY(isBackground(*image, 1199, height - 1));
}

void TestHuntImageGenerator::rulesAndBackground()
{
    const std::unique_ptr<QImage> image = render(nightOf({capturedTricap(), run({Killed})}));
    // Two counted runs: the header rule is at 51 and blocks are 231 apart, so the closing rules
    // are at 51 + 231 = 282 and 513.
    QCOMPARE(image->height(), 555);
    // Thick rules (3 px on whole coordinates) cover the two rows around
    // their y fully: the header's at 51, each block's closing rule.
    for (int y : {51, 282, 513}) {
        for (int x : {0, 600, 1199}) {
            // A 3 px pen centred on a whole y spans y - 1.5 to y + 1.5, so rows y - 1 and y are
            // fully dark and rows y - 2 and y + 1 only half; the checks at y - 3 and y + 2 find
            // the first untouched rows.
            QCOMPARE(at(*image, x, y - 1), dark);
            QCOMPARE(at(*image, x, y), dark);
        }
        QVERIFY(isBackground(*image, 600, y - 3));
        QVERIFY(isBackground(*image, 600, y + 2));
    }
    // Thin rules between the slot rows, 77 and 154 below a block's top.
    for (int y : {128, 205, 359, 436}) {
        for (int x : {0, 600, 1199}) {
            // A 1 px pen centred on a whole y covers half of rows y - 1 and y, which therefore
            // blend to half dark; e.g. 128 = 51 + 77.
            QVERIFY2(isHalfDark(*image, x, y - 1), qPrintable(QString::number(y)));
            QVERIFY(isHalfDark(*image, x, y));
        }
        QVERIFY(isBackground(*image, 600, y - 3));
        QVERIFY(isBackground(*image, 600, y + 2));
    }
    // The gap between the header's texts and its rule stays empty in the middle of the image.
    QVERIFY(isBackground(*image, 600, 45));
}

void TestHuntImageGenerator::rowsOfPartialRun()
{
    // Only the Teralyst is valid: one drawn row, two empty ones.
    const std::unique_ptr<QImage> image = render(nightOf({run({Captured})}));
    // Slot row k's area starts two rows below its top at 51 + 77k and is 73 high, ending clear of
    // the next rule; only the first row has ink.
    QVERIFY(!inkBox(*image, QRect(0, 53, 1200, 73)).isEmpty());
    QVERIFY(inkBox(*image, QRect(0, 130, 1200, 73)).isEmpty());
    QVERIFY(inkBox(*image, QRect(0, 207, 1200, 73)).isEmpty());
    // The block still closes with its thick rule at 282 even though two of its rows are empty.
    QCOMPARE(at(*image, 600, 282), dark);
}

void TestHuntImageGenerator::rowTexts_data()
{
    QTest::addColumn<bool>("marked");
    QTest::newRow("plain") << false;
    QTest::newRow("translated") << true;
}

void TestHuntImageGenerator::rowTexts()
{
    // Under a translation only the nicknames change.
    QFETCH(bool, marked);
    // Slot 0 is captured with a five-character watershield, slot 1 only spawned, and slot 2 killed
    // with a seven-character one, so padding, Incomplete and a long watershield are each seen.
    RunInfo r = run({Captured, Spawned, Killed});
    r.eidolon0().setWatershield(3.5f);
    r.eidolon0().setLimbTimes({3.0f, 3.25f});
    r.eidolon0().setLastLimbClock(65.5f);
    r.eidolon0().setCapshot(1.25f);
    r.eidolon1().setWatershield(12.25f);
    r.eidolon2().setWatershield(123.5f);
    r.eidolon2().setLimbTimes({2.0f});
    r.eidolon2().setLastLimbClock(200.0f);
    r.eidolon2().setCapshot(0.5f);
    ReportsTest::MarkingTranslator translator;
    // Under the marking translator the references expect nicknames in braces; it is removed right
    // after drawing so that later tests see plain texts.
    if (marked)
        QVERIFY(QCoreApplication::installTranslator(&translator));
    const std::unique_ptr<QImage> image = render(nightOf({r}));
    QCoreApplication::removeTranslator(&translator);
    QVERIFY(sameArea(*image,
                     referenceHeader(image->size(), 20, 29, 1195, "Kestrel, Marrow (1x1)", "N/A"),
                     QRect(0, 0, 1200, 48)));

    // Nickname from x 5, the times two blanks after it, the result in the
    // bold medium family ending at 1195; a watershield shorter than six
    // characters gets a blank of its own before the two-blank separator.
    const struct
    {
        const char *nickname;
        const char *times;
        const char *result;
    } rows[] = {{"Terry", "3.500   3.000  3.250", "1:5.500 [1.250] (Captured)"},
                {"Garry", "12.250", "Incomplete"},
                {"Harry", "123.500  2.000", "3:20.000 [0.500] (Killed)"}};
    const QString mono = QStringLiteral("Roboto Mono");
    for (int k = 0; k < 3; ++k) {
        // Row baseline: header rule at 51, 77 per row, then 48 below the row's top; row 2 has its
        // baseline at 51 + 154 + 48 = 253.
        const int baseline = 51 + 77 * k + 48;
        const QString nickname =
                marked ? '{' + QString(rows[k].nickname) + '}' : QString(rows[k].nickname);
        const QString result = rows[k].result;
        const QImage reference = referenceText(
                image->size(),
                {{nickname, mono, 20, false, label,
                  [=](const QFontMetrics &) { return QPointF(5, baseline); }},
                 {rows[k].times, mono, 20, false, dark,
                  [=](const QFontMetrics &m) {
                      return QPointF(5 + m.horizontalAdvance(nickname)
                                             + 2 * m.horizontalAdvance(QLatin1Char(' ')),
                                     baseline);
                  }},
                 {result, QStringLiteral("Roboto Mono Medium"), 20, true, dark,
                  [=](const QFontMetrics &m) {
                      // Right-aligned: the result's advance is taken off 1195, the right margin.
                      return QPointF(1195 - m.horizontalAdvance(result), baseline);
                  }}});
        // Only the row's text area is compared, from two rows below its top and 73 high, so the
        // rules are left out.
        QVERIFY2(sameArea(*image, reference, QRect(0, 53 + 77 * k, 1200, 73)), rows[k].nickname);
    }
}

void TestHuntImageGenerator::headerTexts()
{
    // Host first, then the member; the runs summary in parentheses.
    const std::unique_ptr<QImage> image = render(nightOf({capturedTricap(), run({Killed})}));
    QVERIFY(sameArea(
            *image,
            referenceHeader(image->size(), 20, 29, 1195, "Kestrel, Marrow (1x3)", "3:5.500"),
            QRect(0, 0, 1200, 48)));
    // Nothing captured: no summary, and the average reads N/A.
    const std::unique_ptr<QImage> none = render(nightOf({run({Killed})}));
    QVERIFY(sameArea(*none, referenceHeader(none->size(), 20, 29, 1195, "Kestrel, Marrow", "N/A"),
                     QRect(0, 0, 1200, 48)));
}

void TestHuntImageGenerator::alignment()
{
    const std::unique_ptr<QImage> image = render(nightOf({capturedTricap()}));
    // The header starts at x 5 and the average clock ends at x 1195.
    const QRect header = inkBox(*image, QRect(0, 0, 1200, 48));
    // A few pixels of slack allow for glyph side bearings: ink may start up to 3 px right of 5 and
    // end up to 7 px left of 1195.
    QVERIFY2(header.left() >= 5 && header.left() <= 8, qPrintable(QString::number(header.left())));
    QVERIFY2(header.right() <= 1195 && header.right() >= 1188,
             qPrintable(QString::number(header.right())));
    // Every slot row: nickname from x 5, result text ending at 1195, both
    // on the row's baseline 48 below the row's top.
    for (int k = 0; k < 3; ++k) {
        const QRect row = inkBox(*image, QRect(0, 53 + 77 * k, 1200, 73));
        QVERIFY(row.left() >= 5 && row.left() <= 8);
        QVERIFY(row.right() <= 1195 && row.right() >= 1188);
        // Ink must reach above the baseline, showing that the texts stand on it.
        QVERIFY(row.top() < 51 + 77 * k + 48);
    }
}

void TestHuntImageGenerator::footerCentredBelowLastBlock()
{
    for (int runs : {0, 2}) {
        QList<RunInfo> list;
        for (int i = 0; i < runs; ++i)
            list.append(capturedTricap());
        const std::unique_ptr<QImage> image = render(nightOf(list));
        // This is the rule under the last block: 51 with no runs and 51 + 2 * 231 = 513 with two.
        // Searching from 3 rows further down skips its pen.
        const int lastRule = 51 + 231 * runs;
        const QRect footer = inkBox(*image, QRect(0, lastRule + 3, 1200, image->height()));
        QVERIFY(!footer.isEmpty());
        // The footer's centre must lie within 3 px of the middle column, 600.
        QVERIFY2(qAbs(footer.center().x() - 600) <= 3,
                 qPrintable(QString::number(footer.center().x())));
        // The two bottom rows stay clear.
        QVERIFY(footer.bottom() < image->height() - 2);
    }
}

void TestHuntImageGenerator::squadList_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("squad");
    QTest::addColumn<QString>("expected");
    // The host comes first, then the members, separated by commas; members that are empty or only
    // white space are dropped, but blanks around a name are kept as they are.
    QTest::newRow("host and member") << "Alpha" << QStringList {"Bravo"} << "Alpha, Bravo";
    QTest::newRow("no host") << "" << QStringList {"Ann"} << "Ann";
    QTest::newRow("white space member left out") << "Alpha" << QStringList {" \t "} << "Alpha";
    QTest::newRow("blanks around a name kept") << "" << QStringList {" Bo "} << " Bo ";
    QTest::newRow("empty member left out") << "" << QStringList {""} << "";
    QTest::newRow("nothing") << "" << QStringList {} << "";
}

void TestHuntImageGenerator::squadList()
{
    QFETCH(QString, host);
    QFETCH(QStringList, squad);
    QFETCH(QString, expected);
    QCOMPARE(ReportImage::squadList(host, QSet<QString>(squad.cbegin(), squad.cend())), expected);

    // A QSet has no fixed order, so either order of the two members passes.
    const QString two = ReportImage::squadList(QString(), {"Ann", "Bob"});
    QVERIFY(two == "Ann, Bob" || two == "Bob, Ann");
}

void TestHuntImageGenerator::footerText_data()
{
    QTest::addColumn<QString>("applicationVersion");
    QTest::addColumn<QString>("shown");
    // A four-number version loses its last number in the footer; versions of three or five numbers
    // are shown whole.
    QTest::newRow("four numbers") << "2.0.0.0"
                                  << "2.0.0";
    QTest::newRow("three numbers") << "2.0.0"
                                   << "2.0.0";
    QTest::newRow("five numbers") << "2.0.0.0.1"
                                  << "2.0.0.0.1";
}

void TestHuntImageGenerator::footerText()
{
    QFETCH(QString, applicationVersion);
    QFETCH(QString, shown);
    QCoreApplication::setApplicationVersion(applicationVersion);
    // The month stays English whatever the user's locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The expected date is written in the C locale, as the footer writes it whatever the default
    // locale is.
    const QString date = QLocale::c().toString(QDate::currentDate(), "MMM dd, yyyy");
    QCOMPARE(ReportImage::footerText(), "Generated by LUMO " + shown + " (" + date + ")");
    // The default locale and version are restored, since other tests draw footers with them.
    QLocale::setDefault(QLocale::c());
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
}

void TestHuntImageGenerator::exportImage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const NightInfo night = nightOf({capturedTricap()});
    const struct
    {
        QString path;
        bool ok;
    } cases[] = {{dir.filePath("hunt.png"), true},
                 {dir.filePath("missing/hunt.png"), false},
                 {dir.filePath("hunt.nosuchformat"), false}};
    // Each export reports once through exportFinished before exportImage returns, as the spy is
    // read without waiting. It reports true with a file written, and false with no file for a
    // folder that does not exist or a suffix with no image writer.
    for (const auto &c : cases) {
        HuntImageGenerator generator(c.path, night, night.host(), night.squad());
        QSignalSpy finished(&generator, &HuntImageGenerator::exportFinished);
        generator.exportImage();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), c.ok);
        QCOMPARE(QFileInfo::exists(c.path), c.ok);
    }
    const QImage written(dir.filePath("hunt.png"));
    // One counted run gives a height of 89 + 233 = 322.
    QCOMPARE(written.size(), QSize(1200, 322));
}

void TestHuntImageGenerator::generateInWorkerThread()
{
    const NightInfo night = nightOf({capturedTricap(), run({Killed})});
    // The generator is made on the heap, and deleteLater removes it once the worker thread
    // finishes, since it lives in that thread.
    auto *generator = new HuntImageGenerator(QString(), night, night.host(), night.squad());
    auto *thread = new QThread;
    generator->moveToThread(thread);
    connect(thread, &QThread::finished, generator, &QObject::deleteLater);
    // Generation starts inside the worker thread once that thread runs.
    connect(thread, &QThread::started, generator, &HuntImageGenerator::generateAndEmit);
    QThread *emittedIn = nullptr;
    // A direct connection runs the lambda in the emitting thread, so emittedIn records where
    // generateFinished came from.
    connect(
            generator, &HuntImageGenerator::generateFinished, generator,
            [&emittedIn] { emittedIn = QThread::currentThread(); }, Qt::DirectConnection);
    // The generator lives in the worker and the thread object in this thread, so quit arrives here
    // queued, after the single result.
    connect(generator, &HuntImageGenerator::generateFinished, thread, &QThread::quit);
    QSignalSpy finished(generator, &HuntImageGenerator::generateFinished);
    thread->start();
    // The result may come before a wait on the signal would begin. The
    // thread's quit is queued to this thread and needs its events, so wait
    // for the thread's end with events running.
    QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), bound);
    // The thread reports finished; wait also makes sure its run has fully returned before the
    // thread is deleted.
    QVERIFY(thread->wait(bound));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(emittedIn, thread);
    // The image carried by the signal comes from two counted runs, so it is 555 high.
    QCOMPARE(finished.at(0).at(0).value<QImage>().size(), QSize(1200, 555));
    delete thread;
}

void TestHuntImageGenerator::fixtureNight()
{
    const NightInfo night = ReportsTest::nightFromJson(LumoTest::fixturePath("reports_night.json"));
    // The fixture holds four runs.
    QCOMPARE(night.runs().size(), 4);
    const std::unique_ptr<QImage> image = render(night);
    // Runs 1, 2 and 4 are counted; run 3 never captured or killed anything.
    QCOMPARE(image->size(), QSize(1200, 89 + 3 * 233));
    // This is the closing rule of the third block: 51 + 3 * 231 = 744.
    QCOMPARE(at(*image, 600, 51 + 3 * 231), dark);
    // The drawn image is saved when the variable names a folder, so it can be looked at by hand.
    if (!qEnvironmentVariableIsEmpty("LUMO_REPORTS_IMAGE_DIR"))
        image->save(qEnvironmentVariable("LUMO_REPORTS_IMAGE_DIR") + "/hunt.png");
}

LUMO_TEST_MAIN_GUI(TestHuntImageGenerator)
#include "tst_huntimagegenerator.moc"
