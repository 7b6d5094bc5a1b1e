#include "runagain.h"
#include "testenv.h"

#include "discordmanager.h"
#include "fakediscordbackend.h"
#include "lumowindow.h"
#include "messagelog.h"
#include "windowharness.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <memory>

using Lumo::DiscordActivity;
using Lumo::DiscordCore;
using Lumo::DiscordResult;
using Lumo::LUMOWindow;
using LumoTest::DiscordCalls;
using LumoTest::FakeDiscordBackend;

namespace {

const QString someHost = QStringLiteral("qv4k9wfedcba9876543210fedc:00112233445566778899");
const QString otherHost = QStringLiteral("qv4k9w0000000000000000000a:99999999999999999999");
const QByteArray nightBegin = "TeralystEncounter.lua: It's nighttime!";

// The Discord that the window's managers talk to: a scriptable fake that the
// test keeps (so its record outlives every manager), seen through a core that
// notes the thread it ends in and can hang in a tick, as a stuck Discord
// would.
class WindowDiscord final
{
public:
    FakeDiscordBackend fake;
    std::atomic<int> backendsMade = 0;
    // Armed: the next tick blocks inside Discord until letGo is released.
    std::atomic_bool hangNextTick = false;
    QSemaphore hanging;
    QSemaphore letGo;

    LUMOWindow::DiscordBackendFactory factory()
    {
        return [this]() -> std::unique_ptr<Lumo::DiscordBackend> {
            ++backendsMade;
            return std::make_unique<Backend>(*this);
        };
    }

    QString coreEndedIn() const
    {
        QMutexLocker lock(&mutex);
        return endedIn;
    }

    // The last activity sent, after the manager has run the given number
    // of ticks more than now; these ticks come after every call the window
    // queued to the manager before.
    DiscordActivity activityAfterTicks(int ticks)
    {
        const int from = FakeDiscordBackend::ticks(fake.calls());
        if (!fake.waitUntil([&](const DiscordCalls &c) {
                return FakeDiscordBackend::ticks(c) >= from + ticks;
            }))
            return DiscordActivity();
        return lastActivity(fake.calls());
    }

    static DiscordActivity lastActivity(const DiscordCalls &calls)
    {
        const QList<int> at = FakeDiscordBackend::ofOp(calls, QStringLiteral("updateActivity"));
        return at.isEmpty() ? DiscordActivity() : calls.at(at.last()).activity;
    }

private:
    class Core final : public DiscordCore
    {
    public:
        Core(WindowDiscord &discord, std::unique_ptr<DiscordCore> inner)
            : discord(discord)
            , inner(std::move(inner))
        { }
        ~Core() override
        {
            QMutexLocker lock(&discord.mutex);
            discord.endedIn = QThread::currentThread()->objectName();
        }

        DiscordResult setLogHook(Lumo::DiscordLogLevel minLevel, LogHook hook) override
        {
            return inner->setLogHook(minLevel, std::move(hook));
        }
        DiscordResult runCallbacks() override
        {
            if (discord.hangNextTick.exchange(false)) {
                discord.hanging.release();
                discord.letGo.acquire();
            }
            return inner->runCallbacks();
        }
        DiscordResult peerId(quint64 &id) override { return inner->peerId(id); }
        DiscordResult flushNetwork() override { return inner->flushNetwork(); }
        DiscordResult flushLobbyNetwork() override { return inner->flushLobbyNetwork(); }
        DiscordResult currentUser(Lumo::DiscordUser &user) override
        {
            return inner->currentUser(user);
        }
        DiscordResult subscribeCurrentUserUpdate(UserUpdateHandler handler) override
        {
            return inner->subscribeCurrentUserUpdate(std::move(handler));
        }
        DiscordResult registerCommand(const char *command) override
        {
            return inner->registerCommand(command);
        }
        DiscordResult updateActivity(const DiscordActivity &activity, Completion done) override
        {
            return inner->updateActivity(activity, std::move(done));
        }
        DiscordResult clearActivity(Completion done) override
        {
            return inner->clearActivity(std::move(done));
        }
        DiscordResult sendRequestReply(quint64 userId, Lumo::DiscordJoinReply reply,
                                       Completion done) override
        {
            return inner->sendRequestReply(userId, reply, std::move(done));
        }
        DiscordResult subscribeActivityJoinRequest(JoinRequestHandler handler) override
        {
            return inner->subscribeActivityJoinRequest(std::move(handler));
        }
        DiscordResult subscribeActivityJoin(JoinHandler handler) override
        {
            return inner->subscribeActivityJoin(std::move(handler));
        }
        DiscordResult subscribeActivityInvite(InviteHandler handler) override
        {
            return inner->subscribeActivityInvite(std::move(handler));
        }
        DiscordResult subscribeActivitySpectate(SpectateHandler handler) override
        {
            return inner->subscribeActivitySpectate(std::move(handler));
        }

