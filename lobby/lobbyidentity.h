#pragma once

#include <QString>

namespace Lumo {

// The own lobby identity of one run of the program: a lobby user id (a fixed
// prefix that marks compatible versions and 20 hex digits) and a second part
// of 20 hex digits, both random. The code joins them with ":" for players to
// share; the topic joins them with "/" for the broker.
struct LobbyIdentity final
{
    QString userId;
    QString secondPart;

    static constexpr QLatin1StringView prefix {"qv4k9w"};

    // A new identity from two fresh random UUIDs.
    static LobbyIdentity make();

    QString code() const { return userId + QLatin1Char(':') + secondPart; }
    QString topic() const { return userId + QLatin1Char('/') + secondPart; }
};

} // namespace Lumo
