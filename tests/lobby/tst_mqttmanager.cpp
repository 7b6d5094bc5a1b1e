/*
 * Tests the lobby link (MqttManager) against a local TLS broker started from test certificates.
 * Each test wraps managers in Link objects, which record the manager's signals as ordered strings,
 * and uses RecordingClient subscribers and publishers to see or inject raw envelopes on the
 * broker. initTestCase must run first: it makes the certificates and the shared broker. Tests that
 * stop the broker, need another secret or start it late make their own TestBroker. Waits end on
 * recorded events, message counts or broker log counts instead of fixed sleeps, and flush fires
 * the manager's send timer on demand.
 */
#include "recordingclient.h"
#include "testbroker.h"
#include "testca.h"
#include "heldport.h"
#include "testenv.h"

#include "configuration.h"
#include "lobbyidentity.h"
#include "mqttclient.h"
#include "mqttmanager.h"
#include "updater.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

using Lumo::BrokerEndpoint;
using Lumo::MqttManager;
using LumoTest::RecordingClient;
using LumoTest::TestBroker;

namespace {

// A lobby link wired as the main window wires it: in a thread of its own
// (started by the thread's started signal) or, where a test expects log
// lines, in the test's thread. Its signals are kept in order as texts:
// "connecting", "connected", "id:<code>", "disconnected", "failed:<error>"
// and "<channel>:<text>". A test that is not about the flush's period has
// the link flush its texts when it wants them sent (flush), instead of
// waiting up to a second for the link's own timer each time.
class Link final
{
public:
    // OwnThread moves the manager into a new QThread. TestThread keeps it in the test's thread, so
    // its signals reach the record lambdas directly, the test may call its methods directly, and
    // its log lines can be matched with QTest::ignoreMessage.
    enum Placement { OwnThread, TestThread };

