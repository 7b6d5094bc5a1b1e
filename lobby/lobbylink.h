#pragma once

#include <QString>

namespace Lumo {

// The lobby code that a lumo:// link carries: what the program takes from a
// link on its command line and from a Discord join, both of which come from
// another user.
class LobbyLink final
{
public:
    // The code of a link, or an empty text when it fits no code.
    static QString codeFromLink(const QString &link);
    // Whether text is whole a code that a link would carry, and nothing
    // around it.
    static bool isLobbyCode(const QString &text);
};

} // namespace Lumo
