// Exports the timeline image of a large night and reports how long it took:
//   timelinebench [output.png] [runs] [events per run]
// Defaults: a temporary file, 10 runs, 60 events. Or draws, without writing
// it, the timeline of the first night of a generated log:
//   timelinebench --generated [seed]
// Run it under
// /usr/bin/time -v for the peak memory; the image alone takes
// 680 runs x (200 events + 240) x 4 bytes.

#include "generatednights.h"
#include "nightinfo.h"
#include "timelineimagegenerator.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

namespace {

// A tricap's events in the order a hunt logs them, repeated to the length
// asked for.
Lumo::NightInfo largeNight(int runCount, int eventsPerRun)
{
    using namespace Lumo;
    const LogEventType cycle[] = {ShrineEnable, ShardInsert,  ShardInsert,    ShardInsert,
                                  ShardInsert,  EidolonSpawn, LimbBreak,      LimbBreak,
                                  LimbBreak,    LimbBreak,    EidolonCapture, LootDrop};
    NightInfo night;
    night.setHost(QStringLiteral("Kestrel"));
    night.addSquadMembers({QStringLiteral("Marrow"), QStringLiteral("Vela Quinn")});
    for (int r = 0; r < runCount; ++r) {
        RunInfo run;
        run.setStartTime(1000.0f + 400.0f * float(r));
        for (int k = 0; k < 3; ++k) {
            EidolonInfo &slot = run.eidolon(k);
            slot.setValid(true);
            slot.setType(k);
            slot.setResult(Captured);
        }
        run.eidolon2().setLastLimbClock(180.0f + float(r));
        for (int e = 0; e < eventsPerRun; ++e) {
            const LogEventType type = e == 0 ? TeralystSpawn : cycle[e % std::size(cycle)];
            run.addEvent(LogEvent(e, type, run.startTime() + 3.25f * float(e)));
        }
        night.addRun(run);
    }
    return night;
}

// The draw time of a real night's timeline, best of three: the first night
// of a generated log as the analysis reads it.
int drawGeneratedNight(uint64_t seed)
{
    const QList<Lumo::NightInfo> nights = LumoBench::analysedNights(seed, 1);
    const Lumo::NightInfo &night = nights.constFirst();
    qsizetype events = 0;
    qsizetype most = 0;
    for (const Lumo::RunInfo &run : night.runs()) {
        events += run.events().size();
        most = std::max(most, run.events().size());
    }
    Lumo::TimelineImageGenerator generator(QString(), night, night.host(), night.squad());
    qint64 best = -1;
    QSize size;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<QImage> image(generator.generateImage());
        const qint64 ms = clock.elapsed();
        if (!image || image->isNull()) {
            std::fprintf(stderr, "the timeline was not drawn\n");
            return 1;
        }
        size = image->size();
        best = best < 0 ? ms : std::min(best, ms);
    }
    std::printf("timeline of a generated night (seed %llu): %lld runs, %lld events, at most %lld "
                "in a run: %dx%d drawn in %lld ms\n",
                static_cast<unsigned long long>(seed), qint64(night.runs().size()), qint64(events),
                qint64(most), size.width(), size.height(), static_cast<long long>(best));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == u"--generated")
        return drawGeneratedNight(args.size() > 2 ? args.at(2).toULongLong() : 1);
    QTemporaryDir dir;
    const QString path =
            args.size() > 1 ? args.at(1) : dir.filePath(QStringLiteral("timeline.png"));
    const int runs = args.size() > 2 ? args.at(2).toInt() : 10;
    const int events = args.size() > 3 ? args.at(3).toInt() : 60;

    const Lumo::NightInfo night = largeNight(runs, events);
    auto *generator = new Lumo::TimelineImageGenerator(path, night, night.host(), night.squad());
    auto *thread = new QThread;
    generator->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, generator, &QObject::deleteLater);
    QObject::connect(thread, &QThread::started, generator,
                     &Lumo::TimelineImageGenerator::exportImage);
    bool ok = false;
    QElapsedTimer clock;
    QObject::connect(generator, &Lumo::TimelineImageGenerator::exportFinished, &app,
                     [&](bool written) {
                         ok = written;
                         thread->quit();
                         app.quit();
                     });
    clock.start();
    thread->start();
    app.exec();
    thread->wait();
    const qint64 ms = clock.elapsed();
    delete thread;

    const qint64 imageBytes = qint64(680) * runs * (200 * qint64(events) + 240) * 4;
    std::printf("timeline %d runs x %d events: %dx%d, %.1f MiB in memory, %s in %lld ms, "
                "file %.1f MiB\n",
                runs, events, 680 * runs, 200 * events + 240, double(imageBytes) / (1 << 20),
                ok ? "written" : "NOT written", static_cast<long long>(ms),
                double(QFileInfo(path).size()) / (1 << 20));
    return ok ? 0 : 1;
}
