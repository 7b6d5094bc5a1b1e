/*
 * Relays the lobby link between the broker client and the rest of the program. The constructor
 * checks the key and TLS support, and only then marks the credentials usable; start() arms a
 * one-second flush timer and creates and wires the client once. Outgoing texts are wrapped in an
 * envelope and parked per channel under bufferMutex, where a newer text replaces one not yet sent;
 * each timer tick publishes and empties the buffers to the host's own topic. The client's state is
 * mirrored in state, which gates joining, sending and publishing, and incoming messages are
 * checked against the joined lobby before they reach the channel signals.
 */
#include "mqttmanager.h"
#include "lobbyenvelope.h"
#include "mqttclient.h"
#include "updater.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>

#include <utility>

namespace Lumo {

MqttManager::MqttManager(QObject *parent, const QString &key, const BrokerEndpoint &endpoint)
    : QObject(parent)
    , flushTimer(new QTimer(this))
    , endpoint(endpoint)
{
    connect(flushTimer, &QTimer::timeout, this, &MqttManager::checkMessageBuffers);

    // The key has to split into exactly two parts on ':', so "user:secret" gives user and secret,
    // while "a:b:c" or "abc" leaves the credentials unusable and start() never creates a client.
    const QStringList parts = key.trimmed().split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        qCritical() << "MQTT Manager: received invalid key.";
        return;
    }
    // The client only connects over TLS here, so without TLS support the credentials stay unusable
    // as well.
    if (!QSslSocket::supportsSsl() || QSslConfiguration::defaultConfiguration().isNull()) {
        qCritical() << "MQTT Manager: Secure connection is required.";
        return;
    }
    brokerUser = parts.at(0);
    brokerPassword = parts.at(1);
    credentialsUsable = true;
    identity = LobbyIdentity::make();
}

MqttManager::~MqttManager() = default;

void MqttManager::start()
{
    // The timer is armed before the credential check, so it ticks even without a client; the
    // buffers are only filled while connected.
    if (!flushTimer->isActive())
        flushTimer->start(1000);
    // A second start() keeps the existing client instead of making another.
    if (!credentialsUsable || client)
        return;
    client = new MqttClient(this);
    client->setHostname(endpoint.host);
    client->setPort(quint16(endpoint.port));
    client->setProtocolVersion(MqttClient::MQTT_3_1_1);
    client->setKeepAlive(15);
    client->setUsername(brokerUser);
    client->setPassword(brokerPassword);
    connect(client, &MqttClient::stateChanged, this, &MqttManager::updateLogStateChange);
    connect(client, &MqttClient::disconnected, this, &MqttManager::brokerDisconnected);
    connect(client, &MqttClient::messageReceived, this, &MqttManager::messageReceived);
    client->connectToHostEncrypted(endpoint.caFile);
}

// Nothing happens before start() has made a client; the client itself ignores the call unless it
// is Disconnected.
void MqttManager::reconnect()
{
    if (client)
        client->connectToHostEncrypted(endpoint.caFile);
}

void MqttManager::updateLogStateChange()
{
    // state is written only here, from the client's own signal, so a Connected state implies a
    // client exists.
    state = client->state();
    switch (state) {
    case MqttClient::Connecting:
        emit connecting();
        break;
    case MqttClient::Connected:
        emit connected();
        emit onLobbyIdChange(lobbyCode());
        break;
    default:
        emit disconnected();
        break;
    }
}

void MqttManager::brokerDisconnected() { }

bool MqttManager::fail(QString &error, const QString &reason)
{
    error = reason;
    emit connectionFailed(error);
    return false;
}

