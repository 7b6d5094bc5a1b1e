/*
 * Owns one non-blocking Unix stream socket to a local Discord client and frames the traffic over
 * it. Each frame is an 8-byte header followed by the payload: a little-endian 32-bit opcode, then
 * a little-endian 32-bit payload length. connectTo opens the connection and checks it. send queues
 * a frame in output, and flush writes as much as the socket takes now. read fills input and splits
 * whole frames out with takeFrame. Failures set error for the caller.
 */
#include "discordipcsocket.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Lumo {

namespace {

constexpr qsizetype headerSize = 8;

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

} // namespace

std::unique_ptr<DiscordIpcSocket> DiscordIpcSocket::connectTo(const QString &path, Outcome &outcome,
                                                              uid_t &peerUser)
{
    // Every return before the connect attempt leaves NotThere: an over-long path, a missing file,
    // or a file that is not a socket.
    outcome = Outcome::NotThere;
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, so a name of exactly its size is refused;
    // address is zero-filled, so the copy below stays terminated.
    if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path))
        return nullptr;
    // Most candidates are not there at all: a look at the name is cheaper
    // than a socket for each.
    struct stat info;
    if (::stat(name.constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return nullptr;
    std::memcpy(address.sun_path, name.constData(), name.size());

    // SOCK_CLOEXEC keeps the descriptor out of any program this process executes; SOCK_NONBLOCK
    // makes connect, send and recv return at once instead of waiting.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        outcome = Outcome::Failed;
        return nullptr;
    }
    // The object owns the descriptor from here on, so every early return below closes it through
    // the destructor.
    std::unique_ptr<DiscordIpcSocket> socket(new DiscordIpcSocket(descriptor));
    int result;
    do {
        result =
                ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // A stale socket of a Discord that was killed refuses; a Discord
        // whose queue of connections is full would make a blocking connect
        // wait, and a non-blocking one gives EAGAIN: no Discord to use now.
        const int number = errno;
        // These three errors leave NotThere, so the connector moves on quietly; any other errno is
        // Failed.
        if (number != ECONNREFUSED && number != ENOENT && number != EAGAIN)
            outcome = Outcome::Failed;
        return nullptr;
    }

    // SO_PEERCRED gives the user id of the listening process, so a socket that another user placed
    // in a shared folder such as /tmp is refused.
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
        || size != sizeof peer) {
        outcome = Outcome::Failed;
        return nullptr;
    }
    if (peer.uid != ::geteuid()) {
        outcome = Outcome::OtherUser;
        // peerUser is set only in this case; connectFirst puts it into its warning.
        peerUser = peer.uid;
        return nullptr;
    }
    outcome = Outcome::Connected;
    return socket;
}

DiscordIpcSocket::~DiscordIpcSocket()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool DiscordIpcSocket::send(DiscordIpcOpcode opcode, const QByteArray &payload)
{
    // The bound counts what is still queued: when output is already near maxQueuedOutput, a new
    // frame is refused as a whole rather than queued in part.
    if (output.size() + headerSize + payload.size() > maxQueuedOutput) {
        error = QStringLiteral("Discord does not take what it is sent");
        return false;
    }
    uchar header[headerSize];
    // For example an opcode of value 1 with a 40-byte payload gives the header bytes 01 00 00 00
    // 28 00 00 00.
    qToLittleEndian<quint32>(static_cast<quint32>(opcode), header);
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), header + 4);
    output.append(reinterpret_cast<const char *>(header), headerSize);
    output.append(payload);
    // The frame goes out at once if the socket takes it; the rest stays in output for a later
    // flush.
    return flush();
}

bool DiscordIpcSocket::flush()
{
    qsizetype written = 0;
    while (written < output.size()) {
        // No SIGPIPE for a Discord that went away: the error says it.
        const ssize_t n = ::send(descriptor, output.constData() + written,
                                 size_t(output.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full socket buffer ends writing for now and still counts as success; the unsent tail
        // stays queued.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // A send that returns zero is taken as a broken connection and reported as EPIPE.
        error = systemError(n < 0 ? errno : EPIPE);
        // On failure the bytes that did go out are dropped, so output starts at the first unsent
        // byte.
        output.remove(0, written);
        return false;
    }
    output.remove(0, written);
    return true;
}

bool DiscordIpcSocket::takeFrame(QList<DiscordIpcFrame> &frames, Read &state)
{
    // Returns true only when a whole frame was moved out; when more bytes are needed it returns
    // false and leaves state Open.
    if (input.size() < headerSize)
        return false;
    const auto *header = reinterpret_cast<const uchar *>(input.constData());
    const quint32 length = qFromLittleEndian<quint32>(header + 4);
    // The length is checked before the payload is waited for, so a header that claims more than
    // maxPayload ends reading at once instead of being buffered.
    if (length > maxPayload) {
        state = Read::TooLong;
        return false;
    }
    if (input.size() < headerSize + qsizetype(length))
        return false;
    frames.append({qFromLittleEndian<quint32>(header), input.mid(headerSize, length)});
    input.remove(0, headerSize + length);
    return true;
}

DiscordIpcSocket::Read DiscordIpcSocket::read(QList<DiscordIpcFrame> &frames, int max)
{
    int taken = 0;
    char chunk[16 * 1024];
    for (;;) {
        Read state = Read::Open;
        // Frames already buffered are taken first, at most max per call: for max 3 with five whole
        // frames in input, three are returned and two stay for the next call.
        while (taken < max && takeFrame(frames, state))
            ++taken;
        if (state != Read::Open)
            return state;
        if (taken >= max)
            return Read::Open;
        // Never more than the rest of one frame of the bound: what a Discord
        // sends beyond that waits in the socket.
        const qsizetype room = headerSize + maxPayload - input.size();
        // room is positive here: takeFrame has taken every whole frame, so input holds less than
        // one frame of the bound.
        const ssize_t n = ::recv(descriptor, chunk, size_t(qMin<qsizetype>(room, sizeof chunk)), 0);
        if (n > 0) {
            input.append(chunk, n);
            continue;
        }
        // A recv of zero means Discord closed its end.
        if (n == 0)
            return Read::Ended;
        if (errno == EINTR)
            continue;
        // There is nothing more to read now; the frames taken so far are in frames, and the caller
        // reads again later.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Read::Open;
        error = systemError(errno);
        return Read::Failed;
    }
}

} // namespace Lumo
