/*
 * Tests DiscordManager on a FakeDiscordBackend that records each backend call in order, so a test
 * can read the record back and find calls by their op. Presence runs the manager in its own
 * QThread, as the program does, and relays its signals into the test thread where the QSignalSpy
 * objects live. A test changes the manager through queued calls. applyAndMark then puts a mark
 * into the record in the same event, and ticks, deliveries and activity updates are counted from
 * that mark. MessageLog captures every Qt message of a test function: init starts it, tests take
 * the lines they expect, and cleanup fails on any line left over.
 */
#include "testenv.h"

#include "discordmanager.h"
#include "fakediscordbackend.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>

#include <limits>

using Lumo::DiscordActivity;
using Lumo::DiscordLogLevel;
using Lumo::DiscordManager;
using Lumo::DiscordResult;
using Lumo::DiscordUser;
using LumoTest::DiscordCalls;
using LumoTest::FakeDiscordBackend;

// Lets DiscordActivity serve as a QTest data column and be carried in a QVariant, which the _data
// functions and QFETCH need.
Q_DECLARE_METATYPE(Lumo::DiscordActivity)

namespace Lumo {
// Readable QCOMPARE failures.
char *toString(const DiscordActivity &a)
{
    // The text is allocated with qstrdup, so the caller owns it and must free it with delete[], as
    // QTest does and as checkSentAfter does through QScopedArrayPointer. The five-string arg()
    // fills %1 to %5 in one pass, and each later arg() fills the lowest placeholder left, so the
    // sizes land in %6 and %7 and the secret in %8.
    return qstrdup(QStringLiteral("{details \"%1\", state \"%2\", image \"%3\", text \"%4\", party "
                                  "\"%5\" %6/%7, secret \"%8\"}")
                           .arg(QString::fromUtf8(a.details()), QString::fromUtf8(a.state()),
                                QString::fromUtf8(a.largeImage()), QString::fromUtf8(a.largeText()),
                                QString::fromUtf8(a.partyId()))
                           .arg(a.partyCurrentSize())
                           .arg(a.partyMaxSize())
                           .arg(QString::fromUtf8(a.joinSecret()))
                           .toUtf8()
                           .constData());
}
} // namespace Lumo

namespace {

// The part before the colon is hostUserId. A hosting manager is expected to send that part as the
// party id and the whole code as the join secret.
const QString hostCode = QStringLiteral("qv4k9w4c1d2e3f4a5b6c7d8e9f:0a1b2c3d4e5f6a7b8c9d");
const QString hostUserId = QStringLiteral("qv4k9w4c1d2e3f4a5b6c7d8e9f");
// A client is expected to send this whole code as its party id, with no join secret, whatever its
// own lobby code is.
const QString joinedCode = QStringLiteral("qv4k9w4999888777666555444a:ffeeddccbbaa99887766");
// initTestCase puts this into the environment, and every create call is checked to receive it as
// its first argument.
const quint64 appId = 1234567890123456789ULL;

// Every message of the Qt log, from any thread, as "critical: text" or
// "warning: text"; a test takes the ones it expects and cleanup() fails on any
// left over.
class MessageLog final
{
public:
    // Clears the lines under the lock before the handler goes in, so nothing from an earlier test
    // function is kept; the replaced handler is saved so stop can put it back.
    static void start()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
        previous() = qInstallMessageHandler(&handler);
    }
    // Restores the saved handler before taking the lines, so a message logged after this point
    // reaches the earlier handler instead of being collected and then lost.
    static QStringList stop()
    {
        qInstallMessageHandler(previous());
        return take();
    }
    // Swaps the list out under the lock, so a message from the Discord thread lands either in the
    // returned list or in the next one, never in neither.
    static QStringList take()
    {
        QMutexLocker lock(&mutex());
        QStringList taken;
        taken.swap(lines());
        return taken;
    }

private:
    // Indexes names by the QtMsgType value (debug 0, warning 1, critical 2, fatal 3, info 4), so
    // qWarning("x") is stored as "warning: x". Messages are not passed on to the saved handler.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
        QMutexLocker lock(&mutex());
        lines().append(QString::fromLatin1(names[type]) + QStringLiteral(": ") + text);
    }
    // The function-local statics are created on first use, which C++ makes thread-safe, so the
    // handler can be called from any thread before or after start.
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
};

// Brings the manager's signals into the test's thread, where the spies are.
class Relay final : public QObject
{
    Q_OBJECT
signals:
    // The relay lives in the test thread and the manager is moved to another thread, so automatic
    // connections from the manager's signals are queued and the spies receive them in the test
    // thread.
    void failed(QString err);
    void peerId(QString id);
    void userConnected(QString name);
    void inviteAccepted(QString secret);
};

// Whether the call at `at` came in the first tick after `mark`: no tick ended
// between the two.
bool inFirstTickAfter(const DiscordCalls &calls, int mark, int at)
{
    // Both indices must see the same number of ended ticks. at > mark is also required, because an
    // index before the mark inside the same tick would give equal counts too.
    return at > mark
            && FakeDiscordBackend::ticks(calls, mark) == FakeDiscordBackend::ticks(calls, at);
}

// A manager on the fake backend, in a thread of its own as in the program:
// constructed here, moved, started by the thread's started signal, reached
// by queued calls only.
struct Presence
{
    // Kept after ownership of the backend passes to the manager, and usable only while the manager
    // exists.
    FakeDiscordBackend *fake = nullptr; // owned by the manager
    DiscordManager *manager = nullptr;
    QThread thread;
    Relay relay;
    // The spies are declared after relay, so relay is constructed first and can be connected to
    // when the spies are created.
    QSignalSpy failures {&relay, &Relay::failed};
    QSignalSpy peerIds {&relay, &Relay::peerId};
    QSignalSpy users {&relay, &Relay::userConnected};
    QSignalSpy invites {&relay, &Relay::inviteAccepted};
    // Each applyAndMark call takes a new id, so its search finds only its own mark and never one
    // from an earlier call.
    int nextMark = 0;

