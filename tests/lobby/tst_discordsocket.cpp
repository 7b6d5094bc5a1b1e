// The presence's way into the Discord desktop client, its local socket,
// against a stand-in that serves Discord's protocol on a socket in the test's
// own runtime folder. The core is driven in this thread, as the manager
// drives it in its own: a tick is runCallbacks and the network flush, and
// the stand-in serves between ticks.
#include "discordstandin.h"
#include "testenv.h"
#include "watchedchild.h"

#include "messagelog.h"

#include "discordsocketbackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSet>

#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using Lumo::DiscordActivity;
using Lumo::DiscordCore;
using Lumo::DiscordIpcTiming;
using Lumo::DiscordJoinReply;
using Lumo::DiscordLogLevel;
using Lumo::DiscordResult;
using Lumo::DiscordUser;
using LumoTest::DiscordStandIn;

// Registers the Start enum with Qt's meta-type system, so that discordThatHangs_data can use it as
// a data column and QFETCH can read it back.
Q_DECLARE_METATYPE(DiscordStandIn::Start)

namespace {

const quint64 appId = 1234567890123456789ULL;
// The join secret that hunt shows. eventsReachHandlers expects it to reach the join handler byte
// for byte, and outsideInput appends "/../x" to it to build a secret that must be refused.
const QString hostCode = QStringLiteral("qv4k9w4c1d2e3f4a5b6c7d8e9f:0a1b2c3d4e5f6a7b8c9d");
// The party id of the hunt. huntJson repeats it, so what Discord shows can be compared as a whole.
const QString hostUserId = QStringLiteral("qv4k9w4c1d2e3f4a5b6c7d8e9f");

// Delays short enough for a test; the answers' bound stays as shipped, so
// that a busy machine never makes a request give up.
DiscordIpcTiming quick()
{
    // Only the retry delays are changed. answerMs and lookIntervalMs keep their defaults unless a
    // test sets them itself.
    DiscordIpcTiming timing;
    // With these values the reconnect delays run 50, 100, 200, 400, 400 and so on, which keeps the
    // tests that reconnect short.
    timing.firstRetryMs = 50;
    timing.lastRetryMs = 400;
    return timing;
}

// The activity most tests show. huntJson must stay field for field in step with it, because
// showing, comesBackAfterDiscordGoes and requests compare Discord's copy against that JSON.
DiscordActivity hunt()
{
    // Every text here is short and non-empty, so none of it is cut or padded.
    // textsAsDiscordTakesThem relies on this when it changes one field and leaves the rest valid.
    DiscordActivity a;
    a.setDetails(QStringLiteral("Terry spawned"));
    a.setLargeImage(QStringLiteral("logo"));
    a.setLargeText(QStringLiteral("Host: alpha"));
    a.setState(QStringLiteral("Limbs: 1"));
    a.setParty(hostUserId, 1, 30);
    a.setJoinSecret(hostCode);
    return a;
}

QJsonObject huntJson()
{
    // setParty(hostUserId, 1, 30) becomes "party" with "size" [1, 30]. "instance" is sent as false
    // even though hunt never sets it. The pid is not in here because it sits beside "activity" in
    // the args.
    return QJsonObject {
            {"details", "Terry spawned"},
            {"state", "Limbs: 1"},
            {"assets", QJsonObject {{"large_image", "logo"}, {"large_text", "Host: alpha"}}},
            {"party", QJsonObject {{"id", hostUserId}, {"size", QJsonArray {1, 30}}}},
            {"secrets", QJsonObject {{"join", hostCode}}},
            {"instance", false}};
}

QString runtimeFolder()
{
    // Empty when the variable is unset. Both Session and init take whatever this returns as the
    // folder of the sockets.
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

// A core of the shipped backend, its log hook's lines and what its handlers
// got, each noted with whether it ran inside runCallbacks.
struct Client
{
    // The backend takes the timing, and every core it creates uses it. A Client built without
    // arguments gets quick().
    explicit Client(DiscordIpcTiming timing = quick())
        : backend(timing)
    { }

    DiscordResult create(quint64 id = appId)
    {
        // NoRequireDiscord is passed, so a missing Discord shows up as the result, while the core
        // itself may still come back.
        const DiscordResult result =
                backend.create(id, Lumo::DiscordCreateFlags::NoRequireDiscord, core);
        // When no core is made there is nothing to hook, and the handlers stay unset. The
        // InvalidArgument path of noApplicationId depends on this.
        if (!core)
            return result;
        // The hook is asked for Debug, so every message counts towards note(). Only levels above
        // Debug are kept, as "<level number>: text". Tests match the "1: " and "2: " prefixes
        // against that form.
        core->setLogHook(
                DiscordLogLevel::Debug, [this](DiscordLogLevel level, const QByteArray &message) {
                    note();
                    if (level != DiscordLogLevel::Debug)
                        lines << QString::number(int(level)) + ": " + QString::fromUtf8(message);
                });
        // Tests wait on this counter: 1 means READY named the user, and 2 means a new connection
        // named the user again.
        core->subscribeCurrentUserUpdate([this] {
            note();
            ++userUpdates;
        });
        core->subscribeActivityJoin([this](const QByteArray &secret) {
            note();
            joins << secret;
        });
        core->subscribeActivityJoinRequest([this](const DiscordUser &requester) {
            note();
            requests << requester;
        });
        // The spectate handler only records whether it ran outside runCallbacks.
        // eventsReachHandlers sends ACTIVITY_SPECTATE for that check alone.
        core->subscribeActivitySpectate([this](const QByteArray &) { note(); });
        return result;
    }

    // inside is true only around runCallbacks, so note() can tell handlers run there from any
    // other call. The flushes come after the callbacks, so that requests the callbacks queued go
    // out in the same tick.
    void tick()
    {
        inside = true;
        core->runCallbacks();
        inside = false;
        core->flushNetwork();
        core->flushLobbyNetwork();
    }
    // Ticks with this thread's event loop running until done.
    bool until(const std::function<bool()> &done, int timeoutMs = 30000)
    {
        return QTest::qWaitFor(
                [&] {
                    tick();
                    return done();
                },
                timeoutMs);
    }
    bool userKnown()
    {
        DiscordUser user;
        // currentUser is NotFound until READY has been handled, as sessionStart shows. This
        // therefore tells whether the handshake ever completed.
        return core->currentUser(user) == DiscordResult::Ok;
    }
    DiscordCore::Completion into(QList<DiscordResult> &results)
    {
        // The lambda holds results by reference. The caller's list must outlive the completion,
        // which is why each test keeps the list alive while it waits with until().
        return [this, &results](DiscordResult result) {
            note();
            results << result;
        };
    }
    bool said(const QString &part) const
    {
        // A substring match against the kept lines. The level prefix is part of each line, so a
        // pattern such as "2: Discord ended" also pins the level.
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QString &line) { return line.contains(part); });
    }

