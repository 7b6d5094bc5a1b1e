/*
 * Qt Test cases for EEParser that feed it strings or files and check the LogEvent values it emits.
 * Single messages go through classifyMessage. Whole lines go through parseLine, which first needs
 * an opening event to lift the parser's filter. Files go through startOffline, either
 * synchronously or from a worker thread. EventLog copies every emitted event into a list, so each
 * case checks ids, types, times, values and names once the parser is done.
 */
#include "testenv.h"

#include "eeparser.h"
#include "logevent.h"

#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

using Lumo::EEParser;
using Lumo::LogEvent;
using Lumo::LogEventType;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// Collects the parser's events as values, in the receiving thread.
class EventLog final : public QObject
{
    Q_OBJECT
public:
    // Callers pass Qt::QueuedConnection when the parser runs in another thread, so events are
    // appended in the test thread's event loop instead of from the worker.
    explicit EventLog(EEParser *parser, Qt::ConnectionType type = Qt::AutoConnection)
    {
        connect(parser, &EEParser::logEvent, this, &EventLog::onLogEvent, type);
    }
    // Kept in emission order, so tests can index it to check both order and the ids the parser
    // gave.
    QList<LogEvent> events;

public slots:
    // The parameter matches the signal's non-const reference; append stores a copy, so the list
    // keeps each event as it was when emitted.
    void onLogEvent(Lumo::LogEvent &e) { events.append(e); }
};

// For example, line("X") gives "10.5 Script [Info]: X". The default time has a fraction because
// parseLine rejects a time without one.
QString line(const QString &message, const QString &time = QStringLiteral("10.5"))
{
    return time + QStringLiteral(" Script [Info]: ") + message;
}

// Feeding this line opens the parser's filter, so several tests send it first to make later events
// visible.
const QString doorOpened = QStringLiteral("EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)");
const QString shardPut =
        QStringLiteral("TeralystEncounter.lua: A shard has been put in the Eidolon Shrine.");

// One line per type, keyed by its number, to build filter sequences.
QString messageFor(LogEventType type)
{
    // Types without an entry get an empty message, which classifies as Invalid and emits nothing.
    switch (type) {
    case Lumo::NightBegin:
        return QStringLiteral("TeralystEncounter.lua: It's nighttime!");
    case Lumo::TeralystSpawn:
        return QStringLiteral("EidolonMP.lua: EIDOLONMP: Finalize Eidolon transition");
    case Lumo::LimbBreak:
        return QStringLiteral("TeralystAvatarScript.lua: Weakpoint Destroyed");
    case Lumo::HostUnload:
        return QStringLiteral("EidolonMP.lua: EIDOLONMP: Level fully destroyed");
    case Lumo::HostJoin:
        return QStringLiteral("Logged in Someone (PC)");
    case Lumo::SquadJoin:
        return QStringLiteral("Starting load for Someone");
    case Lumo::DoorOpening:
        return QStringLiteral("EidolonMP.lua: EIDOLONMP: TownTriggerFirstTouched");
    case Lumo::DoorOpened:
        return doorOpened;
    case Lumo::ShardInsert:
        // The trailing number gives the event the value 1, read as the first digit run after the
        // fixed prefix.
        return shardPut + QStringLiteral(" 1");
    case Lumo::DayBegin:
        return QStringLiteral("TeralystEncounter.lua: It's daytime!");
    default:
        return {};
    }
}

// Aborts the whole run on failure, since a case built on a partial file would test the wrong
// input.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

class TestEEParser final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void classifyMessage_data();
    void classifyMessage();
    void parseLine_data();
    void parseLine();
    void parseLineTrimsCallersText();
    void timeIgnoresDecimalCommaLocale();
    void filterAndIds_data();
    void filterAndIds();
    void resetStartsOver();

    void offlineParsesWholeFixture();
    void offlineInItsOwnThread();
    void offlineCannotOpen_data();
    void offlineCannotOpen();
    void offlineBadInput_data();
    void offlineBadInput();
};

void TestEEParser::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("brindlewick"));
    QCoreApplication::setApplicationName(QStringLiteral("lumo"));
}

