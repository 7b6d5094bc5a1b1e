#include "mqttclient.h"
#include "brokertls.h"
#include "mqttsubscription.h"
#include "tlslifetime.h"

#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <sys/socket.h>

namespace Lumo {

namespace {

// libmosquitto wants one initialisation per process, before the first client.
void initialiseLibrary()
{
    TlsLifetime::keepLibraryUntilProcessEnd();
    static const int done = mosquitto_lib_init();
    (void)done;
}

} // namespace

MqttClient::MqttClient(QObject *parent)
    : QObject(parent)
    , housekeepingTimer(new QTimer(this))
{
    // Keep-alive pings and the library's connect time-out; the library does
    // nothing on its own between our calls.
    housekeepingTimer->setInterval(1000);
    connect(housekeepingTimer, &QTimer::timeout, this, &MqttClient::housekeeping);
}

MqttClient::~MqttClient()
{
    if (mosq && clientState == Connected)
        mosquitto_disconnect(mosq);
    closeConnection();
}

bool MqttClient::isValidTopicName(const QString &topic)
{
    return !topic.isEmpty() && !topic.contains(QLatin1Char('#'))
            && !topic.contains(QLatin1Char('+')) && !topic.contains(QChar(0))
            && topic.toUtf8().size() <= 65535;
}

QByteArray MqttClient::newClientIdentifier()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray id("lumo");
    while (id.size() < 23)
        id += alphabet[QRandomGenerator::system()->bounded(62)];
    return id;
}

void MqttClient::connectToHostEncrypted(const QString &caFile)
{
    if (clientState != Disconnected)
        return;
    closeConnection();
    ++attempt;
    caFile_ = caFile;
    if (!QHostAddress(hostname_).isNull()) {
        addressesLeft = {hostname_};
        const bool started = connectToNextAddress();
        setState(Connecting);
        if (!started)
            reportFailureLater();
        return;
    }
    // The system's resolver blocks for as long as the name servers take.
    const quint64 thisAttempt = attempt;
    lookup.start(hostname_, this, [this, thisAttempt](const QStringList &addresses) {
        if (attempt == thisAttempt && clientState == Connecting)
            addressesFound(addresses);
    });
    setState(Connecting);
}

void MqttClient::addressesFound(const QStringList &addresses)
{
    addressesLeft = addresses;
    if (!connectToNextAddress()) {
        pending.append(Event {Event::Ended, {}, {}});
        deliver();
    }
}

void MqttClient::reportFailureLater()
{
    // A connection refused at once or unusable TLS material: reported from
    // the event loop like every other failure, so that the caller always
    // sees Connecting first.
    QMetaObject::invokeMethod(
            this,
            [this, thisAttempt = attempt] {
                if (attempt == thisAttempt && clientState == Connecting) {
                    pending.append(Event {Event::Ended, {}, {}});
                    deliver();
                }
            },
            Qt::QueuedConnection);
}

bool MqttClient::connectToNextAddress()
{
    // As the library itself does with the addresses of a name: one after
    // the other until a connection is under way.
    while (!addressesLeft.isEmpty()) {
        const QByteArray address = addressesLeft.takeFirst().toUtf8();
        peerSeen = false;
        if (prepare()
            && mosquitto_connect_async(mosq, address.constData(), port_, keepAlive_)
                    == MOSQ_ERR_SUCCESS
            && mosquitto_socket(mosq) >= 0) {
            watchSocket();
            housekeepingTimer->start();
            return true;
        }
        dropLibraryClient();
        // The library goes on with the handshake inside its connect, and a
        // quick broker's answer may be read there: a certificate refused
        // right away ends the attempt as one refused later does.
        if (peerSeen) {
            addressesLeft.clear();
            break;
        }
    }
    return false;
}