    // script prepares the fake before the manager's first creation attempt.
    explicit Presence(const std::function<void(FakeDiscordBackend &)> &script = {})
    {
        // The defaults are set before script runs, so a script can override them;
        // failureReportedOnceThenRetriedSilently replaces the peer id this way.
        auto backend = std::make_unique<FakeDiscordBackend>();
        fake = backend.get();
        fake->setPeerId(7);
        fake->setUser({42, "hunter"});
        if (script)
            script(*fake);
        // The manager takes the backend over, and its construction already makes the first
        // creation attempt. That is why the script must run earlier, and why a failing create is
        // logged at this line.
        manager = new DiscordManager(nullptr, std::move(backend));
        // The connections are made before the move to the other thread. Automatic connections
        // choose queued delivery when the signal is emitted, so they still reach the relay after
        // the move.
        QObject::connect(manager, &DiscordManager::failed, &relay, &Relay::failed);
        QObject::connect(manager, &DiscordManager::onPeerIdChange, &relay, &Relay::peerId);
        QObject::connect(manager, &DiscordManager::onUserConnected, &relay, &Relay::userConnected);
        QObject::connect(manager, &DiscordManager::onInviteAccepted, &relay,
                         &Relay::inviteAccepted);
    }
    // Moves the manager to its thread and starts it; the first tick follows.
    void start()
    {
        // moveToThread works only on an object without a parent, which is why the manager is built
        // with nullptr. Connecting start to started makes start run in the new thread, before any
        // tick.
        manager->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, manager, &DiscordManager::start);
        thread.start();
    }
    ~Presence()
    {
        // A manager that was never started still lives in the test thread and can be deleted
        // directly.
        if (!thread.isRunning()) {
            delete manager;
            return;
        }
        // The blocking queued call waits until stop has run in the Discord thread, so isRunning
        // can be read right after it. The destructor runs at the end of the test function, before
        // cleanup, so this warning is caught by MessageLog and fails the test.
        QMetaObject::invokeMethod(manager, "stop", Qt::BlockingQueuedConnection);
        if (manager->isRunning())
            qWarning("the manager still runs after stop");
        // deleteLater is posted before quit, so the manager is destroyed in its own thread and not
        // from the test thread while ticks may still run. If the thread does not end within 30
        // seconds, qFatal ends the process.
        manager->deleteLater();
        thread.quit();
        if (!thread.wait(30000))
            qFatal("the Discord thread did not end");
    }

    // Runs change in the Discord thread and marks the record right after it,
    // in the same event, so no tick falls between the two. Returns the index
    // of the mark, or -1 when it did not come.
    int applyAndMark(const std::function<void(DiscordManager *)> &change = {})
    {
        // Everything the queued lambda uses is captured by value, including a copy of change. It
        // runs in the manager's thread because the manager is the call's context.
        const int id = nextMark++;
        FakeDiscordBackend *f = fake;
        QMetaObject::invokeMethod(
                manager,
                [m = manager, f, change, id] {
                    if (change)
                        change(m);
                    f->mark(id);
                },
                Qt::QueuedConnection);
        int at = -1;
        // The record is searched from its end because the mark was added recently. at is set from
        // inside the predicate and stays -1 if waitUntil gives up.
        fake->waitUntil([&](const DiscordCalls &calls) {
            for (int i = calls.size() - 1; i >= 0; --i) {
                if (calls.at(i).op == QLatin1String("mark") && calls.at(i).args.value(0) == id) {
                    at = i;
                    return true;
                }
            }
            return false;
        });
        return at;
    }
    // Waits until n ticks have ended after the record's index `after`.
    bool waitTicks(int after, int n)
    {
        return fake->waitUntil([&](const DiscordCalls &calls) {
            return FakeDiscordBackend::ticks(calls, after) >= n;
        });
    }
    // Waits until what was delivered (or dropped) after `after` and the tick
    // that did it has ended; returns the index of the delivery or -1.
    int waitHandled(const QString &what, int after = -1)
    {
        int at = -1;
        fake->waitUntil([&](const DiscordCalls &calls) {
            at = FakeDiscordBackend::handled(calls, what, after);
            return at >= 0 && FakeDiscordBackend::ticks(calls, at) >= 1;
        });
        return at;
    }
    // The hunt texts most tests start from, given before the start.
    void setTexts(const QString &state)
    {
        manager->setActivityDetails(QStringLiteral("Terry spawned"));
        manager->setActivityState(state);
        manager->setSquadString(QStringLiteral("Host: alpha"));
    }
    // Waits ten ticks after mark; with sent, exactly the expected activity
    // must have gone out, in the first of them; without, none. Returns what
    // went wrong, or an empty text.
    QString checkSentAfter(int mark, bool sent, const DiscordActivity &expected)
    {
        if (mark < 0 || !waitTicks(mark, 10))
            return QStringLiteral("no ten ticks after the change");
        const DiscordCalls calls = fake->calls();
        const QList<int> after =
                FakeDiscordBackend::ofOp(calls, QStringLiteral("updateActivity"), mark);
        if (after.size() != (sent ? 1 : 0))
            return QStringLiteral("%1 activities sent").arg(after.size());
        if (!sent)
            return {};
        // A change must be sent in the first tick after the mark, not only at some later point.
        if (!inFirstTickAfter(calls, mark, after.first()))
            return QStringLiteral("sent after the first tick");
        const DiscordActivity &got = calls.at(after.first()).activity;
        if (!(got == expected)) {
            // toString returns qstrdup memory, which QScopedArrayPointer frees with delete[].
            QScopedArrayPointer<char> a(Lumo::toString(got)), e(Lumo::toString(expected));
            return QStringLiteral("sent %1, expected %2").arg(a.data(), e.data());
        }
        return {};
    }
    // Returns the activity of every updateActivity call after the index after; with the default -1
    // it returns all of them.
    QList<DiscordActivity> activities(int after = -1) const
    {
        const DiscordCalls calls = fake->calls();
        QList<DiscordActivity> sent;
        for (int i : FakeDiscordBackend::ofOp(calls, QStringLiteral("updateActivity"), after))
            sent.append(calls.at(i).activity);
        return sent;
    }
};