void TestEEParser::classifyMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");

    const struct
    {
        const char *message;
        LogEventType type;
    } exact[] = {
            {"TeralystEncounter.lua: It's nighttime!", Lumo::NightBegin},
            {"EidolonMP.lua: EIDOLONMP: Finalize Eidolon transition", Lumo::TeralystSpawn},
            {"TeralystEncounter.lua: It's daytime!", Lumo::DayBegin},
            {"TeralystAvatarScript.lua: Weakpoint Destroyed", Lumo::LimbBreak},
            {"TeralystAvatarScript.lua: Teralyst Captured", Lumo::EidolonCapture},
            {"TeralystAvatarScript.lua: Teralyst Killed", Lumo::EidolonKill},
            {"SnapPickupToGround.lua: Snapping pickup to ground (DefaultArcanePickup)",
             Lumo::LootDrop},
            {"TeralystEncounter.lua: Shrine enabled", Lumo::ShrineEnable},
            {"TeralystEncounter.lua: Shrine disabled", Lumo::ShrineDisable},
            {"TeralystEncounter.lua:      Eidolon spawning SUCCESS", Lumo::EidolonSpawn},
            {"TeralystAvatarScript.lua: Wailing Song Complete - Teleporting",
             Lumo::EidolonTeleported},
            {"EidolonMP.lua: EIDOLONMP: Level fully destroyed", Lumo::HostUnload},
            {"TeralystEncounter.lua: Teralyst Escape complete. All Teralysts should be gone now",
             Lumo::EidolonDespawn},
            {"EidolonMP.lua: EIDOLONMP: TownTriggerFirstTouched", Lumo::DoorOpening},
            {"EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)", Lumo::DoorOpened},
    };
    // Exact messages carry no value or name, so these rows expect -1 and an empty string. Each
    // type appears once, so the tag built from its name is unique.
    for (const auto &c : exact)
        QTest::addRow("exact %s", Lumo::logEventTypeName(c.type).toLatin1().constData())
                << QString::fromLatin1(c.message) << int(c.type) << -1 << QString();

    const auto row = [](const char *tag, const QString &m, LogEventType t, int v, const char *n) {
        QTest::newRow(tag) << m << int(t) << v << QString::fromUtf8(n);
    };
    // Exact matching is literal: case, a trailing character and the count of blanks each turn the
    // result into Invalid.
    row("exact is case-sensitive", "teralystencounter.lua: it's nighttime!", Lumo::Invalid, -1, "");
    row("exact with a suffix", "TeralystEncounter.lua: Shrine enabled!", Lumo::Invalid, -1, "");
    row("five blanks are not six", "TeralystEncounter.lua:     Eidolon spawning SUCCESS",
        Lumo::Invalid, -1, "");
    // A squad join takes everything after "Starting load for " with leading blanks dropped. It
    // needs the blank and a non-empty name, and the bare name Player is rejected while Player2 is
    // not.
    row("squad join", "Starting load for Second.Player", Lumo::SquadJoin, -1, "Second.Player");
    row("squad join takes the rest", "Starting load for   two words (x)", Lumo::SquadJoin, -1,
        "two words (x)");
    row("squad join unicode", "Starting load for Ñøß", Lumo::SquadJoin, -1, "Ñøß");
    row("squad join without capture", "Starting load for", Lumo::Invalid, -1, "");
    row("squad join without blank", "Starting load forBob", Lumo::Invalid, -1, "");
    row("squad join Player", "Starting load for Player", Lumo::Invalid, -1, "");
    row("squad join Player2", "Starting load for Player2", Lumo::SquadJoin, -1, "Player2");
    // A host join takes the name up to the last " (", so "A (b) c (d)" yields "A (b) c". It needs
    // the parenthesis, and Player is rejected here too.
    row("host join", "Logged in Hunter_One (76561198000000000)", Lumo::HostJoin, -1, "Hunter_One");
    row("host join longest name", "Logged in A (b) c (d)", Lumo::HostJoin, -1, "A (b) c");
    row("host join without parenthesis", "Logged in Hunter_One", Lumo::Invalid, -1, "");
    row("host join Player", "Logged in Player (x)", Lumo::Invalid, -1, "");
    row("logged in needs its blank", "Logged inHunter (x)", Lumo::Invalid, -1, "");
    // The shard value is the first run of ASCII digits. "-12" gives 12 because the sign is not
    // read, "007" gives 7, and a non-ASCII digit is passed over. No digit leaves -1, and a run
    // beyond the int range gives 0.
    row("shard with number", shardPut + " Shards: 3", Lumo::ShardInsert, 3, "");
    row("shard first number counts", shardPut + " -12 of 40", Lumo::ShardInsert, 12, "");
    row("shard leading zeros", shardPut + " 007", Lumo::ShardInsert, 7, "");
    row("shard without digit", shardPut, Lumo::ShardInsert, -1, "");
    row("shard largest", shardPut + " 2147483647", Lumo::ShardInsert, 2147483647, "");
    row("shard overflow", shardPut + " 2147483648", Lumo::ShardInsert, 0, "");
    row("shard huge overflow", shardPut + " 99999999999999999999999", Lumo::ShardInsert, 0, "");
    row("shard non-ascii digit", shardPut + " \u0663 then 5", Lumo::ShardInsert, 5, "");
    row("shard removed",
        "TeralystEncounter.lua: A shard has been removed from the Eidolon Shrine. Shards: 1",
        Lumo::ShardRemove, -1, "");
    // The shard prefix counts only at the start of the message.
    row("shard prefix elsewhere", "x " + shardPut + " 3", Lumo::Invalid, -1, "");
    row("empty", "", Lumo::Invalid, -1, "");
    row("noise", "Sys: something else entirely", Lumo::Invalid, -1, "");
}

