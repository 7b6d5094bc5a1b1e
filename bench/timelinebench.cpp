// Exports the timeline image of a large night and reports how long it took:
//   timelinebench [output.png] [runs] [events per run]
// Defaults: a temporary file, 10 runs, 60 events. Or draws, without writing
// it, the timeline of the first night of a generated log:
//   timelinebench --generated [seed]
// Or encodes the PNG that an export writes and a copy serves, of real nights'
// images, with Qt's PNG writer (what both cost before the reports had their
// own) beside the reports' own, best of a number of rounds each, and says
// whether the PNG decodes to the very pixels; with a folder, it also exports
// the summary and the timeline of the generated night there:
//   timelinebench --png [rounds] [folder]
// Run it under
// /usr/bin/time -v for the peak memory; the image alone takes
// 680 runs x (200 events + 240) x 4 bytes.

#include "generatednights.h"
#include "huntimagegenerator.h"
#include "huntstats.h"
#include "nightinfo.h"
#include "pngencoder.h"
#include "timelineimagegenerator.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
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

// The counted runs of the first generated nights of a seed, count of them in
// one night: longer than a night of the game, of runs as real as its own.
Lumo::NightInfo joinedNight(uint64_t seed, int count)
{
    const QList<Lumo::NightInfo> nights = LumoBench::analysedNights(seed, count / 3 + 1);
    Lumo::NightInfo joined;
    joined.setHost(nights.constFirst().host());
    joined.addSquadMembers(nights.constFirst().squad());
    for (const Lumo::NightInfo &night : nights) {
        for (const Lumo::RunInfo &run : night.runs()) {
            if (Lumo::isCountedRun(run) && Lumo::countedRuns(joined.runs()) < count)
                joined.addRun(run);
        }
    }
    return joined;
}

// The shortest of rounds runs of work, in milliseconds.
template<typename Work>
qint64 bestOf(int rounds, Work work)
{
    qint64 best = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        work();
        const qint64 ms = clock.elapsed();
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

double mebibytes(qsizetype bytes)
{
    return double(bytes) / (1 << 20);
}

// Exports the report of the night to path as the analysis window does.
bool exportReport(Lumo::ReportImageJob &job)
{
    bool written = false;
    QObject::connect(&job, &Lumo::ReportImageJob::exportFinished,
                     [&written](bool ok) { written = ok; });
    job.exportImage();
    return written;
}

int comparePng(int rounds, const QString &folder)
{
    using namespace Lumo;
    // Read back whatever the size: Qt's reader refuses more than 128 MiB of
    // pixels by default.
    QImageReader::setAllocationLimit(0);
    const NightInfo generated = LumoBench::analysedNights(1, 1).constFirst();
    const struct
    {
        const char *name;
        bool summary;
        NightInfo night;
    } cases[] = {
            {"summary, generated night (seed 1)", true, generated},
            {"timeline, generated night (seed 1)", false, generated},
            {"timeline, 10 generated runs", false, joinedNight(1, 10)},
            {"timeline, 20 generated runs", false, joinedNight(1, 20)},
            {"timeline, made up: 10 runs x 60 events", false, largeNight(10, 60)},
    };
    std::printf("PNG of an export or a copy, best of %d (draw: the image alone; Qt: Qt's PNG "
                "writer, as both were before; LUMO: the reports' own)\n",
                rounds);
    std::printf("| %-38s | %-11s | %7s | %9s | %8s | %9s | %8s | %5s | %-11s |\n", "image", "size",
                "draw", "Qt PNG", "Qt file", "LUMO PNG", "file", "ratio", "same pixels");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", QByteArray(40, '-').constData(),
                QByteArray(13, '-').constData(), QByteArray(9, '-').constData(),
                QByteArray(11, '-').constData(), QByteArray(10, '-').constData(),
                QByteArray(11, '-').constData(), QByteArray(10, '-').constData(),
                QByteArray(7, '-').constData(), QByteArray(13, '-').constData());
    bool allSame = true;
    for (const auto &c : cases) {
        std::unique_ptr<ReportImageJob> job;
        if (c.summary)
            job = std::make_unique<HuntImageGenerator>(QString(), c.night, c.night.host(),
                                                       c.night.squad());
        else
            job = std::make_unique<TimelineImageGenerator>(QString(), c.night, c.night.host(),
                                                           c.night.squad());
        std::unique_ptr<QImage> image;
        const qint64 draw = bestOf(rounds, [&] { image.reset(job->generateImage()); });
        QByteArray qt;
        const qint64 qtMs = bestOf(rounds, [&] {
            qt.clear();
            QBuffer buffer(&qt);
            buffer.open(QIODevice::WriteOnly);
            image->save(&buffer, "png");
        });
        QByteArray lumo;
        const qint64 lumoMs = bestOf(rounds, [&] {
            lumo.clear();
            QBuffer buffer(&lumo);
            buffer.open(QIODevice::WriteOnly);
            PngEncoder::encode(*image, &buffer);
        });
        const bool same = QImage::fromData(lumo, "png").convertToFormat(QImage::Format_ARGB32)
                == image->convertToFormat(QImage::Format_ARGB32);
        allSame = allSame && same;
        std::printf("| %-38s | %5dx%-5d | %4lld ms | %6lld ms | %4.2f MiB | %6lld ms | %4.2f MiB | "
                    "%5.3f | %-11s |\n",
                    c.name, image->width(), image->height(), static_cast<long long>(draw),
                    static_cast<long long>(qtMs), mebibytes(qt.size()),
                    static_cast<long long>(lumoMs), mebibytes(lumo.size()),
                    double(lumoMs) / double(std::max<qint64>(qtMs, 1)), same ? "yes" : "NO");
    }
    if (!folder.isEmpty()) {
        HuntImageGenerator summary(folder + QStringLiteral("/summary.png"), generated,
                                   generated.host(), generated.squad());
        TimelineImageGenerator timeline(folder + QStringLiteral("/timeline.png"), generated,
                                        generated.host(), generated.squad());
        if (!exportReport(summary) || !exportReport(timeline)) {
            std::fprintf(stderr, "the images were not written to %s\n", qPrintable(folder));
            return 1;
        }
    }
    return allSame ? 0 : 1;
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
    if (args.size() > 1 && args.at(1) == u"--png")
        return comparePng(args.size() > 2 ? std::max(1, args.at(2).toInt()) : 3, args.value(3));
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