    // The manager is made without a parent because Qt cannot move an object that has a parent to
    // another thread. The flush timer is looked up before any move; with no direct QTimer child it
    // stays null and flush returns false.
    Link(const QString &key, const BrokerEndpoint &endpoint, Placement placement = OwnThread)
        : manager(new MqttManager(nullptr, key, endpoint))
        , flushTimer(manager->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
    {
        // Appends first, then wakes a waiting waitFor, so the waiter always sees the event it is
        // woken for.
        const auto record = [this](const QString &event) {
            events.append(event);
            if (recorded)
                recorded();
        };
        // The receiver lives in the test's thread, so with OwnThread these lambdas run queued
        // there and events is only ever touched by the test's thread.
        QObject::connect(manager, &MqttManager::connecting, &receiver,
                         [=] { record(QStringLiteral("connecting")); });
        QObject::connect(manager, &MqttManager::connected, &receiver,
                         [=] { record(QStringLiteral("connected")); });
        QObject::connect(manager, &MqttManager::onLobbyIdChange, &receiver,
                         [=](const QString &id) { record(QStringLiteral("id:") + id); });
        QObject::connect(manager, &MqttManager::disconnected, &receiver,
                         [=] { record(QStringLiteral("disconnected")); });
        QObject::connect(manager, &MqttManager::connectionFailed, &receiver,
                         [=](const QString &e) { record(QStringLiteral("failed:") + e); });
        QObject::connect(manager, &MqttManager::onMessageFromChannel1, &receiver,
                         [=](const QString &m) { record(QStringLiteral("1:") + m); });
        QObject::connect(manager, &MqttManager::onMessageFromChannel2, &receiver,
                         [=](const QString &m) { record(QStringLiteral("2:") + m); });
        QObject::connect(manager, &MqttManager::onMessageFromChannel3, &receiver,
                         [=](const QString &m) { record(QStringLiteral("3:") + m); });
        // Signals emitted inside start are recorded before the constructor returns, because sender
        // and receiver share a thread.
        if (placement == TestThread) {
            manager->start();
            return;
        }
        // start is connected to QThread::started, so it runs in the new thread, not in the test's.
        thread = std::make_unique<QThread>();
        manager->moveToThread(thread.get());
        QObject::connect(thread.get(), &QThread::started, manager, &MqttManager::start);
        thread->start();
    }
    // The manager is deleted in the thread it lives in, so its children, such as the timer, are
    // destroyed there. Only then is the thread asked to quit, with a 30 s cap on the wait.
    ~Link()
    {
        if (!thread) {
            delete manager;
            return;
        }
        run([this] { delete manager; });
        thread->quit();
        thread->wait(30000);
    }

    // Runs f in the link's thread and waits for it, as the window's
    // blocking calls do.
    void run(const std::function<void()> &f)
    {
        // BlockingQueuedConnection would deadlock if called from the manager's own thread, so the
        // inline branch covers TestThread, where no second thread exists.
        if (!thread)
            f();
        else
            QMetaObject::invokeMethod(manager, f, Qt::BlockingQueuedConnection);
    }

    // connectToLobby takes the code by reference and may rewrite it: joinErrors expects a valid
    // code with ':' turned into '/' and a trailing blank dropped. On failure, error holds the
    // reason.
    bool join(QString &code, QString &error)
    {
        bool joined = false;
        run([&] { joined = manager->connectToLobby(code, error); });
        return joined;
    }
    // The code is copied because connectToLobby may rewrite it and the caller's string is const.
    bool join(const QString &code)
    {
        QString copy = code;
        QString error;
        return join(copy, error);
    }
    // Queued, as the window's signals and the Reconnect button reach it.
    void send(int channel, const QString &text)
    {
        // The channel must be 1 to 3: send(2, ...) invokes sendMessageOnChannel2. The call is
        // queued even with TestThread, so the slot runs on the next pass of an event loop.
        const char *slotNames[] = {"sendMessageOnChannel1", "sendMessageOnChannel2",
                                   "sendMessageOnChannel3"};
        QMetaObject::invokeMethod(manager, slotNames[channel - 1], Qt::QueuedConnection,
                                  Q_ARG(QString, text));
    }
    void reconnect() { QMetaObject::invokeMethod(manager, "reconnect", Qt::QueuedConnection); }
    // The flush that the link's one-second timer makes, now: that timer's
    // own signal, queued in the link's thread after everything sent to the
    // link so far. False when the link has no such timer.
    bool flush()
    {
        // With TestThread the queued timeout runs only when the test next spins an event loop, for
        // example inside waitFor or waitForMessages.
        return flushTimer && QMetaObject::invokeMethod(flushTimer, "timeout", Qt::QueuedConnection);
    }

    // Counts exact matches only: "1:hi" does not count as "1:h".
    int count(const QString &event) const { return int(events.count(event)); }
    // Asked again at each event the link emits, not every few milliseconds.
    bool waitFor(const QString &event, int times = 1)
    {
        // Returning early matters, because if the event has already come, no later event may
        // arrive to quit the loop.
        if (count(event) >= times)
            return true;
        QEventLoop loop;
        // Captures loop, event and times by reference. It is reset to nullptr after exec, before
        // they go out of scope, so a later event never calls into a dead frame.
        recorded = [&] {
            if (count(event) >= times)
                loop.quit();
        };
        // The single shot is tied to the loop as its context, so if the loop ends first the
        // timeout is cancelled and cannot quit a later wait.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        recorded = nullptr;
        // Rechecked after the loop, so a 30 s timeout yields false and the test's QVERIFY fails.
        return count(event) >= times;
    }
    bool waitForConnected() { return waitFor(QStringLiteral("connected")); }

    // Owned by Link and deleted in its destructor, in the manager's own thread when there is one.
    MqttManager *manager;
    QStringList events;

private:
    QTimer *flushTimer; // the manager's only timer of its own
    std::function<void()> recorded; // after each event, while a test waits for one
    QObject receiver; // in the test's thread: the link's signals arrive queued
    // Null for TestThread; run and the destructor both branch on this.
    std::unique_ptr<QThread> thread;
};

// The channel texts in the envelopes a subscriber received, as
// "<channel>:<text>".
QStringList texts(const RecordingClient &subscriber)
{
    // A payload that is not a JSON object parses to an empty object, so it shows up as ":" rather
    // than being skipped.
    QStringList out;
    for (const auto &m : subscriber.messages) {
        const QJsonObject o = QJsonDocument::fromJson(m.second).object();
        out.append(o.value(QLatin1String("channel")).toString() + QLatin1Char(':')
                   + o.value(QLatin1String("message")).toString());
    }
    return out;
}

// QJsonObject keeps its keys sorted, so the compact bytes list them alphabetically: channel, from,
// lumo_ver, message, protocol, type, version. envelopeBytes expects that same order from the
// manager.
QByteArray envelope(const QString &from, const QString &channel, const QString &message)
{
    return QJsonDocument(QJsonObject {{"channel", channel},
                                      {"from", from},
                                      {"lumo_ver", "2.0.0"},
                                      {"message", message},
                                      {"protocol", "mqtt"},
                                      {"type", "default"},
                                      {"version", "2.0"}})
            .toJson(QJsonDocument::Compact);
}

} // namespace

// Every test shares certs and broker, both set up once in initTestCase.
class TestMqttManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void invalidKeysMakeNoClient_data();
    void invalidKeysMakeNoClient();
    void usableKeys_data();
    void usableKeys();
    void keyFromTheDeploymentFileLogsIn();
    void hostReachesClientOnThreeChannels();
    void aLateJoinerGetsOnlyLaterTexts();
    void textsOfOnePeriod_data();
    void textsOfOnePeriod();
    void envelopeBytes_data();
    void envelopeBytes();
    void textsWhileNotConnectedAreNeverSent();
    void receivingChecks_data();
    void receivingChecks();
    void joinErrors_data();
    void joinErrors();
    void secondJoinLeavesTheFirstLobby();
    void leavingTheLobby();
    void brokerGoneAndBack();

private:
    // Points a link at the shared broker, trusting the test CA file.
    BrokerEndpoint endpoint() const
    {
        return BrokerEndpoint {broker->host(), broker->port(), certs.caFile};
    }
    // Returns null if either the connection or the subscription fails, so each caller QVERIFYs the
    // result before use.
    std::unique_ptr<RecordingClient> subscriberTo(const QString &topic)
    {
        auto subscriber = std::make_unique<RecordingClient>(*broker);
        if (!subscriber->connectAndWait(certs.caFile)
            || !subscriber->subscribeAndWait(*broker, topic))
            return nullptr;
        return subscriber;
    }