// The outputs are seeded with non-default values, so each row proves classifyMessage writes both,
// even when it returns Invalid.
void TestEEParser::classifyMessage()
{
    QFETCH(QString, message);
    QFETCH(int, type);
    QFETCH(int, value);
    QFETCH(QString, name);
    const EEParser parser(QString(), false);
    int gotValue = 123;
    QString gotName = QStringLiteral("stale");
    QCOMPARE(int(parser.classifyMessage(message, gotValue, gotName)), type);
    QCOMPARE(gotValue, value);
    QCOMPARE(gotName, name);
}

// A type of -1 means the line must emit nothing; time, value and name are checked only when an
// event is expected.
void TestEEParser::parseLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type"); // -1: no event
    QTest::addColumn<float>("time");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");

    const QString night = messageFor(Lumo::NightBegin);
    QTest::newRow("plain") << "1234.567 Script [Info]: " + night << int(Lumo::NightBegin)
                           << 1234.567f << -1 << QString();
    // Text before the time is skipped, and the source word need not be Script.
    QTest::newRow("text before the time") << "\x1b[0m garbage 5 x 1234.567 Sys [Info]: " + night
                                          << int(Lumo::NightBegin) << 1234.567f << -1 << QString();
    QTest::newRow("no blank before colon")
            << "1.25 Script [Info]:" + night << int(Lumo::NightBegin) << 1.25f << -1 << QString();
    QTest::newRow("blanks around the line") << "  \t 2.5   Script   [Info]  :   " + night + "  \t"
                                            << int(Lumo::NightBegin) << 2.5f << -1 << QString();
    // A time needs a dot and a fraction, so an integer or a decimal comma gives no event.
    QTest::newRow("time without fraction")
            << "1234 Script [Info]: " + night << -1 << 0.0f << -1 << QString();
    QTest::newRow("decimal comma")
            << "1234,567 Script [Info]: " + night << -1 << 0.0f << -1 << QString();
    QTest::newRow("no level word") << "1.0 Script Info: " + night << -1 << 0.0f << -1 << QString();
    // Only the first header is used. The message after it starts with "2.0 C [D]:", which
    // classifies as nothing.
    QTest::newRow("first match counts")
            << "1.0 A [B]: 2.0 C [D]: " + night << -1 << 0.0f << -1 << QString();
    QTest::newRow("empty") << QString() << -1 << 0.0f << -1 << QString();
    QTest::newRow("blank") << "   " << -1 << 0.0f << -1 << QString();
    QTest::newRow("host join") << line("Logged in Hunter_One (PC)", "3.000") << int(Lumo::HostJoin)
                               << 3.0f << -1 << "Hunter_One";
    QTest::newRow("host join Player")
            << line("Logged in Player (PC)") << -1 << 0.0f << -1 << QString();
    QTest::newRow("squad join") << line("Starting load for Friend") << int(Lumo::SquadJoin) << 10.5f
                                << -1 << "Friend";
    QTest::newRow("shard") << line(shardPut + " Shards: 4") << int(Lumo::ShardInsert) << 10.5f << 4
                           << QString();
    QTest::newRow("unknown message")
            << line("Something.lua: whatever") << -1 << 0.0f << -1 << QString();
}

