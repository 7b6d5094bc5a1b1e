/*
 * Builds the main window's title, Discord user text and lobby link from plain strings, and checks
 * a lobby code before a join, all without any widget.
 */
#include "lobbytexts.h"
#include "lobbyidentity.h"

#include <QStringList>

namespace Lumo {

QString LobbyTexts::windowTitle(const QString &version, const QString &discordUserText,
                                const QString &connectionStatus)
{
    QString title = QStringLiteral("LUMO ") + version;
    // With no Discord user the title keeps one space between version and status.
    if (!discordUserText.isEmpty())
        title += QLatin1Char(' ') + discordUserText;
    return title + QLatin1Char(' ') + connectionStatus;
}

QString LobbyTexts::discordUserText(const QString &userName)
{
    return QStringLiteral("(Logged in to Discord as @") + userName + QLatin1Char(')');
}

QString LobbyTexts::lobbyLink(const QString &lobbyCode)
{
    return QStringLiteral("<lumo://") + lobbyCode + QLatin1Char('>');
}

QString LobbyTexts::refusal(const QString &code, const QString &ownLobbyUserId)
{
    // Empty parts count: "a:" splits into two parts and passes this check, while "a:b:c" gives
    // three and is refused.
    const QStringList parts = code.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return QStringLiteral("Invalid code format.");
    if (parts.first() == ownLobbyUserId)
        return QStringLiteral("Cannot to connect to self-lobby.");
    // Comes after the own-lobby test, so the user's own code is refused as such whatever its
    // prefix.
    if (!code.startsWith(LobbyIdentity::prefix))
        return QStringLiteral("The requested session uses an incompatible LUMO version.");
    return QString();
}

} // namespace Lumo