    LumoTest::TestCertificates certs;
    std::unique_ptr<TestBroker> broker;
};

void TestMqttManager::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    // The updater is made in the GUI thread before any other uses it.
    QCOMPARE(Lumo::Updater::instance()->currentVersion(), QStringLiteral("2.0.0"));
    QString error;
    // A failure in initTestCase stops the whole test case, so no test runs without certificates
    // and a broker.
    QVERIFY2(certs.create(&error), qPrintable(error));
    broker = std::make_unique<TestBroker>(certs);
    QVERIFY2(broker->start(&error), qPrintable(error));
}

void TestMqttManager::invalidKeysMakeNoClient_data()
{
    QTest::addColumn<QString>("key");
    // A key must split on ':' into exactly two parts. Each row has one, three or no separable
    // parts.
    QTest::newRow("no colon") << "userpassword";
    QTest::newRow("two colons") << "user:pass:word";
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << " \t ";
    // Trimmed to "a:b:c", this still has three parts, so trimming does not rescue it.
    QTest::newRow("colon inside blanks, three parts") << " a:b:c ";
}

void TestMqttManager::invalidKeysMakeNoClient()
{
    QFETCH(QString, key);
    // The connection count taken here lets the end of the test prove that the invalid key opened
    // no connection.
    const int before = broker->connections();
    // Expected once, from the manager's construction or start; an unmatched or extra critical
    // message fails the test.
    QTest::ignoreMessage(QtCriticalMsg, "MQTT Manager: received invalid key.");
    Link link(key, endpoint(), Link::TestThread);
    // A direct reconnect with no client makes no client and emits nothing: the final events list
    // holds only the join failure.
    link.manager->reconnect();
    QVERIFY(!link.manager->findChild<Lumo::MqttClient *>());
    // With no usable key both parts of the lobby code are empty, leaving just the separator.
    QCOMPARE(link.manager->lobbyCode(), QStringLiteral(":"));
    QVERIFY(link.manager->lobbyUserId().isEmpty());

    // A well-formed code, so the join fails for lack of a client and not because of the code.
    QString code = Lumo::LobbyIdentity::make().code();
    QString error;
    QVERIFY(!link.join(code, error));
    QCOMPARE(error, QStringLiteral("Failed to connect to the server"));
    QTest::ignoreMessage(QtWarningMsg, "MQTT Manager: not connected.");
    // Sending without a client logs the "not connected" warning and publishes nothing.
    link.manager->sendMessageOnChannel1(QStringLiteral("nobody hears this"));

    // A usable link connecting after it is the broker's only new connection.
    Link sentinel(broker->key(), endpoint());
    // The sentinel's own connection shows the broker has counted everything before it; exactly one
    // new connection means the invalid link made none.
    QVERIFY(sentinel.waitForConnected());
    QVERIFY(broker->waitForConnections(before + 1));
    QCOMPARE(broker->connections(), before + 1);
    QCOMPARE(link.events, QStringList {QStringLiteral("failed:Failed to connect to the server")});
}

void TestMqttManager::usableKeys_data()
{
    QTest::addColumn<QString>("shape"); // %u and %p stand for the broker's user and password
    QTest::addColumn<bool>("accepted");
    // Blanks and a line break around the key are trimmed, leaving user:password, which the broker
    // accepts.
    QTest::newRow("blanks around") << " \t%u:%p \n" << true;
    // An empty part still passes the two-part check; the broker refuses the login, so the link
    // reports connecting then disconnected.
    QTest::newRow("empty password part") << "%u:" << false;
    QTest::newRow("empty user part") << ":%p" << false;
}

// A key of two parts passes, whatever the parts hold; the broker then judges
// them. Blanks around the key are no part of it.
void TestMqttManager::usableKeys()
{
    QFETCH(QString, shape);
    QFETCH(bool, accepted);
    QString key = shape;
    key.replace(QStringLiteral("%u"), broker->user())
            .replace(QStringLiteral("%p"), broker->password());
    Link link(key, endpoint());
    // Waits for the final event of each case, so the exact list compared after it is complete.
    QVERIFY(link.waitFor(accepted ? QStringLiteral("connected") : QStringLiteral("disconnected")));
    QCOMPARE(link.events.first(), QStringLiteral("connecting"));
    // A code exists even when the broker refused, so it is made whatever the login does. It is 47
    // characters long, as is the valid code in joinErrors: 26, a colon, then 20.
    QCOMPARE(link.manager->lobbyCode().size(), 47);
    if (accepted) {
        // The id signal carries the link's own lobby code and comes after connected.
        QVERIFY(link.waitFor(QStringLiteral("id:") + link.manager->lobbyCode()));
        QCOMPARE(link.events,
                 (QStringList {QStringLiteral("connecting"), QStringLiteral("connected"),
                               QStringLiteral("id:") + link.manager->lobbyCode()}));
    } else {
        QCOMPARE(link.events,
                 (QStringList {QStringLiteral("connecting"), QStringLiteral("disconnected")}));
    }
}