    void note()
    {
        // Once set, outside is never cleared. One stray call anywhere in a test fails that test's
        // final check.
        if (!inside)
            outside = true;
    }

    // Members are destroyed in reverse order, so core goes before the backend that made it.
    Lumo::DiscordSocketBackend backend;
    std::unique_ptr<DiscordCore> core;
    QStringList lines;
    int userUpdates = 0;
    QList<QByteArray> joins;
    QList<DiscordUser> requests;
    // Set and cleared only by tick().
    bool inside = false;
    // A handler or the hook ran outside runCallbacks.
    bool outside = false;
};

// A stand-in at discord-ipc-0 of the test's runtime folder and a client that
// Discord has named its user to.
struct Session
{
    explicit Session(DiscordStandIn::Start start = DiscordStandIn::Start::Ready,
                     DiscordIpcTiming timing = quick())
        : discord(runtimeFolder())
        , client(timing)
    {
        // Stored as a decimal string, the same form the client puts into client_id.
        discord.clientId = QString::number(appId);
        discord.start = start;
    }

    bool open()
    {
        QString error;
        // listen fails when, for example, a socket file of that name is still there. init clears
        // those files before each test for this reason.
        if (!discord.listen(&error)) {
            qWarning().noquote() << error;
            return false;
        }
        // A create that gives anything but Ok, NotRunning included, makes open() false.
        return client.create() == DiscordResult::Ok;
    }
    // Named and subscribed.
    bool ready()
    {
        return open() && client.until([this] {
            // Connection 0 must have all three subscriptions, not merely the user. Without this, a
            // request sent next could overtake the subscriptions.
            return client.userUpdates == 1 && discord.subscriptions(0).size() == 3;
        });
    }
    // Shows the hunt and waits until Discord has taken it.
    bool showing()
    {
        // The completion runs only in a later runCallbacks, so the result is awaited by ticking.
        QList<DiscordResult> results;
        client.core->updateActivity(hunt(), client.into(results));
        // Exactly one Ok is required; a second completion would fail the comparison.
        return client.until([&] { return !results.isEmpty(); })
                && results == QList<DiscordResult> {DiscordResult::Ok};
    }
    // From now on, when each connection comes.
    void timeConnections()
    {
        // Times are taken from this call on. Only openings are recorded and closes are ignored, so
        // accepts[i] is when connection i was accepted.
        clock.start();
        // The int is the connection's number and is not used here.
        discord.onConnection = [this](int, bool open) {
            if (open)
                accepts << clock.elapsed();
        };
    }
    // The first new connection that came sooner than delay(n) after the one
    // before, n counted from 1; empty when none did.
    QString tooSoon(const std::function<qint64(int)> &delay) const
    {
        // Integer arithmetic throughout. With delays 100 then 200 and accepts at 0, 95 and 290,
        // the gaps are 95 ≥ 90 and 195 ≥ 180, so nothing is too soon. A gap of 85 after the first
        // would be reported as "attempt 1 after 85 ms".
        for (int i = 1; i < accepts.size(); ++i) {
            // A deadline may end a little early by the clock it runs on.
            if (accepts[i] - accepts[i - 1] < delay(i) * 9 / 10)
                return QString("attempt %1 after %2 ms").arg(i).arg(accepts[i] - accepts[i - 1]);
        }
        return QString();
    }
    QJsonObject lastRequest(const QString &command, int connection = -1) const
    {
        // connection -1 is passed on as it stands. The result is the JSON of the last frame of
        // that command, or an empty object when there was none.
        const QList<DiscordStandIn::Frame> sent = discord.fromClient(command, connection);
        return sent.isEmpty() ? QJsonObject() : sent.last().json();
    }

    DiscordStandIn discord;
    Client client;
    QElapsedTimer clock;
    QList<qint64> accepts;
};

} // namespace

// Each slot below builds its own Session or Client, so the only thing the tests share is the
// sockets that init and cleanup remove.
class TestDiscordSocket final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sessionStart();
    void findsDiscordWhereItListens_data();
    void findsDiscordWhereItListens();
    void requests_data();
    void requests();
    void answersOtherThanOk_data();
    void answersOtherThanOk();
    void eventsReachHandlers();
    void textsAsDiscordTakesThem_data();
    void textsAsDiscordTakesThem();
    void endClearsPresence();
    void comesBackAfterDiscordGoes_data();
    void comesBackAfterDiscordGoes();
    void retriesWithGrowingDelay();
    void unknownApplicationIdSaidOnce();
    void outsideInput_data();
    void outsideInput();
    void discordThatHangs_data();
    void discordThatHangs();
    void otherUsersSocketRefused();
    void noApplicationId();
    void looksOnceInAnInterval();
    void launchCommandRegistered();
};

// Removes discord-ipc-* left in the runtime folder, so each test's listen can take its path. The
// QDir::System filter is needed because, on Unix, sockets are listed only as system entries.
void TestDiscordSocket::init()
{
    // Every test its own sockets.
    QDir runtime(runtimeFolder());
    // QVERIFY here fails the test when a leftover socket cannot be removed, rather than letting it
    // run against the wrong Discord.
    for (const QString &name : runtime.entryList({"discord-ipc-*"}, QDir::System))
        QVERIFY(runtime.remove(name));
}

void TestDiscordSocket::cleanup()
{
    init();
}

