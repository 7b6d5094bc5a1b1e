#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace LumoTest {

// A port of 127.0.0.1 on which nothing listens, so that a connection to it
// is refused, and which nobody else is given while this lives: a port that
// is merely found free may be taken by another test program (as a server's
// port or a client's own) before the test uses it. The socket is bound with
// SO_REUSEADDR and never listens, so a server started on the port that also
// binds with SO_REUSEADDR (mosquitto, openssl s_server) takes it over.
class HeldPort final
{
public:
    HeldPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length) != 0)
            return;
        number = ntohs(at.sin_port);
    }
    ~HeldPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;

    // 0 when no port could be held.
    quint16 port() const { return number; }

private:
    int fd = -1;
    quint16 number = 0;
};

} // namespace LumoTest