// The deployment's lumo.ini holds the key as the broker's owner gave it: a
// secret with commas, a semicolon and an equals sign logs in as it stands.
void TestMqttManager::keyFromTheDeploymentFileLogsIn()
{
    const QString secret = QStringLiteral("se,cr;e=t, with commas,");
    TestBroker own(certs, secret);
    QString error;
    QVERIFY2(own.start(&error), qPrintable(error));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile ini(folder.filePath(QStringLiteral("lumo.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Written as key = value; Configuration::read must return the value unchanged for the login to
    // succeed.
    const QByteArray content = "broker_key = " + own.key().toUtf8() + '\n';
    QCOMPARE(ini.write(content), content.size());
    ini.close();

    // Cleared so the result depends on the file and not on the environment the test runs in.
    qunsetenv("LUMO_BROKER_KEY");
    const QString key = Lumo::Configuration::read(ini.fileName()).brokerKey;
    // section(':', 1) keeps everything after the first colon: "user:se,cr;e=t, with commas," gives
    // the secret with its commas, semicolon and equals sign intact.
    QCOMPARE(key.section(QLatin1Char(':'), 1), secret);
    Link link(key, BrokerEndpoint {own.host(), own.port(), certs.caFile});
    QVERIFY(link.waitFor(QStringLiteral("id:") + link.manager->lobbyCode()));
    QCOMPARE(link.events.first(), QStringLiteral("connecting"));
}

// On the link's own timer: the first texts go out with no flush asked for.
void TestMqttManager::hostReachesClientOnThreeChannels()
{
    Link host(broker->key(), endpoint());
    Link client(broker->key(), endpoint());
    QVERIFY(host.waitForConnected());
    QVERIFY(client.waitForConnected());
    // Each link makes its own code, so host and client are in different lobbies until the client
    // joins.
    QVERIFY(host.manager->lobbyCode() != client.manager->lobbyCode());

    QString code = host.manager->lobbyCode();
    QString error;
    // The broker logs each SUBSCRIBE. Waiting for one more than now proves the client's
    // subscription reached the broker before the host sends, since nothing is retained and earlier
    // texts would be lost.
    const int subscribes = broker->count(QStringLiteral("Received SUBSCRIBE from"));
    QVERIFY2(client.join(code, error), qPrintable(error));
    // The join rewrote the code into the host's topic name, its ':' turned into '/'.
    QCOMPARE(code, host.manager->topicName());
    QVERIFY(broker->waitForLog(QStringLiteral("Received SUBSCRIBE from"), subscribes + 1));

    host.send(1, QStringLiteral("Teralyst spawned"));
    host.send(2, QStringLiteral("Limbs: 1.000 | 2.000"));
    host.send(3, QStringLiteral("Host: tenno"));
    // The three texts go out in one period of the host's own timer; waiting for channel 3's text,
    // the last of the three, covers them all.
    QVERIFY(client.waitFor(QStringLiteral("3:Host: tenno")));
    // An empty text is a text too.
    host.send(2, QString());
    QVERIFY(host.flush());
    QVERIFY(client.waitFor(QStringLiteral("2:")));
    // mid(3) skips the client's connecting, connected and id events.
    QCOMPARE(client.events.mid(3),
             (QStringList {QStringLiteral("1:Teralyst spawned"),
                           QStringLiteral("2:Limbs: 1.000 | 2.000"),
                           QStringLiteral("3:Host: tenno"), QStringLiteral("2:")}));
    // The host does not hear itself: it joined no lobby.
    QCOMPARE(host.events.size(), 3);
}

// Nothing is retained by the broker: a VS client that joins hears only what
// the host sends after it joined.
void TestMqttManager::aLateJoinerGetsOnlyLaterTexts()
{
    Link host(broker->key(), endpoint());
    QVERIFY(host.waitForConnected());
    // An early subscriber proves "before" was really published, so the late client's not seeing it
    // comes from nothing being retained, not from a lost publish.
    auto early = subscriberTo(host.manager->topicName());
    QVERIFY(early);
    host.send(1, QStringLiteral("before"));
    QVERIFY(host.flush());
    QVERIFY(early->waitForMessages(1));

    Link client(broker->key(), endpoint(), Link::TestThread);
    QVERIFY(client.waitForConnected());
    const int subscribes = broker->count(QStringLiteral("Received SUBSCRIBE from"));
    // join runs inline here because the client lives in the test's thread.
    QVERIFY(client.join(host.manager->lobbyCode()));
    QVERIFY(broker->waitForLog(QStringLiteral("Received SUBSCRIBE from"), subscribes + 1));
    host.send(1, QStringLiteral("after"));
    QVERIFY(host.flush());
    QVERIFY(client.waitFor(QStringLiteral("1:after")));
    // Only "after" follows the three connection events; "before" never arrives.
    QCOMPARE(client.events.mid(3), QStringList {QStringLiteral("1:after")});
}

void TestMqttManager::textsOfOnePeriod_data()
{
    // Each text as "<channel>:<text>", all sent in one go so that no flush
    // comes between them.
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("published");
    // Only the newest text of a channel within one period is published.
    QTest::newRow("two on one channel: the newer")
            << QStringList {"1:older", "1:newer"} << QStringList {"1:newer"};
    QTest::newRow("channel 3, then 1: 1 first")
            << QStringList {"3:squad", "1:state"} << QStringList {"1:state", "3:squad"};
    // Traced: 2:b, 3:c, 1:a, 3:C, 2:B leaves a on 1, B on 2 and C on 3, published in channel order
    // 1, 2, 3.
    QTest::newRow("all three, newest of each, in channel order")
            << QStringList {"2:b", "3:c", "1:a", "3:C", "2:B"} << QStringList {"1:a", "2:B", "3:C"};
}

void TestMqttManager::textsOfOnePeriod()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, published);
    Link host(broker->key(), endpoint());
    QVERIFY(host.waitForConnected());
    auto subscriber = subscriberTo(host.manager->topicName());
    QVERIFY(subscriber);

    // All texts go in one call in the manager's thread, so the timer cannot fire between them.
    // "3:squad" becomes text "squad" on channel 3.
    host.run([&] {
        for (const QString &text : std::as_const(sent))
            host.manager->sendMessageOnChannel(text.mid(2), text.left(1).toInt());
    });
    QVERIFY(host.flush());
    // Waits for exactly the expected count; anything extra is caught by the sentinel that follows.
    QVERIFY(subscriber->waitForMessages(int(published.size())));
    // Whatever the flush dropped would have come before the sentinel.
    host.send(2, QStringLiteral("sentinel"));
    QVERIFY(host.flush());
    QVERIFY(subscriber->waitForMessages(int(published.size()) + 1));
    // operator<< appends the sentinel to published in place before the comparison.
    QCOMPARE(texts(*subscriber), published << QStringLiteral("2:sentinel"));
    // Every publish goes to the host's own topic.
    for (const auto &m : std::as_const(subscriber->messages))
        QCOMPARE(m.first, host.manager->topicName());
}

void TestMqttManager::envelopeBytes_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("escapedText");
    // escapedText is the text as JSON-escaped UTF-8 bytes, as the manager's envelope must hold it.
    QTest::newRow("short text on channel 2") << 2 << "x2" << QByteArray("x2");
    QTest::newRow("quotes, a line break and UTF-8 on channel 1")
            << 1 << QStringLiteral("\"a\\b\"\n\u00e9\u2713")
            << QByteArray("\\\"a\\\\b\\\"\\n\xc3\xa9\xe2\x9c\x93");
    QTest::newRow("empty text on channel 3") << 3 << "" << QByteArray();
}