void TestDiscordSocket::sessionStart()
{
    Session s;
    QVERIFY(s.open());
    // The user is not known until READY.
    DiscordUser user;
    // Nothing has ticked yet, so even a READY already sent has not been handled.
    QCOMPARE(s.client.core->currentUser(user), DiscordResult::NotFound);
    QVERIFY(s.client.until([&] { return s.client.userUpdates == 1; }));
    QCOMPARE(s.client.core->currentUser(user), DiscordResult::Ok);
    QCOMPARE(user.id, quint64(4242));
    QCOMPARE(user.userName, QByteArray("hunter"));

    // Frame 0 must be the handshake, opcode 0, carrying only v and client_id. Requests after it
    // use opcode 1.
    const QList<DiscordStandIn::Frame> frames = s.discord.fromClient();
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.first().opcode, quint32(0));
    QCOMPARE(frames.first().json(), QJsonObject({{"v", 1}, {"client_id", QString::number(appId)}}));
    // Subscribed once READY came, each event once.
    QVERIFY(s.client.until([&] { return s.discord.subscriptions(0).size() == 3; }));
    QCOMPARE(QSet<QString>(s.discord.subscriptions(0).cbegin(), s.discord.subscriptions(0).cend()),
             QSet<QString>({"ACTIVITY_JOIN", "ACTIVITY_SPECTATE", "ACTIVITY_JOIN_REQUEST"}));
    // Three SUBSCRIBE frames in all, across every tick until now, proves none was sent twice.
    QCOMPARE(s.discord.fromClient("SUBSCRIBE").size(), 3);
    QVERIFY(!s.client.outside);
}

void TestDiscordSocket::findsDiscordWhereItListens_data()
{
    // The columns of each row are: the variable that names the folder, a subfolder below it, the
    // socket's number, and whether a dead socket sits at the number before it.
    QTest::addColumn<QString>("variable"); // the one that names the folder; none: /tmp
    QTest::addColumn<QString>("sub"); // below that folder
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("staleBefore"); // a killed Discord's socket at the number before

    // Numbers 0 and 9 cover both ends of the range a client looks through.
    QTest::newRow("runtime folder") << "XDG_RUNTIME_DIR"
                                    << "" << 0 << false;
    QTest::newRow("runtime folder, the last number") << "XDG_RUNTIME_DIR"
                                                     << "" << 9 << false;
    // The dead socket is at number 0 and the live one at number 1.
    QTest::newRow("after the socket of a killed Discord") << "XDG_RUNTIME_DIR"
                                                          << "" << 1 << true;
    QTest::newRow("Flatpak") << "XDG_RUNTIME_DIR"
                             << "/app/com.discordapp.Discord" << 0 << false;
    QTest::newRow("Snap") << "XDG_RUNTIME_DIR"
                          << "/snap.discord" << 3 << false;
    QTest::newRow("TMPDIR without a runtime folder") << "TMPDIR"
                                                     << "" << 0 << false;
    QTest::newRow("TMP") << "TMP"
                         << "" << 0 << false;
    QTest::newRow("TEMP") << "TEMP"
                          << "" << 0 << false;
    // This row only inspects socketPaths, since a real /tmp may hold a real Discord.
    QTest::newRow("none of them: /tmp") << ""
                                        << "" << 7 << false;
}

void TestDiscordSocket::findsDiscordWhereItListens()
{
    QFETCH(QString, variable);
    QFETCH(QString, sub);
    QFETCH(int, number);
    QFETCH(bool, staleBefore);

    // Each variable in turn the first one set, the others after it set too.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QStringList variables = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
    // qgetenv gives a null array for an unset variable. The guard below uses that to unset again
    // rather than set an empty value.
    QHash<QString, QByteArray> before;
    for (const QString &name : variables)
        before[name] = qgetenv(qPrintable(name));
    const auto restore = qScopeGuard([&] {
        for (const QString &name : variables) {
            if (before[name].isNull())
                qunsetenv(qPrintable(name));
            else
                qputenv(qPrintable(name), before[name]);
        }
    });
    // For variable "TMP", first is 2: XDG_RUNTIME_DIR and TMPDIR are unset, TMP is the folder, and
    // TEMP is /nonexistent. For the empty variable, first is 4, and all four are unset.
    const qsizetype first = variable.isEmpty() ? variables.size() : variables.indexOf(variable);
    for (qsizetype i = 0; i < variables.size(); ++i) {
        if (i < first)
            qunsetenv(qPrintable(variables[i]));
        else
            qputenv(qPrintable(variables[i]),
                    i == first ? QFile::encodeName(folder.path()) : QByteArray("/nonexistent"));
    }
    // Only the order of the paths is checked. Path number n is /tmp/discord-ipc-n, and index 10
    // already lies in the Flatpak subfolder, right after the ten plain numbers.
    if (variable.isEmpty()) {
        // /tmp is the machine's, and a real Discord of this user may listen
        // there: only the places are looked at.
        const QStringList paths = Lumo::DiscordIpcConnector::socketPaths();
        QCOMPARE(paths.size(), 30);
        QCOMPARE(paths.value(number), "/tmp/discord-ipc-" + QString::number(number));
        QCOMPARE(paths.value(10), QString("/tmp/app/com.discordapp.Discord/discord-ipc-0"));
        return;
    }
    // sub starts with a slash, so it appends as a path.
    const QString where = folder.path() + sub;
    QVERIFY(QDir().mkpath(where));

    // It is always built but listens only for the stale row. kill leaves its socket file behind,
    // and that file is what the client must skip.
    DiscordStandIn killed(where, number - 1);
    if (staleBefore) {
        QVERIFY(killed.listen());
        killed.kill();
    }
    DiscordStandIn discord(where, number);
    // quit on every exit path, failures included, so its socket file does not outlive the
    // temporary folder's test.
    const auto removed = qScopeGuard([&] { discord.quit(); });
    QVERIFY(discord.listen());
    Client client;
    QCOMPARE(client.create(), DiscordResult::Ok);
    QVERIFY(client.until([&] { return client.userUpdates == 1; }));
    // Exactly one connection, to the live socket. The dead one's file still exists afterwards, so
    // the client did not remove it.
    QCOMPARE(discord.accepted(), 1);
    if (staleBefore)
        QVERIFY(QFileInfo(killed.path()).exists());
}

void TestDiscordSocket::requests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("command"); // what goes to Discord; none for nothing
    QTest::addColumn<QJsonObject>("args");

    // Both SET_ACTIVITY rows must carry this process's pid in args.
    const qint64 pid = QCoreApplication::applicationPid();
    QTest::newRow("update") << "update"
                            << "SET_ACTIVITY"
                            << QJsonObject {{"pid", pid}, {"activity", huntJson()}};
    QTest::newRow("clear") << "clear"
                           << "SET_ACTIVITY" << QJsonObject {{"pid", pid}};
    // The user id is the largest quint64, written as a decimal string. A 64-bit id must survive
    // without being rounded through a double.
    QTest::newRow("reply yes") << "yes"
                               << "SEND_ACTIVITY_JOIN_INVITE"
                               << QJsonObject {{"user_id", "18446744073709551615"}};
    QTest::newRow("reply no") << "no"
                              << "CLOSE_ACTIVITY_JOIN_REQUEST"
                              << QJsonObject {{"user_id", "18446744073709551615"}};
    // Ignore sends nothing to Discord, yet it still completes with Ok.
    QTest::newRow("reply ignore") << "ignore" << QString() << QJsonObject();
}

