/*
 * Lists the places where a local Discord client may listen, and connects to the first one that
 * answers and belongs to this user. socketPaths builds thirty candidate paths: ten numbered
 * sockets in each of three folders. connectFirst tries them in that order through
 * DiscordIpcSocket::connectTo. Across calls it remembers which paths belonged to another user, so
 * each is logged once.
 */
#include "discordipcconnector.h"

namespace Lumo {

QStringList DiscordIpcConnector::socketPaths()
{
    QString folder = QStringLiteral("/tmp");
    for (const char *variable : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) {
            folder = value;
            break;
        }
    }
    // Trailing slashes are dropped so that a folder such as /run/user/1000/ gives
    // /run/user/1000/discord-ipc-0 without a doubled slash; a bare / is kept as it is.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    QStringList paths;
    for (const QString &sub : {QString(), QStringLiteral("/app/com.discordapp.Discord"),
                               QStringLiteral("/snap.discord")}) {
        for (int number = 0; number < 10; ++number)
            paths << folder + sub + QStringLiteral("/discord-ipc-") + QString::number(number);
    }
    return paths;
}

std::unique_ptr<DiscordIpcSocket> DiscordIpcConnector::connectFirst(const Log &log, QString *path)
{
    for (const QString &candidate : socketPaths()) {
        DiscordIpcSocket::Outcome outcome;
        uid_t owner = 0;
        std::unique_ptr<DiscordIpcSocket> socket =
                DiscordIpcSocket::connectTo(candidate, outcome, owner);
        if (socket) {
            if (path)
                *path = candidate;
            return socket;
        }
        // Only OtherUser is logged; NotThere and Failed pass silently to the next candidate.
        if (outcome == DiscordIpcSocket::Outcome::OtherUser
            && !otherUsersTold.contains(candidate)) {
            otherUsersTold.insert(candidate);
            log(DiscordLogLevel::Warn,
                QStringLiteral("not using %1: it belongs to user %2, not to this user")
                        .arg(candidate)
                        .arg(owner)
                        .toUtf8());
        }
    }
    return nullptr;
}

} // namespace Lumo