// Builds the activity the manager is expected to send: the large image is always "logo", the squad
// text goes to the large text, and a party of 1 of 30 is set only with a party id. For example,
// activity(d, st, sq, hostUserId, hostCode) gives party hostUserId at 1/30 with secret hostCode.
DiscordActivity activity(const QString &details, const QString &state, const QString &squad,
                         const QString &partyId = {}, const QString &secret = {})
{
    DiscordActivity a;
    a.setDetails(details);
    a.setLargeImage(QStringLiteral("logo"));
    a.setLargeText(squad);
    a.setState(state);
    if (!partyId.isEmpty())
        a.setParty(partyId, 1, 30);
    a.setJoinSecret(secret);
    return a;
}

void setSetting(const QString &key, bool value)
{
    // A default QSettings uses the organization and application names set in initTestCase; init
    // clears these values before each test function.
    QSettings().setValue(key, value);
}

// Whether a signal is there or comes; several queued signals may arrive in
// one go, so one that came already does not count as missed.
bool arrived(QSignalSpy &spy)
{
    // QSignalSpy::wait returns true only if the signal comes while it waits. Checking the spy
    // first keeps a signal that came earlier from being counted as missed.
    return !spy.isEmpty() || spy.wait(30000);
}

// The line MessageLog is expected to hold when creating the core returns result.
QString failureLine(int result)
{
    return QStringLiteral("critical: Discord Manager: Failed to instantiate discord core! (err %1)")
            .arg(result);
}

} // namespace

class TestDiscordManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failureReportedOnceThenRetriedSilently();
    void shippedBackendFailsHarmlessly();
    void logHookLevels_data();
    void logHookLevels();
    void oneActivityForUnchangedTexts();
    void activityRecord_data();
    void activityRecord();
    void changeSentAtNextTick_data();
    void changeSentAtNextTick();
    void presenceOffStillRunsCallbacks_data();
    void presenceOffStillRunsCallbacks();
    void clearActivityThenResend_data();
    void clearActivityThenResend();
    void clientMovingToAnotherHost();
    void completionFailures_data();
    void completionFailures();
    void joinRequestReplies_data();
    void joinRequestReplies();
    void joinEmitsInviteAccepted();
    void joinsUnhandledWithoutNetworking_data();
    void joinsUnhandledWithoutNetworking();
    void currentUserUpdateFailure();
    void registerFailureRetriedAtNextUpdate();
    void launchCommand_data();
    void launchCommand();
    void startAndStop();
};

// The organization and application names pick the store that every default-constructed QSettings
// in these tests opens, so they must be set before the first test function.
void TestDiscordManager::initTestCase()
{
    // Read once per process, at the first manager.
    qputenv("LUMO_DISCORD_APP_ID", QByteArray::number(appId));
    QCoreApplication::setOrganizationName(QStringLiteral("brindlewick"));
    QCoreApplication::setApplicationName(QStringLiteral("lumo"));
}

void TestDiscordManager::init()
{
    // Clearing the settings makes every test start from their defaults, such as a setting a
    // previous test set to false.
    QSettings().clear();
    MessageLog::start();
}

void TestDiscordManager::cleanup()
{
    const QStringList left = MessageLog::stop();
    // Any line a test did not take fails the test, and the failure text lists those lines.
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
}

void TestDiscordManager::failureReportedOnceThenRetriedSilently()
{
    // Creation fails with result 7, and the peer id is the largest quint64 so its unsigned text
    // can be checked once creation succeeds.
    Presence p([](FakeDiscordBackend &f) {
        f.setResult(QStringLiteral("create"), DiscordResult(7));
        f.setPeerId(std::numeric_limits<quint64>::max());
    });
    QCOMPARE(MessageLog::take(), QStringList {failureLine(7)});

    // Construction signals before anyone listens; setup itself reports to
    // whoever listens by then, and only when asked to.
    p.manager->setup(false);
    QCOMPARE(MessageLog::take(), QStringList());
    QCOMPARE(p.failures.count(), 0);
    p.manager->setup(true);
    QCOMPARE(MessageLog::take(), QStringList {failureLine(7)});
    QCOMPARE(p.failures.count(), 1);
    QCOMPARE(p.failures.takeFirst().value(0).toString(),
             QStringLiteral("Failed to connect to Discord"));

    p.start();
    // Thirteen or more creation attempts with no new log line show the retries are silent. Only
    // create calls are in the record, so no tick runs while the core is missing.
    QVERIFY(p.fake->waitUntil([](const DiscordCalls &calls) {
        return FakeDiscordBackend::count(calls, QStringLiteral("create")) >= 13;
    }));
    QCOMPARE(MessageLog::take(), QStringList());
    DiscordCalls calls = p.fake->calls();
    for (const auto &c : calls)
        QCOMPARE(c.op, QStringLiteral("create"));

    p.fake->setResult(QStringLiteral("create"), DiscordResult::Ok);
    QVERIFY(arrived(p.peerIds));
    // 2^64 - 1 is printed as unsigned, with no sign and no loss.
    QCOMPARE(p.peerIds.takeFirst().value(0).toString(), QStringLiteral("18446744073709551615"));
    QVERIFY(arrived(p.users));
    QCOMPARE(p.users.takeFirst().value(0).toString(), QStringLiteral("hunter"));

    // Ten ticks after a mark show that no further create comes once one succeeded.
    const int afterSuccess = p.applyAndMark();
    QVERIFY(p.waitTicks(afterSuccess, 10));
    calls = p.fake->calls();
    const QList<int> creates = FakeDiscordBackend::ofOp(calls, QStringLiteral("create"));
    for (int i : creates) {
        QCOMPARE(calls.at(i).args.value(0).toULongLong(), appId);
        QCOMPARE(calls.at(i).args.value(1).toULongLong(), 1u); // NoRequireDiscord
    }
    // Created once: the retries stop and every handler is subscribed once.
    const int created = creates.last();
    QCOMPARE(calls.at(created).args.value(2).toInt(), 0);
    QVERIFY(created < afterSuccess);
    // Equal counts before and after the successful create mean no runCallbacks happened before it.
    QCOMPARE(FakeDiscordBackend::count(calls, QStringLiteral("runCallbacks"), -1),
             FakeDiscordBackend::count(calls, QStringLiteral("runCallbacks"), created));
    // Each hook and subscription appears once, although creation was tried many times.
    for (const char *op :
         {"setLogHook", "subscribeCurrentUserUpdate", "subscribeActivityJoinRequest",
          "subscribeActivityJoin", "subscribeActivityInvite", "subscribeActivitySpectate"})
        QVERIFY2(FakeDiscordBackend::count(calls, QLatin1String(op)) == 1, op);
    // The launch command is not registered at creation; it waits for a current user update.
    QCOMPARE(FakeDiscordBackend::count(calls, QStringLiteral("registerCommand")), 0);

    // The user becomes known to Discord again: named again, and the launch
    // command is registered.
    p.fake->fireCurrentUserUpdate();
    QVERIFY(arrived(p.users));
    QCOMPARE(p.users.takeFirst().value(0).toString(), QStringLiteral("hunter"));
    QVERIFY(p.waitHandled(QStringLiteral("currentUserUpdate")) >= 0);
    calls = p.fake->calls();
    const QList<int> registered =
            FakeDiscordBackend::ofOp(calls, QStringLiteral("registerCommand"));
    QCOMPARE(registered.size(), 1);
    // The registered command is the program's own path, encoded as UTF-8.
    QCOMPARE(calls.at(registered.first()).args.value(0).toByteArray(),
             QCoreApplication::applicationFilePath().toUtf8());
}