void TestMqttManager::envelopeBytes()
{
    QFETCH(int, channel);
    QFETCH(QString, text);
    QFETCH(QByteArray, escapedText);
    Link host(broker->key(), endpoint());
    QVERIFY(host.waitForConnected());
    auto subscriber = subscriberTo(host.manager->topicName());
    QVERIFY(subscriber);

    host.send(channel, text);
    QVERIFY(host.flush());
    QVERIFY(subscriber->waitForMessages(1));
    // The expected envelope: compact, keys in alphabetical order, channel as a string, from as the
    // host's topic, and the fixed version fields.
    const QByteArray expected = "{\"channel\":\"" + QByteArray::number(channel) + "\",\"from\":\""
            + host.manager->topicName().toUtf8() + "\",\"lumo_ver\":\"2.0.0\",\"message\":\""
            + escapedText + "\",\"protocol\":\"mqtt\",\"type\":\"default\",\"version\":\"2.0\"}";
    QCOMPARE(subscriber->messages.first().second, expected);
}

// Neither while disconnected nor while connecting is a text kept for later;
// a channel beyond 1 to 3 is never sent.
void TestMqttManager::textsWhileNotConnectedAreNeverSent()
{
    // This broker is not started until later, so the link first meets a refused connection.
    TestBroker later(certs);
    const LumoTest::HeldPort held;
    const quint16 port = held.port();
    // Port 0 would mean there is no port to point the link at.
    QVERIFY(port != 0);
    Link host(later.key(), BrokerEndpoint {later.host(), port, certs.caFile}, Link::TestThread);
    QVERIFY(host.waitFor(QStringLiteral("disconnected")));

    QTest::ignoreMessage(QtWarningMsg, "MQTT Manager: not connected.");
    // Sent while disconnected: warned and dropped, never queued for later.
    host.manager->sendMessageOnChannel1(QStringLiteral("while disconnected"));
    // A direct reconnect emits connecting synchronously, so it is already the last event.
    host.manager->reconnect();
    QCOMPARE(host.events.last(), QStringLiteral("connecting"));
    QTest::ignoreMessage(QtWarningMsg, "MQTT Manager: not connected.");
    // Sent while connecting: also warned and dropped.
    host.manager->sendMessageOnChannel2(QStringLiteral("while connecting"));
    // The second attempt fails too, as nothing listens yet.
    QVERIFY(host.waitFor(QStringLiteral("disconnected"), 2));

    QString error;
    // The broker now starts on the very port the link was pointed at.
    QVERIFY2(later.start(&error, TestBroker::RightName, port), qPrintable(error));
    RecordingClient subscriber(later);
    // The subscriber is in place before the link reconnects, so anything the link kept from
    // earlier would be seen.
    QVERIFY(subscriber.connectAndWait(certs.caFile));
    QVERIFY(subscriber.subscribeAndWait(later, host.manager->topicName()));
    host.manager->reconnect();
    QVERIFY(host.waitForConnected());
    // The warning text, with two spaces, must match exactly or the test fails.
    QTest::ignoreMessage(QtWarningMsg, "MQTT Manager: channel 4  is not supported");
    host.manager->sendMessageOnChannel(QStringLiteral("no such channel"), 4);
    host.manager->sendMessageOnChannel3(QStringLiteral("connected"));
    QVERIFY(host.flush());
    QVERIFY(subscriber.waitForMessages(1));
    // The sentinel, flushed after the first text arrived, shows that nothing else came between:
    // only channel 3's text and the sentinel arrive.
    host.manager->sendMessageOnChannel1(QStringLiteral("sentinel"));
    QVERIFY(host.flush());
    QVERIFY(subscriber.waitForMessages(2));
    QCOMPARE(texts(subscriber),
             (QStringList {QStringLiteral("3:connected"), QStringLiteral("1:sentinel")}));
}

