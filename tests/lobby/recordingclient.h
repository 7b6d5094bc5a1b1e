#pragma once

#include "testbroker.h"

#include "mqttclient.h"

#include <QEventLoop>
#include <QList>
#include <QPair>
#include <QTimer>
#include <QtTest>

#include <functional>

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
        return waitUntil([&] { return connectedSignals + disconnectedSignals > ended; });
    }
    bool waitForMessages(int n)
    {
        return waitUntil([&] { return messages.size() >= n; });
    }
    // Waits until done, which looks only at what this client recorded,
    // holds: it is asked again each time the client emits, rather than
    // every few milliseconds, so that a connection's steps follow each
    // other as soon as they can.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs = 30000)
    {
        if (done())
            return true;
        QEventLoop loop;
        // After the recording slots, which were connected first.
        const auto check = [&] {
            if (done())
                loop.quit();
        };
        QObject::connect(&client, &Lumo::MqttClient::stateChanged, &loop, check);
        QObject::connect(&client, &Lumo::MqttClient::connected, &loop, check);
        QObject::connect(&client, &Lumo::MqttClient::disconnected, &loop, check);
        QObject::connect(&client, &Lumo::MqttClient::messageReceived, &loop, check);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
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