void TestDiscordManager::shippedBackendFailsHarmlessly()
{
    // As the main window makes it.
    DiscordManager manager(nullptr);
    QCOMPARE(MessageLog::take(), QStringList {failureLine(int(DiscordResult::NotRunning))});
    manager.setActivityDetails(QStringLiteral("Terry spawned"));
    manager.setLobbyCode(hostCode);
    manager.updateActivity();
    manager.update();
    QCOMPARE(manager.activityDetails(), QStringLiteral("Terry spawned"));
    QCOMPARE(manager.lobbyCode(), hostCode);
    // A clear is kept for when Discord comes: the texts go, the lobby stays.
    manager.clearActivity();
    QCOMPARE(manager.activityDetails(), QString());
    QCOMPARE(manager.lobbyCode(), hostCode);
    QVERIFY(!manager.isRunning());
    manager.start();
    // start and stop only switch isRunning here, and they log nothing.
    QVERIFY(manager.isRunning());
    manager.stop();
    QVERIFY(!manager.isRunning());
    QCOMPARE(MessageLog::take(), QStringList());
}

void TestDiscordManager::logHookLevels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("expected");
    // The text is not ASCII, which checks that the hook's UTF-8 bytes are decoded. For level 2 the
    // expected line is "warning: Discord Manager: LogHook(2): Verbindung verloren – ä".
    const QString text = QStringLiteral("): Verbindung verloren – ä");
    QTest::newRow("error") << 1 << QStringList {"critical: Discord Manager: LogHook(1" + text};
    QTest::newRow("warn") << 2 << QStringList {"warning: Discord Manager: LogHook(2" + text};
    // Info and debug produce no line. Level 0 is still logged as critical.
    QTest::newRow("info") << 3 << QStringList();
    QTest::newRow("debug") << 4 << QStringList();
    QTest::newRow("unnamed level")
            << 0 << QStringList {"critical: Discord Manager: LogHook(0" + text};
}

void TestDiscordManager::logHookLevels()
{
    QFETCH(int, level);
    QFETCH(QStringList, expected);
    Presence p;
    p.start();
    p.fake->fireLog(DiscordLogLevel(level), QStringLiteral("Verbindung verloren – ä").toUtf8());
    const int at = p.waitHandled(QStringLiteral("log"));
    QVERIFY(at >= 0);
    const DiscordCalls calls = p.fake->calls();
    QCOMPARE(calls.at(at).op, QStringLiteral("deliver"));
    const int hook = FakeDiscordBackend::ofOp(calls, QStringLiteral("setLogHook")).value(0, -1);
    QVERIFY(hook >= 0);
    // The hook is set with Debug as its level, so the backend hands every message over and the
    // manager itself picks which levels reach the Qt log.
    QCOMPARE(calls.at(hook).args.value(0).toInt(), int(DiscordLogLevel::Debug));
    QCOMPARE(MessageLog::take(), expected);
}

void TestDiscordManager::oneActivityForUnchangedTexts()
{
    Presence p;
    p.manager->setActivityDetails(QStringLiteral("Terry spawned"));
    p.manager->setActivityState(QStringLiteral("Limbs: 1.234 2.345"));
    p.manager->setSquadString(QStringLiteral("Host: alpha"));
    p.start();
    // All three texts are set before start, and after ten ticks exactly one update has gone out,
    // so unchanged texts are not sent again.
    QVERIFY(p.waitTicks(-1, 10));
    const DiscordCalls calls = p.fake->calls();
    const QList<int> sent = FakeDiscordBackend::ofOp(calls, QStringLiteral("updateActivity"));
    QCOMPARE(sent.size(), 1);
    // In the first tick, between its callbacks and its flushes.
    QCOMPARE(FakeDiscordBackend::ticks(calls, sent.first()), FakeDiscordBackend::ticks(calls));
    QCOMPARE(calls.at(sent.first() - 1).op, QStringLiteral("runCallbacks"));
    QCOMPARE(calls.at(sent.first() + 1).op, QStringLiteral("flushNetwork"));
    QCOMPARE(calls.at(sent.first()).activity,
             activity("Terry spawned", "Limbs: 1.234 2.345", "Host: alpha"));
}

