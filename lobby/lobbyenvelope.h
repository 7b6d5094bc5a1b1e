#pragma once

#include <QByteArray>
#include <QString>

namespace Lumo {

// The lobby wire format: one compact JSON object of seven string members per
// channel message, and the checks a received one has to pass.
struct LobbyEnvelope final
{
    enum Verdict {
        Ignored, // not for a VS client: silently dropped
        WrongSender, // "from" missing or not the joined lobby: dropped with a warning
        Accepted,
    };

    struct Received
    {
        Verdict verdict = Ignored;
        QString from; // the sender as the warning names it
        int channel = 0; // 1 to 3 when accepted
        QString message;
    };

    // The envelope of one channel text, UTF-8, with its keys in ascending order.
    static QByteArray make(const QString &message, int channel, const QString &from,
                           const QString &version);

    // Checks a payload received on the lobby joined as lobbyTopic.
    static Received check(const QByteArray &payload, const QString &lobbyTopic);
};

} // namespace Lumo
