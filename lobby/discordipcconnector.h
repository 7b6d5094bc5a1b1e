#pragma once

#include "discordcore.h"
#include "discordipcsocket.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Lumo {

// Finds the Discord client on this machine: the first of its sockets that
// accepts a connection and belongs to this user.
class DiscordIpcConnector final
{
public:
    using Log = std::function<void(DiscordLogLevel level, const QByteArray &message)>;

    // Where a Discord client listens, in the order they are tried:
    // discord-ipc-0 to discord-ipc-9 in the first folder that XDG_RUNTIME_DIR,
    // TMPDIR, TMP or TEMP names (else /tmp), then in the folders of
    // Discord's Flatpak and Snap builds under it.
    static QStringList socketPaths();

    // The connection, or none. A socket of another user is refused and told
    // to log once for each path, not at every look.
    std::unique_ptr<DiscordIpcSocket> connectFirst(const Log &log, QString *path = nullptr);

private:
    QSet<QString> otherUsersTold;
};

} // namespace Lumo