void TestDiscordSocket::requests()
{
    QFETCH(QString, request);
    QFETCH(QString, command);
    QFETCH(QJsonObject, args);

    Session s;
    QVERIFY(s.ready());
    // Frames already sent: the handshake and the subscriptions. Everything after these belongs to
    // this request.
    const int framesBefore = int(s.discord.fromClient().size());
    QList<DiscordResult> results;
    DiscordCore &core = *s.client.core;
    // The same value that the reply rows expect as "18446744073709551615".
    const quint64 someone = std::numeric_limits<quint64>::max();
    if (request == "update")
        core.updateActivity(hunt(), s.client.into(results));
    else if (request == "clear")
        core.clearActivity(s.client.into(results));
    else
        core.sendRequestReply(someone,
                              request == "yes"          ? DiscordJoinReply::Yes
                                      : request == "no" ? DiscordJoinReply::No
                                                        : DiscordJoinReply::Ignore,
                              s.client.into(results));
    // Only inside a later runCallbacks.
    QVERIFY(results.isEmpty());
    // One completion with Ok, and run inside runCallbacks.
    QVERIFY(s.client.until([&] { return !results.isEmpty(); }));
    QCOMPARE(results, QList<DiscordResult> {DiscordResult::Ok});
    QVERIFY(!s.client.outside);

    const QList<DiscordStandIn::Frame> sent = s.discord.fromClient().mid(framesBefore);
    if (command.isEmpty()) {
        QVERIFY(sent.isEmpty());
        return;
    }
    QCOMPARE(sent.size(), 1);
    const QJsonObject frame = sent.first().json();
    QCOMPARE(sent.first().opcode, quint32(1));
    QCOMPARE(frame.value("cmd").toString(), command);
    QCOMPARE(frame.value("args").toObject(), args);
    // Its own nonce, unlike every request before.
    const QString nonce = frame.value("nonce").toString();
    QVERIFY(!nonce.isEmpty());
    // Starts at frame 1, because frame 0 is the handshake, which has no nonce.
    for (const DiscordStandIn::Frame &f : s.discord.fromClient().mid(1, framesBefore - 1))
        QVERIFY(f.json().value("nonce").toString() != nonce);
    // What Discord shows now: the activity, or nothing once cleared.
    if (command == "SET_ACTIVITY")
        QCOMPARE(s.discord.shown(0),
                 args.contains("activity") ? args.value("activity") : QJsonValue());
}

void TestDiscordSocket::answersOtherThanOk_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer"); // error, none or lost
    QTest::addColumn<DiscordResult>("result");

    // Four requests times three answers gives twelve rows. Each answer maps to one result,
    // whichever request it follows.
    for (const char *request : {"update", "clear", "yes", "no"}) {
        QTest::addRow("%s, error", request) << request << "error" << DiscordResult::Failed;
        QTest::addRow("%s, no answer", request) << request << "none" << DiscordResult::NoAnswer;
        QTest::addRow("%s, connection lost", request)
                << request << "lost" << DiscordResult::NotRunning;
    }
}

void TestDiscordSocket::answersOtherThanOk()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(DiscordResult, result);

    // The other rows keep the shipped bound, so a slow machine cannot turn Failed or NotRunning
    // into NoAnswer.
    DiscordIpcTiming timing = quick();
    // No answer is awaited this long: the one case that waits for the bound.
    if (answer == "none")
        timing.answerMs = 300;
    Session s(DiscordStandIn::Start::Ready, timing);
    QVERIFY(s.ready());
    const QString command = request == "yes" ? "SEND_ACTIVITY_JOIN_INVITE"
            : request == "no"                ? "CLOSE_ACTIVITY_JOIN_REQUEST"
                                             : "SET_ACTIVITY";
    // Only the row's own command is answered this way. The code and message are used by Error
    // alone. "lost" also takes None, so that no answer arrives before the connection ends.
    s.discord.answer(command,
                     answer == "error" ? DiscordStandIn::Answer::Error
                                       : DiscordStandIn::Answer::None,
                     4005, "Unknown user");

    QList<DiscordResult> results;
    DiscordCore &core = *s.client.core;
    if (request == "update")
        core.updateActivity(hunt(), s.client.into(results));
    else if (request == "clear")
        core.clearActivity(s.client.into(results));
    else
        core.sendRequestReply(7, request == "yes" ? DiscordJoinReply::Yes : DiscordJoinReply::No,
                              s.client.into(results));
    if (answer == "lost") {
        QVERIFY(s.client.until([&] { return !s.discord.fromClient(command).isEmpty(); }));
        s.discord.kill();
    }
    QVERIFY(s.client.until([&] { return !results.isEmpty(); }));
    QCOMPARE(results, QList<DiscordResult> {result});
    // Level 2, then the command, then Discord's code and message, all in one line.
    if (answer == "error")
        QVERIFY2(s.client.said("2: Discord refused " + command + ": 4005 Unknown user"),
                 qPrintable(s.client.lines.join('\n')));
    if (answer == "lost")
        QVERIFY2(s.client.said("2: Discord ended the connection"),
                 qPrintable(s.client.lines.join('\n')));
    QVERIFY(!s.client.outside);
}

void TestDiscordSocket::eventsReachHandlers()
{
    Session s;
    QVERIFY(s.ready());
    // All three events are queued before any tick, so a single runCallbacks may deliver them
    // together.
    QVERIFY(s.discord.dispatchJoin(hostCode));
    QVERIFY(s.discord.dispatchJoinRequest("18446744073709551615", "friend"));
    QVERIFY(s.discord.dispatch("ACTIVITY_SPECTATE", {{"secret", "watch"}}));
    // The wait is on the join request alone, and the join's secret is compared right after it.
    QVERIFY(s.client.until([&] { return !s.client.requests.isEmpty(); }));
    QCOMPARE(s.client.joins, QList<QByteArray> {hostCode.toUtf8()});
    QCOMPARE(s.client.requests.size(), 1);
    QCOMPARE(s.client.requests.first().id, std::numeric_limits<quint64>::max());
    QCOMPARE(s.client.requests.first().userName, QByteArray("friend"));
    QVERIFY(!s.client.outside);
    // Neither level 1 nor level 2: well-formed events must not log anything but Debug.
    QCOMPARE(s.client.lines.filter(QRegularExpression("^[12]: ")), QStringList());
}

