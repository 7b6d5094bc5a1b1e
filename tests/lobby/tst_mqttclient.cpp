#include "heldport.h"
#include "lookupgate.h"
#include "recordingclient.h"
#include "testbroker.h"
#include "testca.h"
#include "testenv.h"

#include "mqttclient.h"
#include "mqttsubscription.h"

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

using Lumo::MqttClient;
using State = Lumo::MqttClient::ClientState;

using Client = LumoTest::RecordingClient;
using LumoTest::LookupGate;

namespace {

// Looked up through the test's gates (tests/support/gatedlookup.c, which this
// program preloads into itself), so its addresses come in the order a test
// gives, whatever the machine's hosts file says. The test broker's
// certificate names it.
const QString gatedName = QStringLiteral("broker.lumo.test");

// An address on which a connection is neither taken nor refused: its
// listener's queue is full and never served, so the SYN goes unanswered, as
// with an IPv6 address that leads nowhere.
class UnansweredAddress final
{
public:
    UnansweredAddress(const char *address, quint16 port)
        : peer(QStringLiteral("%1:%2")
                       .arg(qToBigEndian(
                                    QHostAddress(QString::fromLatin1(address)).toIPv4Address()),
                            8, 16, QLatin1Char('0'))
                       .arg(port, 4, 16, QLatin1Char('0'))
                       .toUpper())
    {
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(QHostAddress(QString::fromLatin1(address)).toIPv4Address());
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A queue of one, taken by a connection nobody accepts.
        ready = listener >= 0 && filler >= 0
                && ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0
                && ::listen(listener, 0) == 0
                && ::connect(filler, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    }
    ~UnansweredAddress()
    {
        for (const int fd : {filler, listener})
            if (fd >= 0)
                ::close(fd);
    }
    UnansweredAddress(const UnansweredAddress &) = delete;
    UnansweredAddress &operator=(const UnansweredAddress &) = delete;

    // A connection to it waits for an answer: the kernel's table of this
    // machine's connections has one that sent its SYN there.
    bool dialled() const
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[2] == peer.toLatin1() && fields[3] == "02")
                return true;
        }
        return false;
    }

    bool ready = false;

private:
    QString peer; // as that table writes a remote address
    int listener = -1;
    int filler = -1;
};

// The client's keep-alive passes at once for a connection that waits for an
// answer: libmosquitto, which gives such a connection up once its
// keep-alive has gone by, reads a clock that the test moves on
// (tests/support/mosquittoclock.c, preloaded), rather than the test waiting
// out the seconds. Only the library's view of the time moves.
bool passKeepAlive(int seconds)
{
    using Advance = void (*)(int);
    const auto advance =
            reinterpret_cast<Advance>(dlsym(RTLD_DEFAULT, "lumoTestAdvanceMosquittoClock"));
    if (!advance)
        return false;
    advance(seconds);
    return true;
}

// Connects and waits for the attempt to end either way, where the
// connection meets a peer that never answers once waiting holds: then the
// keep-alive is made to pass.
bool connectPastSilence(LumoTest::RecordingClient &c, const QString &caFile,
                        const std::function<bool()> &waiting)
{
    const int ended = c.connectedSignals + c.disconnectedSignals;
    c.client.connectToHostEncrypted(caFile);
    if (!QTest::qWaitFor(waiting, 30000) || !passKeepAlive(c.client.keepAlive()))
        return false;
    return c.waitUntil([&] { return c.connectedSignals + c.disconnectedSignals > ended; });
}

// The broker's answer to a connection to port is there before the client's
// first write returns (tests/support/quickpeer.c, preloaded), as a quick
// broker's may be on a loaded machine, for as long as this lives.
class QuickPeer final
{
public:
    explicit QuickPeer(quint16 port)
        : file(qEnvironmentVariable("LUMO_TEST_QUICK_PEER"))
    {
        ready = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && file.write(QByteArray::number(port)) > 0 && file.flush();
    }
    ~QuickPeer() { file.resize(0); }
    QuickPeer(const QuickPeer &) = delete;
    QuickPeer &operator=(const QuickPeer &) = delete;

    bool ready = false;

private:
    QFile file;
};

} // namespace

