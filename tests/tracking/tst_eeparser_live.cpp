#include "caughtup.h"
#include "runagain.h"
#include "testenv.h"

#include "eeparser.h"
#include "logevent.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

using Lumo::EEParser;
using Lumo::LogEvent;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// Receives what the parser emits queued in the test's thread, as the
// program's receivers do, so the counts only change while this thread runs
// events and are read in the thread that writes them.
class EventLog final : public QObject
{
    Q_OBJECT
public:
    explicit EventLog(EEParser *parser)
    {
        connect(parser, &EEParser::logEvent, this, &EventLog::onLogEvent, Qt::QueuedConnection);
        connect(
                parser, &EEParser::parsingStarted, this, [this] { ++started; },
                Qt::QueuedConnection);
        connect(
                parser, &EEParser::parsingReset, this, [this] { resets << events.size(); },
                Qt::QueuedConnection);
        connect(
                parser, &EEParser::parsingError, this, [this](const QString &e) { errors << e; },
                Qt::QueuedConnection);
    }
    QList<LogEvent> events;
    int started = 0;
    // For each reset, the number of events that came before it.
    QList<qsizetype> resets;
    QStringList errors;
    QStringList names() const
    {
        QStringList out;
        for (const LogEvent &e : events)
            out << e.name();
        return out;
    }

public slots:
    void onLogEvent(Lumo::LogEvent &e) { events.append(e); }
};

// Lets at least one tick of the parser's one-second timer pass, and brings
// here all that the parser emitted up to it. A timer started now in the
// parser's thread, with a deadline later than that of the tick now due,
// fires after it; its notice is queued behind everything the parser emitted
// before. This shows what ticks do not do without guessing how long they
// take to come on a busy machine.
bool tickPassed(EEParser *parser, EventLog &log)
{
    bool passed = false;
    QMetaObject::invokeMethod(
            parser,
            [parser, &log, &passed] {
                QTimer::singleShot(2500, Qt::PreciseTimer, parser, [&log, &passed] {
                    QMetaObject::invokeMethod(
                            &log, [&passed] { passed = true; }, Qt::QueuedConnection);
                });
            },
            Qt::QueuedConnection);
    return QTest::qWaitFor([&passed] { return passed; }, bound);
}

// A squad join line names itself, so a test can tell which line became which
// event and that no line was cut or parsed twice. The filter is lifted by the
// door line each log starts with.
QByteArray squad(const QByteArray &name, const QByteArray &br = "\r\n")
{
    return "12.5 Net [Info]: Starting load for " + name + br;
}
const QByteArray door = "1.0 Script [Info]: EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)\r\n";

void append(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(bytes) != bytes.size())
        qFatal("cannot append to %s", qPrintable(path));
}

QStringList entries(const char *folder)
{
    return QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

int countEntries(const char *folder)
{
    return int(entries(folder).size());
}

QSet<QString> threadIds()
{
    const QStringList ids = entries("/proc/self/task");
    return QSet<QString>(ids.begin(), ids.end());
}

// Threads of this process, by their kernel ids, that were not there before:
// a thread of an earlier test may still be leaving when a test begins, so a
// count taken then is no baseline.
int newThreads(const QSet<QString> &before)
{
    return int((threadIds() - before).size());
}

// Runs a parser in its own thread, wired the way the main window wires it.
struct LiveRun
{
    QThread thread;
    EEParser *parser;
    explicit LiveRun(const QString &path)
        : parser(new EEParser(path, false))
    {
        parser->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, parser, &EEParser::startLive);
        QObject::connect(parser, &EEParser::parsingFinished, &thread, &QThread::quit);
        QObject::connect(&thread, &QThread::finished, parser, &QObject::deleteLater);
    }
    void start() { thread.start(); }
    bool stop()
    {
        // quit() reaches the thread queued through this (the GUI) thread, as
        // in the program, so run events until it has ended rather than block
        // in wait().
        QMetaObject::invokeMethod(parser, &EEParser::stopParsing, Qt::QueuedConnection);
        return QTest::qWaitFor([this] { return thread.isFinished(); }, bound) && thread.wait(bound);
    }
    ~LiveRun()
    {
        // After a failed check the test's event loop no longer spins.
        if (thread.isRunning()) {
            QObject::connect(
                    parser, &EEParser::parsingFinished, parser, [this] { thread.quit(); },
                    Qt::DirectConnection);
            QMetaObject::invokeMethod(parser, &EEParser::stopParsing, Qt::QueuedConnection);
            thread.wait(bound);
        }
    }
};

} // namespace