void TestDiscordSocket::textsAsDiscordTakesThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonValue>("sent"); // undefined: left out

    const QString a = QStringLiteral("a");
    // U+1F525, four bytes in UTF-8 and two UTF-16 units.
    const QString fire = QString::fromUtf8("\xF0\x9F\x94\xA5"); // four bytes
    QTest::newRow("127 bytes") << a.repeated(127) << QJsonValue(a.repeated(127));
    // 128 single-byte letters are cut to 127.
    QTest::newRow("128 bytes") << a.repeated(128) << QJsonValue(a.repeated(127));
    // 125 letters plus the two-byte é make 127 bytes, so é stays and the z after it is dropped.
    QTest::newRow("two-byte character ends at the cut")
            << a.repeated(125) + "éz" << QJsonValue(a.repeated(125) + "é");
    // 126 letters plus é would be 128 bytes. The cut must not split é, so it goes whole and 126
    // bytes are sent.
    QTest::newRow("two-byte character across the cut")
            << a.repeated(126) + "é" << QJsonValue(a.repeated(126));
    // 125 letters plus the three-byte € would be 128 bytes, so € goes whole.
    QTest::newRow("three-byte character across the cut")
            << a.repeated(125) + "€" << QJsonValue(a.repeated(125));
    QTest::newRow("four-byte character ends at the cut")
            << a.repeated(123) + fire + "z" << QJsonValue(a.repeated(123) + fire);
    // 124 letters plus four bytes would be 128, so the emoji is dropped and not split into a
    // surrogate or a stray byte.
    QTest::newRow("four-byte character across the cut")
            << a.repeated(124) + fire << QJsonValue(a.repeated(124));
    QTest::newRow("quotes and backslashes")
            << R"(say "hi" \o/ \u0041 \")" << QJsonValue(R"(say "hi" \o/ \u0041 \")");
    const QString controls = QStringLiteral("line\nbreak\ttab\r\x01\x1f\x7f end");
    QTest::newRow("control characters") << controls << QJsonValue(controls);
    const QString mixed = fire + QString::fromUtf8(" Terry \xE6\x8D\x95\xE7\x8D\xB2 ") + "\u00e9";
    QTest::newRow("emoji and other scripts") << mixed << QJsonValue(mixed);
    // The expected text is what this text's own UTF-8 encoding decodes to, whatever Qt makes of
    // the lone surrogate.
    QTest::newRow("half a surrogate pair") << QString(QChar(0xD83D))
                    + "z" << QJsonValue(QString::fromUtf8((QString(QChar(0xD83D)) + "z").toUtf8()));
    // One character is padded with a space to two.
    QTest::newRow("one letter") << "x" << QJsonValue("x ");
    // An emoji of four bytes is padded too, so the shortest length Discord takes is not counted in
    // bytes.
    QTest::newRow("one emoji") << fire << QJsonValue(fire + " ");
    QTest::newRow("two letters") << "xy" << QJsonValue("xy");
    // An empty text means the field is left out of the activity entirely, not sent as "".
    QTest::newRow("empty") << QString() << QJsonValue(QJsonValue::Undefined);
}

// Each text of the activity travels as valid JSON whatever it holds, cut to
// Discord's 127 bytes at a character's start, and long enough for Discord
// to take it: the stand-in refuses what Discord refuses.
void TestDiscordSocket::textsAsDiscordTakesThem()
{
    QFETCH(QString, text);
    QFETCH(QJsonValue, sent);

    Session s;
    QVERIFY(s.ready());
    // Each entry pairs the setter of one text with the way to read that text back out of the
    // activity JSON.
    const struct
    {
        const char *field;
        std::function<void(DiscordActivity &)> set;
        std::function<QJsonValue(const QJsonObject &)> get;
    } fields[] = {
            {"details", [&](DiscordActivity &a) { a.setDetails(text); },
             [](const QJsonObject &o) { return o.value("details"); }},
            {"state", [&](DiscordActivity &a) { a.setState(text); },
             [](const QJsonObject &o) { return o.value("state"); }},
            {"large text", [&](DiscordActivity &a) { a.setLargeText(text); },
             [](const QJsonObject &o) { return o.value("assets").toObject().value("large_text"); }},
    };
    // One text is changed per update and the rest keep hunt's values, so only the text under test
    // can make Discord refuse the update.
    for (const auto &f : fields) {
        DiscordActivity activity = hunt();
        f.set(activity);
        QList<DiscordResult> results;
        s.client.core->updateActivity(activity, s.client.into(results));
        QVERIFY(s.client.until([&] { return !results.isEmpty(); }));
        QVERIFY2(results == QList<DiscordResult> {DiscordResult::Ok},
                 qPrintable(QString(f.field) + ": " + s.client.lines.join('\n')));
        const QByteArray payload = s.discord.fromClient("SET_ACTIVITY").last().payload;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, f.field);
        const QJsonValue got = f.get(document.object()["args"].toObject()["activity"].toObject());
        QVERIFY2(got == sent, qPrintable(QString(f.field) + ": " + got.toString()));
        // The bound holds for padded texts as well as for cut ones.
        QVERIFY2(got.toString().toUtf8().size() <= 128, f.field);
        // What Discord shows now.
        QCOMPARE(f.get(s.discord.shown(0).toObject()), sent);
    }
}

void TestDiscordSocket::endClearsPresence()
{
    Session s;
    QVERIFY(s.ready());
    QVERIFY(s.showing());
    // Destroying the core is the end. Before its connection closes, the core must have sent a
    // clear.
    s.client.core.reset();
    QVERIFY(DiscordStandIn::waitFor([&] { return !s.discord.isOpen(0); }));
    const QJsonObject last = s.lastRequest("SET_ACTIVITY");
    // A clear carries the pid and no activity.
    QCOMPARE(last.value("args").toObject(),
             QJsonObject({{"pid", QCoreApplication::applicationPid()}}));
}

