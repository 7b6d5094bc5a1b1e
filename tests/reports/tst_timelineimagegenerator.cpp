#include "testenv.h"

#include "huntrecords.h"
#include "imagecheck.h"
#include "timelineimagegenerator.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <functional>
#include <memory>

using namespace Lumo;
using namespace ImageCheck;
using ReportsTest::addEvents;
using ReportsTest::run;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

RunInfo runWithEvents(int count,
                      std::initializer_list<int> results = {Captured, Captured, Captured},
                      LogEventType type = LimbBreak)
{
    RunInfo r = run(results, 190.0f);
    r.setStartTime(1000.0f);
    addEvents(r, count, type);
    return r;
}

NightInfo nightOf(const QList<RunInfo> &runs)
{
    NightInfo night;
    night.setHost(QStringLiteral("Kestrel"));
    for (const RunInfo &r : runs)
        night.addRun(r);
    return night;
}

std::unique_ptr<QImage> render(const NightInfo &night)
{
    TimelineImageGenerator generator(QString(), night, night.host(), night.squad());
    return std::unique_ptr<QImage>(generator.generateImage());
}

QImage scaledIcon(const QString &name)
{
    return QImage(":/timeline/" + name + ".png")
            .scaled(140, 140, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Where the icon is opaque, the image holds exactly its pixels.
bool iconDrawnAt(const QImage &image, const QImage &icon, int left, int top)
{
    int opaque = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb p = icon.pixel(x, y);
            if (qAlpha(p) != 255)
                continue;
            ++opaque;
            if ((image.pixel(left + x, top + y) & 0xFFFFFF) != (p & 0xFFFFFF))
                return false;
        }
    }
    return opaque > 140 * 140 / 2;
}

// A text of a column ("Roboto Mono", 30 points, normal weight, dark) alone
// on a white image of the given size.
QImage referenceText(const QSize &size, const QString &text,
                     const std::function<QPointF(const QFontMetrics &)> &where)
{
    return ImageCheck::referenceText(
            size, {{text, QStringLiteral("Roboto Mono"), 30, false, dark, where}});
}

} // namespace

class TestTimelineImageGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void icons_data();
    void icons();
    void size_data();
    void size();
    void columnGeometry();
    void headerAtRightEdgeOfImage();
    void eventRows();
    void eventTable_data();
    void eventTable();
    void runTitlesCountDrawnRuns();
    void countedRunWithoutEvents();
    void nightWithoutDrawnRuns();
    void exportImage();
    void generateInWorkerThread();
    void fixtureNight();
};

void TestTimelineImageGenerator::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
}

void TestTimelineImageGenerator::icons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    for (const char *name :
         {"NightBegin", "EidolonSpawn", "DayBegin", "LimbBreak", "EidolonCapture", "EidolonKill",
          "LootDrop", "ShrineEnable", "ShrineDisable", "EidolonTeleport", "HostUnload", "Invalid",
          "HostJoin", "SquadJoin", "EidolonDespawn"})
        QTest::newRow(name) << QString(name) << QSize(474, 474);
    QTest::newRow("ShardInsert") << "ShardInsert" << QSize(474, 480);
    QTest::newRow("ShardRemove") << "ShardRemove" << QSize(474, 480);
}

void TestTimelineImageGenerator::icons()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage icon(":/timeline/" + name + ".png");
    QCOMPARE(icon.size(), size);
    QVERIFY(icon.hasAlphaChannel());
    QCOMPARE(icon.depth(), 32);
}

void TestTimelineImageGenerator::size_data()
{
    QTest::addColumn<QList<RunInfo>>("runs");
    QTest::addColumn<QSize>("size");
    QTest::newRow("one run of three events")
            << QList<RunInfo> {runWithEvents(3)} << QSize(680, 840);
    QTest::newRow("12 and 20 events")
            << QList<RunInfo> {runWithEvents(12), runWithEvents(20)} << QSize(1360, 4240);
    QTest::newRow("uncounted run in between")
            << QList<RunInfo> {runWithEvents(4), runWithEvents(30, {Spawned}),
                               runWithEvents(2, {Killed})}
            << QSize(1360, 1040);
}

