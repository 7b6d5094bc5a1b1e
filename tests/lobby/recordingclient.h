#pragma once

#include "testbroker.h"

#include "mqttclient.h"

#include <QList>
#include <QPair>
#include <QtTest>

namespace LumoTest {

// A broker client that keeps everything it emitted, in order: for tests of
// the client itself, and as a second party (publisher, counting subscriber,
// sentinel) in tests of the lobby link.
struct RecordingClient
{
    using State = Lumo::MqttClient::ClientState;

    Lumo::MqttClient client;
    QList<State> states;
    int connectedSignals = 0;
    int disconnectedSignals = 0;
    QList<QPair<QString, QByteArray>> messages;

    RecordingClient(const QString &host, quint16 port, const QString &user, const QString &password)
    {
        client.setHostname(host);
        client.setPort(port);
        client.setProtocolVersion(Lumo::MqttClient::MQTT_3_1_1);
        client.setKeepAlive(15);
        client.setUsername(user);
        client.setPassword(password);
        QObject::connect(&client, &Lumo::MqttClient::stateChanged, &client,
                         [this](State s) { states.append(s); });
        QObject::connect(&client, &Lumo::MqttClient::connected, &client,
                         [this] { ++connectedSignals; });
        QObject::connect(&client, &Lumo::MqttClient::disconnected, &client,
                         [this] { ++disconnectedSignals; });
        QObject::connect(&client, &Lumo::MqttClient::messageReceived, &client,
                         [this](const QByteArray &message, const QString &topic) {
                             messages.append({topic, message});
                         });
    }
    explicit RecordingClient(TestBroker &broker)
        : RecordingClient(broker.host(), broker.port(), broker.user(), broker.password())
    { }

    // Connects and waits for the attempt to end either way.
    bool connectAndWait(const QString &caFile)
    {
        const int ended = connectedSignals + disconnectedSignals;
        client.connectToHostEncrypted(caFile);
        return QTest::qWaitFor([&] { return connectedSignals + disconnectedSignals > ended; },
                               30000);
    }
    bool waitForMessages(int n)
    {
        return QTest::qWaitFor([&] { return messages.size() >= n; }, 30000);
    }
    // Subscribes and waits until the broker has taken the subscription, so
    // that everything published after this returns reaches us.
    bool subscribeAndWait(TestBroker &broker, const QString &topic)
    {
        const int before = broker.count(QStringLiteral("Received SUBSCRIBE from"));
        return client.subscribe(topic)
                && broker.waitForLog(QStringLiteral("Received SUBSCRIBE from"), before + 1);
    }
};

} // namespace LumoTest