    private:
        WindowDiscord &discord;
        std::unique_ptr<DiscordCore> inner;
    };

    class Backend final : public Lumo::DiscordBackend
    {
    public:
        explicit Backend(WindowDiscord &discord)
            : discord(discord)
        { }
        DiscordResult create(quint64 applicationId, Lumo::DiscordCreateFlags flags,
                             std::unique_ptr<DiscordCore> &core) override
        {
            std::unique_ptr<DiscordCore> inner;
            const DiscordResult result = discord.fake.create(applicationId, flags, inner);
            if (inner)
                core = std::make_unique<Core>(discord, std::move(inner));
            return result;
        }

    private:
        WindowDiscord &discord;
    };

    mutable QMutex mutex;
    QString endedIn;
};

// The window's signals to the Discord manager, in the order emitted.
struct DiscordSignals final : QObject
{
    explicit DiscordSignals(LUMOWindow &window)
    {
        connect(&window, &LUMOWindow::discordStart, this, [this] { sent << "start"; });
        connect(&window, &LUMOWindow::discordStop, this, [this] { sent << "stop"; });
        connect(&window, &LUMOWindow::discordClearActivity, this, [this] { sent << "clear"; });
    }
    QStringList sent;
};

} // namespace

class TestDiscordWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void featuresOffAtStart();
    void switchingFeatures();
    void userInTitleAndOwnLobbyOffered();
    void joinBecomesClientRun_data();
    void joinBecomesClientRun();
    void inviteBeforeUserKnown_data();
    void inviteBeforeUserKnown();
    void clientRunEndOffersOwnLobby_data();
    void clientRunEndOffersOwnLobby();
    void closingWithManagerRunning();
    void stuckDiscordDoesNotHangTheExit();
    void withTheLobbyLinkHeldUp();

private:
    // A window on the test's Discord, online, with its boxes answered.
    bool openWindow();
    // Discord names its user to the window.
    bool userKnown();
    // The window has taken a step of the lobby link or of Discord: the
    // broker goes ("drop") or comes back and is reconnected to ("back"), or
    // Discord names the user ("user").
    bool windowTook(const QString &step, const QByteArray &userName = "hunter");

    LumoTest::WindowBroker server;
    std::unique_ptr<WindowDiscord> discord;
    std::unique_ptr<LUMOWindow> window;
    LumoTest::WindowPrompts prompts;
    QTemporaryDir folder;
    LumoTest::LobbyLinkHeldUp heldUp {
            {"userInTitleAndOwnLobbyOffered", "joinBecomesClientRun", "clientRunEndOffersOwnLobby"},
            LUMO_SLOW_WAKEUP};
};

void TestDiscordWindow::initTestCase()
{
    LumoTest::nameProgram();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(folder.isValid());
    heldUp.startWith(*this, server);
}