class TestMqttClient final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectsAndCarriesMessages();
    void publishesWithoutRetain();
    void refusedAttemptsEndOnceAndWaitToBeAsked_data();
    void refusedAttemptsEndOnceAndWaitToBeAsked();
    void lostConnectionEndsOnceAndWaitsToBeAsked();
    void disconnectFromHostEndsOnce();
    void requestsThatCannotBeSent();
    void signalsComeInTheOwningThread();
    void connectsByNameAndChecksTheName_data();
    void connectsByNameAndChecksTheName();
    void goesOnToTheNextAddressOfTheName_data();
    void goesOnToTheNextAddressOfTheName();
    void namesTheBrokerInTheHandshake_data();
    void namesTheBrokerInTheHandshake();
    void eachConnectionNamesItselfAnew();

private:
    // The broker of the test program with a certificate of the right name
    // or of the wrong one, for tests that count only the connections that
    // they make themselves; the second one starts with the first test that
    // asks for it.
    LumoTest::TestBroker *brokerWith(LumoTest::TestBroker::Certificate certificate)
    {
        if (certificate == LumoTest::TestBroker::RightName)
            return broker.get();
        if (!wrongNameBroker) {
            auto started = std::make_unique<LumoTest::TestBroker>(certs);
            QString error;
            if (!started->start(&error, LumoTest::TestBroker::WrongName)) {
                qWarning().noquote() << error;
                return nullptr;
            }
            wrongNameBroker = std::move(started);
        }
        return wrongNameBroker.get();
    }

    LumoTest::TestCertificates certs;
    std::unique_ptr<LumoTest::TestBroker> broker;
    std::unique_ptr<LumoTest::TestBroker> wrongNameBroker;
};

void TestMqttClient::initTestCase()
{
    QString error;
    QVERIFY2(certs.create(&error), qPrintable(error));
    broker = std::make_unique<LumoTest::TestBroker>(certs);
    QVERIFY2(broker->start(&error), qPrintable(error));
}

void TestMqttClient::connectsAndCarriesMessages()
{
    Client c(*broker);
    QVERIFY(c.connectAndWait(certs.caFile));
    QCOMPARE(c.states, (QList<State> {MqttClient::Connecting, MqttClient::Connected}));
    QCOMPARE(c.connectedSignals, 1);
    QCOMPARE(c.client.state(), MqttClient::Connected);

    const QString a = QStringLiteral("lumo-test/a");
    const QString b = QStringLiteral("lumo-test/b");
    Lumo::MqttSubscription *subscription = c.client.subscribe(a, 0);
    QVERIFY(subscription);
    QCOMPARE(subscription->topic(), a);
    QCOMPARE(c.client.subscribe(a, 0), subscription);

    // Bytes pass unchanged, a zero byte and UTF-8 included.
    const QByteArray payload = QByteArray("z\0\xc3\xa9\n{}", 7);
    QVERIFY(c.client.publish(a, payload, 0, false) >= 0);
    QVERIFY(c.waitForMessages(1));
    QCOMPARE(c.messages.first(), qMakePair(a, payload));

    // After unsubscribing, a's messages stop; b's message, sent after, shows
    // that a's would have arrived by then.
    c.client.unsubscribe(a);
    QVERIFY(c.client.subscribe(b, 0));
    QVERIFY(c.client.publish(a, "gone") >= 0);
    QVERIFY(c.client.publish(b, "sentinel") >= 0);
    QVERIFY(c.waitForMessages(2));
    QCOMPARE(c.messages.last(), qMakePair(b, QByteArray("sentinel")));
    QCOMPARE(c.messages.size(), 2);
    QCOMPARE(c.disconnectedSignals, 0);
}

void TestMqttClient::publishesWithoutRetain()
{
    const QString topic = QStringLiteral("lumo-test/retain");
    Client sender(*broker);
    QVERIFY(sender.connectAndWait(certs.caFile));
    QVERIFY(sender.client.subscribe(topic));
    QVERIFY(sender.client.publish(topic, "first") >= 0);
    QVERIFY(sender.waitForMessages(1)); // the broker has handled it

    // A retained "first" would reach a later subscriber before "second".
    Client late(*broker);
    QVERIFY(late.connectAndWait(certs.caFile));
    QVERIFY(late.client.subscribe(topic));
    QVERIFY(sender.client.publish(topic, "second") >= 0);
    QVERIFY(late.waitForMessages(1));
    QCOMPARE(late.messages.first().second, QByteArray("second"));
}

