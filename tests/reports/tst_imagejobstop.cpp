// An image job in its own thread stops when the thread is asked to: before it
// draws, while it draws or while it encodes its PNG, for a file or for the
// clipboard. A stopped export reports false, with nothing to tell the user,
// and leaves the folder as it was (no file, or the old one byte for byte); a
// stopped copy hands on a null image and no PNG; and a job held at a step
// makes no more than that step's calls once the stop is asked. An unstopped
// job gives the image as a job in the GUI thread draws it, and a copy its
// PNG of the very same pixels. The job is held
// at a step by a preloaded library, so that the stop arrives there whatever
// the machine's speed.
#include "heldimagejob.h"
#include "huntrecords.h"
#include "reportjobs.h"
#include "preload.h"
#include "testenv.h"

#include "huntimagegenerator.h"
#include "reportimage.h"
#include "timelineimagegenerator.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

using namespace Lumo;
using LumoTest::HeldImageJob;
using ReportsTest::jobFor;
using ReportsTest::Report;
using ReportsTest::Summary;
using ReportsTest::Timeline;

namespace {

// A bound for waits that only a fault can exceed.
constexpr int bound = 30000;

enum Action { ExportToNewFile, ExportOverOldFile, Copy };
enum Stop { NoStop, BeforeDrawing, WhileDrawing, WhileEncoding };

// Two tricaps of a few events: each report draws many texts after its
// header, so that a job that does not stop is far past one step.
NightInfo smallNight()
{
    NightInfo night;
    night.setHost(QStringLiteral("Kestrel"));
    for (int r = 0; r < 2; ++r) {
        RunInfo run = ReportsTest::run({Captured, Captured, Captured}, 190.0f);
        run.setStartTime(1000.0f + 400.0f * float(r));
        ReportsTest::addEvents(run, 4);
        night.addRun(run);
    }
    return night;
}

QByteArray oldPng()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "png"))
        qWarning("cannot encode the old image");
    return bytes;
}

} // namespace

class TestImageJobStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void stop_data();
    void stop();
};

void TestImageJobStop::initTestCase()
{
    QVERIFY2(HeldImageJob().isLoaded(), "the held image job library is not loaded");
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
}

void TestImageJobStop::init()
{
    HeldImageJob().disarm();
}

void TestImageJobStop::stop_data()
{
    QTest::addColumn<Report>("report");
    QTest::addColumn<Action>("action");
    QTest::addColumn<Stop>("stop");
    const char *const reports[] = {"summary", "timeline"};
    const char *const actions[] = {"export to a new file", "export over an old file", "copy"};
    const char *const stops[] = {"not stopped", "stopped before it draws", "stopped while it draws",
                                 "stopped while it encodes"};
    for (Report report : {Summary, Timeline}) {
        for (Action action : {ExportToNewFile, ExportOverOldFile, Copy}) {
            for (Stop stop : {NoStop, BeforeDrawing, WhileDrawing, WhileEncoding}) {
                QTest::addRow("%s, %s, %s", reports[report], actions[action], stops[stop])
                        << report << action << stop;
            }
        }
    }
}

void TestImageJobStop::stop()
{
    QFETCH(Report, report);
    QFETCH(Action, action);
    QFETCH(Stop, stop);

    const NightInfo night = smallNight();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.png"));
    const QByteArray old = oldPng();
    if (action == ExportOverOldFile) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), old.size());
    }
    const QString day = ReportImage::footerText();

    // What the job hands on, noted in its thread and read once it has ended.
    int results = 0;
    bool exported = false;
    QString failure;
    QImage copied;
    QByteArray png;
    std::unique_ptr<ReportImageJob> job = jobFor(report, action == Copy ? QString() : path, night);
    auto owned = std::make_unique<QThread>();
    QThread &thread = *owned;
    job->moveToThread(&thread);
    if (stop == BeforeDrawing) {
        // Connected first, so asked in the thread before the job starts.
        connect(
                &thread, &QThread::started, &thread, [&thread] { thread.requestInterruption(); },
                Qt::DirectConnection);
    }
    if (action == Copy) {
        connect(&thread, &QThread::started, job.get(), &ReportImageJob::generateAndEmit);
        connect(
                job.get(), &ReportImageJob::generateFinished, job.get(),
                [&](const QImage &image, const QByteArray &encoded) {
                    ++results;
                    copied = image;
                    png = encoded;
                    thread.quit();
                },
                Qt::DirectConnection);
    } else {
        connect(&thread, &QThread::started, job.get(), &ReportImageJob::exportImage);
        connect(
                job.get(), &ReportImageJob::exportFinished, job.get(),
                [&](bool ok, const QString &why) {
                    ++results;
                    exported = ok;
                    failure = why;
                    thread.quit();
                },
                Qt::DirectConnection);
    }

    const HeldImageJob held;
    const bool holding = stop == WhileDrawing || stop == WhileEncoding;
    if (holding)
        held.hold(stop == WhileDrawing ? HeldImageJob::Drawing : HeldImageJob::Encoding);
    thread.start();
    // Should the job never get to the held step, it is let go all the same,
    // so that the thread can end.
    const bool reached = !holding || QTest::qWaitFor([&] { return held.isHeld(); }, bound);
    if (holding)
        thread.requestInterruption();
    held.release();
    if (!thread.wait(QDeadlineTimer(bound))) {
        // A running thread cannot go: the job and its thread are left behind.
        static_cast<void>(job.release());
        static_cast<void>(owned.release());
        QFAIL("the job's thread did not end");
    }
    QVERIFY2(reached, "the job never got to the held step");
    QCOMPARE(results, 1);

    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (stop != NoStop) {
        if (holding) {
            // A job that does not look at the stop goes on through the night.
            const int most = stop == WhileDrawing ? HeldImageJob::drawingCallsOfAStep
                                                  : HeldImageJob::encodingCallsOfAStep;
            QVERIFY2(held.callsAfterRelease() <= most,
                     qPrintable(QStringLiteral("%1 calls of the held step after the stop, at "
                                               "most %2 allowed")
                                        .arg(held.callsAfterRelease())
                                        .arg(most)));
            QCOMPARE(held.callsUnderWay(), 0);
        }
        if (action == Copy) {
            QVERIFY(copied.isNull());
            QVERIFY(png.isEmpty());
            return;
        }
        QVERIFY(!exported);
        QCOMPARE(failure, QString());
        if (action == ExportToNewFile) {
            QCOMPARE(files, QStringList());
        } else {
            QCOMPARE(files, QStringList {"report.png"});
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), old);
        }
        return;
    }

    const std::unique_ptr<QImage> expected(jobFor(report, QString(), night)->generateImage());
    if (ReportImage::footerText() != day)
        QSKIP("the day changed while the images were drawn");
    QVERIFY(!expected->isNull());
    if (action == Copy) {
        QCOMPARE(copied, *expected);
        QCOMPARE(QImage::fromData(png, "png").convertToFormat(QImage::Format_ARGB32),
                 expected->convertToFormat(QImage::Format_ARGB32));
        return;
    }
    QVERIFY(exported);
    QCOMPARE(files, QStringList {"report.png"});
    const QImage written(path);
    QCOMPARE(written.convertToFormat(QImage::Format_ARGB32),
             expected->convertToFormat(QImage::Format_ARGB32));
}

LUMO_TEST_MAIN_PRELOADING(TestImageJobStop, QGuiApplication, LUMO_HELD_IMAGE_JOB)
#include "tst_imagejobstop.moc"