void TestDiscordSocket::comesBackAfterDiscordGoes_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("line");
    // Both killed and quit log the same line. A close frame logs Discord's code and message, and a
    // truncated frame is matched by its prefix.
    QTest::newRow("killed and started again") << "killed"
                                              << "2: Discord ended the connection";
    QTest::newRow("quit and started again") << "quit"
                                            << "2: Discord ended the connection";
    QTest::newRow("closed with a close frame")
            << "close"
            << "2: Discord closed the connection: 1000 restarting";
    QTest::newRow("ended inside a frame") << "cut"
                                          << "2: Discord ended the connection inside";
}

void TestDiscordSocket::comesBackAfterDiscordGoes()
{
    QFETCH(QString, way);
    QFETCH(QString, line);

    Session s;
    QVERIFY(s.ready());
    QVERIFY(s.showing());
    // A request in flight when Discord goes.
    s.discord.answer("SEND_ACTIVITY_JOIN_INVITE", DiscordStandIn::Answer::None);
    QList<DiscordResult> results;
    s.client.core->sendRequestReply(7, DiscordJoinReply::Yes, s.client.into(results));
    QVERIFY(s.client.until(
            [&] { return !s.discord.fromClient("SEND_ACTIVITY_JOIN_INVITE").isEmpty(); }));

    if (way == "killed") {
        s.discord.kill();
    } else if (way == "quit") {
        s.discord.quit();
    } else if (way == "close") {
        // Opcode 2 is a close frame, and its code and message come back in the logged line.
        QVERIFY(s.discord.sendFrame(2, R"({"code":1000,"message":"restarting"})"));
    } else {
        QVERIFY(s.discord.endInsideFrame());
    }
    QVERIFY(s.client.until([&] { return !results.isEmpty(); }));
    QCOMPARE(results, QList<DiscordResult> {DiscordResult::NotRunning});
    QVERIFY2(s.client.said(line), qPrintable(s.client.lines.join('\n')));
    QVERIFY(s.discord.listen());

    // Back by itself: named again, subscribed again, the hunt shown again.
    QVERIFY(s.client.until([&] { return s.client.userUpdates == 2; }));
    QVERIFY(s.client.until([&] {
        // The new connection is subscribed and shown the hunt again without any call from the
        // test.
        return s.discord.subscriptions(1).size() == 3 && s.discord.shown(1).isObject();
    }));
    QCOMPARE(s.discord.shown(1).toObject(), huntJson());
    // Only one reconnect, not a burst of them.
    QCOMPARE(s.discord.accepted(), 2);
    QVERIFY(!s.client.outside);
}

void TestDiscordSocket::retriesWithGrowingDelay()
{
    DiscordIpcTiming timing = quick();
    timing.firstRetryMs = 100;
    timing.lastRetryMs = 800;
    // HangUp ends each connection, so the client keeps retrying and each retry's delay can be
    // measured.
    Session s(DiscordStandIn::Start::HangUp, timing);
    s.timeConnections();
    QVERIFY(s.open());
    // Seven accepts give six gaps, which run 100, 200, 400, 800, 800 and 800 ms.
    QVERIFY(s.client.until([&] { return s.accepts.size() >= 7; }));
    // Each attempt no sooner than its delay, which doubles up to the last.
    const QString early = s.tooSoon([&](int n) {
        // For n = 3 this is min(800, 100 << 2) = 400. For n = 5 it is min(800, 1600) = 800.
        return qMin<qint64>(timing.lastRetryMs, qint64(timing.firstRetryMs) << (n - 1));
    });
    QVERIFY2(early.isEmpty(), qPrintable(early));
    // No attempt got as far as READY.
    QVERIFY(!s.client.userKnown());
}

void TestDiscordSocket::unknownApplicationIdSaidOnce()
{
    DiscordIpcTiming timing = quick();
    // The quick first delay is set very short on purpose. Any retry this soon would show that a
    // refused client id does not use the growing delays.
    timing.firstRetryMs = 10;
    timing.lastRetryMs = 1000;
    Session s(DiscordStandIn::Start::RefuseClientId, timing);
    s.timeConnections();
    QVERIFY(s.open());
    // Three accepts, with the third already closed, so that its close has been seen and logged.
    QVERIFY(s.client.until([&] { return s.accepts.size() >= 3 && !s.discord.isOpen(2); }));
    // One more tick delivers the log lines of the last close.
    s.client.tick();
    // Three refusals produce exactly one line, and it is at level 1, not level 2.
    QCOMPARE(s.client.lines.filter("Discord closed"),
             QStringList {"1: Discord closed the connection: 4000 Invalid Client ID"});
    // Tried again seldom, not at the quick delays.
    const QString early = s.tooSoon([&](int) { return qint64(timing.lastRetryMs); });
    QVERIFY2(early.isEmpty(), qPrintable(early));
    QVERIFY(!s.client.userKnown());
}

void TestDiscordSocket::outsideInput_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("line"); // the warning
    // dropped: the connection is ended and made again. Otherwise only the frame is skipped and the
    // connection goes on.
    QTest::addColumn<bool>("dropped"); // the connection, or only the frame

    // The limit named in the warning is 65536 bytes.
    QTest::newRow("huge length") << "huge"
                                 << "longer than 65536 bytes" << true;
    QTest::newRow("ended inside a frame") << "cut"
                                          << "ended the connection inside" << true;
    QTest::newRow("not JSON") << "{not json"
                              << "not JSON" << true;
    QTest::newRow("unknown opcode") << "opcode"
                                    << "frame of opcode 9" << true;
    // The limit named in the warning is 20 messages a second.
    QTest::newRow("flood of events") << "flood"
                                     << "more than 20 messages a second" << true;
    QTest::newRow("not an object") << "[1,2]"
                                   << "wrong shape" << false;
    QTest::newRow("no command") << R"({"evt":"READY"})"
                                << "wrong shape" << false;
    QTest::newRow("data of the wrong type")
            << R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":"x"})"
            << "wrong shape" << false;
    QTest::newRow("join secret a number")
            << R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{"secret":5}})"
            << "wrong shape" << false;
    QTest::newRow("join request without a user")
            << R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN_REQUEST","data":{}})"
            << "wrong shape" << false;
    QTest::newRow("requester id not decimal")
            << R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN_REQUEST","data":{"user":{"id":"12a","username":"x"}}})"
            << "wrong shape" << false;
    QTest::newRow("requester id a number")
            << R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN_REQUEST","data":{"user":{"id":12,"username":"x"}}})"
            << "wrong shape" << false;
    QTest::newRow("requester id past 64 bits")
            << R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN_REQUEST","data":{"user":{"id":"18446744073709551616","username":"x"}}})"
            << "wrong shape" << false;
    QTest::newRow("unknown event") << R"({"cmd":"DISPATCH","evt":"GUILD_CREATE","data":{}})"
                                   << "not used: GUILD_CREATE" << false;
    QTest::newRow("unknown command") << R"({"cmd":"WHATEVER","data":{}})"
                                     << "not used: WHATEVER" << false;
    // A READY after the first one is ignored, so the user named by READY stays as it was.
    QTest::newRow("a second READY")
            << R"({"cmd":"DISPATCH","evt":"READY","data":{"user":{"id":"1","username":"x"}}})"
            << "second READY" << false;
    // Each secret that is not a lobby code is refused before the join handler is reached.
    QTest::newRow("join secret with a wildcard")
            << R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{"secret":"qv4k9w#:1"}})"
            << "no lobby code" << false;
    QTest::newRow("join secret a whole link")
            << R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{"secret":"lumo://qv4k9wab:cd"}})"
            << "no lobby code" << false;
    QTest::newRow("join secret with more after the code")
            << QString(R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{"secret":"%1/../x"}})")
                       .arg(hostCode)
            << "no lobby code" << false;
    QTest::newRow("join secret of a topic")
            << R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{"secret":"qv4k9wab/cd"}})"
            << "no lobby code" << false;
}

