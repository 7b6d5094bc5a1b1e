/*
 * Every creation leaves core empty and reports NotRunning, whatever id and flags it gets.
 */
#include "discordunavailablebackend.h"

namespace Lumo {

DiscordResult DiscordUnavailableBackend::create(quint64, DiscordCreateFlags,
                                                std::unique_ptr<DiscordCore> &core)
{
    core.reset();
    return DiscordResult::NotRunning;
}

} // namespace Lumo
