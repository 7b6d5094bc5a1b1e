#pragma once

#include <QObject>
#include <QString>

namespace Lumo {

// One subscription the broker was asked for. Owned by its client, which
// deletes it when it is unsubscribed or when the connection ends.
class MqttSubscription final : public QObject
{
    Q_OBJECT
public:
    explicit MqttSubscription(const QString &topic, quint8 qos, QObject *parent = nullptr)
        : QObject(parent)
        , topic_(topic)
        , qos_(qos)
    { }

    QString topic() const { return topic_; }
    quint8 qos() const { return qos_; }

private:
    QString topic_;
    quint8 qos_ = 0;
};

} // namespace Lumo