// What Discord sends is outside input: refused with a warning, the frame
// skipped or the connection dropped and made again, and never a handler run
// with it.
void TestDiscordSocket::outsideInput()
{
    QFETCH(QString, what);
    QFETCH(QString, line);
    QFETCH(bool, dropped);

    Session s;
    QVERIFY(s.ready());
    if (what == "huge") {
        // The header declares 0xFFFFFFF0 bytes but only "{" follows. The length alone must end the
        // connection, with no wait for the rest.
        QVERIFY(s.discord.sendRaw(DiscordStandIn::header(1, 0xFFFFFFF0u) + "{"));
    } else if (what == "cut") {
        QVERIFY(s.discord.endInsideFrame());
    } else if (what == "opcode") {
        QVERIFY(s.discord.sendFrame(9, "{}"));
    } else if (what == "flood") {
        // 100 join requests with distinct ids, 1 to 100, far beyond the per-second limit.
        for (int i = 0; i < 100; ++i)
            QVERIFY(s.discord.dispatchJoinRequest(QString::number(i + 1), "friend"));
    } else {
        QVERIFY(s.discord.sendFrame(1, what.toUtf8()));
    }
    QVERIFY(s.client.until([&] { return s.client.said(line); }));
    // Exactly one warning per fault, even for the flood of a hundred frames.
    QCOMPARE(s.client.lines.filter(QRegularExpression("^2: ")).size(), 1);
    QVERIFY(s.client.joins.isEmpty());
    // The flood may let through up to the limit before it is cut off. Every other row must let
    // none through.
    QVERIFY(s.client.requests.size() <= Lumo::DiscordSocketCore::maxUnaskedPerSecond);
    if (what != "flood")
        QVERIFY(s.client.requests.isEmpty());

    // Either way the presence goes on: on the same connection, or on a new
    // one.
    if (dropped)
        QVERIFY(s.client.until([&] { return s.client.userUpdates == 2; }));
    QVERIFY(s.showing());
    QCOMPARE(s.discord.accepted(), dropped ? 2 : 1);
    // The first connection stays open only when the fault cost a frame and not the connection.
    QCOMPARE(s.discord.isOpen(0), !dropped);
}

void TestDiscordSocket::discordThatHangs_data()
{
    QTest::addColumn<DiscordStandIn::Start>("start");
    QTest::addColumn<QString>("line");
    // Deaf sends READY but never reads, so writes pile up until the client gives up on the socket.
    QTest::newRow("reads nothing")
            << DiscordStandIn::Start::Deaf
            << "2: lost the connection to Discord: Discord does not take what it is sent";
    // Silent never sends READY, so the handshake's bound of answerMs is what ends it.
    QTest::newRow("never answers") << DiscordStandIn::Start::Silent
                                   << "2: Discord did not answer the handshake within 300 ms";
}

// A Discord that accepts and then neither reads nor answers stalls nothing:
// every call returns at once, what waits for it is bounded, and the
// connection goes in the end.
void TestDiscordSocket::discordThatHangs()
{
    QFETCH(DiscordStandIn::Start, start);
    QFETCH(QString, line);

    DiscordIpcTiming timing = quick();
    // 300 ms matches the time quoted in the Silent row's line.
    timing.answerMs = 300;
    Session s(start, timing);
    QVERIFY(s.open());
    // Only the deaf Discord names the user. The silent one never does.
    if (start == DiscordStandIn::Start::Deaf)
        QVERIFY(s.client.until([&] { return s.client.userUpdates == 1; }));

    // Far more than a socket holds: every text the longest it may be.
    DiscordActivity activity = hunt();
    QList<DiscordResult> results;
    int sent = 0;
    // Each tick queues 50 updates whose details are the counter repeated, cut to 127 bytes.
    // Ticking continues until the row's warning appears, and sent counts every update queued.
    QVERIFY(s.client.until([&] {
        for (int i = 0; i < 50; ++i, ++sent) {
            activity.setDetails(QString::number(sent).repeated(127));
            s.client.core->updateActivity(activity, s.client.into(results));
        }
        return s.client.said(line);
    }));
    // Every queued update must still complete, none of them with Ok.
    QVERIFY(s.client.until([&] { return results.size() == sent; }));
    QVERIFY(!results.contains(DiscordResult::Ok));
    QVERIFY(s.client.until([&] { return s.discord.accepted() >= 2; }));
}