void TestMqttManager::receivingChecks_data()
{
    // %f stands for the joined lobby's topic.
    QTest::addColumn<QByteArray>("payload");
    // An empty event means the payload must produce no signal.
    QTest::addColumn<QString>("event"); // what the link emits; empty for nothing
    // A null QString means no invalid-topic warning is allowed, which failOnWarning enforces. An
    // empty but non-null "" means a warning naming an empty sender.
    QTest::addColumn<QString>("warnedFrom"); // the sender the warning names; null for none

    // Single quotes keep the literals readable; each becomes a double quote.
    const auto json = [](QByteArray body) { return body.replace('\'', '"'); };
    const QByteArray rest = json("'type':'default','channel':'1','message':'hi'");
    QTest::newRow("accepted") << json("{'from':'%f',") + rest + "}"
                              << "1:hi" << QString();
    // Version, protocol and lumo_ver do not affect acceptance.
    QTest::newRow("other versions accepted")
            << json("{'from':'%f','type':'default','channel':'3','message':'hi',"
                    "'version':'9.1','protocol':'x','lumo_ver':'7.7.7'}")
            << "3:hi" << QString();
    // The sender must match the lobby topic exactly; the upper-cased topic is warned about by
    // name.
    QTest::newRow("from in other letter case") << json("{'from':'%F',") + rest + "}"
                                               << ""
                                               << "%F";
    // With no from field, the warning names "<no from>".
    QTest::newRow("from missing") << json("{") + rest + "}"
                                  << ""
                                  << "<no from>";
    // A numeric from reads as an empty text, so the warning names an empty sender.
    QTest::newRow("from not a text") << json("{'from':7,") + rest + "}"
                                     << ""
                                     << "";
    QTest::newRow("not JSON") << QByteArray("hello there") << ""
                              << "<no from>";
    QTest::newRow("JSON, not an object") << json("['%f']") << ""
                                         << "<no from>";
    // type must be exactly "default"; mismatches in type, message or channel are dropped with no
    // warning.
    QTest::newRow("type Default") << json(
            "{'from':'%f','type':'Default','channel':'1','message':'hi'}")
                                  << "" << QString();
    QTest::newRow("type missing") << json("{'from':'%f','channel':'1','message':'hi'}") << ""
                                  << QString();
    QTest::newRow("message missing")
            << json("{'from':'%f','type':'default','channel':'1'}") << "" << QString();
    QTest::newRow("channel 4") << json(
            "{'from':'%f','type':'default','channel':'4','message':'hi'}")
                               << "" << QString();
    // channel must be the string "1" to "3": the number 1, " 1" and "4" are all dropped.
    QTest::newRow("channel a JSON number")
            << json("{'from':'%f','type':'default','channel':1,'message':'hi'}") << "" << QString();
    QTest::newRow("channel with a blank")
            << json("{'from':'%f','type':'default','channel':' 1','message':'hi'}") << ""
            << QString();
    QTest::newRow("channel missing")
            << json("{'from':'%f','type':'default','message':'hi'}") << "" << QString();
}

// A test publisher sends each payload to the joined lobby's topic, then a
// good envelope: what the link emits before that one's text is all it made
// of the payload.
void TestMqttManager::receivingChecks()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, event);
    QFETCH(QString, warnedFrom);

    Link client(broker->key(), endpoint(), Link::TestThread);
    QVERIFY(client.waitForConnected());
    const Lumo::LobbyIdentity host = Lumo::LobbyIdentity::make();
    const QString lobby = host.topic();
    QVERIFY(client.join(host.code()));
    RecordingClient publisher(*broker);
    QVERIFY(publisher.connectAndWait(certs.caFile));

    // %f becomes the topic and %F the upper-cased topic, in the payload and in the expected
    // warning.
    payload.replace("%f", lobby.toUtf8()).replace("%F", lobby.toUpper().toUtf8());
    warnedFrom.replace(QStringLiteral("%F"), lobby.toUpper());
    if (warnedFrom.isNull())
        QTest::failOnWarning(QRegularExpression(QStringLiteral("invalid topic")));
    else
        QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(QStringLiteral("Received message from invalid topic  \"%1\" "
                                          ", expected  \"%2\"")
                                   .arg(warnedFrom, lobby)));
    // publish returns a negative id on failure.
    QVERIFY(publisher.client.publish(lobby, payload) >= 0);
    // Same publisher, same topic, so the broker delivers in order: once the sentinel's text
    // arrives, the payload before it has been handled.
    QVERIFY(publisher.client.publish(lobby, envelope(lobby, "2", "sentinel")) >= 0);
    QVERIFY(client.waitFor(QStringLiteral("2:sentinel")));
    QStringList expected;
    if (!event.isEmpty())
        expected << event;
    expected << QStringLiteral("2:sentinel");
    // Skips the three connection events: only the payload's event, if any, and the sentinel's may
    // follow.
    QCOMPARE(client.events.mid(3), expected);
}