class TestEEParserLive final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void passes_data();
    void passes();

    void positionPast2GiB();
    void followsAppendedLines();
    void forceLogs_data();
    void forceLogs();
    void forceLogsWithTheParserHeldUp();
    void removedAndRecreatedKeepsCountingIds();
    void replacedDuringFirstPass_data();
    void replacedDuringFirstPass();
    void shrinkInPlaceIsNotNoticed();
    void missingLogReportsAndRecovers();
    void logPathIsFolderReportsEachPass();
    void stopEndsWatcherThreadAtOnce();
    void folderRemovedThenStopped();
};

void TestEEParserLive::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("brindlewick"));
    QCoreApplication::setApplicationName(QStringLiteral("lumo"));
}

void TestEEParserLive::init()
{
    QSettings().remove(QStringLiteral("force_logs"));
}

// Each step appends bytes, then makes one pass from the read position as the
// watcher's wake-up does, and states the names parsed so far and the position.
void TestEEParserLive::passes_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QStringList>>("parsed");
    QTest::addColumn<QList<qint64>>("positions");

    using W = QList<QByteArray>;
    using P = QList<QStringList>;
    using Q = QList<qint64>;
    const QByteArray a = squad("A"), b = squad("B"), c = squad("C"), d = squad("D");
    const qint64 sa = a.size();

    QTest::newRow("three complete lines parse the first")
            << W {a + b + c, d} << P {{"A"}, {"A", "B"}} << Q {sa, 2 * sa};
    QTest::newRow("one and two pieces parse nothing")
            << W {a, b, c} << P {{}, {}, {"A"}} << Q {0, 0, sa};
    QTest::newRow("line written in two halves")
            << W {a + b + "12.5 Net [Info]: Starting load for Lo", "ngName\r\n", c, d}
            << P {{"A"}, {"A"}, {"A", "B"}, {"A", "B", "LongName"}}
            << Q {sa, sa, 2 * sa, 2 * sa + squad("LongName").size()};
    QTest::newRow("unterminated first piece")
            << W {"12.5 Net [Info]: Starting load for X", "\r\n" + b + c} << P {{}, {"X"}}
            << Q {0, squad("X").size()};
    QTest::newRow("lf-only lines")
            << W {squad("A", "\n") + squad("B", "\n") + squad("C", "\n"), squad("D", "\n")}
            << P {{"A"}, {"A", "B"}} << Q {sa - 1, 2 * sa - 2};
    QTest::newRow("multi-byte character cut between passes")
            << W {a + b + "12.5 Net [Info]: Starting load for \xc3", "\xb1o\r\n" + c + d}
            << P {{"A"}, {"A", "B", "ño"}} << Q {sa, 2 * sa + squad("ño").size()};
    QTest::newRow("blank lines between")
            << W {a + "\r\n\r\n" + b + "\r\n" + c} << P {{"A"}} << Q {sa + 4};
}

void TestEEParserLive::passes()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QStringList>, parsed);
    QFETCH(QList<qint64>, positions);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    QFile::remove(path);
    EEParser parser(path, false);
    QStringList names;
    connect(&parser, &EEParser::logEvent, this, [&](LogEvent &e) { names << e.name(); });
    QString lift = QString::fromUtf8(door);
    parser.parseLine(lift);
    names.clear();

    for (int i = 0; i < writes.size(); ++i) {
        append(path, writes.at(i));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.seek(parser.readPosition()));
        parser.readNewText(f);
        QCOMPARE(names, parsed.at(i));
        QCOMPARE(parser.readPosition(), positions.at(i));
    }
}

void TestEEParserLive::positionPast2GiB()
{
    // A sparse file: the lines lie past 2 GiB without taking the space.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    const qint64 far = (qint64(1) << 31) + 1000;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(far));
    }
    append(path, door + squad("A") + squad("B") + squad("C"));
    EEParser parser(path, false);
    QStringList names;
    connect(&parser, &EEParser::logEvent, this, [&](LogEvent &e) { names << e.name(); });
    parser.setReadPosition(far);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.seek(parser.readPosition()));
    parser.readNewText(f);
    QCOMPARE(names, (QStringList {"", "A"}));
    QCOMPARE(parser.readPosition(), far + door.size() + squad("A").size());
    append(path, squad("D"));
    QVERIFY(f.seek(parser.readPosition()));
    parser.readNewText(f);
    QCOMPARE(names, (QStringList {"", "A", "B"}));
}