void TestDiscordWindow::init()
{
    QSettings().clear();
    QFile log(folder.filePath("EE.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    QSettings().setValue("eelogpath", log.fileName());
    prompts = LumoTest::WindowPrompts();
    discord = std::make_unique<WindowDiscord>();
    discord->fake.setUser({42, "hunter"});
    if (!server.broker().isRunning()) {
        QString error;
        QVERIFY2(server.broker().start(&error), qPrintable(error));
    }
}

void TestDiscordWindow::cleanup()
{
    if (window)
        window->stopFeedback();
    window.reset();
    // The fake must outlive every manager made on it.
    QTRY_COMPARE_WITH_TIMEOUT(LumoTest::threadsNamed("Discord"), 0, 30000);
    discord.reset();
}

bool TestDiscordWindow::openWindow()
{
    window = std::make_unique<LUMOWindow>(QString(), nullptr, discord->factory());
    prompts.attach(*window);
    window->show();
    return QTest::qWaitForWindowExposed(window.get()) && LumoTest::waitUntilOnline(*window);
}

bool TestDiscordWindow::userKnown()
{
    discord->fake.fireCurrentUserUpdate();
    return LumoTest::waitForTitle(*window, "LUMO 2.0.0 (Logged in to Discord as @hunter) [Online]");
}

void TestDiscordWindow::featuresOffAtStart()
{
    QSettings().setValue("discord_features", false);
    QVERIFY(openWindow());
    QCOMPARE(discord->backendsMade.load(), 0);
    QCOMPARE(LumoTest::threadsNamed("Discord"), 0);

    // Nothing to stop or wait for.
    QSignalSpy stops(window.get(), &LUMOWindow::discordStop);
    window.reset();
    QCOMPARE(stops.count(), 0);
    QVERIFY(discord->fake.calls().isEmpty());
}

void TestDiscordWindow::switchingFeatures()
{
    QSettings().setValue("discord_features", false);
    QVERIFY(openWindow());
    DiscordSignals signalled(*window);
    const QStringList &sent = signalled.sent;

    // Switched on: the manager and its thread are made, once.
    QSettings().setValue("discord_features", true);
    window->refreshDiscordSettings();
    QCOMPARE(discord->backendsMade.load(), 1);
    QCOMPARE(sent, QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(LumoTest::threadsNamed("Discord"), 1, 30000);
    QVERIFY(discord->fake.waitUntil(
            [](const DiscordCalls &c) { return FakeDiscordBackend::ticks(c) >= 1; }));
    // Made after the lobby link announced its code, it still offers it.
    const QString ownCode = LumoTest::lobbyCodeLabel(*window);
    QVERIFY(discord->fake.waitUntil([&](const DiscordCalls &c) {
        return WindowDiscord::lastActivity(c).joinSecret() == ownCode.toUtf8();
    }));

    QSettings().setValue("discord_features", false);
    window->refreshDiscordSettings();
    QCOMPARE(sent, QStringList({"stop"}));

    QSettings().setValue("discord_features", true);
    window->refreshDiscordSettings();
    QSettings().setValue("discord_activity", false);
    window->refreshDiscordSettings();
    QCOMPARE(sent, QStringList({"stop", "start", "start", "clear"}));
    QCOMPARE(discord->backendsMade.load(), 1);
    QCOMPARE(LumoTest::threadsNamed("Discord"), 1);
    QVERIFY(discord->fake.waitUntil([](const DiscordCalls &c) {
        return FakeDiscordBackend::count(c, "clearActivity") == 1;
    }));
}

void TestDiscordWindow::userInTitleAndOwnLobbyOffered()
{
    QVERIFY(openWindow());
    QVERIFY(userKnown());
    QCOMPARE(window->statusBar()->currentMessage(), QString("Logged in to Discord as hunter"));

    // The host offers its own lobby: party of its user id, its code as the
    // join secret.
    const QString ownCode = LumoTest::lobbyCodeLabel(*window);
    const DiscordActivity activity = discord->activityAfterTicks(3);
    QCOMPARE(activity.partyId(), ownCode.section(':', 0, 0).toUtf8());
    QCOMPARE(activity.joinSecret(), ownCode.toUtf8());

    // The user stays named through a lost connection.
    server.broker().stop();
    QVERIFY(LumoTest::waitForTitle(*window,
                                   "LUMO 2.0.0 (Logged in to Discord as @hunter) [Offline]"));
}

void TestDiscordWindow::joinBecomesClientRun_data()
{
    QTest::addColumn<QString>("runBefore");
    QTest::addColumn<QString>("secret");
    QTest::newRow("no run") << "" << someHost;
    QTest::newRow("host run") << "host" << someHost;
    QTest::newRow("client run of another host") << "client" << someHost;
    // A wildcard is no lobby: the join fails after the host run has ended.
    QTest::newRow("host run, join fails") << "host"
                                          << "qv4k9w#:1";
}

void TestDiscordWindow::joinBecomesClientRun()
{
    QFETCH(QString, runBefore);
    QFETCH(QString, secret);
    const bool joins = secret == someHost;
    QVERIFY(openWindow());
    QVERIFY(userKnown());
    const QString ownCode = LumoTest::lobbyCodeLabel(*window);
    const QSet<QString> threadsIdle = LumoTest::threadIds();

    QPointer<Lumo::LiveFeedbackOverlay> before;
    if (runBefore == "host") {
        LumoTest::button(*window, "btnLiveFeedback")->click();
        // The parser and its folder watcher.
        QTRY_COMPARE_WITH_TIMEOUT(LumoTest::newThreads(threadsIdle), 2, 30000);
    } else if (runBefore == "client") {
        prompts.answers = {otherHost};
        LumoTest::button(*window, "btnLiveFeedbackVS")->click();
    }
    if (!runBefore.isEmpty()) {
        QVERIFY(LumoTest::inLiveRun(*window));
        before = LumoTest::visibleOverlay();
        QVERIFY(before);
    }
    const int clearsBefore = FakeDiscordBackend::count(discord->fake.calls(), "clearActivity");
    const int subscriptions = server.subscriptions();

    discord->fake.fireJoin(secret.toUtf8());
    if (joins) {
        QVERIFY(QTest::qWaitFor(
                [&] {
                    return LumoTest::inLiveRun(*window) && LumoTest::visibleOverlays().size() == 1
                            && LumoTest::visibleOverlay() != before;
                },
                30000));
        QVERIFY(prompts.boxes.isEmpty());
        QVERIFY(server.broker().waitForLog("Received SUBSCRIBE from", subscriptions + 1));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return !prompts.boxes.isEmpty(); }, 30000));
        QCOMPARE(prompts.boxTexts(),
                 QStringList {"Error / Failed to establish connection to lobby: Failed to connect "
                              "to the lobby"});
        QVERIFY(LumoTest::restoredAfterRun(*window));
        QTRY_VERIFY_WITH_TIMEOUT(LumoTest::visibleOverlays().isEmpty(), 30000);
    }
    if (runBefore == "host") {
        // The host run's parser has gone with its run.
        QTRY_COMPARE_WITH_TIMEOUT(LumoTest::newThreads(threadsIdle), 0, 30000);
    }
    if (runBefore == "client")
        QVERIFY(server.broker().waitForLog("Received UNSUBSCRIBE from"));

    // The presence follows the host joined, without a secret of its own; a
    // failed join offers the own lobby again.
    const DiscordActivity activity = discord->activityAfterTicks(3);
    QCOMPARE(activity.partyId(), joins ? someHost.toUtf8() : ownCode.section(':', 0, 0).toUtf8());
    QCOMPARE(activity.joinSecret(), joins ? QByteArray() : ownCode.toUtf8());
    // An earlier run's presence was cleared when it ended.
    QCOMPARE(FakeDiscordBackend::count(discord->fake.calls(), "clearActivity") - clearsBefore,
             runBefore.isEmpty() ? 0 : 1);
}

