// Offline throughput and live latency of the game log parser.
//
//   lumo_parserbench [--size MB] [--log PATH]
//
// Generates a log (200 MB by default) in a temporary folder, or uses PATH,
// parses it offline through Lumo::EEParser into a logEvent receiver and times
// LC_ALL=C grep -c -E with the line pattern over the same file in the same
// run. Then follows a live log and times, over 100 writes, the delay from the
// write that makes a line parseable to that line's logEvent; and the same on
// a generated log, whose lines come as the game writes them.
#include "eeparser.h"
#include "loggen.h"
#include "logevent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

#include <sys/resource.h>

namespace {

long peakRssKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The parser's line pattern in POSIX ERE, which has no \d, \w or \s.
const char *grepPattern =
        "([0-9]+\\.[0-9]+)[[:space:]]+([[:alnum:]_]+)[[:space:]]+\\[([[:alnum:]_]+)"
        "\\][[:space:]]*:[[:space:]]*(.*)";

struct Offline
{
    double seconds = 0;
    int events = 0;
};

Offline parseOffline(const QString &path)
{
    Lumo::EEParser parser(path, false);
    Offline result;
    QObject receiver;
    QObject::connect(&parser, &Lumo::EEParser::logEvent, &receiver,
                     [&](Lumo::LogEvent &) { ++result.events; });
    QObject::connect(&parser, &Lumo::EEParser::parsingError, &receiver, [](const QString &e) {
        std::fprintf(stderr, "parsing error: %s\n", qPrintable(e));
    });
    QElapsedTimer timer;
    timer.start();
    parser.startOffline();
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    return result;
}

double runGrep(const QString &path, qint64 *count)
{
    QProcess grep;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    grep.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    grep.start(
            QStringLiteral("grep"),
            {QStringLiteral("-c"), QStringLiteral("-E"), QString::fromLatin1(grepPattern), path});
    if (!grep.waitForFinished(-1) || grep.exitStatus() != QProcess::NormalExit)
        return -1;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    *count = grep.readAllStandardOutput().trimmed().toLongLong();
    return seconds;
}

// A live parser following a log in a thread of its own, as a host run has
// it, with the time at which each of its events reached this thread.
class LiveFollower final
{
public:
    explicit LiveFollower(const QString &path)
        : parser(new Lumo::EEParser(path, false))
    {
        parser->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, parser, &Lumo::EEParser::startLive);
        QObject::connect(parser, &Lumo::EEParser::parsingFinished, &thread, &QThread::quit);
        QObject::connect(&thread, &QThread::finished, parser, &QObject::deleteLater);
        QObject::connect(
                parser, &Lumo::EEParser::logEvent, &receiver,
                [this](Lumo::LogEvent &) {
                    arrived.append(clock.nsecsElapsed());
                    loop.quit();
                },
                Qt::QueuedConnection);
        clock.start();
        thread.start();
    }

    ~LiveFollower()
    {
        QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        QMetaObject::invokeMethod(parser, &Lumo::EEParser::stopParsing, Qt::QueuedConnection);
        if (!thread.isFinished())
            loop.exec();
        thread.wait();
    }

    qint64 now() const { return clock.nsecsElapsed(); }
    const QList<qint64> &arrivals() const { return arrived; }