bool MqttClient::prepare()
{
    initialiseLibrary();
    // A fresh library client per attempt: nothing of an earlier connection
    // (and none of the library's own reconnect state) carries over.
    mosq = mosquitto_new(newClientIdentifier().constData(), true, this);
    if (!mosq)
        return false;
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION,
                         protocolVersion_ == MQTT_3_1 ? MQTT_PROTOCOL_V31 : MQTT_PROTOCOL_V311);
    if (!username_.isEmpty()) {
        const QByteArray user = username_.toUtf8();
        const QByteArray secret = password_.toUtf8();
        if (mosquitto_username_pw_set(mosq, user.constData(),
                                      password_.isEmpty() ? nullptr : secret.constData())
            != MOSQ_ERR_SUCCESS)
            return false;
    }
    // The library is given the address, not the name; the context carries
    // the name for the handshake and the certificate check.
    SSL_CTX *context = BrokerTls::makeContext(hostname_, caFile_, &peerSeen);
    if (!context)
        return false;
    // Without this the library would set the context up once more, with a
    // certificate check of its own against the address.
    const int rc = mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) == MOSQ_ERR_SUCCESS
            ? mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, context)
            : MOSQ_ERR_INVAL;
    SSL_CTX_free(context); // the library holds a reference of its own
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    mosquitto_connect_callback_set(mosq, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(mosq, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(mosq, &MqttClient::onMessage);
    return true;
}

void MqttClient::disconnectFromHost()
{
    if (clientState == Disconnected)
        return;
    if (mosq && clientState == Connected)
        mosquitto_disconnect(mosq);
    closeConnection();
    setState(Disconnected);
}

MqttSubscription *MqttClient::subscribe(const QString &topicFilter, quint8 qos)
{
    // U+0000 would cut the filter short on its way into the library.
    if (clientState != Connected || !mosq || topicFilter.isEmpty() || topicFilter.contains(QChar(0))
        || qos > 2)
        return nullptr;
    if (MqttSubscription *existing = subscriptions.value(topicFilter))
        return existing;
    const int rc = mosquitto_subscribe(mosq, nullptr, topicFilter.toUtf8().constData(), qos);
    syncWriteInterest();
    if (rc != MOSQ_ERR_SUCCESS)
        return nullptr;
    auto *subscription = new MqttSubscription(topicFilter, qos, this);
    subscriptions.insert(topicFilter, subscription);
    return subscription;
}

void MqttClient::unsubscribe(const QString &topicFilter)
{
    MqttSubscription *subscription = subscriptions.take(topicFilter);
    if (!subscription)
        return;
    subscription->deleteLater();
    if (clientState != Connected || !mosq)
        return;
    mosquitto_unsubscribe(mosq, nullptr, topicFilter.toUtf8().constData());
    syncWriteInterest();
}

qint32 MqttClient::publish(const QString &topic, const QByteArray &message, quint8 qos, bool retain)
{
    if (clientState != Connected || !mosq || !isValidTopicName(topic) || qos > 2
        || message.size() > INT_MAX)
        return -1;
    int id = 0;
    const int rc = mosquitto_publish(mosq, &id, topic.toUtf8().constData(), int(message.size()),
                                     message.constData(), qos, retain);
    syncWriteInterest();
    return rc == MOSQ_ERR_SUCCESS ? id : -1;
}

void MqttClient::onConnect(mosquitto *, void *self, int rc)
{
    // Any CONNACK other than 0 (4 and 5 for refused credentials) is a refusal;
    // the library then reports the end of the connection as well.
    static_cast<MqttClient *>(self)->pending.append(
            Event {rc == 0 ? Event::Accepted : Event::Ended, {}, {}});
}

void MqttClient::onDisconnect(mosquitto *, void *self, int)
{
    static_cast<MqttClient *>(self)->pending.append(Event {Event::Ended, {}, {}});
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    static_cast<MqttClient *>(self)->pending.append(
            Event {Event::Message,
                   QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                   QString::fromUtf8(message->topic)});
}

bool MqttClient::handshaking() const
{
    auto *ssl = static_cast<SSL *>(mosquitto_ssl_get(mosq));
    return ssl && !SSL_is_init_finished(ssl);
}

bool MqttClient::socketUsable(bool readable) const
{
    // While TLS is being set up the library takes a failed TCP connect or a
    // peer that hung up for "try again" and would be woken for ever; the
    // socket itself tells.
    const int fd = mosquitto_socket(mosq);
    if (fd < 0)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return false;
    if (!readable)
        return true;
    char byte = 0;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

void MqttClient::notePeer()
{
    // Asked before every call into the library, which closes the socket when
    // it fails: afterwards nothing would tell a connection that never came
    // up from one that broke.
    if (peerSeen || !mosq)
        return;
    const int fd = mosquitto_socket(mosq);
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    peerSeen = fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
}

void MqttClient::socketReady(bool readable)
{
    if (!mosq)
        return;
    notePeer();
    int rc = MOSQ_ERR_SUCCESS;
    if (handshaking()) {
        if (!socketUsable(readable)) {
            pending.append(Event {Event::Ended, {}, {}});
            deliver();
            return;
        }
        // During the handshake the library's read step only advances it. The
        // CONNECT packet it queued waits for the handshake's end, so it goes
        // out right after.
        rc = mosquitto_loop_read(mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= 0 && !handshaking()
            && mosquitto_want_write(mosq))
            rc = mosquitto_loop_write(mosq, 1);
    } else {
        rc = readable ? mosquitto_loop_read(mosq, 1) : mosquitto_loop_write(mosq, 1);
    }
    finishCall(rc);
}

void MqttClient::housekeeping()
{
    if (!mosq)
        return;
    notePeer();
    finishCall(mosquitto_loop_misc(mosq));
}

void MqttClient::finishCall(int rc)
{
    // The library closes the socket on every failure, though it does not
    // always call back (a failed certificate check, for one).
    if (mosq && clientState != Disconnected
        && (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) < 0))
        pending.append(Event {Event::Ended, {}, {}});
    deliver();
}

void MqttClient::deliver()
{
    const QPointer<MqttClient> self(this);
    while (self && !pending.isEmpty()) {
        const Event event = pending.takeFirst();
        switch (event.kind) {
        case Event::Accepted:
            if (clientState == Connecting)
                setState(Connected);
            break;
        case Event::Ended:
            // An address that never took the connection, however that
            // showed (refused at once, refused at the first TLS write, no
            // answer until the connect timed out): the name's next one. A
            // connection that did come up ends the attempt, a refused
            // certificate or login included.
            if (clientState == Connecting && !peerSeen && !addressesLeft.isEmpty()) {
                pending.clear(); // the rest came from the client just dropped
                dropLibraryClient();
                if (connectToNextAddress())
                    break;
            }
            // A refusal is followed by the library's own end report: one
            // transition for both.
            if (clientState != Disconnected) {
                closeConnection();
                setState(Disconnected);
            }
            break;
        case Event::Message:
            if (clientState == Connected)
                emit messageReceived(event.payload, event.topic);
            break;
        }
    }
    if (self)
        syncWriteInterest();
}

void MqttClient::watchSocket()
{
    // The descriptor is new at every connection attempt.
    const int fd = mosquitto_socket(mosq);
    readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, [this] { socketReady(true); });
    writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(writeNotifier, &QSocketNotifier::activated, this, [this] { socketReady(false); });
    syncWriteInterest();
}

