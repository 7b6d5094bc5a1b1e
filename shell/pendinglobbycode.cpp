/*
 * Holds one waiting lobby code, replaced by each park and emptied once taken.
 */
#include "pendinglobbycode.h"

#include <utility>

namespace Lumo {

void PendingLobbyCode::park(const QString &newCode, Waits newWaits)
{
    code = newCode;
    waits = newWaits;
}

void PendingLobbyCode::drop()
{
    code.clear();
}

QString PendingLobbyCode::takeIfDue(bool lobbyLinkConnected, bool discordUserKnown)
{
    // ForLobbyLink needs only the link; otherwise the Discord user must be known too.
    const bool due = lobbyLinkConnected && (waits == Waits::ForLobbyLink || discordUserKnown);
    return due ? std::exchange(code, QString()) : QString();
}

} // namespace Lumo
