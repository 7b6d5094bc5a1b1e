#pragma once

#include "discordactivity.h"
#include "discordcore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace Lumo {

// A message that came from Discord over its local socket, as far as the
// presence uses it. What comes there is outside input: every member is read
// with its type checked, and a message of the wrong shape is Malformed.
struct DiscordIpcMessage final
{
    enum class Kind {
        Ready, // DISPATCH READY, with the user
        Join, // DISPATCH ACTIVITY_JOIN, with the secret
        JoinRequest, // DISPATCH ACTIVITY_JOIN_REQUEST, with the user who asks
        Spectate, // DISPATCH ACTIVITY_SPECTATE, with the secret
        ErrorEvent, // DISPATCH ERROR, with the code and message
        Answer, // the answer to a request, by its nonce; failed with ERROR
        Unknown, // an event or command the presence does not use
        Malformed, // JSON of the wrong shape or types
        NotJson,
    };

    Kind kind = Kind::NotJson;
    QString nonce;
    bool failed = false;
    int code = 0;
    QString message;
    DiscordUser user;
    QByteArray secret;
    QString name; // the command or event, for the log
    QString problem; // what is wrong with a Malformed message
};

// The JSON payloads of the frames that the presence sends to Discord and
// reads from it.
class DiscordIpcMessages final
{
public:
    static QByteArray handshake(quint64 applicationId);
    // SET_ACTIVITY with the activity, or without one (activity null), which
    // clears the presence of the process pid.
    static QByteArray setActivity(qint64 pid, const DiscordActivity *activity,
                                  const QString &nonce);
    static QByteArray subscribe(const QString &event, const QString &nonce);
    // The reply to a join request: Yes sends an invite, No closes the
    // request. Ignore has no message.
    static QByteArray joinReply(quint64 userId, DiscordJoinReply reply, const QString &nonce);

    // The activity as Discord takes it: empty texts left out, and a text of
    // one character padded with a blank, as Discord refuses a text shorter
    // than two characters and the presence would stay as it was.
    static QJsonObject activity(const DiscordActivity &activity);

    static DiscordIpcMessage read(const QByteArray &payload);
    // A close frame's code and message; false when it carries none.
    static bool readClose(const QByteArray &payload, int &code, QString &message);
};

} // namespace Lumo