enum class Refusal {
    WrongPassword,
    WrongName,
    OtherAuthority,
    SystemAuthorities,
    NoCaFile,
    NoListener,
    PeerHangsUp,
    PeerSilent,
};
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(LumoTest::TestBroker::Certificate)

void TestMqttClient::refusedAttemptsEndOnceAndWaitToBeAsked_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("password refused (CONNACK 5)") << Refusal::WrongPassword;
    QTest::newRow("certificate for another name") << Refusal::WrongName;
    QTest::newRow("certificate of an unknown authority") << Refusal::OtherAuthority;
    QTest::newRow("system certificates do not know the test CA") << Refusal::SystemAuthorities;
    QTest::newRow("CA file missing") << Refusal::NoCaFile;
    QTest::newRow("nothing listening on the port") << Refusal::NoListener;
    QTest::newRow("peer hangs up during the handshake") << Refusal::PeerHangsUp;
    QTest::newRow("peer never answers the handshake") << Refusal::PeerSilent;
}

// Each failure is one Connecting and one Disconnected. That nothing tries
// again is shown by the broker's log: a second client's connection (the
// sentinel) is the only one that follows ours until ours is asked again.
void TestMqttClient::refusedAttemptsEndOnceAndWaitToBeAsked()
{
    QFETCH(Refusal, refusal);

    QString error;
    LumoTest::TestBroker own(certs);
    // A plain TCP peer that speaks no TLS.
    QTcpServer plainPeer;
    int peerConnections = 0;
    LumoTest::TestBroker *target = broker.get();
    QString caFile = certs.caFile;
    // Refuses the connection until a broker starts on it.
    LumoTest::HeldPort heldPort;
    QString password = broker->password();
    quint16 port = broker->port();
    switch (refusal) {
    case Refusal::WrongPassword:
        password += QLatin1Char('x');
        break;
    case Refusal::WrongName:
        target = brokerWith(LumoTest::TestBroker::WrongName);
        QVERIFY(target);
        password = target->password();
        port = target->port();
        break;
    case Refusal::OtherAuthority:
        caFile = certs.otherCaFile;
        break;
    case Refusal::SystemAuthorities:
        caFile.clear();
        break;
    case Refusal::NoCaFile:
        caFile = certs.folder() + QStringLiteral("/missing.crt");
        break;
    case Refusal::PeerHangsUp:
    case Refusal::PeerSilent:
        QVERIFY(plainPeer.listen(QHostAddress::LocalHost, 0));
        connect(&plainPeer, &QTcpServer::newConnection, &plainPeer, [&] {
            while (QTcpSocket *s = plainPeer.nextPendingConnection()) {
                ++peerConnections;
                if (refusal == Refusal::PeerHangsUp)
                    s->close();
            }
        });
        target = nullptr;
        port = plainPeer.serverPort();
        break;
    case Refusal::NoListener:
        target = nullptr;
        port = heldPort.port();
        QVERIFY(port != 0);
        break;
    }

    const int before = target ? target->connections() : 0;
    Client c(QStringLiteral("127.0.0.1"), port, broker->user(), password);
    // The shortest keep-alive the library takes: a peer that never answers
    // is given up after it. A refused connect or a peer that hangs up has to
    // end the attempt at once, long before a keep-alive would.
    if (refusal == Refusal::PeerSilent)
        c.client.setKeepAlive(5);
    if (refusal == Refusal::PeerHangsUp || refusal == Refusal::NoListener)
        c.client.setKeepAlive(3600);
    if (refusal == Refusal::PeerSilent)
        QVERIFY(connectPastSilence(c, caFile, [&] { return peerConnections == 1; }));
    else
        QVERIFY(c.connectAndWait(caFile));
    QCOMPARE(c.states, (QList<State> {MqttClient::Connecting, MqttClient::Disconnected}));
    QCOMPARE(c.disconnectedSignals, 1);
    QCOMPARE(c.connectedSignals, 0);
    QCOMPARE(c.client.state(), MqttClient::Disconnected);
    const bool plainPeerRow = refusal == Refusal::PeerHangsUp || refusal == Refusal::PeerSilent;
    const bool reachesBroker = target && refusal != Refusal::NoCaFile;
    if (reachesBroker)
        QVERIFY2(target->waitForConnections(before + 1), qPrintable(target->log()));

    if (refusal == Refusal::NoListener) {
        // Now something listens there: a retry would show in its log.
        QVERIFY2(own.start(&error, LumoTest::TestBroker::RightName, port), qPrintable(error));
        target = &own;
    }
    const int afterOurs = target ? target->connections() : 0;
    QCOMPARE(afterOurs, before + (reachesBroker ? 1 : 0));
    if (target) {
        const bool wrongName = refusal == Refusal::WrongName;
        Client sentinel(*target);
        QVERIFY(sentinel.connectAndWait(certs.caFile));
        QCOMPARE(sentinel.client.state(),
                 wrongName ? MqttClient::Disconnected : MqttClient::Connected);
        QVERIFY2(target->waitForConnections(afterOurs + 1), qPrintable(target->log()));
        QCOMPARE(target->connections(), afterOurs + 1);
    }
    if (plainPeerRow) {
        QCOMPARE(peerConnections, 1);
        QTcpSocket sentinel;
        sentinel.connectToHost(QHostAddress::LocalHost, port);
        QTRY_VERIFY_WITH_TIMEOUT(peerConnections >= 2, 30000);
        QCOMPARE(peerConnections, 2);
    }
    QCOMPARE(c.states.size(), 2);

    // Asked again, it tries exactly once more.
    if (refusal == Refusal::NoListener) {
        c.client.setUsername(own.user());
        c.client.setPassword(own.password());
        QVERIFY(c.connectAndWait(caFile));
        QCOMPARE(c.client.state(), MqttClient::Connected);
        QCOMPARE(c.states.mid(2), (QList<State> {MqttClient::Connecting, MqttClient::Connected}));
        return;
    }
    if (refusal == Refusal::PeerSilent)
        QVERIFY(connectPastSilence(c, caFile, [&] { return peerConnections == 3; }));
    else
        QVERIFY(c.connectAndWait(caFile));
    QCOMPARE(c.states.mid(2), (QList<State> {MqttClient::Connecting, MqttClient::Disconnected}));
    QCOMPARE(c.disconnectedSignals, 2);
    if (reachesBroker)
        QVERIFY2(target->waitForConnections(afterOurs + 2), qPrintable(target->log()));
    if (plainPeerRow)
        QTRY_COMPARE_WITH_TIMEOUT(peerConnections, 3, 30000);
}