// The link's state when connectToLobby is called.
enum class Situation { NoClient, Connecting, Disconnected, Connected };
// Declared as a metatype so Situation can serve as a QTest data column.
Q_DECLARE_METATYPE(Situation)

void TestMqttManager::joinErrors_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error"); // empty when the join succeeds
    QTest::addColumn<QString>("codeAfter");

    // A well-formed 47-character code; its topic is the code with ':' replaced by '/'.
    const QString valid = QStringLiteral("qv4k9w0123456789abcdef4567:89abcdef0123456789ab");
    const QString topic = QString(valid).replace(QLatin1Char(':'), QLatin1Char('/'));
    const QString invalid = QStringLiteral("Invalid lobby ID");
    // An invalid code is left exactly as given.
    QTest::newRow("abc") << Situation::Connected << "abc" << invalid << "abc";
    // A leading blank makes the code invalid, while a trailing blank is trimmed.
    QTest::newRow("leading blank") << Situation::Connected << " " + valid << invalid << " " + valid;
    QTest::newRow("three parts") << Situation::Connected << valid + ":x" << invalid << valid + ":x";
    QTest::newRow("prefix in other case")
            << Situation::Connected << valid.toUpper() << invalid << valid.toUpper();
    QTest::newRow("trailing blank is dropped") << Situation::Connected << valid + " \t"
                                               << "" << topic;
    // The code passes the format check, so it is rewritten to "qv4k9wabc/#", but the subscription
    // with a wildcard fails.
    QTest::newRow("wildcard in the code") << Situation::Connected << "qv4k9wabc:#"
                                          << "Failed to connect to the lobby"
                                          << "qv4k9wabc/#";
    // In each state except Connected a valid code is still rewritten to its topic before the join
    // fails.
    QTest::newRow("still connecting")
            << Situation::Connecting << valid
            << "Still connecting to the server, try again in few seconds." << topic;
    QTest::newRow("disconnected") << Situation::Disconnected << valid
                                  << "Failed to connect to the server" << topic;
    QTest::newRow("no client") << Situation::NoClient << valid << "Failed to connect to the server"
                               << topic;
    // The code is checked before the client, so a bad code reports "Invalid lobby ID" even without
    // a client.
    QTest::newRow("no client, bad code") << Situation::NoClient << "abc" << invalid << "abc";
}

void TestMqttManager::joinErrors()
{
    QFETCH(Situation, situation);
    QFETCH(QString, code);
    QFETCH(QString, error);
    QFETCH(QString, codeAfter);

    QString key = broker->key();
    BrokerEndpoint target = endpoint();
    // A key without a colon leaves the manager with no client.
    if (situation == Situation::NoClient) {
        key = QStringLiteral("no-colon");
        QTest::ignoreMessage(QtCriticalMsg, "MQTT Manager: received invalid key.");
    }
    const LumoTest::HeldPort held;
    // Nothing listens on the held port, so the link's connection attempt cannot succeed.
    if (situation == Situation::Connecting || situation == Situation::Disconnected)
        target.port = held.port();
    Link link(key, target, Link::TestThread);
    // Connecting holds from start() until the event loop runs again.
    if (situation == Situation::Disconnected)
        QVERIFY(link.waitFor(QStringLiteral("disconnected")));
    if (situation == Situation::Connected)
        QVERIFY(link.waitForConnected());
    // Events from construction and connecting are set aside so only what the join emits is
    // compared.
    const int eventsBefore = int(link.events.size());

    QString reason;
    const bool joined = link.manager->connectToLobby(code, reason);
    QCOMPARE(joined, error.isEmpty());
    QCOMPARE(reason, error);
    QCOMPARE(code, codeAfter);
    // Every failed join also emits connectionFailed with the same reason; a successful one emits
    // nothing.
    const QStringList failures =
            joined ? QStringList() : QStringList {QStringLiteral("failed:") + error};
    QCOMPARE(link.events.mid(eventsBefore), failures);
}

void TestMqttManager::secondJoinLeavesTheFirstLobby()
{
    Link client(broker->key(), endpoint(), Link::TestThread);
    QVERIFY(client.waitForConnected());
    const Lumo::LobbyIdentity first = Lumo::LobbyIdentity::make();
    const Lumo::LobbyIdentity second = Lumo::LobbyIdentity::make();
    QVERIFY(client.join(first.code()));
    // Counted after the first join, so the UNSUBSCRIBE waited for comes from the second join
    // leaving the first lobby.
    const int unsubscribes = broker->count(QStringLiteral("Received UNSUBSCRIBE from"));
    QVERIFY(client.join(second.code()));
    QVERIFY(broker->waitForLog(QStringLiteral("Received UNSUBSCRIBE from"), unsubscribes + 1));

    // One publisher, in this order: the first lobby's text would come first.
    RecordingClient publisher(*broker);
    QVERIFY(publisher.connectAndWait(certs.caFile));
    QVERIFY(publisher.client.publish(first.topic(), envelope(first.topic(), "1", "first")) >= 0);
    QVERIFY(publisher.client.publish(second.topic(), envelope(second.topic(), "1", "second")) >= 0);
    QVERIFY(client.waitFor(QStringLiteral("1:second")));
    // "first" was published before "second" yet never arrives, so the first subscription is gone.
    QCOMPARE(client.events.mid(3), QStringList {QStringLiteral("1:second")});
}