void TestDiscordManager::activityRecord_data()
{
    QTest::addColumn<bool>("hosting");
    QTest::addColumn<QString>("lobbyCode");
    QTest::addColumn<QString>("joined");
    QTest::addColumn<QString>("state");
    QTest::addColumn<DiscordActivity>("expected");
    QTest::addColumn<QStringList>("messages");

    const QString d = QStringLiteral("Terry spawned");
    const QString sq = QStringLiteral("Host: alpha");
    const QString st = QStringLiteral("Limbs: 1.234");
    QTest::newRow("host, lobby not connected yet")
            << true << QString() << QString() << st << activity(d, st, sq) << QStringList();
    QTest::newRow("host with a code") << true << hostCode << QString() << st
                                      << activity(d, st, sq, hostUserId, hostCode) << QStringList();
    // An empty state is sent as two spaces.
    QTest::newRow("empty limbs line")
            << true << hostCode << QString() << QString()
            << activity(d, "  ", sq, hostUserId, hostCode) << QStringList();
    // With a code that does not split into one user id and one secret, the manager warns and uses
    // the whole code as both party id and secret.
    QTest::newRow("code without a colon")
            << true << "abc" << QString() << st << activity(d, st, sq, "abc", "abc")
            << QStringList {"warning: Discord Manager: invalid lobby ID: abc"};
    QTest::newRow("code with two colons")
            << true << "a:b:c" << QString() << st << activity(d, st, sq, "a:b:c", "a:b:c")
            << QStringList {"warning: Discord Manager: invalid lobby ID: a:b:c"};
    // A client sends the joined code as its party with no secret, even when it has a lobby code of
    // its own.
    QTest::newRow("client of a host") << false << hostCode << joinedCode << st
                                      << activity(d, st, sq, joinedCode) << QStringList();
    QTest::newRow("client, own lobby not connected")
            << false << QString() << joinedCode << st << activity(d, st, sq, joinedCode)
            << QStringList();
    const QString longText(200, QLatin1Char('x'));
    // A 200-byte state is cut to its first 127 bytes.
    QTest::newRow("state over 127 bytes") << true << QString() << QString() << longText
                                          << activity(d, longText.left(127), sq) << QStringList();
}

void TestDiscordManager::activityRecord()
{
    QFETCH(bool, hosting);
    QFETCH(QString, lobbyCode);
    QFETCH(QString, joined);
    QFETCH(QString, state);
    QFETCH(DiscordActivity, expected);
    QFETCH(QStringList, messages);

    Presence p;
    p.setTexts(state);
    if (!lobbyCode.isEmpty())
        p.manager->setLobbyCode(lobbyCode);
    p.manager->setJoinedLobbyCode(joined);
    p.manager->setHosting(hosting);
    // Warnings about invalid lobby codes come from the setters, before start, so they are taken
    // here.
    QCOMPARE(MessageLog::take(), messages);
    p.start();
    QVERIFY(p.waitTicks(-1, 1));
    const QList<DiscordActivity> sent = p.activities();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first(), expected);
}

void TestDiscordManager::changeSentAtNextTick_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<DiscordActivity>("expected");

    const QString d = QStringLiteral("Terry spawned");
    const QString st = QStringLiteral("Limbs: 1.234");
    const QString sq = QStringLiteral("Host: alpha");
    // No setHosting call is made before these rows, so the manager hosts. A new joined code alone
    // therefore changes nothing that is sent, while setHosting(false) switches the party to
    // joinedCode.
    QTest::newRow("same details") << QByteArray("setActivityDetails") << QVariant(d) << false
                                  << DiscordActivity();
    QTest::newRow("details") << QByteArray("setActivityDetails")
                             << QVariant(QStringLiteral("Terry captured")) << true
                             << activity("Terry captured", st, sq);
    QTest::newRow("limbs line emptied") << QByteArray("setActivityState") << QVariant(QString())
                                        << true << activity(d, "  ", sq);
    QTest::newRow("squad") << QByteArray("setSquadString")
                           << QVariant(QStringLiteral("Host: alpha, Squad: beta")) << true
                           << activity(d, st, "Host: alpha, Squad: beta");
    QTest::newRow("lobby connected") << QByteArray("setLobbyCode") << QVariant(hostCode) << true
                                     << activity(d, st, sq, hostUserId, hostCode);
    QTest::newRow("joined a host") << QByteArray("setHosting") << QVariant(false) << true
                                   << activity(d, st, sq, joinedCode);
    QTest::newRow("joined code alone")
            << QByteArray("setJoinedLobbyCode") << QVariant(QStringLiteral("qv4k9w4000:1")) << false
            << DiscordActivity();
}

void TestDiscordManager::changeSentAtNextTick()
{
    QFETCH(QByteArray, method);
    QFETCH(QVariant, value);
    QFETCH(bool, sent);
    QFETCH(DiscordActivity, expected);

    Presence p;
    p.setTexts(QStringLiteral("Limbs: 1.234"));
    p.manager->setJoinedLobbyCode(joinedCode);
    p.start();
    // Waiting for the first update makes the count after the mark hold only what the change
    // caused.
    QVERIFY(p.fake->waitUntil([](const DiscordCalls &calls) {
        return FakeDiscordBackend::count(calls, QStringLiteral("updateActivity")) == 1;
    }));

    // By name, as the main window delivers it into the Discord thread.
    bool invoked = false;
    const int mark = p.applyAndMark([&](DiscordManager *m) {
        // The call is made by name with a QGenericArgument built from the QVariant's type name and
        // data, so each method must be invokable. It is direct because the lambda already runs in
        // the manager's thread.
        invoked = QMetaObject::invokeMethod(m, method.constData(), Qt::DirectConnection,
                                            QGenericArgument(value.typeName(), value.constData()));
    });
    QVERIFY(mark >= 0);
    QVERIFY(invoked);
    const QString wrong = p.checkSentAfter(mark, sent, expected);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestDiscordManager::presenceOffStillRunsCallbacks_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("discord_activity off") << QStringLiteral("discord_activity");
    QTest::newRow("discord_features off") << QStringLiteral("discord_features");
}

void TestDiscordManager::presenceOffStillRunsCallbacks()
{
    QFETCH(QString, key);
    // The setting is switched off before the manager exists, so even its first ticks see it.
    setSetting(key, false);
    Presence p;
    p.manager->setActivityDetails(QStringLiteral("Terry spawned"));
    p.start();
    QVERIFY(p.waitTicks(-1, 10));
    DiscordCalls calls = p.fake->calls();
    // After creation, nothing but the three calls of every tick.
    const int created = FakeDiscordBackend::ofOp(calls, QStringLiteral("create")).value(0);
    const int first = FakeDiscordBackend::ofOp(calls, QStringLiteral("runCallbacks")).value(0);
    QVERIFY(first > created);
    // Between creation and the first tick, no activity is sent.
    for (int i = created + 1; i < first; ++i)
        QVERIFY2(calls.at(i).op != QLatin1String("updateActivity"), qPrintable(calls.at(i).op));
    const QStringList tick {"runCallbacks", "flushNetwork", "flushLobbyNetwork"};
    // Thirty calls are ten ticks; each tick is runCallbacks, flushNetwork and flushLobbyNetwork,
    // with no update among them.
    for (int i = first; i < first + 30; ++i)
        QCOMPARE(calls.at(i).op, tick.at((i - first) % 3));

    // Switched on again: the next tick shows the presence, without a restart.
    const int mark = p.applyAndMark([key](DiscordManager *) { QSettings().setValue(key, true); });
    QVERIFY(p.waitTicks(mark, 1));
    calls = p.fake->calls();
    const QList<int> sent = FakeDiscordBackend::ofOp(calls, QStringLiteral("updateActivity"), mark);
    QCOMPARE(sent.size(), 1);
    QVERIFY(inFirstTickAfter(calls, mark, sent.first()));
    // Only the details were set, so the state goes out as two spaces and the squad text is empty.
    QCOMPARE(calls.at(sent.first()).activity, activity("Terry spawned", "  ", {}));
}