void TestEEParserLive::followsAppendedLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    append(path, door + squad("Early") + squad("Held1") + squad("Held2"));
    LiveRun run(path);
    EventLog log(run.parser);
    run.start();
    // The first pass reads the log from its start.
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Early"}), bound);
    QCOMPARE(log.started, 1);
    append(path, squad("Next") + squad("Last"));
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Early", "Held1", "Held2"}), bound);
    QVERIFY(run.stop());
    for (int i = 0; i < log.events.size(); ++i)
        QCOMPARE(log.events.at(i).id(), i);
}

// A write through a hard link in another folder changes the log without any
// notification in the log's folder, so only the timer can see it.
void TestEEParserLive::forceLogs_data()
{
    QTest::addColumn<bool>("force");
    QTest::newRow("off: the timer reads") << false;
    QTest::newRow("on: only the watcher reads") << true;
}

void TestEEParserLive::forceLogs()
{
    QFETCH(bool, force);
    QSettings().setValue(QStringLiteral("force_logs"), force);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("game")));
    const QString path = dir.filePath(QStringLiteral("game/EE.log"));
    const QString link = dir.filePath(QStringLiteral("link.log"));
    append(path, door + squad("Seen") + squad("h1") + squad("h2"));
    QCOMPARE(::link(qPrintable(path), qPrintable(link)), 0);

    LiveRun run(path);
    EventLog log(run.parser);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Seen"}), bound);
    // The first pass has read the log to its end, not only as far as these.
    QVERIFY(LumoTest::threadCaughtUp(run.parser));
    append(link, squad("Quiet") + squad("x"));
    if (force) {
        QVERIFY(tickPassed(run.parser, log));
        QCOMPARE(log.events.size(), 2);
        // A write the watcher sees is read at once.
        append(path, squad("z"));
        QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Seen", "h1", "h2", "Quiet"}),
                                  bound);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Seen", "h1", "h2"}), bound);
    }
    QVERIFY(run.stop());
}

void TestEEParserLive::removedAndRecreatedKeepsCountingIds()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    append(path, door + squad("One") + squad("a") + squad("b"));
    LiveRun run(path);
    EventLog log(run.parser);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, bound);
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE_WITH_TIMEOUT(log.resets.size(), 1, bound);
    append(path, squad("Two") + squad("c") + squad("d"));
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "One", "Two"}), bound);
    QCOMPARE(log.events.last().id(), 2);
    QCOMPARE(log.resets, QList<qsizetype> {2});
    QVERIFY(run.stop());
}

// The earliest moment a change can come: while the first pass reads, at its
// first event, in the parser's thread and before the watcher's thread runs.
void TestEEParserLive::replacedDuringFirstPass_data()
{
    QTest::addColumn<bool>("recreatedAtOnce");
    QTest::newRow("removed, written later") << false;
    QTest::newRow("removed and written at once") << true;
}

void TestEEParserLive::replacedDuringFirstPass()
{
    QFETCH(bool, recreatedAtOnce);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    // The old log is longer than the new one: a pass at the old position
    // finds nothing, only a reset brings the new log's lines.
    QByteArray filler;
    for (int i = 0; i < 20; ++i)
        filler += "2.0 Sys [Info]: Net.lua: ping\r\n";
    append(path, door + squad("One") + filler + squad("a") + squad("b"));
    const QByteArray fresh = squad("Two") + squad("c") + squad("d");

    LiveRun run(path);
    EventLog log(run.parser);
    bool replaced = false;
    bool removed = false;
    QObject::connect(
            run.parser, &EEParser::logEvent, run.parser,
            [&](LogEvent &) {
                if (replaced)
                    return;
                replaced = true;
                removed = QFile::remove(path);
                if (recreatedAtOnce)
                    append(path, fresh);
            },
            Qt::DirectConnection);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(log.resets.size(), 1, bound);
    QVERIFY(removed);
    if (!recreatedAtOnce)
        append(path, fresh);
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "One", "Two"}), bound);
    QCOMPARE(log.events.last().id(), 2);
    // The pass under way read the old log to its end; the reset came after
    // it and before the new log's first line.
    QCOMPARE(log.resets, QList<qsizetype> {2});
    QVERIFY(run.stop());
}