void TestMqttClient::lostConnectionEndsOnceAndWaitsToBeAsked()
{
    QString error;
    LumoTest::TestBroker own(certs);
    QVERIFY2(own.start(&error), qPrintable(error));
    Client c(own);
    QVERIFY(c.connectAndWait(certs.caFile));
    QPointer<Lumo::MqttSubscription> subscription = c.client.subscribe(QStringLiteral("t/lost"));
    QVERIFY(subscription);

    own.stop();
    QTRY_COMPARE_WITH_TIMEOUT(c.disconnectedSignals, 1, 30000);
    QCOMPARE(c.states,
             (QList<State> {MqttClient::Connecting, MqttClient::Connected,
                            MqttClient::Disconnected}));
    QTRY_VERIFY_WITH_TIMEOUT(subscription.isNull(), 30000);

    // Back on the same port: the sentinel's connection is the only one.
    QVERIFY2(own.start(&error), qPrintable(error));
    const int before = own.connections();
    Client sentinel(own);
    QVERIFY(sentinel.connectAndWait(certs.caFile));
    QVERIFY(own.waitForConnections(before + 1));
    QCOMPARE(own.connections(), before + 1);
    QCOMPARE(c.states.size(), 3);
    QCOMPARE(c.client.state(), MqttClient::Disconnected);

    QVERIFY(c.connectAndWait(certs.caFile));
    QCOMPARE(c.client.state(), MqttClient::Connected);
    QVERIFY(c.client.subscribe(QStringLiteral("t/lost")));
    QVERIFY(c.client.publish(QStringLiteral("t/lost"), "again") >= 0);
    QVERIFY(c.waitForMessages(1));
    QCOMPARE(c.disconnectedSignals, 1);
}

