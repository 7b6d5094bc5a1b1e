#pragma once

#include "discordbackend.h"

namespace Lumo {

// The backend the program ships: Discord's own library is closed and not
// available on this platform, so every creation fails as it does when the
// Discord client is not running, and the presence stays off.
class DiscordUnavailableBackend final : public DiscordBackend
{
public:
    DiscordResult create(quint64 applicationId, DiscordCreateFlags flags,
                         std::unique_ptr<DiscordCore> &core) override;
};

} // namespace Lumo