// A socket in a shared folder such as /tmp that another user made could
// read the presence and hand over join secrets: it is passed over for the
// next one, which is this user's.
void TestDiscordSocket::otherUsersSocketRefused()
{
    // Only root can start a process as another user.
    if (::geteuid() != 0)
        QSKIP("a stand-in of another user needs root to start it as that user");
    // In /tmp itself, which every user reaches: a temporary folder of the
    // test's own may lie where the other user cannot.
    QTemporaryDir shared("/tmp/lumo-shared-XXXXXX");
    QVERIFY(shared.isValid());
    // As /tmp is: every user may make a socket there.
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);

    LumoTest::WatchedChild other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without XDG_RUNTIME_DIR, the child has no runtime folder of this user to fall back on.
    environment.remove("XDG_RUNTIME_DIR");
    QVERIFY(other.start(LUMO_DISCORD_STANDIN,
                        {"--folder", shared.path(), "--number", "0", "--as-user", "nobody"},
                        environment));
    // An environment that will not let nobody run or listen there is skipped. Any other failure is
    // reported with the child's output.
    if (!other.waitFor("child: listening")) {
        if (other.output.contains("child: cannot run as")
            || other.output.contains("child: cannot listen"))
            QSKIP(qPrintable("the machine does not let a program of nobody's listen in /tmp: "
                             + other.output.trimmed()));
        QFAIL(other.report().constData());
    }
    // This user's own socket, at number 1, right after the other user's at number 0.
    DiscordStandIn own(shared.path(), 1);
    own.clientId = QString::number(appId);
    QVERIFY(own.listen());

    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Points the client at the shared folder. It is restored on every exit path.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtime); });
    // Captures Qt's messages from here on, so the warning about the foreign socket can be counted.
    const LumoTest::MessageLog log;
    Client client;
    QCOMPARE(client.create(), DiscordResult::Ok);
    QVERIFY(client.until([&] { return client.userUpdates == 1; }));
    QCOMPARE(own.accepted(), 1);
    // Exactly one warning names the foreign socket and says it belongs to another user.
    QCOMPARE(log.texts(QtWarningMsg)
                     .filter("Discord Manager: not using " + shared.path()
                             + "/discord-ipc-0: it belongs to user ")
                     .size(),
             1);

    // The other user's socket saw a connection come and go, and no byte.
    QVERIFY2(other.waitFor("connection 0 closed"), other.report().constData());
    // No line containing "frame " came from the child.
    QVERIFY2(!other.output.contains("frame "), other.report().constData());
    own.quit();
}

void TestDiscordSocket::noApplicationId()
{
    Session s;
    QVERIFY(s.discord.listen());
    const LumoTest::MessageLog log;
    // Three tries with id 0, each InvalidArgument, yet a single warning follows.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(s.client.create(0), DiscordResult::InvalidArgument);
    QCOMPARE(log.texts(QtWarningMsg),
             QStringList {"Discord Manager: no Discord application id is configured "
                          "(LUMO_DISCORD_APP_ID, or discord_app_id in lumo.ini): no presence"});
    // No core is left behind, so nothing can tick or connect.
    QVERIFY(!s.client.core);
    // Nothing tried, so nothing reached the socket.
    QCoreApplication::processEvents();
    QCOMPARE(s.discord.accepted(), 0);
}

// The manager tries at every tick while Discord is not there: the sockets
// are looked for once in an interval, and a Discord started meanwhile is
// found at the next look.
void TestDiscordSocket::looksOnceInAnInterval()
{
    DiscordIpcTiming timing = quick();
    // Two seconds between looks, long enough to see that a second create does not look again.
    timing.lookIntervalMs = 2000;
    Session s(DiscordStandIn::Start::Ready, timing);
    QElapsedTimer sinceLook;
    sinceLook.start();
    // No socket is listening yet, so the first look finds nothing.
    QCOMPARE(s.client.create(), DiscordResult::NotRunning);
    QVERIFY(s.discord.listen());
    // The socket exists now, but this create still falls inside the interval.
    QCOMPARE(s.client.create(), DiscordResult::NotRunning);
    const qint64 secondTry = sinceLook.elapsed();
    QCoreApplication::processEvents();
    // Unless this thread stood still for the whole interval, the second try
    // looked nowhere.
    if (secondTry < timing.lookIntervalMs)
        QCOMPARE(s.discord.accepted(), 0);
    // Retried until it succeeds, which must be no sooner than nine tenths of the interval after
    // the first look.
    QVERIFY(QTest::qWaitFor([&] { return s.client.create() == DiscordResult::Ok; }, 30000));
    QVERIFY(sinceLook.elapsed() >= timing.lookIntervalMs * 9 / 10);
    QVERIFY(s.client.until([&] { return s.client.userUpdates == 1; }));
}

void TestDiscordSocket::launchCommandRegistered()
{
    Session s;
    QVERIFY(s.ready());
    // Both variables are used as the test environment sets them. Entries are written below them.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString scheme = "discord-" + QString::number(appId);
    const QString entryPath = data + "/applications/" + scheme + ".desktop";
    const QString mimeApps = config + "/mimeapps.list";
    // Other entries already in the list must survive, and the new handler goes after them.
    const QByteArray others = "[Default Applications]\ntext/html=browser.desktop\n"
                              "x-scheme-handler/lumo=lumo.desktop\n";
    QVERIFY(QDir().mkpath(config));
    QFile list(mimeApps);
    QVERIFY(list.open(QIODevice::WriteOnly) && list.write(others) == others.size());
    list.close();

    // A path with a space and non-ASCII letters, so the entry must quote it and keep its UTF-8.
    const QByteArray program = QString::fromUtf8("/opt/LUMO \xC3\xA9t\xC3\xA9/lumo").toUtf8();
    QCOMPARE(s.client.core->registerCommand(program.constData()), DiscordResult::Ok);
    QFile entry(entryPath);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // Exec quotes the program and passes %u, and MimeType names the discord-<id> scheme handler.
    QCOMPARE(entry.readAll(),
             "[Desktop Entry]\nType=Application\nName=LUMO\nExec=\"" + program
                     + "\" %u\nMimeType=x-scheme-handler/" + scheme.toUtf8()
                     + ";\nNoDisplay=true\nTerminal=false\n");
    QVERIFY(list.open(QIODevice::ReadOnly));
    // The existing lines are kept as they were, and one line for the scheme is appended.
    QCOMPARE(list.readAll(),
             others + "x-scheme-handler/" + scheme.toUtf8() + '=' + scheme.toUtf8() + ".desktop\n");
    list.close();

    // Where the entry cannot be written, an error result.
    QVERIFY(QFile::remove(entryPath));
    QVERIFY(QDir(data).rmdir("applications"));
    // A plain file named applications sits where the folder must go, so the entry cannot be
    // written.
    QFile blocker(data + "/applications");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The failure comes back as Failed, and the blocker file is removed afterwards.
    QCOMPARE(s.client.core->registerCommand(program.constData()), DiscordResult::Failed);
    QVERIFY(QFile::remove(blocker.fileName()));
}

// Expands to the main function that runs the test class.
LUMO_TEST_MAIN_CORE(TestDiscordSocket)
#include "tst_discordsocket.moc"