void TestMqttManager::leavingTheLobby()
{
    Link client(broker->key(), endpoint(), Link::TestThread);
    QVERIFY(client.waitForConnected());
    const Lumo::LobbyIdentity host = Lumo::LobbyIdentity::make();
    const QString unsubscribe = QStringLiteral("Received UNSUBSCRIBE from");
    const QString subscribe = QStringLiteral("Received SUBSCRIBE from");
    const int unsubscribes = broker->count(unsubscribe);

    // Nothing joined: nothing to leave, nothing sent. The join after it is
    // the sentinel in the broker's log.
    client.manager->disconnectFromLobby();
    int subscribes = broker->count(subscribe);
    QVERIFY(client.join(host.code()));
    QVERIFY(broker->waitForLog(subscribe, subscribes + 1));
    // No UNSUBSCRIBE appeared even though the join's SUBSCRIBE has been logged.
    QCOMPARE(broker->count(unsubscribe), unsubscribes);

    client.manager->disconnectFromLobby();
    QVERIFY(broker->waitForLog(unsubscribe, unsubscribes + 1));
    // Leaving twice sends only one UNSUBSCRIBE, which the later count of unsubscribes + 1
    // confirms.
    client.manager->disconnectFromLobby();

    RecordingClient publisher(*broker);
    QVERIFY(publisher.connectAndWait(certs.caFile));
    // Published while the client is out of the lobby; it must never reach the client.
    QVERIFY(publisher.client.publish(host.topic(), envelope(host.topic(), "1", "after leaving"))
            >= 0);
    subscribes = broker->count(subscribe);
    // Rejoining the same lobby sends one SUBSCRIBE and no further UNSUBSCRIBE.
    QVERIFY(client.join(host.code()));
    QVERIFY(broker->waitForLog(subscribe, subscribes + 1));
    QCOMPARE(broker->count(unsubscribe), unsubscribes + 1);
    QVERIFY(publisher.client.publish(host.topic(), envelope(host.topic(), "1", "joined again"))
            >= 0);
    QVERIFY(client.waitFor(QStringLiteral("1:joined again")));
    // Only the text sent after rejoining arrives.
    QCOMPARE(client.events.mid(3), QStringList {QStringLiteral("1:joined again")});
}

// The link never reconnects by itself; reconnect brings it back with the
// same lobby code.
void TestMqttManager::brokerGoneAndBack()
{
    QString error;
    // A broker of its own, so stopping it leaves the shared broker alone.
    TestBroker own(certs);
    QVERIFY2(own.start(&error), qPrintable(error));
    Link host(own.key(), BrokerEndpoint {own.host(), own.port(), certs.caFile});
    QVERIFY(host.waitForConnected());
    const QString code = host.manager->lobbyCode();
    QVERIFY(host.waitFor(QStringLiteral("id:") + code));

    own.stop();
    QVERIFY(host.waitFor(QStringLiteral("disconnected")));
    QVERIFY2(own.start(&error), qPrintable(error));
    // The sentinel's connection is the only new one, so the host has not reconnected while the
    // broker was back up.
    const int before = own.connections();
    RecordingClient sentinel(own);
    QVERIFY(sentinel.connectAndWait(certs.caFile));
    QVERIFY(own.waitForConnections(before + 1));
    QCOMPARE(own.connections(), before + 1);
    // Exactly four events: nothing was emitted after disconnected.
    QCOMPARE(host.events,
             (QStringList {QStringLiteral("connecting"), QStringLiteral("connected"),
                           QStringLiteral("id:") + code, QStringLiteral("disconnected")}));

    host.reconnect();
    // Waits for a second id event, which ends the reconnect.
    QVERIFY(host.waitFor(QStringLiteral("id:") + code, 2));
    QCOMPARE(host.events.mid(4),
             (QStringList {QStringLiteral("connecting"), QStringLiteral("connected"),
                           QStringLiteral("id:") + code}));
    // The lobby code survives the reconnect unchanged.
    QCOMPARE(host.manager->lobbyCode(), code);

    // Subscribed to the unchanged topic, so a received text proves the host publishes on its old
    // topic again.
    QVERIFY(sentinel.subscribeAndWait(own, host.manager->topicName()));
    host.send(1, QStringLiteral("back"));
    QVERIFY(host.flush());
    QVERIFY(sentinel.waitForMessages(1));
    QCOMPARE(texts(sentinel), QStringList {QStringLiteral("1:back")});
}

LUMO_TEST_MAIN_CORE(TestMqttManager)
#include "tst_mqttmanager.moc"