void MqttClient::syncWriteInterest()
{
    if (!writeNotifier || !mosq)
        return;
    // The library's own wish to write stays set through the handshake once
    // the first TLS write had to wait, and the socket is writable all along:
    // ask OpenSSL instead until the handshake is done.
    auto *ssl = static_cast<SSL *>(mosquitto_ssl_get(mosq));
    const bool wantWrite =
            ssl && !SSL_is_init_finished(ssl) ? SSL_want_write(ssl) : mosquitto_want_write(mosq);
    writeNotifier->setEnabled(wantWrite);
}

void MqttClient::dropLibraryClient()
{
    for (QSocketNotifier **notifier : {&readNotifier, &writeNotifier}) {
        if (*notifier) {
            // May run inside the notifier's own signal.
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    housekeepingTimer->stop();
    if (mosq) {
        mosquitto_destroy(mosq);
        mosq = nullptr;
    }
}

void MqttClient::closeConnection()
{
    pending.clear();
    lookup.cancel();
    addressesLeft.clear();
    dropLibraryClient();
    for (MqttSubscription *subscription : std::as_const(subscriptions))
        subscription->deleteLater();
    subscriptions.clear();
}

void MqttClient::setState(ClientState state)
{
    clientState = state;
    const QPointer<MqttClient> self(this);
    emit stateChanged(state);
    if (!self || clientState != state)
        return;
    if (state == Connected)
        emit connected();
    else if (state == Disconnected)
        emit disconnected();
}

} // namespace Lumo