bool MqttManager::connectToLobby(QString &code, QString &error)
{
    // The prefix test runs on the untrimmed code, so leading spaces fail it; a code "a:b" is
    // rewritten to "a/b" before the connection checks, so the caller gets topic form even on those
    // failures.
    const QStringList parts = code.trimmed().split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2 || !code.startsWith(LobbyIdentity::prefix))
        return fail(error, QStringLiteral("Invalid lobby ID"));
    code = parts.at(0) + QLatin1Char('/') + parts.at(1);
    if (state == MqttClient::Connecting)
        return fail(error,
                    QStringLiteral("Still connecting to the server, try again in few seconds."));
    if (state != MqttClient::Connected || !client)
        return fail(error, QStringLiteral("Failed to connect to the server"));
    // The previous lobby is left before joinedLobby is replaced; with none joined the empty name
    // is no valid topic and nothing is unsubscribed.
    if (MqttClient::isValidTopicName(joinedLobby))
        client->unsubscribe(joinedLobby);
    joinedLobby = code;
    // A lobby is one topic: a code that reads as a wildcard filter would
    // subscribe to other players' lobbies, so it never reaches the broker.
    if (!MqttClient::isValidTopicName(code) || !client->subscribe(code, 0))
        return fail(error, QStringLiteral("Failed to connect to the lobby"));
    return true;
}

void MqttManager::disconnectFromLobby()
{
    if (!MqttClient::isValidTopicName(joinedLobby))
        return;
    if (client)
        client->unsubscribe(joinedLobby);
    joinedLobby.clear();
}

void MqttManager::sendMessageOnChannel1(QString msg)
{
    sendMessageOnChannel(std::move(msg), 1);
}

void MqttManager::sendMessageOnChannel2(QString msg)
{
    sendMessageOnChannel(std::move(msg), 2);
}

void MqttManager::sendMessageOnChannel3(QString msg)
{
    sendMessageOnChannel(std::move(msg), 3);
}

void MqttManager::sendMessageOnChannel(QString msg, int channel)
{
    // While not connected the text is dropped, not kept for later.
    if (state != MqttClient::Connected) {
        qWarning() << "MQTT Manager: not connected.";
        return;
    }
    const QString envelope = QString::fromUtf8(
            LobbyEnvelope::make(msg, channel, topicName(), Updater::instance()->currentVersion()));
    // Each channel keeps only the latest text since the last tick: three sends on channel 2 within
    // one second publish just the third.
    QMutexLocker lock(&bufferMutex);
    switch (channel) {
    case 1:
        buffer1 = envelope;
        break;
    case 2:
        buffer2 = envelope;
        break;
    case 3:
        buffer3 = envelope;
        break;
    // A text for any other channel is built, then discarded.
    default:
        qWarning() << "MQTT Manager: channel" << channel << " is not supported";
        break;
    }
}

void MqttManager::checkMessageBuffers()
{
    QMutexLocker lock(&bufferMutex);
    // std::exchange empties each buffer as it is read, so each text is published once; the lock is
    // held while publishing, so no new text slips in between.
    for (QString *buffer : {&buffer1, &buffer2, &buffer3}) {
        if (!buffer->isEmpty())
            publishMessage(std::exchange(*buffer, QString()));
    }
}

void MqttManager::publishMessage(QString msg)
{
    if (state != MqttClient::Connected) {
        qWarning() << "MQTT Manager: not connected.";
        return;
    }
    // QoS 0 and no retain: a text missed while away is not replayed.
    client->publish(topicName(), msg.toUtf8(), 0, false);
}

void MqttManager::messageReceived(QByteArray message, QString topic)
{
    // The sender is known by its envelope only, whatever the topic.
    Q_UNUSED(topic);
    // With no lobby joined every incoming message is ignored.
    if (!MqttClient::isValidTopicName(joinedLobby))
        return;
    const LobbyEnvelope::Received received = LobbyEnvelope::check(message, joinedLobby);
    switch (received.verdict) {
    case LobbyEnvelope::WrongSender:
        qWarning() << "Received message from invalid topic " << received.from << ", expected "
                   << joinedLobby;
        break;
    case LobbyEnvelope::Accepted:
        // Any channel other than 1 or 2 is handed on as channel 3.
        if (received.channel == 1)
            emit onMessageFromChannel1(received.message);
        else if (received.channel == 2)
            emit onMessageFromChannel2(received.message);
        else
            emit onMessageFromChannel3(received.message);
        break;
    case LobbyEnvelope::Ignored:
        break;
    }
}

} // namespace Lumo
