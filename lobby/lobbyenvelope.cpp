/*
 * Builds and checks the lobby's JSON envelopes: make writes all seven members as strings, the
 * channel included, and check accepts a payload only when its sender is the lobby topic, its type
 * is default and its channel is the text 1, 2 or 3.
 */
#include "lobbyenvelope.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Lumo {

QByteArray LobbyEnvelope::make(const QString &message, int channel, const QString &from,
                               const QString &version)
{
    // QJsonObject keeps its members sorted by key, which gives the wire order.
    const QJsonObject envelope {
            {QStringLiteral("message"), message},
            {QStringLiteral("version"), QStringLiteral("2.0")},
            {QStringLiteral("protocol"), QStringLiteral("mqtt")},
            {QStringLiteral("type"), QStringLiteral("default")},
            {QStringLiteral("from"), from},
            {QStringLiteral("lumo_ver"), version},
            {QStringLiteral("channel"), QString::number(channel)},
    };
    // Compact output carries no whitespace between members.
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

LobbyEnvelope::Received LobbyEnvelope::check(const QByteArray &payload, const QString &lobbyTopic)
{
    // Anything that is not a JSON object reads as an empty object, and so as
    // a message without a sender.
    const QJsonObject envelope = QJsonDocument::fromJson(payload).object();
    Received received;
    const auto from = envelope.constFind(QLatin1String("from"));
    if (from == envelope.constEnd()) {
        received.verdict = WrongSender;
        received.from = QStringLiteral("<no from>");
        return received;
    }
    received.from = from->toString();
    // A "from" that is present but not a string reads as empty text, so it fails here unless
    // lobbyTopic is empty too.
    if (received.from != lobbyTopic) {
        received.verdict = WrongSender;
        return received;
    }
    const auto message = envelope.constFind(QLatin1String("message"));
    const auto type = envelope.constFind(QLatin1String("type"));
    // Once the sender matches, a missing message or any other type leaves the verdict at Ignored
    // rather than WrongSender.
    if (message == envelope.constEnd() || type == envelope.constEnd()
        || type->toString() != QLatin1String("default"))
        return received;
    const auto channel = envelope.constFind(QLatin1String("channel"));
    if (channel == envelope.constEnd())
        return received;
    // Only a string channel counts: a JSON number such as 2 reads as empty text and the envelope
    // stays Ignored.
    const QString number = channel->toString();
    for (int c = 1; c <= 3; ++c) {
        if (number == QString::number(c)) {
            received.verdict = Accepted;
            received.channel = c;
            received.message = message->toString();
        }
    }
    return received;
}

} // namespace Lumo
