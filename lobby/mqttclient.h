#pragma once

#include "hostlookup.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;
class QTimer;

namespace Lumo {

class MqttSubscription;

// The broker connection of the lobby link: a thin adapter over libmosquitto
// that offers what the lobby link needs of an MQTT client. It is driven from
// the thread that owns it (socket notifiers and a one-second housekeeping
// timer, no library thread), so every signal comes in that thread, and
// nothing in it blocks that thread: the broker's name is looked up outside
// it, and the library connects to its numeric addresses, going on to the
// next one whenever an address takes no connection.
// It never reconnects by itself: once Disconnected it stays so until asked
// to connect again. Certificate verification, including the server's name,
// is always on.
class MqttClient final : public QObject
{
    Q_OBJECT
public:
    enum ClientState { Disconnected = 0, Connecting = 1, Connected = 2 };
    Q_ENUM(ClientState)
    enum ProtocolVersion { MQTT_3_1 = 3, MQTT_3_1_1 = 4 };
    Q_ENUM(ProtocolVersion)

    explicit MqttClient(QObject *parent = nullptr);
    ~MqttClient() override;

    QString hostname() const { return hostname_; }
    void setHostname(const QString &hostname) { hostname_ = hostname; }
    quint16 port() const { return port_; }
    void setPort(quint16 port) { port_ = port; }
    ProtocolVersion protocolVersion() const { return protocolVersion_; }
    void setProtocolVersion(ProtocolVersion version) { protocolVersion_ = version; }
    quint16 keepAlive() const { return keepAlive_; }
    void setKeepAlive(quint16 seconds) { keepAlive_ = seconds; }
    QString username() const { return username_; }
    void setUsername(const QString &username) { username_ = username; }
    QString password() const { return password_; }
    void setPassword(const QString &password) { password_ = password; }

    ClientState state() const { return clientState; }

    // Starts a connection over TLS when the client is Disconnected, and does
    // nothing otherwise; the client is Connecting on return. The server's
    // certificate has to chain up to caFile, or to the system's certificates
    // when caFile is empty, and has to name the host name.
    void connectToHostEncrypted(const QString &caFile = QString());
    void disconnectFromHost();

    // Null unless connected and the filter is one the broker can take.
    MqttSubscription *subscribe(const QString &topicFilter, quint8 qos = 0);
    void unsubscribe(const QString &topicFilter);
    // The message id, or -1 when nothing was sent.
    qint32 publish(const QString &topic, const QByteArray &message = QByteArray(), quint8 qos = 0,
                   bool retain = false);

    // A name one can publish to: not empty, no wildcard, no U+0000, at most
    // 65535 bytes of UTF-8.
    static bool isValidTopicName(const QString &topic);

    // A new identifier for one connection: letters and digits, 23 of them,
    // which every MQTT 3.1.1 broker has to accept. An empty one may be
    // refused ("identifier rejected"), and two clients with the same one
    // would throw each other off.
    static QByteArray newClientIdentifier();

signals:
    void stateChanged(Lumo::MqttClient::ClientState state);
    void connected();
    void disconnected();
    void messageReceived(const QByteArray &message, const QString &topic);

private:
    // What libmosquitto reported inside one of its calls; acted on only once
    // the call has returned, so a slot may connect again or delete us.
    struct Event
    {
        enum Kind { Accepted, Ended, Message } kind = Ended;
        QByteArray payload;
        QString topic;
    };

    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    bool prepare();
    void addressesFound(const QStringList &addresses);
    bool connectToNextAddress();
    void reportFailureLater();
    void socketReady(bool readable);
    void housekeeping();
    void finishCall(int rc);
    void deliver();
    bool handshaking() const;
    bool socketUsable(bool readable) const;
    void notePeer();
    void watchSocket();
    void syncWriteInterest();
    void dropLibraryClient();
    void closeConnection();
    void setState(ClientState state);

    QString hostname_;
    quint16 port_ = 8883;
    ProtocolVersion protocolVersion_ = MQTT_3_1_1;
    quint16 keepAlive_ = 60;
    QString username_;
    QString password_;

    ClientState clientState = Disconnected;
    QString caFile_;
    HostLookup lookup;
    QStringList addressesLeft; // of this attempt's name, not tried yet
    // The TCP connection to the current address came up: the socket had a
    // peer, or the server's TLS answer arrived.
    bool peerSeen = false;
    mosquitto *mosq = nullptr;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer *housekeepingTimer = nullptr;
    QList<Event> pending;
    QHash<QString, MqttSubscription *> subscriptions;
    // Tells a queued failure of an earlier attempt from the current one.
    quint64 attempt = 0;
};

} // namespace Lumo
