#pragma once

#include <QString>

namespace Lumo {

// A lobby code that waits to be joined as VS client. A code handed over at
// start waits for the lobby link to be connected; a Discord invite accepted
// before Discord named the user waits for the user as well. Either is joined
// once, as soon as all it waits for holds, whichever comes last.
class PendingLobbyCode final
{
public:
    enum class Waits { ForLobbyLink, ForLobbyLinkAndDiscordUser };

    // Takes the place of any code that waits.
    void park(const QString &code, Waits waits);
    void drop();

    // The code, taken, when all it waits for holds; otherwise an empty text
    // and the code goes on waiting.
    QString takeIfDue(bool lobbyLinkConnected, bool discordUserKnown);

private:
    QString code;
    Waits waits = Waits::ForLobbyLink;
};

} // namespace Lumo