// The opener goes first so the filter cannot hide the row's event. That event is then the second
// one emitted and takes id 1.
void TestEEParser::parseLine()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    QFETCH(float, time);
    QFETCH(int, value);
    QFETCH(QString, name);

    EEParser parser(QString(), false);
    EventLog log(&parser);
    QString opener = line(doorOpened);
    parser.parseLine(opener); // lifts the filter
    QCOMPARE(log.events.size(), 1);
    parser.parseLine(text);
    if (type < 0) {
        QCOMPARE(log.events.size(), 1);
        return;
    }
    QCOMPARE(log.events.size(), 2);
    const LogEvent &e = log.events.at(1);
    QCOMPARE(e.id(), 1);
    QCOMPARE(int(e.type()), type);
    QCOMPARE(e.time(), time);
    QCOMPARE(e.value(), value);
    QCOMPARE(e.name(), name);
}

// parseLine takes its argument by non-const reference and trims blanks and the line break from the
// caller's own string.
void TestEEParser::parseLineTrimsCallersText()
{
    EEParser parser(QString(), false);
    QString text = QStringLiteral("  \t7.0 Script [Info]: nothing known \r\n");
    parser.parseLine(text);
    QCOMPARE(text, QStringLiteral("7.0 Script [Info]: nothing known"));
}

// The time must parse with a dot even when the default locale uses a decimal comma.
void TestEEParser::timeIgnoresDecimalCommaLocale()
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EEParser parser(QString(), false);
    EventLog log(&parser);
    QString text = line(messageFor(Lumo::NightBegin), QStringLiteral("1234.567"));
    parser.parseLine(text);
    // The locale is restored before the checks, because a failing QCOMPARE returns at once and
    // would leave the German locale for later tests.
    QLocale::setDefault(before);
    QCOMPARE(log.events.size(), 1);
    QCOMPARE(log.events.at(0).time(), 1234.567f);
}

void TestEEParser::filterAndIds_data()
{
    QTest::addColumn<QList<int>>("fed");
    QTest::addColumn<QList<int>>("emitted");

    using L = QList<int>;
    // The filter starts closed, so a limb break and a shard before any opener are dropped.
    QTest::newRow("limb before anything") << L {Lumo::LimbBreak, Lumo::ShardInsert} << L {};
    // Each of these types opens the filter and is itself emitted; the leading limb break shows the
    // filter was closed until then.
    for (LogEventType opener : {Lumo::NightBegin, Lumo::TeralystSpawn, Lumo::HostJoin,
                                Lumo::DoorOpening, Lumo::DoorOpened}) {
        QTest::addRow("%s opens", Lumo::logEventTypeName(opener).toLatin1().constData())
                << L {Lumo::LimbBreak, opener, Lumo::LimbBreak} << L {opener, Lumo::LimbBreak};
    }
    QTest::newRow("squad join does not open") << L {Lumo::SquadJoin, Lumo::DayBegin} << L {};
    // An unload is emitted and then closes the filter. The limb break, squad join and second
    // unload after it are dropped until the spawn reopens it.
    QTest::newRow("unload closes after itself")
            << L {Lumo::DoorOpened, Lumo::HostUnload,    Lumo::LimbBreak, Lumo::SquadJoin,
                  Lumo::HostUnload, Lumo::TeralystSpawn, Lumo::LimbBreak}
            << L {Lumo::DoorOpened, Lumo::HostUnload, Lumo::TeralystSpawn, Lumo::LimbBreak};
    QTest::newRow("unload while closed is dropped")
            << L {Lumo::HostUnload, Lumo::NightBegin} << L {Lumo::NightBegin};
}

// A noise line follows each fed line, showing that unknown lines take no id and leave the filter
// as it was. Ids must then run 0, 1, 2 over the emitted events only.
void TestEEParser::filterAndIds()
{
    QFETCH(QList<int>, fed);
    QFETCH(QList<int>, emitted);
    EEParser parser(QString(), false);
    EventLog log(&parser);
    for (int type : fed) {
        QString text = line(messageFor(LogEventType(type)));
        parser.parseLine(text);
        QString noise = line(QStringLiteral("Unknown.lua: noise between"));
        parser.parseLine(noise);
    }
    QCOMPARE(log.events.size(), emitted.size());
    for (int i = 0; i < emitted.size(); ++i) {
        QCOMPARE(int(log.events.at(i).type()), emitted.at(i));
        QCOMPARE(log.events.at(i).id(), i); // dropped lines take no id
    }
}

