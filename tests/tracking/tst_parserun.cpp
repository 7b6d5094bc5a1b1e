// A parse run: a parser in a thread of its own that feeds a hunt state
// machine here. It ends by itself when its parse is done, and a stop ends
// all of it, between two reads of the log, with nothing of its hunt going
// out from the stop on.
#include "testenv.h"
#include "threads.h"

#include "eeparser.h"
#include "huntinfogenerator.h"
#include "logscanner.h"
#include "parserun.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

using Lumo::EEParser;
using Lumo::HuntInfoGenerator;
using Lumo::LogEvent;
using Lumo::ParseRun;
using LumoTest::newThreads;
using LumoTest::threadIds;

namespace {

// A bound for waits that only a fault can exceed.
constexpr int bound = 30000;

const QByteArray nightBegin = "TeralystEncounter.lua: It's nighttime!";
const QByteArray limbBreak = "TeralystAvatarScript.lua: Weakpoint Destroyed";
const QByteArray hostJoin = "Logged in Stale (PC)";

// Every text a state machine sends, in order.
struct Texts
{
    explicit Texts(HuntInfoGenerator *machine)
    {
        for (auto signal :
             {&HuntInfoGenerator::onHuntStateChanged, &HuntInfoGenerator::onLimbsChanged,
              &HuntInfoGenerator::onHostOrSquadChanged})
            QObject::connect(machine, signal, &context,
                             [this](const QString &text) { seen.append(text); });
    }
    QObject context;
    QStringList seen;
};

} // namespace

class TestParseRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void offlineRunEndsByItself();
    void stopSilencesTheRun_data();
    void stopSilencesTheRun();
    void parseStopsAtItsNextRead();

private:
    bool gameWrites(const QList<QByteArray> &messages);

    QTemporaryDir folder;
    QString logPath;
    double gameTime = 100.0;
};

void TestParseRun::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    QVERIFY(folder.isValid());
}

void TestParseRun::init()
{
    QSettings().clear();
    logPath = folder.filePath(QStringLiteral("EE-%1-%2.log")
                                      .arg(QTest::currentTestFunction())
                                      .arg(QTest::currentDataTag()));
    gameTime = 100.0;
    QVERIFY(gameWrites({"Sys [Info]: Main.lua: starting", nightBegin}));
}

bool TestParseRun::gameWrites(const QList<QByteArray> &messages)
{
    QFile log(logPath);
    if (!log.open(QIODevice::Append))
        return false;
    QByteArray text;
    // The live reader holds the last two lines of a pass back.
    for (const QByteArray &message :
         messages + QList<QByteArray> {"Net.lua: ping", "Net.lua: ping"}) {
        text += QByteArray::number(gameTime, 'f', 3) + " Script [Info]: " + message + "\r\n";
        gameTime += 0.25;
    }
    return log.write(text) == text.size();
}

void TestParseRun::offlineRunEndsByItself()
{
    const QSet<QString> before = threadIds();
    QPointer<ParseRun> run = new ParseRun(logPath, ParseRun::Mode::Offline);
    QPointer<HuntInfoGenerator> machine = run->huntInfo();
    QSignalSpy started(run.data(), &ParseRun::parsingStarted);
    // The receivers of the end still find the machine and its nights.
    int nightsAtEnd = -1;
    connect(run.data(), &ParseRun::parsingFinished, this,
            [&] { nightsAtEnd = machine ? int(machine->sharedNights()->size()) : -2; });
    run->start();

    QTRY_COMPARE_WITH_TIMEOUT(nightsAtEnd, 1, bound);
    QCOMPARE(started.size(), 1);
    // Then all of it goes: the machine, the thread and the run itself.
    QTRY_VERIFY_WITH_TIMEOUT(run.isNull() && machine.isNull(), bound);
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 0, bound);
}

void TestParseRun::stopSilencesTheRun_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("stopped") << false;
    QTest::newRow("deleted while it follows the log") << true;
}

void TestParseRun::stopSilencesTheRun()
{
    QFETCH(bool, deleted);
    const QSet<QString> before = threadIds();
    QPointer<ParseRun> run = new ParseRun(logPath, ParseRun::Mode::Live);
    Texts texts(run->huntInfo());
    QSignalSpy finished(run.data(), &ParseRun::parsingFinished);
    QSignalSpy errors(run.data(), &ParseRun::parsingError);
    run->start();
    QTRY_VERIFY_WITH_TIMEOUT(texts.seen.contains(" [#1] Teralyst spawned"), bound);
    // The parser and its folder watcher.
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 2, bound);

    // The game goes on right as the run is stopped: the parser may have read
    // it already, and its events may wait here for the state machine.
    gameTime = 130.0;
    QVERIFY(gameWrites({limbBreak, hostJoin}));
    const QStringList atStop = texts.seen;
    if (deleted) {
        delete run.data();
    } else {
        run->stop();
        QVERIFY(run->isStopped());
        // A log removed now would make a running parser reset the machine
        // and report; the run says nothing of it.
        QVERIFY(QFile::remove(logPath));
        QTRY_VERIFY_WITH_TIMEOUT(run.isNull(), bound);
    }
    // A thread that was waited for may still be on its way out of the
    // system's books for a moment.
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 0, bound);
    // Everything the parser sent before it ended has been delivered by now:
    // its end came after it.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(texts.seen, atStop);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(errors.size(), 0);
}

// A parse that is asked to end, by its thread's interruption, stops at its
// next read of the log: of a log of three blocks, read a block at a time,
// only the events of the block under way when it was asked still come.
void TestParseRun::parseStopsAtItsNextRead()
{
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::WriteOnly));
    const QByteArray noise = "100.000 Sys [Info]: Net.lua: ping\r\n";
    int written = 0;
    for (int block = 0; block < 3; ++block) {
        QByteArray text;
        for (int i = 0; i < 10; ++i, ++written)
            text += QByteArray::number(1000.0 + written, 'f', 3) + " Script [Info]: " + nightBegin
                    + "\r\n";
        while (text.size() < Lumo::LogScanner::defaultBlockSize)
            text += noise;
        text.truncate(Lumo::LogScanner::defaultBlockSize);
        // A whole line ends each block, so that the block's own events come
        // with it.
        text.chop(noise.size());
        text += noise;
        QCOMPARE(log.write(text), text.size());
    }
    log.close();

    // Deleted in its thread once it has finished, as a run does it.
    auto *parser = new EEParser(logPath, false);
    QThread thread;
    parser->moveToThread(&thread);
    int events = 0;
    int finished = 0;
    // In the parser's thread, at its first event.
    connect(
            parser, &EEParser::logEvent, parser,
            [&events](LogEvent &) {
                if (events++ == 0)
                    QThread::currentThread()->requestInterruption();
            },
            Qt::DirectConnection);
    connect(
            parser, &EEParser::parsingFinished, parser, [&finished] { ++finished; },
            Qt::DirectConnection);
    connect(&thread, &QThread::started, parser, &EEParser::startOffline);
    connect(parser, &EEParser::parsingFinished, &thread, &QThread::quit, Qt::DirectConnection);
    connect(parser, &EEParser::parsingFinished, parser, &QObject::deleteLater);
    thread.start();
    QVERIFY(thread.wait(QDeadlineTimer(bound)));
    QCOMPARE(events, 10);
    QCOMPARE(finished, 1);
}

LUMO_TEST_MAIN_CORE(TestParseRun)
#include "tst_parserun.moc"