bool TestDiscordWindow::windowTook(const QString &step, const QByteArray &userName)
{
    const auto titleEndsWith = [this](const QString &end) {
        return QTest::qWaitFor([&] { return window->windowTitle().endsWith(end); }, 30000);
    };
    if (step == "drop") {
        server.broker().stop();
        return titleEndsWith(" [Offline]");
    }
    if (step == "back") {
        QString error;
        if (!server.broker().start(&error)) {
            qWarning() << error;
            return false;
        }
        LumoTest::button(*window, "btnReconnect")->click();
        return titleEndsWith(" [Online]");
    }
    discord->fake.setUser({42, userName});
    discord->fake.fireCurrentUserUpdate();
    const QString named = "@" + QString::fromUtf8(userName) + ")";
    return QTest::qWaitFor([&] { return window->windowTitle().contains(named); }, 30000);
}

void TestDiscordWindow::inviteBeforeUserKnown_data()
{
    // Taken in order after the invite; only the last one brings together a
    // connected lobby link and a named user.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("user named while online") << QStringList {"user"};
    QTest::newRow("broker back after the user was named") << QStringList {"drop", "user", "back"};
    QTest::newRow("user named after the broker came back") << QStringList {"drop", "back", "user"};
}

void TestDiscordWindow::inviteBeforeUserKnown()
{
    QFETCH(QStringList, steps);
    QVERIFY(openWindow());
    LumoTest::MessageLog log;
    const int subscriptions = server.subscriptions();
    discord->fake.fireJoin(someHost.toUtf8());
    QVERIFY(QTest::qWaitFor(
            [&] { return log.texts(QtWarningMsg).contains("Discord is not initalized yet."); },
            30000));
    QVERIFY(!LumoTest::inLiveRun(*window));

    // Parked until the last step, and joined by the slot that took it.
    for (int i = 0; i < steps.size(); ++i) {
        QVERIFY2(windowTook(steps.at(i)), qPrintable(steps.at(i)));
        QCOMPARE(LumoTest::inLiveRun(*window), i == steps.size() - 1);
    }
    QVERIFY(prompts.boxes.isEmpty());
    QVERIFY(server.broker().waitForLog("Received SUBSCRIBE from", subscriptions + 1));

    // The VS client is shown in the host's party, also when the lobby link
    // named its own code again right after the connection that joined.
    LumoTest::StandInHost host(server.broker(), someHost);
    QVERIFY(host.connect(server.caFile()));
    QVERIFY(host.sendUntil(1, "after the join",
                           [] { return LumoTest::feedbackText() == "after the join"; }));
    const DiscordActivity activity = discord->activityAfterTicks(3);
    QCOMPARE(activity.partyId(), someHost.toUtf8());
    QCOMPARE(activity.details(), QByteArray("after the join"));
    QCOMPARE(activity.joinSecret(), QByteArray());

    // Joined once: neither a later user update nor a later connection joins
    // it again.
    window->stopFeedback();
    QVERIFY(windowTook("user", "hunter again"));
    QVERIFY(windowTook("drop"));
    QVERIFY(windowTook("back"));
    QVERIFY(!LumoTest::inLiveRun(*window));
    QVERIFY(prompts.boxes.isEmpty());
}