void TestMqttClient::disconnectFromHostEndsOnce()
{
    Client c(*broker);
    QVERIFY(c.connectAndWait(certs.caFile));
    c.client.disconnectFromHost();
    QCOMPARE(c.client.state(), MqttClient::Disconnected);
    QCOMPARE(c.disconnectedSignals, 1);
    QVERIFY(c.client.publish(QStringLiteral("t/x"), "late") < 0);
    // A clean DISCONNECT, not a dropped socket, as the broker sees it.
    QVERIFY(broker->waitForLog(QStringLiteral("disconnected.\n")));
    QVERIFY(c.connectAndWait(certs.caFile));
    QCOMPARE(c.client.state(), MqttClient::Connected);
    QCOMPARE(c.disconnectedSignals, 1);
}

void TestMqttClient::requestsThatCannotBeSent()
{
    Client c(*broker);
    QVERIFY(!c.client.subscribe(QStringLiteral("t/early")));
    QVERIFY(c.client.publish(QStringLiteral("t/early"), "x") < 0);
    QVERIFY(c.connectAndWait(certs.caFile));

    QVERIFY(!c.client.subscribe(QStringLiteral("t/#/x")));
    QVERIFY(!c.client.subscribe(QStringLiteral("t/a+")));
    QVERIFY(!c.client.subscribe(QString()));
    // A zero character would cut the filter short: "t/s" must not be asked for.
    QVERIFY(!c.client.subscribe(QStringLiteral("t/s") + QChar(0) + QStringLiteral("#")));
    QVERIFY(c.client.publish(QStringLiteral("t/+"), "x") < 0);
    QVERIFY(c.client.publish(QStringLiteral("t/#"), "x") < 0);
    QVERIFY(c.client.publish(QStringLiteral("t/s") + QChar(0), "x") < 0);
    QVERIFY(!MqttClient::isValidTopicName(QString(65536, QLatin1Char('a'))));
    QVERIFY(MqttClient::isValidTopicName(QString(65535, QLatin1Char('a'))));

    // The refused requests left the connection as it was.
    QVERIFY(c.client.subscribe(QStringLiteral("t/s")));
    QVERIFY(c.client.publish(QStringLiteral("t/s"), "fine") >= 0);
    QVERIFY(c.waitForMessages(1));
    QCOMPARE(c.messages.first(), qMakePair(QStringLiteral("t/s"), QByteArray("fine")));
    QCOMPARE(c.disconnectedSignals, 0);
}

void TestMqttClient::signalsComeInTheOwningThread()
{
    QThread worker;
    worker.start();
    auto *client = new MqttClient;
    client->moveToThread(&worker);
    QList<QThread *> seen;
    QList<State> states;
    QMutex lock;
    // Direct connections: the slots run wherever the signal is emitted.
    connect(
            client, &MqttClient::stateChanged, client,
            [&](State s) {
                QMutexLocker l(&lock);
                seen.append(QThread::currentThread());
                states.append(s);
            },
            Qt::DirectConnection);
    connect(
            client, &MqttClient::messageReceived, client,
            [&] {
                QMutexLocker l(&lock);
                seen.append(QThread::currentThread());
            },
            Qt::DirectConnection);
    const QString ca = certs.caFile;
    const QString host = broker->host();
    const quint16 port = broker->port();
    const QString user = broker->user();
    const QString password = broker->password();
    QMetaObject::invokeMethod(client, [=] {
        client->setHostname(host);
        client->setPort(port);
        client->setUsername(user);
        client->setPassword(password);
        client->setKeepAlive(15);
        QObject::connect(client, &MqttClient::connected, client, [client] {
            client->subscribe(QStringLiteral("t/thread"));
            client->publish(QStringLiteral("t/thread"), "hello");
        });
        client->connectToHostEncrypted(ca);
    });
    QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                QMutexLocker l(&lock);
                return int(seen.size());
            }(),
            3, 30000);
    {
        QMutexLocker l(&lock);
        QCOMPARE(states, (QList<State> {MqttClient::Connecting, MqttClient::Connected}));
        for (QThread *t : std::as_const(seen))
            QCOMPARE(t, &worker);
    }
    QMetaObject::invokeMethod(
            client, [client] { delete client; }, Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(30000));
}