void TestDiscordManager::clearActivityThenResend_data()
{
    QTest::addColumn<bool>("discordAway");
    QTest::addColumn<bool>("hosting");
    QTest::addColumn<QString>("lobbyCode");
    QTest::addColumn<QString>("detailsAfter");
    QTest::addColumn<bool>("resent");
    QTest::addColumn<DiscordActivity>("expected");
    // After a clear the details are empty, but a host still sends its party and secret and a
    // client still sends its joined code.
    const DiscordActivity hostParty = activity({}, "  ", {}, hostUserId, hostCode);
    QTest::newRow("host with a code")
            << false << true << hostCode << QString() << true << hostParty;
    QTest::newRow("client") << false << false << hostCode << QString() << true
                            << activity({}, "  ", {}, joinedCode);
    // A host with no code has nothing left to show after a clear, so nothing is sent again.
    QTest::newRow("host without a code")
            << false << true << QString() << QString() << false << DiscordActivity();
    // The run ends while Discord is away, which comes later: its first
    // activity shows the state by then.
    QTest::newRow("Discord away, host with a code")
            << true << true << hostCode << QString() << true << hostParty;
    QTest::newRow("Discord away, client")
            << true << false << hostCode << QString() << true << activity({}, "  ", {}, joinedCode);
    // With Discord away, the first activity after creation goes out even with no party.
    QTest::newRow("Discord away, host without a code")
            << true << true << QString() << QString() << true << activity({}, "  ", {});
    QTest::newRow("Discord away, next run's text")
            << true << true << hostCode << QStringLiteral("Terry captured") << true
            << activity(QStringLiteral("Terry captured"), "  ", {}, hostUserId, hostCode);
}

