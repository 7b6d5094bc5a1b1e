#pragma once

#include "brokerendpoint.h"
#include "lobbyidentity.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

class QTimer;

namespace Lumo {

class MqttClient;

// The lobby link: the host's three live texts go out through the broker to
// the host's own lobby topic, at most once a second per channel; as a VS
// client it joins another host's lobby and hands on what that host sends.
// Constructed in the owner's thread, then moved into a thread of its own
// whose started signal calls start(); every other slot and connectToLobby
// run in that thread. The lobby identity is fixed at construction and may
// be read from any thread.
class MqttManager final : public QObject
{
    Q_OBJECT
public:
    // key: broker user ":" secret. The endpoint is the configured broker
    // unless a caller (a test) names another one.
    explicit MqttManager(QObject *parent = nullptr, const QString &key = QString(),
                         const BrokerEndpoint &endpoint = BrokerEndpoint::configured());
    ~MqttManager() override;

    const QString &lobbyUserId() const { return identity.userId; }
    QString lobbyCode() const { return identity.code(); }
    QString topicName() const { return identity.topic(); }

    // Joins the host lobby of a lobby code; code comes back in topic form
    // once it has the shape of a code. On failure error holds the reason.
    bool connectToLobby(QString &code, QString &error);

    void sendMessageOnChannel(QString msg, int channel);

signals:
    void connecting();
    void connected();
    void onLobbyIdChange(QString id);
    void disconnected();
    void connectionFailed(QString msg);
    void onMessageFromChannel1(QString msg);
    void onMessageFromChannel2(QString msg);
    void onMessageFromChannel3(QString msg);

public slots:
    void start();
    void reconnect();
    void disconnectFromLobby();
    void sendMessageOnChannel1(QString msg);
    void sendMessageOnChannel2(QString msg);
    void sendMessageOnChannel3(QString msg);

private slots:
    void updateLogStateChange();
    void brokerDisconnected();
    void checkMessageBuffers();
    void publishMessage(QString msg);
    void messageReceived(QByteArray message, QString topic);

private:
    bool fail(QString &error, const QString &reason);

    QTimer *flushTimer = nullptr;
    MqttClient *client = nullptr;
    BrokerEndpoint endpoint;
    QString brokerUser;
    QString brokerPassword; // never logged
    bool credentialsUsable = false;
    LobbyIdentity identity;
    QString joinedLobby;
    int state = 0;

    QMutex bufferMutex;
    QString buffer1;
    QString buffer2;
    QString buffer3;
};

} // namespace Lumo