void TestMqttClient::connectsByNameAndChecksTheName_data()
{
    QTest::addColumn<LumoTest::TestBroker::Certificate>("certificate");
    QTest::addColumn<State>("outcome");
    QTest::newRow("its certificate names it")
            << LumoTest::TestBroker::RightName << MqttClient::Connected;
    QTest::newRow("its certificate names another host")
            << LumoTest::TestBroker::WrongName << MqttClient::Disconnected;
}

void TestMqttClient::connectsByNameAndChecksTheName()
{
    // The name is looked up outside the client's thread and the connection
    // made to the address; the certificate still has to carry the name.
    QFETCH(LumoTest::TestBroker::Certificate, certificate);
    QFETCH(State, outcome);
    LumoTest::TestBroker *own = brokerWith(certificate);
    QVERIFY(own);
    const int before = own->connections();
    Client c(QStringLiteral("localhost"), own->port(), own->user(), own->password());
    QVERIFY(c.connectAndWait(certs.caFile));
    QCOMPARE(c.states, (QList<State> {MqttClient::Connecting, outcome}));
    QVERIFY2(own->waitForConnections(before + 1), qPrintable(own->log()));
    if (outcome == MqttClient::Connected) {
        QVERIFY(c.client.subscribe(QStringLiteral("t/name")));
        QVERIFY(c.client.publish(QStringLiteral("t/name"), "by name") >= 0);
        QVERIFY(c.waitForMessages(1));
    }
}

void TestMqttClient::goesOnToTheNextAddressOfTheName_data()
{
    // The broker listens on 127.0.0.1 only: ::1 and 127.0.0.2 refuse the
    // connection, 127.0.0.3 never answers it.
    QTest::addColumn<QByteArray>("addresses");
    QTest::addColumn<LumoTest::TestBroker::Certificate>("certificate");
    QTest::addColumn<State>("outcome");
    QTest::addColumn<int>("brokerConnections");
    QTest::addColumn<bool>("quickBroker"); // answers within the client's first write

    const auto right = LumoTest::TestBroker::RightName;
    const auto wrong = LumoTest::TestBroker::WrongName;
    QTest::newRow("::1, 127.0.0.1")
            << QByteArray("::1,127.0.0.1") << right << MqttClient::Connected << 1 << false;
    QTest::newRow("127.0.0.2, 127.0.0.1")
            << QByteArray("127.0.0.2,127.0.0.1") << right << MqttClient::Connected << 1 << false;
    QTest::newRow("127.0.0.1, ::1")
            << QByteArray("127.0.0.1,::1") << right << MqttClient::Connected << 1 << false;
    QTest::newRow("127.0.0.1 alone")
            << QByteArray("127.0.0.1") << right << MqttClient::Connected << 1 << false;
    QTest::newRow("two refusals, then 127.0.0.1") << QByteArray("127.0.0.2,::1,127.0.0.1") << right
                                                  << MqttClient::Connected << 1 << false;
    QTest::newRow("no answer, then 127.0.0.1")
            << QByteArray("127.0.0.3,127.0.0.1") << right << MqttClient::Connected << 1 << false;
    QTest::newRow("none takes it")
            << QByteArray("127.0.0.2,::1") << right << MqttClient::Disconnected << 0 << false;
    QTest::newRow("certificate refused after ::1 refused")
            << QByteArray("::1,127.0.0.1") << wrong << MqttClient::Disconnected << 1 << false;
    QTest::newRow("certificate refused, 127.0.0.2 not tried")
            << QByteArray("127.0.0.1,127.0.0.2") << wrong << MqttClient::Disconnected << 1 << false;
    // The library reads the broker's answer within its connect call then, and
    // refuses the certificate before the call returns.
    QTest::newRow("certificate refused at once, 127.0.0.2 not tried")
            << QByteArray("127.0.0.1,127.0.0.2") << wrong << MqttClient::Disconnected << 1 << true;
    QTest::newRow("quick broker, after ::1 refused")
            << QByteArray("::1,127.0.0.1") << right << MqttClient::Connected << 1 << true;
}