void TestDiscordManager::clearActivityThenResend()
{
    QFETCH(bool, discordAway);
    QFETCH(bool, hosting);
    QFETCH(QString, lobbyCode);
    QFETCH(QString, detailsAfter);
    QFETCH(bool, resent);
    QFETCH(DiscordActivity, expected);

    Presence p([&](FakeDiscordBackend &f) {
        if (discordAway)
            f.setResult(QStringLiteral("create"), DiscordResult::NotRunning);
    });
    if (discordAway)
        QCOMPARE(MessageLog::take(), QStringList {failureLine(int(DiscordResult::NotRunning))});
    p.setTexts(QStringLiteral("Limbs: 1.234"));
    if (!lobbyCode.isEmpty())
        p.manager->setLobbyCode(lobbyCode);
    p.manager->setJoinedLobbyCode(joinedCode);
    p.manager->setHosting(hosting);
    p.start();
    if (discordAway) {
        // Three creation attempts show the manager is retrying before the clear comes.
        QVERIFY(p.fake->waitUntil([](const DiscordCalls &calls) {
            return FakeDiscordBackend::count(calls, QStringLiteral("create")) >= 3;
        }));
    } else {
        QVERIFY(p.waitTicks(-1, 1));
    }

    QString details = QStringLiteral("unread");
    const int mark = p.applyAndMark([&](DiscordManager *m) {
        // The details are read in the Discord thread right after the clear, before any later text
        // is set.
        QMetaObject::invokeMethod(m, "clearActivity", Qt::DirectConnection);
        details = m->activityDetails();
        if (!detailsAfter.isEmpty())
            m->setActivityDetails(detailsAfter);
        if (discordAway)
            p.fake->setResult(QStringLiteral("create"), DiscordResult::Ok);
    });
    QVERIFY(mark >= 0);
    QCOMPARE(details, QString());
    if (!discordAway)
        QCOMPARE(p.fake->calls().at(mark - 1).op, QStringLiteral("clearActivity"));
    const QString wrong = p.checkSentAfter(mark, resent, expected);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestDiscordManager::clientMovingToAnotherHost()
{
    // As the main window does it: the old run's end clears the presence, a
    // tick offers the old host's party once more, then the new join arrives
    // with the hosting flag unchanged.
    Presence p;
    p.setTexts(QStringLiteral("Limbs: 1.234"));
    p.manager->setLobbyCode(hostCode);
    p.manager->setJoinedLobbyCode(joinedCode);
    p.manager->setHosting(false);
    p.start();
    QVERIFY(p.waitTicks(-1, 1));
    const int cleared = p.applyAndMark([](DiscordManager *m) {
        QMetaObject::invokeMethod(m, "clearActivity", Qt::DirectConnection);
    });
    QVERIFY(cleared >= 0);
    QVERIFY(p.waitTicks(cleared, 1));
    // The tick after a clear offers the old host's party once more, with empty texts.
    QCOMPARE(p.activities(cleared), QList<DiscordActivity>({activity({}, "  ", {}, joinedCode)}));

    const QString nextHost = QStringLiteral("qv4k9w0123456789abcdef0123:00112233445566778899");
    const int mark = p.applyAndMark([&](DiscordManager *m) {
        // Only the joined code changes; setHosting(false) is called again as the main window does,
        // with no change of the flag.
        m->setJoinedLobbyCode(nextHost);
        m->setHosting(false);
    });
    const QString wrong = p.checkSentAfter(mark, true, activity({}, "  ", {}, nextHost));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestDiscordManager::completionFailures_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("line");
    QTest::newRow("update") << QStringLiteral("updateActivity")
                            << QStringLiteral("warning: Discord Manager: Activity update failed 4");
    QTest::newRow("clear") << QStringLiteral("clearActivity")
                           << QStringLiteral("critical: Discord Manager: Activity clear failed");
}

void TestDiscordManager::completionFailures()
{
    QFETCH(QString, op);
    QFETCH(QString, line);
    // Only the first call of op fails. For the update row that is the first tick's update.
    Presence p([&](FakeDiscordBackend &f) { f.failNext(op, DiscordResult::Failed); });
    p.start();
    if (op == QLatin1String("clearActivity"))
        QVERIFY(p.applyAndMark([](DiscordManager *m) { m->clearActivity(); }) >= 0);
    QVERIFY(p.waitHandled(op) >= 0);
    QCOMPARE(MessageLog::take(), QStringList {line});
    // Nothing retried: the failed presence is not sent again.
    const int mark = p.applyAndMark();
    QVERIFY(p.waitTicks(mark, 5));
    QCOMPARE(p.activities(mark).size(), 0);
}

void TestDiscordManager::joinRequestReplies_data()
{
    QTest::addColumn<bool>("acceptJoins");
    QTest::addColumn<QString>("lobbyCode");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("reply");
    QTest::addColumn<QStringList>("messages");

    // Per the rows below, reply 0 is logged as reject, 1 as accept and 2 as ignore. Joins off
    // gives 0, joins on with a lobby code gives 1, and joins on without one gives 2.
    const QString w = QStringLiteral("warning: Discord Manager: Failed to %1 join request: 4");
    QTest::newRow("joins off") << false << hostCode << 0 << 0 << QStringList();
    QTest::newRow("joins off, no code") << false << QString() << 0 << 0 << QStringList();
    QTest::newRow("joins on") << true << hostCode << 0 << 1 << QStringList();
    QTest::newRow("joins on, no code") << true << QString() << 0 << 2 << QStringList();
    QTest::newRow("reject fails") << false << hostCode << 4 << 0 << QStringList {w.arg("reject")};
    QTest::newRow("accept fails") << true << hostCode << 4 << 1 << QStringList {w.arg("accept")};
    QTest::newRow("ignore fails") << true << QString() << 4 << 2 << QStringList {w.arg("ignore")};
}

void TestDiscordManager::joinRequestReplies()
{
    QFETCH(bool, acceptJoins);
    QFETCH(QString, lobbyCode);
    QFETCH(int, result);
    QFETCH(int, reply);
    QFETCH(QStringList, messages);

    Presence p([&](FakeDiscordBackend &f) {
        // Result 0 is expected to need no line; any other result is logged with the reply's name.
        f.failNext(QStringLiteral("sendRequestReply"), DiscordResult(result));
    });
    if (!lobbyCode.isEmpty())
        p.manager->setLobbyCode(lobbyCode);
    p.start();
    // Read at the request, not at creation.
    const int mark = p.applyAndMark([&](DiscordManager *) {
        setSetting(QStringLiteral("discord_activity_join"), acceptJoins);
    });
    // A user id near the top of the quint64 range checks that the id reaches the reply unchanged.
    const quint64 requester = std::numeric_limits<quint64>::max() - 15;
    p.fake->fireJoinRequest({requester, "asker"});
    const int delivered = p.waitHandled(QStringLiteral("joinRequest"), mark);
    QVERIFY(delivered >= 0);
    QVERIFY(p.waitHandled(QStringLiteral("sendRequestReply"), delivered) >= 0);
    const DiscordCalls calls = p.fake->calls();
    QCOMPARE(calls.at(delivered).op, QStringLiteral("deliver"));
    // Answered at once, inside the same run of callbacks.
    QCOMPARE(calls.at(delivered + 1).op, QStringLiteral("sendRequestReply"));
    QCOMPARE(calls.at(delivered + 1).args.value(0).toULongLong(), requester);
    QCOMPARE(calls.at(delivered + 1).args.value(1).toInt(), reply);
    QCOMPARE(FakeDiscordBackend::count(calls, QStringLiteral("sendRequestReply")), 1);
    QCOMPARE(MessageLog::take(), messages);
}

void TestDiscordManager::joinEmitsInviteAccepted()
{
    Presence p;
    p.start();
    // The secret holds non-ASCII text, so UTF-8 decoding is checked on the way to inviteAccepted.
    const QString secret = QStringLiteral("qv4k9w4999888777666555444a:ffee – ü");
    p.fake->fireInvite({99, "friend"});
    p.fake->fireSpectate("spectate-secret");
    p.fake->fireJoin(secret.toUtf8());
    QVERIFY(arrived(p.invites));
    // Only the join emits; the invite and the spectate emit nothing.
    QCOMPARE(p.invites.count(), 1);
    QCOMPARE(p.invites.takeFirst().value(0).toString(), secret);
    // Invites and spectating reach handlers that do nothing.
    const DiscordCalls calls = p.fake->calls();
    for (const char *what : {"invite", "spectate", "join"}) {
        const int at = FakeDiscordBackend::handled(calls, QLatin1String(what));
        QVERIFY2(at >= 0 && calls.at(at).op == QLatin1String("deliver"), what);
    }
    // None of these events names a user.
    QCOMPARE(p.users.count(), 0);
}

void TestDiscordManager::joinsUnhandledWithoutNetworking_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("discord_networking off") << QStringLiteral("discord_networking");
    QTest::newRow("discord_features off") << QStringLiteral("discord_features");
}

void TestDiscordManager::joinsUnhandledWithoutNetworking()
{
    QFETCH(QString, key);
    // The setting is off when the manager is created.
    setSetting(key, false);
    Presence p;
    // Switching it on later does not subscribe: that is decided at creation.
    setSetting(key, true);
    setSetting(QStringLiteral("discord_activity_join"), true);
    p.manager->setLobbyCode(hostCode);
    p.start();
    p.fake->fireJoinRequest({5, "asker"});
    p.fake->fireJoin(hostCode.toUtf8());
    QVERIFY(p.waitHandled(QStringLiteral("join")) >= 0);
    const DiscordCalls calls = p.fake->calls();
    for (const char *what : {"joinRequest", "join"}) {
        const int at = FakeDiscordBackend::handled(calls, QLatin1String(what));
        // Both events are dropped, not delivered, so no reply is sent and no invite is accepted.
        QVERIFY2(at >= 0 && calls.at(at).op == QLatin1String("drop"), what);
    }
    QCOMPARE(FakeDiscordBackend::count(calls, QStringLiteral("sendRequestReply")), 0);
    // The current user update is still subscribed once.
    QCOMPARE(FakeDiscordBackend::count(calls, QStringLiteral("subscribeCurrentUserUpdate")), 1);
    // Processing events delivers any queued signal before the invite count is read.
    QCoreApplication::processEvents();
    QCOMPARE(p.invites.count(), 0);
}

