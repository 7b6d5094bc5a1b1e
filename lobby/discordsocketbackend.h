#pragma once

#include "discordbackend.h"
#include "discordipcconnector.h"
#include "discordsocketcore.h"

#include <QDeadlineTimer>

namespace Lumo {

// The backend the program ships: it talks to the Discord desktop client over
// the client's local socket. A creation succeeds once a socket of this user's
// accepted and took the handshake; with no Discord there it fails as the
// closed library does when Discord is not running. The manager tries at
// every tick while it fails, so the sockets are looked for only once in a
// lookIntervalMs: an idle program stays as cheap as without Discord.
class DiscordSocketBackend final : public DiscordBackend
{
public:
    explicit DiscordSocketBackend(DiscordIpcTiming timing = {});

    // Without an application id (0) nothing is tried, and one line says so.
    DiscordResult create(quint64 applicationId, DiscordCreateFlags flags,
                         std::unique_ptr<DiscordCore> &core) override;

private:
    DiscordIpcTiming timing;
    DiscordIpcConnector connector;
    QDeadlineTimer nextLook; // expired: the first creation looks at once
    bool missingIdTold = false;
};

} // namespace Lumo