void TestDiscordWindow::clientRunEndOffersOwnLobby_data()
{
    LumoTest::addRunEndingWays();
    QTest::newRow("broker lost") << "drop";
    QTest::newRow("locked overlay, then stopped") << "lock";
}

void TestDiscordWindow::clientRunEndOffersOwnLobby()
{
    QFETCH(QString, way);
    QVERIFY(openWindow());
    const QString ownCode = LumoTest::lobbyCodeLabel(*window);
    const QByteArray ownParty = ownCode.section(':', 0, 0).toUtf8();
    prompts.answers = {someHost};
    LumoTest::button(*window, "btnLiveFeedbackVS")->click();
    QVERIFY(LumoTest::inLiveRun(*window));
    QVERIFY(discord->fake.waitUntil([](const DiscordCalls &c) {
        return WindowDiscord::lastActivity(c).partyId() == someHost.toUtf8();
    }));

    if (way == "drop") {
        QVERIFY(windowTook("drop"));
    } else if (way == "lock") {
        QPointer<Lumo::LiveFeedbackOverlay> unlocked = LumoTest::visibleOverlay();
        QTest::mouseClick(unlocked->findChild<QPushButton *>("btnLockFeedback"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(unlocked.isNull(), 30000);
        QVERIFY(LumoTest::inLiveRun(*window));
        // Locking is no end: still in the host's party.
        const DiscordActivity locked = discord->activityAfterTicks(3);
        QCOMPARE(locked.partyId(), someHost.toUtf8());
        QCOMPARE(locked.joinSecret(), QByteArray());
        window->stopFeedback();
    } else {
        LumoTest::endRunAs(*window, way);
    }
    // A lost broker ends the run by a signal of its own.
    QTRY_VERIFY_WITH_TIMEOUT(LumoTest::restoredAfterRun(*window), 30000);

    // Friends can join this player through Discord again.
    const DiscordActivity ended = discord->activityAfterTicks(3);
    QCOMPARE(ended.partyId(), ownParty);
    QCOMPARE(ended.joinSecret(), ownCode.toUtf8());

    // So does a host run that follows. A user starts it in the restored
    // window: a report of the restore that came only after the host run had
    // minimized the window would end that run.
    QVERIFY(LumoTest::windowCaughtUp(*window));
    LumoTest::button(*window, "btnLiveFeedback")->click();
    QVERIFY(LumoTest::inLiveRun(*window));
    double gameTime = 1000.0;
    QVERIFY(LumoTest::appendGameLines(folder.filePath("EE.log"), gameTime, {nightBegin}));
    // The texts come by way of this thread's event loop.
    DiscordActivity hosting;
    QVERIFY(QTest::qWaitFor(
            [&] {
                hosting = WindowDiscord::lastActivity(discord->fake.calls());
                return hosting.details() == " [#1] Teralyst spawned";
            },
            30000));
    QCOMPARE(hosting.partyId(), ownParty);
    QCOMPARE(hosting.joinSecret(), ownCode.toUtf8());
}

void TestDiscordWindow::closingWithManagerRunning()
{
    QVERIFY(openWindow());
    QVERIFY(discord->fake.waitUntil(
            [](const DiscordCalls &c) { return FakeDiscordBackend::ticks(c) >= 2; }));
    QCOMPARE(LumoTest::threadsNamed("Discord"), 1);
    QSignalSpy stops(window.get(), &LUMOWindow::discordStop);
    LumoTest::MessageLog log;

    QVERIFY(window->close());
    window.reset();
    QCOMPARE(stops.count(), 1);
    // The manager went in its own thread, and the thread has ended.
    QCOMPARE(discord->coreEndedIn(), QString("Discord"));
    QCOMPARE(FakeDiscordBackend::count(discord->fake.calls(), "destroyCore"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(LumoTest::threadsNamed("Discord"), 0, 30000);
    // Within the time limit: the destructor did not give up on the thread.
    QVERIFY(log.texts(QtWarningMsg).isEmpty());
}

void TestDiscordWindow::stuckDiscordDoesNotHangTheExit()
{
    QVERIFY(openWindow());
    discord->hangNextTick = true;
    QVERIFY(discord->hanging.tryAcquire(1, 30000));
    LumoTest::MessageLog log;

    QElapsedTimer closing;
    closing.start();
    window.reset();
    const qint64 took = closing.elapsed();
    // The limit and not much more: the destructor waits for nothing else.
    QVERIFY2(took >= LUMOWindow::discordShutdownMs - 500
                     && took < LUMOWindow::discordShutdownMs + 20000,
             qPrintable(QString::number(took)));
    QCOMPARE(log.texts(QtWarningMsg),
             QStringList {"The Discord thread did not end within 5000 ms; leaving it behind"});
    // Nothing deleted the manager while its thread was stuck in it.
    QCOMPARE(FakeDiscordBackend::count(discord->fake.calls(), "destroyCore"), 0);

    // Once Discord answers again, the thread ends and takes the manager with
    // it.
    discord->letGo.release();
    QVERIFY(discord->fake.waitUntil([](const DiscordCalls &c) {
        return FakeDiscordBackend::count(c, "destroyCore") == 1;
    }));
    QCOMPARE(discord->coreEndedIn(), QString("Discord"));
    QTRY_COMPARE_WITH_TIMEOUT(LumoTest::threadsNamed("Discord"), 0, 30000);
}

// The lobby link's thread held up after each signal it sends the window:
// the window has the one that says it is connected before the one with the
// lobby code that it offers through Discord.
void TestDiscordWindow::withTheLobbyLinkHeldUp()
{
    QByteArray output;
    QVERIFY2(heldUp.passed(server, &output), output.constData());
}

LUMO_TEST_MAIN_WIDGETS(TestDiscordWindow)
#include "tst_discordwindow.moc"
