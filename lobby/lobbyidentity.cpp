#include "lobbyidentity.h"

#include <QUuid>

namespace Lumo {

namespace {

// The 32 lower-case hex digits of a new random UUID, in the usual order of
// its text form without braces and hyphens.
QString randomHexDigits()
{
    return QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
}

} // namespace

LobbyIdentity LobbyIdentity::make()
{
    LobbyIdentity identity;
    // Digits 13 to 32 of the first UUID: they start with its version digit,
    // so every lobby user id carries a "4" right after the prefix.
    identity.userId = prefix + randomHexDigits().mid(12, 20);
    identity.secondPart = randomHexDigits().left(20);
    return identity;
}

} // namespace Lumo