void TestTimelineImageGenerator::size()
{
    QFETCH(QList<RunInfo>, runs);
    QFETCH(QSize, size);
    const std::unique_ptr<QImage> image = render(nightOf(runs));
    QCOMPARE(image->size(), size);
    QCOMPARE(image->format(), QImage::Format_ARGB32_Premultiplied);
}

void TestTimelineImageGenerator::columnGeometry()
{
    const std::unique_ptr<QImage> image = render(nightOf({runWithEvents(12), runWithEvents(20)}));
    QCOMPARE(image->size(), QSize(1360, 4240));
    // Header rule at 100 and footer line at 4180 across the whole width.
    for (int x : {0, 500, 1359}) {
        QCOMPARE(at(*image, x, 99), dark);
        QCOMPARE(at(*image, x, 100), dark);
        QCOMPARE(at(*image, x, 4179), dark);
        QCOMPARE(at(*image, x, 4180), dark);
    }
    // The separator between the columns, x 680 from 100 down to 4180; no
    // rule left of the first column or right of the last.
    for (int y : {102, 1000, 4100, 4178}) {
        QCOMPARE(at(*image, 679, y), dark);
        QCOMPARE(at(*image, 680, y), dark);
        QVERIFY(isBackground(*image, 676, y));
        QVERIFY(isBackground(*image, 683, y));
        QVERIFY(isBackground(*image, 0, y));
        QVERIFY(isBackground(*image, 1359, y));
    }
    QVERIFY(isBackground(*image, 680, 4183));

    // Run lines at x = 680 k + 270, 6 px wide, from the first icon's centre
    // to the last icon's top; seen between the icons.
    for (int y = 350; y < 4000; y += 200) {
        const bool inFirst = y < 200 * 11 + 180;
        QCOMPARE(at(*image, 270, y) == runLine, inFirst);
        QCOMPARE(at(*image, 947, y), runLine);
        QCOMPARE(at(*image, 952, y), runLine);
        QVERIFY(isBackground(*image, 945, y));
        QVERIFY(isBackground(*image, 954, y));
    }
    // Below the last icon of each column nothing is drawn (the next
    // column's times reach back over the separator, so stop short of it).
    QVERIFY(inkBox(*image, QRect(0, 200 * 11 + 180 + 145, 600, 4175 - 2525)).isEmpty());
    QVERIFY(inkBox(*image, QRect(685, 200 * 19 + 180 + 145, 675, 4175 - 4125)).isEmpty());
    // The footer text is centred on the whole image.
    const QRect footer = inkBox(*image, QRect(0, 4183, 1360, 57));
    QVERIFY(!footer.isEmpty());
    QVERIFY(qAbs(footer.center().x() - 680) <= 3);
}

void TestTimelineImageGenerator::headerAtRightEdgeOfImage()
{
    // The average ends 5 px before the right edge of the whole image, not of
    // a column; the header is drawn bold at 30 points on the baseline 54.
    NightInfo night = nightOf({runWithEvents(2), runWithEvents(1, {Captured, Captured})});
    night.addSquadMember(QStringLiteral("Marrow"));
    const std::unique_ptr<QImage> image = render(night);
    QCOMPARE(image->width(), 1360);
    QVERIFY(sameArea(
            *image,
            referenceHeader(image->size(), 30, 54, 1355, "Kestrel, Marrow (1x3+1x2)", "3:10.000"),
            QRect(0, 0, 1360, 97)));
}

