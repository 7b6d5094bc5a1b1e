/*
 * Builds the JSON payloads that the presence sends over Discord's local socket, and reads the ones
 * that come back. Outgoing messages are compact JSON objects keyed by cmd, with a nonce chosen by
 * the caller so that the answer can be matched. read sorts an incoming payload into a
 * DiscordIpcMessage by its cmd, and for DISPATCH by its evt. It checks each member's type and
 * turns any wrong shape into Malformed, with a problem text for the log. A parse failure leaves
 * the kind at its default, NotJson.
 */
#include "discordipcmessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace Lumo {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The text of a field as Discord takes it, or nothing for an empty one.
void putText(QJsonObject &object, const QString &key, const QByteArray &utf8)
{
    if (utf8.isEmpty())
        return;
    // For example a text of the single character é (two UTF-8 bytes) is sent as "é " with a
    // trailing blank, while "ok" is sent unchanged.
    QString text = QString::fromUtf8(utf8);
    // Characters as Discord counts them: a character beyond the first plane
    // is one, not two halves.
    if (text.toUcs4().size() < 2)
        text += QLatin1Char(' ');
    object.insert(key, text);
}

// Discord names a user by a decimal text of a 64-bit number; 0 is no user.
bool readUser(const QJsonValue &value, DiscordUser &user)
{
    // toObject gives an empty object for a value that is not an object, so id and name then read
    // as undefined; the isObject check below rejects such a value as well.
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("username"));
    if (!value.isObject() || !id.isString() || !name.isString())
        return false;
    const QString digits = id.toString();
    // A 64-bit unsigned number has at most 20 decimal digits, so a longer text cannot fit; a
    // 20-digit text above the maximum still fails through ok.
    if (digits.isEmpty() || digits.size() > 20)
        return false;
    // Only ASCII digits pass, so a sign, a blank or any other character is refused before the
    // conversion.
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    // On a later failure user may already be partly written; readDispatch then replaces the whole
    // message with a Malformed one.
    user.id = digits.toULongLong(&ok);
    user.userName = name.toString().toUtf8();
    // An id of 0 is refused, so "0" or "000" fails even though it converts.
    return ok && user.id != 0;
}

DiscordIpcMessage malformed(const QString &name, const QString &problem)
{
    DiscordIpcMessage message;
    message.kind = DiscordIpcMessage::Kind::Malformed;
    message.name = name;
    message.problem = problem;
    return message;
}

// Sorts a DISPATCH by its event. READY and ACTIVITY_JOIN_REQUEST need a user, and ACTIVITY_JOIN
// and ACTIVITY_SPECTATE need a string secret. ERROR takes its code and message as they come. Any
// other event is Unknown, with its name kept.
DiscordIpcMessage readDispatch(const QString &event, const QJsonObject &data)
{
    DiscordIpcMessage message;
    message.name = event;
    if (event == QLatin1String("READY")) {
        if (!readUser(data.value(QLatin1String("user")), message.user))
            return malformed(event, QStringLiteral("no user with a decimal id and a name"));
        message.kind = DiscordIpcMessage::Kind::Ready;
        return message;
    }
    if (event == QLatin1String("ACTIVITY_JOIN_REQUEST")) {
        if (!readUser(data.value(QLatin1String("user")), message.user))
            return malformed(event, QStringLiteral("no user with a decimal id and a name"));
        message.kind = DiscordIpcMessage::Kind::JoinRequest;
        return message;
    }
    if (event == QLatin1String("ACTIVITY_JOIN") || event == QLatin1String("ACTIVITY_SPECTATE")) {
        const QJsonValue secret = data.value(QLatin1String("secret"));
        if (!secret.isString())
            return malformed(event, QStringLiteral("no secret"));
        message.secret = secret.toString().toUtf8();
        message.kind = event == QLatin1String("ACTIVITY_JOIN") ? DiscordIpcMessage::Kind::Join
                                                               : DiscordIpcMessage::Kind::Spectate;
        return message;
    }
    if (event == QLatin1String("ERROR")) {
        message.kind = DiscordIpcMessage::Kind::ErrorEvent;
        // Missing or wrongly typed members do not make an ERROR event Malformed: code reads as 0
        // and message as empty.
        message.code = data.value(QLatin1String("code")).toInt();
        message.message = data.value(QLatin1String("message")).toString();
        return message;
    }
    message.kind = DiscordIpcMessage::Kind::Unknown;
    return message;
}

} // namespace

QByteArray DiscordIpcMessages::handshake(quint64 applicationId)
{
    // client_id goes as a decimal text rather than a JSON number, since a JSON number read as a
    // double cannot hold every 64-bit id exactly.
    return compact({{QStringLiteral("v"), 1},
                    {QStringLiteral("client_id"), QString::number(applicationId)}});
}