// reset must zero the read position, close the filter and restart ids. After it, the limb break is
// dropped and the night event gets id 0, which makes three events in all.
void TestEEParser::resetStartsOver()
{
    EEParser parser(QString(), false);
    EventLog log(&parser);
    parser.setReadPosition(99);
    for (LogEventType t : {Lumo::DoorOpened, Lumo::LimbBreak}) {
        QString text = line(messageFor(t));
        parser.parseLine(text);
    }
    parser.reset();
    QCOMPARE(parser.readPosition(), 0);
    for (LogEventType t : {Lumo::LimbBreak, Lumo::NightBegin}) {
        QString text = line(messageFor(t));
        parser.parseLine(text);
    }
    QCOMPARE(log.events.size(), 3);
    QCOMPARE(log.events.at(2).type(), Lumo::NightBegin);
    QCOMPARE(log.events.at(2).id(), 0);
}

// startOffline runs in the calling thread here, so the spies have counted one start and one finish
// by the time it returns.
void TestEEParser::offlineParsesWholeFixture()
{
    EEParser parser(LumoTest::fixturePath(QStringLiteral("parser-hunt.log")), false);
    EventLog log(&parser);
    QSignalSpy started(&parser, &EEParser::parsingStarted);
    QSignalSpy finished(&parser, &EEParser::parsingFinished);
    QSignalSpy errors(&parser, &EEParser::parsingError);
    parser.startOffline();
    QCOMPARE(started.size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(errors.size(), 0);

    // Expected events in file order; each id must equal its index.
    const struct
    {
        LogEventType type;
        float time;
        int value;
        const char *name;
    } expected[] = {
            {Lumo::HostJoin, 12.25f, -1, "Hunter_One"},
            {Lumo::DoorOpening, 15.001f, -1, ""},
            {Lumo::DoorOpened, 16.007f, -1, ""},
            {Lumo::SquadJoin, 20.125f, -1, "Second.Player"},
            {Lumo::NightBegin, 31.4f, -1, ""},
            {Lumo::TeralystSpawn, 40.01f, -1, ""},
            {Lumo::LimbBreak, 55.555f, -1, ""},
            {Lumo::ShrineEnable, 61.02f, -1, ""},
            {Lumo::ShardInsert, 62.3f, 1, ""},
            {Lumo::ShardRemove, 63.3f, -1, ""},
            {Lumo::ShardInsert, 64.3f, 2, ""},
            {Lumo::EidolonCapture, 70.0f, -1, ""},
            {Lumo::LootDrop, 71.25f, -1, ""},
            {Lumo::HostUnload, 80.875f, -1, ""},
            {Lumo::TeralystSpawn, 90.5f, -1, ""},
            {Lumo::EidolonKill, 99.99f, -1, ""},
    };
    QCOMPARE(log.events.size(), int(std::size(expected)));
    for (int i = 0; i < log.events.size(); ++i) {
        const LogEvent &e = log.events.at(i);
        QCOMPARE(e.id(), i);
        QCOMPARE(e.type(), expected[i].type);
        QCOMPARE(e.time(), expected[i].time);
        QCOMPARE(e.value(), expected[i].value);
        QCOMPARE(e.name(), QString::fromUtf8(expected[i].name));
    }
}

void TestEEParser::offlineInItsOwnThread()
{
    // Wired as the main window does: started -> startOffline, finished -> quit.
    QThread thread;
    auto *parser = new EEParser(LumoTest::fixturePath(QStringLiteral("parser-hunt.log")), false);
    parser->moveToThread(&thread);
    EventLog log(parser, Qt::QueuedConnection);
    connect(&thread, &QThread::started, parser, &EEParser::startOffline);
    connect(parser, &EEParser::parsingFinished, &thread, &QThread::quit);
    // The heap parser is freed through deleteLater on the thread's finished signal, not by this
    // scope.
    connect(&thread, &QThread::finished, parser, &QObject::deleteLater);
    thread.start();
    // quit() is queued to this thread: run events until the thread has ended.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), bound);
    // Queued events can still be pending after the thread ends, so the count is awaited too. The
    // last of the 16 is the kill, with id 15.
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 16, bound);
    QCOMPARE(log.events.last().type(), Lumo::EidolonKill);
    QCOMPARE(log.events.last().id(), 15);
}