void TestTimelineImageGenerator::eventRows()
{
    RunInfo first = runWithEvents(0);
    first.addEvent(LogEvent(0, HostJoin, 1000.0f, -1, "Kestrel"));
    first.addEvent(LogEvent(1, ShardInsert, 1065.5f, 2));
    first.addEvent(LogEvent(2, EidolonCapture, 999.0f));
    const std::unique_ptr<QImage> image = render(nightOf({runWithEvents(2), first}));
    QCOMPARE(image->size(), QSize(1360, 840));

    const QStringList icons {"HostJoin", "ShardInsert", "EidolonCapture"};
    for (int j = 0; j < 3; ++j) {
        const int top = 180 + 200 * j;
        const int iconLeft = 680 + 200;
        QVERIFY2(iconDrawnAt(*image, scaledIcon(icons.at(j)), iconLeft, top),
                 qPrintable(icons.at(j)));
        // The time ends 15 px left of the icon, the label begins 15 px to
        // its right; both sit on the baseline 85 below the row's top.
        const QRect time = inkBox(*image, QRect(685, top, iconLeft - 685, 140));
        QVERIFY(!time.isEmpty());
        QVERIFY2(time.right() < iconLeft - 15 && time.right() >= iconLeft - 19,
                 qPrintable(QString::number(time.right())));
        QVERIFY(time.top() < top + 85 && time.bottom() >= top + 80);
        const QRect label = inkBox(*image, QRect(iconLeft + 140, top, 1360 - iconLeft - 140, 140));
        QVERIFY(label.left() >= iconLeft + 155 && label.left() <= iconLeft + 159);
        QVERIFY(label.top() < top + 85 && label.bottom() >= top + 80);
    }
    // An event logged before the run's start reads "N/A": narrower than a
    // clock text such as "1:5.500".
    const QRect na = inkBox(*image, QRect(685, 580, 195, 140));
    const QRect clock = inkBox(*image, QRect(685, 380, 195, 140));
    QVERIFY(na.width() < clock.width());
}

void TestTimelineImageGenerator::eventTable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("icon");
    for (const ReportsTest::EventRow &row : ReportsTest::eventRows)
        QTest::newRow(row.label) << int(row.type) << QString(row.label) << QString(row.icon);
}

void TestTimelineImageGenerator::eventTable()
{
    QFETCH(int, type);
    QFETCH(QString, label);
    QFETCH(QString, icon);
    RunInfo r = runWithEvents(0);
    r.addEvent(LogEvent(0, LogEventType(type), r.startTime() + 65.5f));
    const std::unique_ptr<QImage> image = render(nightOf({r}));
    QCOMPARE(image->size(), QSize(680, 440));

    QVERIFY(iconDrawnAt(*image, scaledIcon(icon), 200, 180));
    // The label from 15 px right of the icon, the time ending 15 px left of
    // it, both on the baseline 85 below the row's top. A label longer than
    // the room to the image's edge is drawn narrower, within it.
    bool fits = false;
    const QImage labelText =
            referenceText(image->size(), label, [&fits, &label](const QFontMetrics &m) {
                fits = 355 + m.horizontalAdvance(label) <= 675;
                return QPointF(355, 265);
            });
    if (fits) {
        QVERIFY(sameArea(*image, labelText, QRect(341, 180, 339, 140)));
    } else {
        const QRect ink = inkBox(*image, QRect(341, 180, 339, 140));
        QVERIFY2(ink.left() >= 355 && ink.left() <= 359 && ink.right() <= 675,
                 qPrintable(QStringLiteral("%1 to %2").arg(ink.left()).arg(ink.right())));
        QVERIFY(ink.top() < 265 && ink.bottom() >= 260);
    }
    const QImage timeText =
            referenceText(image->size(), QStringLiteral("1:5.500"), [](const QFontMetrics &m) {
                return QPointF(200 - m.horizontalAdvance(QStringLiteral("1:5.500")) - 15, 265);
            });
    QVERIFY(sameArea(*image, timeText, QRect(0, 180, 200, 140)));
}

void TestTimelineImageGenerator::runTitlesCountDrawnRuns()
{
    const std::unique_ptr<QImage> image =
            render(nightOf({runWithEvents(1), runWithEvents(5, {Spawned}), runWithEvents(1)}));
    QCOMPARE(image->size(), QSize(1360, 440));
    // Centred 70 px left of the column's centre, over the run line, on the
    // baseline 155; the uncounted run leaves no gap in the numbering.
    for (int k : {0, 1}) {
        const QString title = QStringLiteral("Run #") + QString::number(k + 1);
        const QImage reference =
                referenceText(image->size(), title, [k, title](const QFontMetrics &m) {
                    return QPointF(int(680 * k + 340 - m.horizontalAdvance(title) / 2.0 - 70), 155);
                });
        QVERIFY2(sameArea(*image, reference, QRect(680 * k + 2, 102, 675, 68)), qPrintable(title));
    }
}