    // Whether count events in all have come, waiting at most five seconds
    // for them.
    bool waitForEvents(qsizetype count)
    {
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(5000);
        while (arrived.size() < count && timeout.isActive())
            loop.exec();
        return arrived.size() >= count;
    }

private:
    QThread thread;
    Lumo::EEParser *parser;
    QElapsedTimer clock;
    QList<qint64> arrived;
    QObject receiver;
    // An event loop of its own, left the moment an event arrives: a polling
    // wait would add its own interval to every delay.
    QEventLoop loop;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Median delay in milliseconds, or -1 when an event did not arrive.
double liveLatency(const QString &folder, int writes)
{
    const QString path = folder + QStringLiteral("/EE.log");
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return -1;
    log.write("1.000 Script [Info]: EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)\r\n");
    LiveFollower follower(path);

    // Each write adds one line; the line written two writes before becomes
    // parseable with it. The door line's event tells that the first pass and
    // the watcher are up.
    QList<double> delays;
    int line = 0;
    const auto writeLine = [&] {
        log.write(QByteArray("12.500 Net [Info]: Starting load for Bench_")
                  + QByteArray::number(line++) + "\r\n");
        return follower.now();
    };
    writeLine();
    writeLine();
    if (!follower.waitForEvents(1))
        return -1;
    for (int i = 0; i < writes; ++i) {
        const qint64 written = writeLine();
        if (!follower.waitForEvents(follower.arrivals().size() + 1))
            return -1;
        delays.append(double(follower.arrivals().last() - written) / 1e6);
    }
    return median(delays);
}

struct GeneratedLive
{
    double medianMs = -1;
    int writes = 0;
    double bytesPerWrite = 0;
};

// The same on a log as the game writes it: generated lines, the first ones
// there before the parser starts, then each write up to the line that makes
// the next event's line parseable (two more lines must follow it), so that
// each write brings one event and the noise before it.
GeneratedLive generatedLiveLatency(const QString &folder)
{
    // Well inside the first night, whatever the seed: it begins within ten
    // minutes of game time and lasts fifty.
    constexpr int before = 6000;
    constexpr int lineCount = before + 8000;
    LumoBench::LogGenerator gen(1);
    QList<QByteArray> lines;
    for (int i = 0; i < lineCount; ++i)
        lines << gen.nextLine();

    // The lines that give an event, read as a parser of its own reads them.
    QList<int> eventLines;
    {
        Lumo::EEParser plain(QString(), false);
        int current = 0;
        QObject::connect(&plain, &Lumo::EEParser::logEvent,
                         [&](Lumo::LogEvent &) { eventLines << current; });
        for (; current < lineCount; ++current) {
            QString text = QString::fromUtf8(lines.at(current));
            plain.parseLine(text);
        }
    }

    GeneratedLive result;
    const QString path = folder + QStringLiteral("/EE-generated.log");
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return result;
    for (int i = 0; i < before; ++i)
        log.write(lines.at(i));
    // The first pass parses all but the last two lines.
    const qsizetype firstPass = std::count_if(eventLines.cbegin(), eventLines.cend(),
                                              [](int l) { return l < before - 2; });
    LiveFollower follower(path);
    if (firstPass == 0 || !follower.waitForEvents(firstPass))
        return result;

    QList<double> delays;
    qint64 bytes = 0;
    int next = before;
    for (const int eventLine : std::as_const(eventLines)) {
        if (eventLine < before - 2 || eventLine + 2 >= lineCount)
            continue;
        QByteArray write;
        for (; next <= eventLine + 2; ++next)
            write += lines.at(next);
        log.write(write);
        const qint64 written = follower.now();
        bytes += write.size();
        if (!follower.waitForEvents(follower.arrivals().size() + 1))
            return result;
        delays.append(double(follower.arrivals().last() - written) / 1e6);
    }
    if (delays.isEmpty())
        return result;
    result.medianMs = median(delays);
    result.writes = int(delays.size());
    result.bytesPerWrite = double(bytes) / double(delays.size());
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("brindlewick"));
    QCoreApplication::setApplicationName(QStringLiteral("lumo-bench"));
    QSettings().remove(QStringLiteral("force_logs"));

    qint64 megabytes = 200;
    QString path;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == u"--size")
            megabytes = args.at(++i).toLongLong();
        else if (args.at(i) == u"--log")
            path = args.at(++i);
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("EE.log"));
        LumoBench::LogGenerator gen(1);
        if (gen.writeLog(path, megabytes << 20) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("generated %s: %d recognised lines\n", qPrintable(path), gen.recognisedLines);
    }
    const double mb = double(QFileInfo(path).size()) / (1 << 20);
    const long rssBefore = peakRssKiB();

    // Alternate the two and keep the best of each, so both see a warm cache.
    qint64 grepLines = 0;
    double grepBest = 1e30, parseBest = 1e30;
    int events = 0;
    for (int round = 0; round < 3; ++round) {
        const double g = runGrep(path, &grepLines);
        if (g < 0) {
            std::fprintf(stderr, "grep failed\n");
            return 1;
        }
        grepBest = std::min(grepBest, g);
        const Offline o = parseOffline(path);
        parseBest = std::min(parseBest, o.seconds);
        events = o.events;
    }
    const long rssAfter = peakRssKiB();

    std::printf("log: %.1f MB\n", mb);
    std::printf("offline parse: %.3f s, %.0f MB/s, %d events\n", parseBest, mb / parseBest, events);
    std::printf("peak memory: %.1f MB (%.1f MB before parsing)\n", rssAfter / 1024.0,
                rssBefore / 1024.0);
    std::printf("grep -c -E: %.3f s, %.0f MB/s, %lld lines\n", grepBest, mb / grepBest, grepLines);
    std::printf("ratio lumo/grep time: %.2f\n", parseBest / grepBest);

    const double latency = liveLatency(dir.path(), 100);
    if (latency < 0) {
        std::fprintf(stderr, "live run failed\n");
        return 1;
    }
    std::printf("live latency, median of 100 writes: %.2f ms\n", latency);
    const GeneratedLive generated = generatedLiveLatency(dir.path());
    if (generated.medianMs < 0) {
        std::fprintf(stderr, "live run on a generated log failed\n");
        return 1;
    }
    std::printf("live latency on a generated log, median of %d writes of %.0f bytes: %.2f ms\n",
                generated.writes, generated.bytesPerWrite, generated.medianMs);
    return 0;
}