QJsonObject DiscordIpcMessages::activity(const DiscordActivity &activity)
{
    QJsonObject object;
    putText(object, QStringLiteral("details"), activity.details());
    putText(object, QStringLiteral("state"), activity.state());
    QJsonObject assets;
    // The image key bypasses putText, so a one-character key is sent as it is, without the padding
    // blank.
    if (!activity.largeImage().isEmpty())
        assets.insert(QStringLiteral("large_image"), QString::fromUtf8(activity.largeImage()));
    putText(assets, QStringLiteral("large_text"), activity.largeText());
    // An empty assets object is left out, so an activity with neither an image nor a large text
    // has no assets member at all.
    if (!assets.isEmpty())
        object.insert(QStringLiteral("assets"), assets);
    // A party is sent only with an id; its sizes go as the array [current, max], for example [2,
    // 4].
    if (!activity.partyId().isEmpty()) {
        object.insert(
                QStringLiteral("party"),
                QJsonObject {{QStringLiteral("id"), QString::fromUtf8(activity.partyId())},
                             {QStringLiteral("size"),
                              QJsonArray {activity.partyCurrentSize(), activity.partyMaxSize()}}});
    }
    if (!activity.joinSecret().isEmpty()) {
        object.insert(
                QStringLiteral("secrets"),
                QJsonObject {{QStringLiteral("join"), QString::fromUtf8(activity.joinSecret())}});
    }
    object.insert(QStringLiteral("instance"), false);
    return object;
}

QByteArray DiscordIpcMessages::setActivity(qint64 pid, const DiscordActivity *activity,
                                           const QString &nonce)
{
    // Without an activity, args holds only pid.
    QJsonObject args {{QStringLiteral("pid"), pid}};
    if (activity)
        args.insert(QStringLiteral("activity"), DiscordIpcMessages::activity(*activity));
    return compact({{QStringLiteral("cmd"), QStringLiteral("SET_ACTIVITY")},
                    {QStringLiteral("args"), args},
                    {QStringLiteral("nonce"), nonce}});
}

QByteArray DiscordIpcMessages::subscribe(const QString &event, const QString &nonce)
{
    return compact({{QStringLiteral("cmd"), QStringLiteral("SUBSCRIBE")},
                    {QStringLiteral("evt"), event},
                    {QStringLiteral("nonce"), nonce}});
}

QByteArray DiscordIpcMessages::joinReply(quint64 userId, DiscordJoinReply reply,
                                         const QString &nonce)
{
    // Any reply other than Yes builds CLOSE_ACTIVITY_JOIN_REQUEST.
    const QString command = reply == DiscordJoinReply::Yes
            ? QStringLiteral("SEND_ACTIVITY_JOIN_INVITE")
            : QStringLiteral("CLOSE_ACTIVITY_JOIN_REQUEST");
    return compact({{QStringLiteral("cmd"), command},
                    {QStringLiteral("args"),
                     QJsonObject {{QStringLiteral("user_id"), QString::number(userId)}}},
                    {QStringLiteral("nonce"), nonce}});
}

DiscordIpcMessage DiscordIpcMessages::read(const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    // A parse error gives a message of the default kind NotJson, with the parser's text as its
    // problem and no name.
    if (error.error != QJsonParseError::NoError) {
        DiscordIpcMessage message;
        message.problem = error.errorString();
        return message;
    }
    // Valid JSON that is an array or a scalar is Malformed, not NotJson.
    if (!document.isObject())
        return malformed(QString(), QStringLiteral("not an object"));
    const QJsonObject object = document.object();
    const QJsonValue command = object.value(QLatin1String("cmd"));
    if (!command.isString())
        return malformed(QString(), QStringLiteral("no command"));
    const QJsonValue event = object.value(QLatin1String("evt"));
    const QJsonValue data = object.value(QLatin1String("data"));
    // A missing or null data is allowed and reads below as an empty object; any other value that
    // is not an object is Malformed.
    if (!data.isUndefined() && !data.isNull() && !data.isObject())
        return malformed(command.toString(), QStringLiteral("data that is no object"));

    if (command.toString() == QLatin1String("DISPATCH")) {
        if (!event.isString())
            return malformed(command.toString(), QStringLiteral("no event"));
        return readDispatch(event.toString(), data.toObject());
    }

    DiscordIpcMessage message;
    message.name = command.toString();
    // An answer needs a string nonce to be matched to its request; a command without one is
    // Unknown rather than Malformed.
    const QJsonValue nonce = object.value(QLatin1String("nonce"));
    if (!nonce.isString()) {
        message.kind = DiscordIpcMessage::Kind::Unknown;
        return message;
    }
    message.nonce = nonce.toString();
    // An answer whose evt is ERROR is a failed request, with code and message taken from data; an
    // answer with any other evt that is neither null nor missing is Malformed.
    if (event.isString() && event.toString() == QLatin1String("ERROR")) {
        message.failed = true;
        message.code = data.toObject().value(QLatin1String("code")).toInt();
        message.message = data.toObject().value(QLatin1String("message")).toString();
    } else if (!event.isNull() && !event.isUndefined()) {
        return malformed(message.name, QStringLiteral("an answer with an event"));
    }
    message.kind = DiscordIpcMessage::Kind::Answer;
    return message;
}

// The reading is lenient. A payload that is not a JSON object reads as an empty object and gives
// false, as does a code that is not a number; code and message are left untouched then. For
// example {"code":4000,"message":"x"} gives 4000 and "x".
bool DiscordIpcMessages::readClose(const QByteArray &payload, int &code, QString &message)
{
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    const QJsonValue number = object.value(QLatin1String("code"));
    if (!number.isDouble())
        return false;
    code = number.toInt();
    message = object.value(QLatin1String("message")).toString();
    return true;
}

} // namespace Lumo
