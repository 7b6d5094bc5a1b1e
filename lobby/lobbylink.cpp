/*
 * Both functions rest on one pattern; isLobbyCode round-trips text through it.
 */
#include "lobbylink.h"

#include <QRegularExpression>

namespace Lumo {

QString LobbyLink::codeFromLink(const QString &link)
{
    // Unanchored: text around the link is skipped, and a slash may precede the colon.
    static const QRegularExpression pattern(R"(lumo\:\/\/(\w+)\/?\:([a-z0-9]+))");
    const QRegularExpressionMatch match = pattern.match(link);
    if (!match.hasMatch())
        return QString();
    return match.captured(1) + ':' + match.captured(2);
}

bool LobbyLink::isLobbyCode(const QString &text)
{
    // Surrounding text or a slash makes the extracted code differ from text.
    return !text.isEmpty() && codeFromLink(QStringLiteral("lumo://") + text) == text;
}

} // namespace Lumo