// An address that takes no connection, however that shows, leads to the
// next one within the same attempt; the attempt ends, once, when the last
// address fails or when a connection that came up fails.
void TestMqttClient::goesOnToTheNextAddressOfTheName()
{
    QFETCH(QByteArray, addresses);
    QFETCH(LumoTest::TestBroker::Certificate, certificate);
    QFETCH(State, outcome);
    QFETCH(int, brokerConnections);
    QFETCH(bool, quickBroker);

    LumoTest::TestBroker *own = brokerWith(certificate);
    QVERIFY(own);
    const int before = own->connections();
    std::unique_ptr<QuickPeer> quick;
    if (quickBroker) {
        quick = std::make_unique<QuickPeer>(own->port());
        QVERIFY(quick->ready);
    }
    // Counts whatever reaches the other addresses on the broker's port; for
    // the rows where they must refuse, nothing listens there but this one.
    const bool watchSecond = addresses.endsWith(",127.0.0.2");
    QTcpServer second;
    int secondConnections = 0;
    if (watchSecond) {
        QVERIFY(second.listen(QHostAddress(QStringLiteral("127.0.0.2")), own->port()));
        connect(&second, &QTcpServer::newConnection, &second, [&] {
            while (QTcpSocket *socket = second.nextPendingConnection()) {
                ++secondConnections;
                socket->setParent(&second);
            }
        });
    }
    std::unique_ptr<UnansweredAddress> unanswered;
    if (addresses.contains("127.0.0.3")) {
        unanswered = std::make_unique<UnansweredAddress>("127.0.0.3", own->port());
        QVERIFY(unanswered->ready);
    }

    LookupGate gate(gatedName);
    QVERIFY(gate.isOpen());
    QVERIFY(gate.answer(addresses));
    Client c(gatedName, own->port(), own->user(), own->password());
    // A refused address has to lead on at once, long before a keep-alive
    // would end it; one that never answers is given up after the shortest
    // keep-alive the library takes.
    c.client.setKeepAlive(unanswered ? 5 : 3600);
    if (unanswered)
        QVERIFY(connectPastSilence(c, certs.caFile, [&] { return unanswered->dialled(); }));
    else
        QVERIFY(c.connectAndWait(certs.caFile));
    QCOMPARE(c.states, (QList<State> {MqttClient::Connecting, outcome}));
    QCOMPARE(c.disconnectedSignals, outcome == MqttClient::Disconnected ? 1 : 0);
    if (brokerConnections > 0)
        QVERIFY2(own->waitForConnections(before + brokerConnections), qPrintable(own->log()));
    QCOMPARE(own->connections(), before + brokerConnections);

    if (outcome == MqttClient::Connected) {
        QVERIFY(c.subscribeAndWait(*own, QStringLiteral("t/next")));
        QVERIFY(c.client.publish(QStringLiteral("t/next"), "through") >= 0);
        QVERIFY(c.waitForMessages(1));
    }
    if (watchSecond) {
        // Anything of ours would have come before this sentinel.
        QTcpSocket sentinel;
        sentinel.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), own->port());
        QTRY_VERIFY_WITH_TIMEOUT(secondConnections >= 1, 30000);
        QCOMPARE(secondConnections, 1);
    }
    QCOMPARE(c.states.size(), 2);
}

void TestMqttClient::namesTheBrokerInTheHandshake_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("addresses"); // the gate's answer for a gated name
    QTest::addColumn<QString>("named"); // empty: no name in the handshake

    QTest::newRow("by the name localhost")
            << QStringLiteral("localhost") << QByteArray() << QStringLiteral("localhost");
    QTest::newRow("by a name whose first address refuses")
            << gatedName << QByteArray("::1,127.0.0.1") << gatedName;
    // Only host names may stand there.
    QTest::newRow("by its numeric address")
            << QStringLiteral("127.0.0.1") << QByteArray() << QString();
}