void TestEEParserLive::shrinkInPlaceIsNotNoticed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    append(path, door + squad("Old1") + squad("Old2") + squad("Old3"));
    LiveRun run(path);
    EventLog log(run.parser);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Old1"}), bound);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(squad("Short"));
    }
    // Reading goes on from the old position: the new text before it is never
    // seen, the text past it is.
    append(path, squad("p") + squad("q") + squad("r") + squad("s") + squad("t") + squad("u"));
    QTRY_VERIFY_WITH_TIMEOUT(log.events.size() > 2, bound);
    QVERIFY(tickPassed(run.parser, log));
    QVERIFY(!log.names().contains(QStringLiteral("Short")));
    QVERIFY(log.resets.isEmpty());
    QVERIFY(run.stop());
}

void TestEEParserLive::missingLogReportsAndRecovers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    LiveRun run(path);
    EventLog log(run.parser);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(log.errors.size(), 1, bound);
    // Ticks on a missing log neither read nor reset.
    QVERIFY(tickPassed(run.parser, log));
    QVERIFY(log.resets.isEmpty());
    QCOMPARE(log.errors.size(), 1);
    append(path, door + squad("Late") + squad("a") + squad("b"));
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Late"}), bound);
    QVERIFY(run.stop());
}

void TestEEParserLive::logPathIsFolderReportsEachPass()
{
    QTemporaryDir dir;
    LiveRun run(dir.path());
    EventLog log(run.parser);
    run.start();
    // The first pass, then a tick: the folder exists but cannot be read.
    QTRY_VERIFY_WITH_TIMEOUT(log.errors.size() >= 2, bound);
    QVERIFY(!log.errors.at(0).isEmpty());
    QVERIFY(log.events.isEmpty());
    QVERIFY(run.stop());
}

void TestEEParserLive::stopEndsWatcherThreadAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    append(path, door);
    const QSet<QString> threadsBefore = threadIds();
    const int fdsBefore = countEntries("/proc/self/fd");
    {
        LiveRun run(path);
        QSignalSpy finished(run.parser, &EEParser::parsingFinished);
        QSignalSpy stopWatcher(run.parser, &EEParser::stopWatcher);
        run.start();
        QTRY_COMPARE_WITH_TIMEOUT(newThreads(threadsBefore), 2, bound);
        // Nothing changes in the folder: the watcher is blocked in its wait.
        QVERIFY(run.stop());
        QCOMPARE(stopWatcher.size(), 1);
        QCOMPARE(finished.size(), 1);
    }
    // wait() returns once a thread has finished; its kernel task ends just after.
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(threadsBefore), 0, bound);
    // Fewer is fine: a descriptor of an earlier test may have gone meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(countEntries("/proc/self/fd") <= fdsBefore, bound);
}

void TestEEParserLive::folderRemovedThenStopped()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Warframe"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/EE.log");
    append(path, door);
    const QSet<QString> threadsBefore = threadIds();
    const int fdsBefore = countEntries("/proc/self/fd");
    {
        LiveRun run(path);
        EventLog log(run.parser);
        run.start();
        QTRY_COMPARE_WITH_TIMEOUT(newThreads(threadsBefore), 2, bound);
        // The watcher's loop ends by itself once its folder is gone; the
        // parser still stops it later and must find it intact.
        QVERIFY(QDir(folder).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(log.resets.size(), 1, bound);
        QTRY_COMPARE_WITH_TIMEOUT(newThreads(threadsBefore), 1, bound);
        QVERIFY(run.stop());
    }
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(threadsBefore), 0, bound);
    // Fewer is fine: a descriptor of an earlier test may have gone meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(countEntries("/proc/self/fd") <= fdsBefore, bound);
}

// The parser's thread held up after each event it sends: the test has the
// first events of the first pass while that pass still reads.
void TestEEParserLive::forceLogsWithTheParserHeldUp()
{
    QByteArray output;
    QVERIFY2(LumoTest::passesWithThreadHeldUp({"forceLogs"}, "QThread", LUMO_SLOW_WAKEUP, &output),
             output.constData());
}

LUMO_TEST_MAIN_CORE(TestEEParserLive)
#include "tst_eeparser_live.moc"