void TestEEParser::offlineCannotOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("empty path") << "empty";
    QTest::newRow("unreadable") << "unreadable";
}

void TestEEParser::offlineCannotOpen()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path;
    if (kind == u"missing") {
        path = dir.filePath(QStringLiteral("EE.log"));
    } else if (kind == u"folder") {
        path = dir.path();
    } else if (kind == u"empty") {
        // The path stays empty; Qt's warning about it is declared expected so that it does not
        // fail the test.
        QTest::ignoreMessage(QtWarningMsg, "QFSFileEngine::open: No file name specified");
    } else if (kind == u"unreadable") {
        // Permission bits do not stop root, so the file would be read and the case would fail for
        // the wrong reason.
        if (geteuid() == 0)
            QSKIP("root reads any file");
        path = writeFile(dir, QStringLiteral("EE.log"), line(doorOpened).toUtf8());
        // With write permission for the owner only, the file exists but cannot be read.
        QFile::setPermissions(path, QFileDevice::WriteOwner);
    }
    EEParser parser(path, false);
    EventLog log(&parser);
    QSignalSpy finished(&parser, &EEParser::parsingFinished);
    QSignalSpy errors(&parser, &EEParser::parsingError);
    parser.startOffline();
    // Each failure must give one error with text and still one finished signal, so callers that
    // quit on finished also stop on failure.
    QCOMPARE(errors.size(), 1);
    QVERIFY(!errors.at(0).at(0).toString().isEmpty());
    QCOMPARE(finished.size(), 1);
    QVERIFY(log.events.isEmpty());
}

void TestEEParser::offlineBadInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("events");

    // The opener ends with CRLF so the next bytes start a new line. The night line has no break,
    // which checks that a last line without one is still read.
    const QByteArray open = line(doorOpened).toUtf8() + "\r\n";
    const QByteArray night = line(messageFor(Lumo::NightBegin)).toUtf8();
    QByteArray garbage;
    // The fixed seed makes the megabyte of bytes the same on every run; each step keeps the top
    // byte of the 32-bit state.
    quint32 seed = 12345;
    for (int i = 0; i < 1 << 20; ++i) {
        seed = seed * 1664525u + 1013904223u;
        garbage.append(char(seed >> 24));
    }
    QTest::newRow("binary garbage") << garbage + "\n" + open + night << 2;
    // The bad sequences sit around the lines, where text before the time is tolerated.
    QTest::newRow("invalid utf-8 around")
            << "\xff\xfe\xc3" + open + "\xed\xa0\x80 " + night + "\r\n\xf8" << 2;
    QTest::newRow("invalid utf-8 in name")
            << open + line(QStringLiteral("Starting load for ")).toUtf8() + "A\xff\xc0Z\r\n"
            << 2;
    QTest::newRow("nul bytes") << QByteArray("\0\0\0", 3) + open + QByteArray("\0 \0\n", 4) + night
                               << 2;
    // A NUL inside the message breaks its exact match, so only the opener is emitted.
    QTest::newRow("nul inside message")
            << open + "1.0 S [I]: TeralystEncounter.lua: It's\0night" << 1;
    // The night line follows ten megabytes of x on the same line and is still found, because text
    // before the time is skipped.
    QTest::newRow("10 MB line without break")
            << open + QByteArray(10 << 20, 'x') + " " + night << 2;
    QTest::newRow("only breaks") << QByteArray("\r\n\r\n\n\r\r") << 0;
    QTest::newRow("empty file") << QByteArray() << 0;
    QTest::newRow("lf only") << open.chopped(2) + "\n" + night + "\n" << 2;
}

// Damaged input is not an error: finished comes once, no error is reported, and exactly the
// counted events appear.
void TestEEParser::offlineBadInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, events);
    QTemporaryDir dir;
    EEParser parser(writeFile(dir, QStringLiteral("EE.log"), bytes), false);
    EventLog log(&parser);
    QSignalSpy finished(&parser, &EEParser::parsingFinished);
    QSignalSpy errors(&parser, &EEParser::parsingError);
    parser.startOffline();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(log.events.size(), events);
}

LUMO_TEST_MAIN_CORE(TestEEParser)
#include "tst_eeparser.moc"
