/*
 * Hands the manager a socket core once a connection to a Discord client is found, looking for
 * sockets at most once per lookIntervalMs.
 */
#include "discordsocketbackend.h"

#include <QDebug>

namespace Lumo {

DiscordSocketBackend::DiscordSocketBackend(DiscordIpcTiming timing)
    : timing(timing)
{ }

DiscordResult DiscordSocketBackend::create(quint64 applicationId, DiscordCreateFlags,
                                           std::unique_ptr<DiscordCore> &core)
{
    // Emptied first, so every failure below leaves the caller with no core.
    core.reset();
    if (applicationId == 0) {
        // The warning is logged once per backend, while each call still fails.
        if (!missingIdTold)
            qWarning().noquote() << QStringLiteral(
                    "Discord Manager: no Discord application id is configured "
                    "(LUMO_DISCORD_APP_ID, or discord_app_id in lumo.ini): no presence");
        missingIdTold = true;
        return DiscordResult::InvalidArgument;
    }
    // Inside the interval nothing is looked at; the result is the same as when no Discord was
    // found.
    if (!nextLook.hasExpired())
        return DiscordResult::NotRunning;
    // Rearmed before the look, so a failed look also waits a full interval.
    nextLook = QDeadlineTimer(timing.lookIntervalMs);

    // No core, so no log hook yet: what the look has to say goes to the log
    // itself.
    QString path;
    // Error lines go to qCritical, all others to qWarning.
    std::unique_ptr<DiscordIpcSocket> socket = connector.connectFirst(
            [](DiscordLogLevel level, const QByteArray &message) {
                const QString line =
                        QStringLiteral("Discord Manager: ") + QString::fromUtf8(message);
                if (level == DiscordLogLevel::Error)
                    qCritical().noquote() << line;
                else
                    qWarning().noquote() << line;
            },
            &path);
    if (!socket)
        return DiscordResult::NotRunning;
    // The core keeps the connector and timing so that it can reconnect by itself; a handshake that
    // cannot be sent gives NotRunning, like no socket.
    std::unique_ptr<DiscordSocketCore> opened =
            DiscordSocketCore::open(applicationId, std::move(socket), path, connector, timing);
    if (!opened)
        return DiscordResult::NotRunning;
    core = std::move(opened);
    return DiscordResult::Ok;
}

} // namespace Lumo
