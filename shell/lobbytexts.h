#pragma once

#include <QString>

namespace Lumo {

// What the main window shows and asks about the lobby link, kept apart from
// the widgets so that it can be checked without a screen.
struct LobbyTexts final
{
    // "LUMO 2.0.0 [Online]", with the Discord user between version and status
    // once Discord has named one.
    static QString windowTitle(const QString &version, const QString &discordUserText,
                               const QString &connectionStatus);

    static QString discordUserText(const QString &userName);

    // The link another player can open to join this lobby.
    static QString lobbyLink(const QString &lobbyCode);

    // Why a lobby code the user gave may not be joined, or an empty text when
    // it may: one colon, not the own lobby, a compatible version, checked in
    // that order. The code is taken as it is, blanks included.
    static QString refusal(const QString &code, const QString &ownLobbyUserId);
};

} // namespace Lumo
