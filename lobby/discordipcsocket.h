#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <sys/types.h>

namespace Lumo {

// What a frame on Discord's local socket is: its opcode.
enum class DiscordIpcOpcode : quint32 {
    Handshake = 0,
    Frame = 1,
    Close = 2,
    Ping = 3,
    Pong = 4,
};

struct DiscordIpcFrame final
{
    quint32 opcode = 0;
    QByteArray payload;
};

// One connection to a Discord client's local socket, which carries frames
// both ways: a header of two 32-bit little-endian numbers, the opcode and the
// payload's length, then the payload. Nothing here ever blocks, so a Discord
// that hangs cannot hang the thread that talks to it: output waits in a
// bounded queue until the socket takes it, and input is read as far as it has
// come, at most one frame of the bound ahead.
class DiscordIpcSocket final
{
public:
    // Discord's messages are small; anything longer is no message of it.
    static constexpr quint32 maxPayload = 64 * 1024;
    // What may wait for a Discord that does not read.
    static constexpr qsizetype maxQueuedOutput = 64 * 1024;

    enum class Outcome {
        Connected,
        NotThere, // no socket at the path, or nobody accepts on it
        OtherUser, // the socket's owner is another user
        Failed,
    };

    // A connection to the socket at path, or none, with the outcome and, for
    // OtherUser, the owner's user id. Discord runs as the user: a socket of
    // another user's (one left in a shared folder such as /tmp) could read
    // the presence and hand over join secrets.
    static std::unique_ptr<DiscordIpcSocket> connectTo(const QString &path, Outcome &outcome,
                                                       uid_t &peerUser);

    ~DiscordIpcSocket();
    DiscordIpcSocket(const DiscordIpcSocket &) = delete;
    DiscordIpcSocket &operator=(const DiscordIpcSocket &) = delete;

    // Queues a frame behind what waits and writes what the socket takes.
    // False when the socket failed or the frame does not fit the queue's
    // bound: the connection is no use then.
    bool send(DiscordIpcOpcode opcode, const QByteArray &payload);
    // Writes what waits, as far as the socket takes it; false on failure.
    bool flush();
    qsizetype queuedOutput() const { return output.size(); }

    enum class Read {
        Open,
        Ended, // Discord closed its end
        Failed,
        TooLong, // a frame's length over the bound
    };
    // Appends the frames that have arrived, at most max of them; what comes
    // after them stays in the socket until the next call.
    Read read(QList<DiscordIpcFrame> &frames, int max);
    // The end came inside a frame.
    bool endedInsideFrame() const { return !input.isEmpty(); }

    // The system's text for the last failure.
    QString errorText() const { return error; }

private:
    explicit DiscordIpcSocket(int descriptor)
        : descriptor(descriptor)
    { }
    bool takeFrame(QList<DiscordIpcFrame> &frames, Read &state);

    int descriptor = -1;
    QByteArray output;
    QByteArray input;
    QString error;
};

} // namespace Lumo
