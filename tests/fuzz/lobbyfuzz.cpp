// libFuzzer target over the checks a VS client applies to what it receives
// from the broker.
//
// Besides crashes, hangs and sanitizer reports it checks, for every input,
// that a payload is accepted only on channels 1 to 3 and blamed on its
// sender only when the sender is not the joined lobby, and that the input
// read as a host's text survives the envelope unchanged on every channel.
#include "lobbyenvelope.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void failIf(bool broken, const char *what)
{
    if (broken) {
        std::fprintf(stderr, "lobby envelope: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Lumo::LobbyEnvelope;
    static const QString lobby = QStringLiteral("qv4k9w0123456789abcdef4567/89abcdef0123456789ab");
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));

    const LobbyEnvelope::Received received = LobbyEnvelope::check(payload, lobby);
    if (received.verdict == LobbyEnvelope::Accepted)
        failIf(received.channel < 1 || received.channel > 3, "accepted on a channel beyond 1-3");
    if (received.verdict == LobbyEnvelope::WrongSender)
        failIf(received.from == lobby, "the joined lobby blamed as a wrong sender");

    const QString text = QString::fromUtf8(payload);
    for (int channel = 1; channel <= 3; ++channel) {
        const LobbyEnvelope::Received back =
                LobbyEnvelope::check(LobbyEnvelope::make(text, channel, lobby, "2.0.0"), lobby);
        failIf(back.verdict != LobbyEnvelope::Accepted, "an own envelope was refused");
        failIf(back.channel != channel, "an own envelope came back on another channel");
        failIf(back.message != text, "an own envelope's text came back changed");
    }
    // Another lobby's envelope is never taken for the joined one's.
    const QString other = lobby.left(lobby.size() - 1) + QLatin1Char('c');
    failIf(LobbyEnvelope::check(LobbyEnvelope::make(text, 1, other, "2.0.0"), lobby).verdict
                   != LobbyEnvelope::WrongSender,
           "another lobby's envelope passed");
    return 0;
}