void TestTimelineImageGenerator::countedRunWithoutEvents()
{
    // A counted run without events has no icons to join: no run line, which
    // would otherwise climb from y 250 over its title into the header.
    const std::unique_ptr<QImage> image = render(nightOf({runWithEvents(0), runWithEvents(3)}));
    QCOMPARE(image->size(), QSize(1360, 840));
    QVERIFY(!inkBox(*image, QRect(0, 102, 677, 76)).isEmpty());
    QVERIFY(inkBox(*image, QRect(0, 102, 677, 20)).isEmpty());
    QVERIFY(inkBox(*image, QRect(0, 170, 677, 608)).isEmpty());
    QCOMPARE(at(*image, 950, 350), runLine);
}

void TestTimelineImageGenerator::nightWithoutDrawnRuns()
{
    const NightInfo night = nightOf({runWithEvents(5, {Spawned}), RunInfo()});
    QVERIFY(render(night)->isNull());
    QVERIFY(render(NightInfo())->isNull());

    TimelineImageGenerator generator(QString(), night, night.host(), night.squad());
    QSignalSpy generated(&generator, &TimelineImageGenerator::generateFinished);
    generator.generateAndEmit();
    QCOMPARE(generated.count(), 1);
    QVERIFY(generated.at(0).at(0).value<QImage>().isNull());

    QTemporaryDir dir;
    const QString path = dir.filePath("timeline.png");
    TimelineImageGenerator exporter(path, night, night.host(), night.squad());
    QSignalSpy exported(&exporter, &TimelineImageGenerator::exportFinished);
    exporter.exportImage();
    QCOMPARE(exported.count(), 1);
    QCOMPARE(exported.at(0).at(0).toBool(), false);
    QVERIFY(!QFileInfo::exists(path));
}

void TestTimelineImageGenerator::exportImage()
{
    QTemporaryDir dir;
    const NightInfo night = nightOf({runWithEvents(3)});
    for (const auto &[path, ok] :
         {std::pair {dir.filePath("t.png"), true}, std::pair {dir.filePath("gone/t.png"), false}}) {
        TimelineImageGenerator generator(path, night, night.host(), night.squad());
        QSignalSpy exported(&generator, &TimelineImageGenerator::exportFinished);
        generator.exportImage();
        QCOMPARE(exported.count(), 1);
        QCOMPARE(exported.at(0).at(0).toBool(), ok);
    }
    QCOMPARE(QImage(dir.filePath("t.png")).size(), QSize(680, 840));
}

void TestTimelineImageGenerator::generateInWorkerThread()
{
    // Two first timelines at once: the shared event table is built once.
    const NightInfo night = nightOf({runWithEvents(6), runWithEvents(4)});
    QList<QThread *> threads;
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (int i = 0; i < 2; ++i) {
        auto *generator = new TimelineImageGenerator(QString(), night, night.host(), night.squad());
        auto *thread = new QThread;
        generator->moveToThread(thread);
        connect(thread, &QThread::finished, generator, &QObject::deleteLater);
        connect(thread, &QThread::started, generator, &TimelineImageGenerator::generateAndEmit);
        connect(generator, &TimelineImageGenerator::generateFinished, thread, &QThread::quit);
        spies.append(
                std::make_shared<QSignalSpy>(generator, &TimelineImageGenerator::generateFinished));
        threads.append(thread);
    }
    for (QThread *thread : threads)
        thread->start();
    // Each thread's quit is delivered in this thread's event loop, so wait
    // for the threads while events run: blocking in QThread::wait before the
    // second quit arrived would never end.
    for (QThread *thread : threads)
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), bound);
    for (const auto &spy : spies) {
        QCOMPARE(spy->count(), 1);
        QCOMPARE(spy->at(0).at(0).value<QImage>().size(), QSize(1360, 1440));
    }
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
}

void TestTimelineImageGenerator::fixtureNight()
{
    const NightInfo night = ReportsTest::nightFromJson(LumoTest::fixturePath("reports_night.json"));
    const std::unique_ptr<QImage> image = render(night);
    // Three drawn runs; the longest, the tricap, logged 39 events.
    QCOMPARE(image->size(), QSize(3 * 680, 200 * 39 + 240));
    if (!qEnvironmentVariableIsEmpty("LUMO_REPORTS_IMAGE_DIR"))
        image->save(qEnvironmentVariable("LUMO_REPORTS_IMAGE_DIR") + "/timeline.png");
}

LUMO_TEST_MAIN_GUI(TestTimelineImageGenerator)
#include "tst_timelineimagegenerator.moc"
