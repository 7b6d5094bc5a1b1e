#pragma once

#include "discordcore.h"

#include <QtGlobal>

#include <memory>

namespace Lumo {

enum class DiscordCreateFlags : quint64 {
    Default = 0,
    // Without a running Discord client, creation reports a result and the
    // program goes on without presence.
    NoRequireDiscord = 1,
};

// The way into Discord: makes the instances the presence talks to.
class DiscordBackend
{
public:
    virtual ~DiscordBackend() = default;

    // On Ok, core holds the new instance; on any other result it stays empty.
    virtual DiscordResult create(quint64 applicationId, DiscordCreateFlags flags,
                                 std::unique_ptr<DiscordCore> &core) = 0;
};

} // namespace Lumo