void TestDiscordManager::currentUserUpdateFailure()
{
    Presence p;
    p.start();
    // Only the next currentUser call fails, which makes that update log a warning with result 2
    // and skip both registration and the user signal.
    p.fake->failNext(QStringLiteral("currentUser"), DiscordResult::NotFound);
    p.fake->fireCurrentUserUpdate();
    QVERIFY(p.waitHandled(QStringLiteral("currentUserUpdate")) >= 0);
    QCOMPARE(MessageLog::take(),
             QStringList {"warning: Discord Manager: Current User Update failed 2"});
    QCOMPARE(FakeDiscordBackend::count(p.fake->calls(), QStringLiteral("registerCommand")), 0);
    QCoreApplication::processEvents();
    QCOMPARE(p.users.count(), 0);

    // The next update succeeds.
    p.fake->fireCurrentUserUpdate();
    QVERIFY(arrived(p.users));
    QCOMPARE(p.users.takeFirst().value(0).toString(), QStringLiteral("hunter"));
}

void TestDiscordManager::registerFailureRetriedAtNextUpdate()
{
    Presence p([](FakeDiscordBackend &f) {
        // Only the first registration fails.
        f.failNext(QStringLiteral("registerCommand"), DiscordResult::InvalidArgument);
    });
    p.start();
    // The first update's registration fails, the second retries and succeeds, and the third has
    // the same name, so nothing is registered again.
    const QStringList names {"hunter", "hunter ü", "hunter ü"};
    int last = -1;
    for (const QString &name : names) {
        p.fake->setUser({42, name.toUtf8()});
        p.fake->fireCurrentUserUpdate();
        last = p.waitHandled(QStringLiteral("currentUserUpdate"), last);
        QVERIFY(last >= 0);
    }
    QCOMPARE(MessageLog::take(),
             QStringList {"warning: Discord Manager: Failed to register result 3"});
    const DiscordCalls calls = p.fake->calls();
    const QList<int> registered =
            FakeDiscordBackend::ofOp(calls, QStringLiteral("registerCommand"));
    QCOMPARE(registered.size(), 2);
    const QByteArray command = QCoreApplication::applicationFilePath().toUtf8();
    // The second recorded argument matches the result in the log line: 3 for the failure, 0 for
    // the success.
    QCOMPARE(calls.at(registered.at(0)).args, QVariantList({command, 3}));
    QCOMPARE(calls.at(registered.at(1)).args, QVariantList({command, 0}));
    // Each of the three updates names the user, including the one with an unchanged name.
    QTRY_COMPARE_WITH_TIMEOUT(p.users.count(), 3, 30000);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(p.users.at(i).value(0).toString(), names.at(i));
}

void TestDiscordManager::launchCommand_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");
    // A slash followed by 2999 ASCII characters, so each character is one byte.
    const QString longPath = QLatin1Char('/') + QString(2999, QLatin1Char('p'));
    QTest::newRow("short") << QStringLiteral("/opt/lumo/lumo") << QByteArray("/opt/lumo/lumo");
    QTest::newRow("blanks and umlauts") << QStringLiteral("/home/jürgen/my games/lumo")
                                        << QStringLiteral("/home/jürgen/my games/lumo").toUtf8();
    // The field holds 2048 bytes but keeps at most 2047 of the path, leaving room for a closing
    // zero. A 2048-byte path is therefore cut to 2047 bytes.
    QTest::newRow("2047 bytes") << longPath.left(2047) << longPath.left(2047).toLatin1();
    QTest::newRow("2048 bytes") << longPath.left(2048) << longPath.left(2047).toLatin1();
    QTest::newRow("3000 bytes") << longPath << longPath.left(2047).toLatin1();
    // A two-byte character across the limit is left out whole.
    QTest::newRow("character across the limit")
            << longPath.left(2046) + QStringLiteral("é") << longPath.left(2046).toLatin1();
    // € takes three UTF-8 bytes, so 2045 + 3 = 2048 and it is dropped whole, leaving 2045 bytes.
    QTest::newRow("three-byte character across the limit")
            << longPath.left(2045) + QStringLiteral("€") << longPath.left(2045).toLatin1();
}

void TestDiscordManager::launchCommand()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    const DiscordManager::LaunchCommand field = DiscordManager::launchCommand(path);
    QCOMPARE(field.size(), size_t(2048));
    // QByteArray(data()) stops at the first zero, so this compares only the stored path.
    QCOMPARE(QByteArray(field.data()), expected);
    // Every byte after the path must be zero, not only the first one.
    for (size_t i = expected.size(); i < field.size(); ++i)
        QVERIFY2(field[i] == 0, qPrintable(QString::number(i)));
}

void TestDiscordManager::startAndStop()
{
    Presence p;
    // A manager that was never started does not run.
    QVERIFY(!p.manager->isRunning());
    p.start();
    QVERIFY(p.waitTicks(-1, 1));
    QVERIFY(p.manager->isRunning());
    // The blocking call has run stop in the Discord thread by the time it returns, so isRunning
    // can be read from here.
    QVERIFY(QMetaObject::invokeMethod(p.manager, "stop", Qt::BlockingQueuedConnection));
    QVERIFY(!p.manager->isRunning());
    // Ticks go on after a new start, as when Discord features are switched
    // on again.
    const int mark = p.applyAndMark([](DiscordManager *m) { m->start(); });
    QVERIFY(p.manager->isRunning());
    QVERIFY(p.waitTicks(mark, 2));
}

LUMO_TEST_MAIN_CORE(TestDiscordManager)
#include "tst_discordmanager.moc"
