#include "testenv.h"

#include "eeparser.h"
#include "logevent.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

using Lumo::EEParser;
using Lumo::LogEvent;

namespace {

class EventLog final : public QObject
{
    Q_OBJECT
public:
    explicit EventLog(EEParser *parser)
    {
        connect(parser, &EEParser::logEvent, this, &EventLog::onLogEvent, Qt::QueuedConnection);
    }
    QList<LogEvent> events;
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

int countEntries(const char *folder)
{
    return int(QDir(QString::fromLatin1(folder))
                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                       .size());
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
        // in the program, so wait for the signal rather than block in wait().
        QSignalSpy done(&thread, &QThread::finished);
        QMetaObject::invokeMethod(parser, &EEParser::stopParsing, Qt::QueuedConnection);
        return done.wait(5000) && thread.wait(5000);
    }
    ~LiveRun()
    {
        // After a failed check the test's event loop no longer spins.
        if (thread.isRunning()) {
            QObject::connect(
                    parser, &EEParser::parsingFinished, parser, [this] { thread.quit(); },
                    Qt::DirectConnection);
            QMetaObject::invokeMethod(parser, &EEParser::stopParsing, Qt::QueuedConnection);
            thread.wait(5000);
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
    void removedAndRecreatedKeepsCountingIds();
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
    QSignalSpy started(run.parser, &EEParser::parsingStarted);
    run.start();
    // The first pass reads the log from its start.
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Early"}), 5000);
    QCOMPARE(started.size(), 1);
    append(path, squad("Next") + squad("Last"));
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Early", "Held1", "Held2"}), 5000);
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
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Seen"}), 5000);
    append(link, squad("Quiet") + squad("x"));
    QSignalSpy events(run.parser, &EEParser::logEvent);
    if (force) {
        QVERIFY(!events.wait(2500));
        QCOMPARE(log.events.size(), 2);
        // A write the watcher sees is read at once.
        append(path, squad("z"));
        QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Seen", "h1", "h2", "Quiet"}),
                                  5000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Seen", "h1", "h2"}), 5000);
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
    QSignalSpy resets(run.parser, &EEParser::parsingReset);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 5000);
    QVERIFY(QFile::remove(path));
    QVERIFY(resets.wait(5000));
    append(path, squad("Two") + squad("c") + squad("d"));
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "One", "Two"}), 5000);
    QCOMPARE(log.events.last().id(), 2);
    QVERIFY(run.stop());
}

void TestEEParserLive::shrinkInPlaceIsNotNoticed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    append(path, door + squad("Old1") + squad("Old2") + squad("Old3"));
    LiveRun run(path);
    EventLog log(run.parser);
    QSignalSpy resets(run.parser, &EEParser::parsingReset);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Old1"}), 5000);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(squad("Short"));
    }
    // Reading goes on from the old position: the new text before it is never
    // seen, the text past it is.
    append(path, squad("p") + squad("q") + squad("r") + squad("s") + squad("t") + squad("u"));
    QTRY_VERIFY_WITH_TIMEOUT(log.events.size() > 2, 5000);
    QVERIFY(!log.names().contains(QStringLiteral("Short")));
    QCOMPARE(resets.size(), 0);
    QVERIFY(run.stop());
}

void TestEEParserLive::missingLogReportsAndRecovers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    LiveRun run(path);
    EventLog log(run.parser);
    QSignalSpy errors(run.parser, &EEParser::parsingError);
    QSignalSpy resets(run.parser, &EEParser::parsingReset);
    run.start();
    QVERIFY(errors.wait(5000));
    // Ticks on a missing log neither read nor reset.
    QVERIFY(!resets.wait(1500));
    QCOMPARE(errors.size(), 1);
    append(path, door + squad("Late") + squad("a") + squad("b"));
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), (QStringList {"", "Late"}), 5000);
    QVERIFY(run.stop());
}

void TestEEParserLive::logPathIsFolderReportsEachPass()
{
    QTemporaryDir dir;
    LiveRun run(dir.path());
    EventLog log(run.parser);
    QSignalSpy errors(run.parser, &EEParser::parsingError);
    run.start();
    // The first pass, then a tick: the folder exists but cannot be read.
    QTRY_VERIFY_WITH_TIMEOUT(errors.size() >= 2, 5000);
    QVERIFY(!errors.at(0).at(0).toString().isEmpty());
    QVERIFY(log.events.isEmpty());
    QVERIFY(run.stop());
}

void TestEEParserLive::stopEndsWatcherThreadAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EE.log"));
    append(path, door);
    const int threadsBefore = countEntries("/proc/self/task");
    const int fdsBefore = countEntries("/proc/self/fd");
    {
        LiveRun run(path);
        QSignalSpy finished(run.parser, &EEParser::parsingFinished);
        QSignalSpy stopWatcher(run.parser, &EEParser::stopWatcher);
        run.start();
        QTRY_COMPARE_WITH_TIMEOUT(countEntries("/proc/self/task"), threadsBefore + 2, 5000);
        // Nothing changes in the folder: the watcher is blocked in its wait.
        QVERIFY(run.stop());
        QCOMPARE(stopWatcher.size(), 1);
        QCOMPARE(finished.size(), 1);
    }
    // wait() returns once a thread has finished; its kernel task ends just after.
    QTRY_COMPARE_WITH_TIMEOUT(countEntries("/proc/self/task"), threadsBefore, 1000);
    QCOMPARE(countEntries("/proc/self/fd"), fdsBefore);
}

void TestEEParserLive::folderRemovedThenStopped()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Warframe"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/EE.log");
    append(path, door);
    const int threadsBefore = countEntries("/proc/self/task");
    const int fdsBefore = countEntries("/proc/self/fd");
    {
        LiveRun run(path);
        QSignalSpy resets(run.parser, &EEParser::parsingReset);
        run.start();
        QTRY_COMPARE_WITH_TIMEOUT(countEntries("/proc/self/task"), threadsBefore + 2, 5000);
        // The watcher's loop ends by itself once its folder is gone; the
        // parser still stops it later and must find it intact.
        QVERIFY(QDir(folder).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(resets.size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(countEntries("/proc/self/task"), threadsBefore + 1, 5000);
        QVERIFY(run.stop());
    }
    QTRY_COMPARE_WITH_TIMEOUT(countEntries("/proc/self/task"), threadsBefore, 1000);
    QCOMPARE(countEntries("/proc/self/fd"), fdsBefore);
}

LUMO_TEST_MAIN_CORE(TestEEParserLive)
#include "tst_eeparser_live.moc"