void TestMqttClient::namesTheBrokerInTheHandshake()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, addresses);
    QFETCH(QString, named);

    // A TLS server that says which name the client asked for, and refuses
    // the handshake for any other.
    const LumoTest::HeldPort held;
    const quint16 port = held.port();
    QVERIFY(port != 0);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("openssl"),
                 {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-cert",
                  certs.certFile, "-key", certs.keyFile, "-cert2", certs.certFile, "-key2",
                  certs.keyFile, "-servername",
                  named.isEmpty() ? QStringLiteral("localhost") : named, "-servername_fatal"});
    QVERIFY(server.waitForStarted(30000));
    QByteArray said;
    QVERIFY2(QTest::qWaitFor(
                     [&] {
                         said += server.readAll();
                         return said.contains("ACCEPT");
                     },
                     30000),
             said.constData());

    std::unique_ptr<LookupGate> gate;
    if (!addresses.isEmpty()) {
        gate = std::make_unique<LookupGate>(host);
        QVERIFY(gate->isOpen());
        QVERIFY(gate->answer(addresses));
    }
    Client c(host, port, broker->user(), broker->password());
    c.client.connectToHostEncrypted(certs.caFile);
    // The server reads the name, if any, before the handshake ends.
    const QByteArray asked = "Hostname in TLS extension: \"" + named.toUtf8() + '"';
    const bool done = QTest::qWaitFor(
            [&] {
                said += server.readAll();
                return said.contains(named.isEmpty() ? QByteArray("CIPHER is") : asked);
            },
            30000);
    c.client.disconnectFromHost();
    server.kill();
    server.waitForFinished(30000);
    QVERIFY2(done, said.constData());
    if (named.isEmpty())
        QVERIFY2(!said.contains("Hostname in TLS extension"), said.constData());
}

void TestMqttClient::eachConnectionNamesItselfAnew()
{
    // The test broker refuses an empty identifier, as a strict broker may;
    // two clients with one identifier would throw each other off.
    const int before = broker->count(QStringLiteral("New client connected from"));
    Client first(*broker);
    Client second(*broker);
    QVERIFY(first.connectAndWait(certs.caFile));
    QVERIFY(second.connectAndWait(certs.caFile));
    QCOMPARE(first.client.state(), MqttClient::Connected);
    QCOMPARE(second.client.state(), MqttClient::Connected);
    QVERIFY(broker->waitForLog(QStringLiteral("New client connected from"), before + 2));

    static const QRegularExpression connectedAs(
            QStringLiteral("New client connected from \\S+ as (\\S+) \\("));
    QStringList ids;
    for (const QRegularExpressionMatch &m : connectedAs.globalMatch(broker->log()))
        ids << m.captured(1);
    ids = ids.mid(before);
    QCOMPARE(ids.size(), 2);
    QVERIFY2(ids.at(0) != ids.at(1), qPrintable(ids.join(' ')));
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{1,23}$"));
    for (const QString &id : std::as_const(ids))
        QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));

    // Both are still on: each hears what the other sends.
    QVERIFY(first.subscribeAndWait(*broker, QStringLiteral("t/both")));
    QVERIFY(second.subscribeAndWait(*broker, QStringLiteral("t/both")));
    QVERIFY(first.client.publish(QStringLiteral("t/both"), "from first") >= 0);
    QVERIFY(second.waitForMessages(1));
    QVERIFY(first.waitForMessages(1));
    QCOMPARE(first.disconnectedSignals + second.disconnectedSignals, 0);

    // A new connection of the same client is a new identifier too.
    first.client.disconnectFromHost();
    QVERIFY(first.connectAndWait(certs.caFile));
    QVERIFY(broker->waitForLog(QStringLiteral("New client connected from"), before + 3));
    QStringList all;
    for (const QRegularExpressionMatch &m : connectedAs.globalMatch(broker->log()))
        all << m.captured(1);
    QVERIFY2(!ids.contains(all.last()), qPrintable(all.join(' ')));
}

int main(int argc, char **argv)
{
    // The resolver of this program has to be the gated one.
    if (!LumoTest::useGatedLookup(LUMO_GATED_LOOKUP, argv, {LUMO_QUICK_PEER, LUMO_MOSQUITTO_CLOCK}))
        return 1;
    qputenv("LUMO_TEST_QUICK_PEER",
            QFile::encodeName(LumoTest::isolatedHome().filePath(QStringLiteral("quick-peer"))));
    QCoreApplication app(argc, argv);
    TestMqttClient tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_mqttclient.moc"
