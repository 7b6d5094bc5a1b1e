// Feeds the hunt state machine one million log events and reports its rate
// in events per second, beside the rate at which the parser produces events
// from a generated log, so the two sides of an offline analysis compare.
//
//   huntbench [events] [log megabytes]     (defaults 1000000 and 64)

#include "eeparser.h"
#include "huntinfogenerator.h"
#include "loggen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Every heap allocation of the process is counted, to show what one event
// costs the state machine beyond its records and texts. Qt's containers take
// their memory from malloc and realloc, not from operator new, so those are
// the calls to count; glibc gives the underlying ones under these names.
#ifdef __GLIBC__
static std::atomic<quint64> allocations {0};

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t n, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);

void *malloc(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(std::size_t n, std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

void *realloc(void *p, std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

static quint64 allocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}
#else
static quint64 allocationCount()
{
    return 0;
}
#endif

namespace {

struct Rate
{
    double seconds = 0.0;
    quint64 allocations = 0;
};

// One generator, the events fed in order, the sequence repeated until count
// events went in; a new log starts with a HostJoin, as the sample does.
Rate feed(const QList<Lumo::LogEvent> &sample, qint64 count, bool receivers, qsizetype *nights)
{
    Lumo::HuntInfoGenerator gen;
    qint64 texts = 0;
    if (receivers) {
        // What the main window's connections cost at the least: each text is
        // taken by a receiver.
        QObject::connect(&gen, &Lumo::HuntInfoGenerator::onHuntStateChanged, [&texts] { ++texts; });
        QObject::connect(&gen, &Lumo::HuntInfoGenerator::onLimbsChanged, [&texts] { ++texts; });
        QObject::connect(&gen, &Lumo::HuntInfoGenerator::onHostOrSquadChanged,
                         [&texts] { ++texts; });
    }
    QList<Lumo::LogEvent> events = sample;
    const quint64 before = allocationCount();
    QElapsedTimer timer;
    timer.start();
    qint64 fed = 0;
    while (fed < count) {
        for (qsizetype i = 0; i < events.size() && fed < count; ++i, ++fed)
            gen.onLogEvent(events[i]);
    }
    Rate rate;
    rate.seconds = double(timer.nsecsElapsed()) / 1e9;
    rate.allocations = allocationCount() - before;
    *nights = gen.nights()->size();
    return rate;
}

// One night as the game logs it, at the same game times each night: a
// tricap, a run whose Teralyst is killed, and a run ended by daybreak.
QList<Lumo::LogEvent> huntNight()
{
    using namespace Lumo;
    struct Step
    {
        LogEventType type;
        float gap;
    };
    static const Step steps[] = {
            {HostJoin, 10},       {SquadJoin, 5},        {TeralystSpawn, 60},
            {NightBegin, 2},      {LimbBreak, 30},       {LimbBreak, 20},
            {LimbBreak, 21},      {LimbBreak, 21},       {EidolonCapture, 50},
            {LootDrop, 6},        {ShrineEnable, 5},     {ShardInsert, 9},
            {ShardInsert, 2},     {ShardRemove, 1},      {ShardInsert, 2},
            {ShardInsert, 1.5},   {EidolonSpawn, 3.5},   {LimbBreak, 12.5},
            {LimbBreak, 20},      {LimbBreak, 21},       {LimbBreak, 21},
            {LimbBreak, 20},      {LimbBreak, 21},       {EidolonCapture, 50},
            {LootDrop, 5},        {ShrineEnable, 4.5},   {ShardInsert, 7},
            {ShardInsert, 1.5},   {ShardInsert, 1.5},    {EidolonSpawn, 2},
            {ShardInsert, 1.25},  {ShrineDisable, 0.25}, {LimbBreak, 12.5},
            {LimbBreak, 20},      {LimbBreak, 21},       {LimbBreak, 20.5},
            {LimbBreak, 20.5},    {LimbBreak, 21},       {EidolonTeleported, 8},
            {EidolonCapture, 42}, {LootDrop, 5.5},       {HostUnload, 2},
            {DoorOpening, 10},    {DoorOpened, 2},       {TeralystSpawn, 38},
            {SquadJoin, 2},       {NightBegin, 3},       {LimbBreak, 25},
            {LimbBreak, 20},      {LimbBreak, 21},       {LimbBreak, 21},
            {EidolonKill, 49},    {LootDrop, 5},         {ShrineEnable, 4},
            {HostUnload, 5},      {TeralystSpawn, 55},   {NightBegin, 5},
            {DayBegin, 5},        {EidolonDespawn, 5},   {HostUnload, 5},
    };
    QList<LogEvent> events;
    float t = 0.0f;
    int id = 0;
    for (const Step &step : steps) {
        t += step.gap;
        const bool named = step.type == HostJoin || step.type == SquadJoin;
        const QString name = named ? QStringLiteral("Hunter_%1").arg(id % 3) : QString();
        events.append(LogEvent(id, step.type, t, step.type == ShardInsert ? 1 : -1, name));
        ++id;
    }
    return events;
}

} // namespace

int main(int argc, char **argv)
{
    // The generator reads its settings; keep the user's own store out of it.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");

    const qint64 count = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const qint64 megabytes = argc > 2 ? std::atoll(argv[2]) : 64;
    if (count <= 0 || megabytes <= 0) {
        std::fprintf(stderr, "usage: huntbench [events] [log megabytes]\n");
        return 2;
    }

    // Whole nights, so that the events fed again and again below go from
    // the end of the last night on to the first as from one night to the
    // next.
    const QString path = home.filePath("EE.log");
    LumoBench::LogGenerator loggen(7);
    const qint64 bytes =
            loggen.writeLog(path, megabytes << 20, LumoBench::LogGenerator::Cut::AfterNight);
    if (bytes < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    qsizetype runs = 0;
    for (const LumoBench::WrittenNight &night : loggen.written())
        runs += night.runs.size();
    std::printf("generated log: %lld nights, %lld runs\n", qint64(loggen.written().size()),
                qint64(runs));

    // The parser alone, in this thread: the events it produces per second.
    QList<Lumo::LogEvent> sample;
    double parseSeconds = 0.0;
    {
        Lumo::EEParser parser(path, false);
        QObject::connect(&parser, &Lumo::EEParser::logEvent,
                         [&sample](Lumo::LogEvent &e) { sample.append(e); });
        QElapsedTimer timer;
        timer.start();
        parser.startOffline();
        parseSeconds = double(timer.nsecsElapsed()) / 1e9;
    }
    if (sample.isEmpty()) {
        std::fprintf(stderr, "the generated log gave no events\n");
        return 1;
    }
    const double parserRate = double(sample.size()) / parseSeconds;
    std::printf("parser: %lld bytes, %lld events in %.3f s: %.1f MB/s, %.0f events/s\n", bytes,
                qint64(sample.size()), parseSeconds, double(bytes) / 1e6 / parseSeconds,
                parserRate);

    // What the state machine makes of the log, outside the timings: the
    // events it refuses show as error lines, and a log of real nights has
    // none.
    {
        Lumo::HuntInfoGenerator gen;
        qint64 refused = 0;
        QObject::connect(&gen, &Lumo::HuntInfoGenerator::onHuntStateChanged,
                         [&refused](const QString &text) {
                             refused += text.contains(QLatin1String("Error: at phase"));
                         });
        QList<Lumo::LogEvent> events = sample;
        for (Lumo::LogEvent &e : events)
            gen.onLogEvent(e);
        qsizetype runs = 0;
        for (const Lumo::NightInfo &night : *gen.nights())
            runs += night.runs().size();
        std::printf("state machine on the log: %lld nights, %lld runs, %lld error lines\n",
                    qint64(gen.nights()->size()), qint64(runs), refused);
    }

    // The whole offline analysis as the program runs it: the parser in its
    // own thread, every event queued into this thread's state machine.
    {
        Lumo::HuntInfoGenerator gen;
        auto *parser = new Lumo::EEParser(path, false);
        QThread thread;
        parser->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, parser, &Lumo::EEParser::startOffline);
        QObject::connect(parser, &Lumo::EEParser::logEvent, &gen,
                         &Lumo::HuntInfoGenerator::onLogEvent);
        QObject::connect(parser, &Lumo::EEParser::parsingFinished, &app, &QCoreApplication::quit);
        QElapsedTimer timer;
        timer.start();
        thread.start();
        app.exec();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        thread.quit();
        thread.wait();
        delete parser;
        std::printf("offline analysis (parser thread + state machine): %.3f s, %.1f MB/s, "
                    "%lld nights\n",
                    seconds, double(bytes) / 1e6 / seconds, qint64(gen.nights()->size()));
    }

    // The state machine alone: the parser's events over and over, and whole
    // nights of hunting, in which nearly every event is a step.
    const struct
    {
        const char *name;
        QList<Lumo::LogEvent> events;
    } workloads[] = {{"events of the generated log", sample}, {"hunt nights", huntNight()}};
    for (const auto &workload : workloads) {
        for (const bool receivers : {false, true}) {
            // Best of two: the first run also pays for the pages that the
            // records first touch.
            qsizetype nights = 0;
            Rate rate = feed(workload.events, count, receivers, &nights);
            const Rate again = feed(workload.events, count, receivers, &nights);
            if (again.seconds < rate.seconds)
                rate = again;
            const double perSecond = double(count) / rate.seconds;
            std::printf("state machine, %s%s: %lld events in %.3f s: %.0f events/s, "
                        "%.2f allocations per event, %lld nights; %.0fx the parser's rate\n",
                        workload.name, receivers ? ", texts received" : "", count, rate.seconds,
                        perSecond, double(rate.allocations) / double(count), qint64(nights),
                        perSecond / parserRate);
        }
    }
    return 0;
}
