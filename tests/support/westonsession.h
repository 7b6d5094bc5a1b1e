#pragma once

#include "serverchild.h"
#include "testenv.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A Wayland compositor of the test program's own: Weston without a screen
// (its headless backend) or drawing into a window of the test's X server,
// on a socket in the test's runtime folder, with XWayland where a test asks
// for it. Weston says it is ready the way it tells a service manager (its
// systemd-notify module), on a socket of the test's.
namespace LumoTest {

class Weston final
{
public:
    static constexpr const char *socketName = "lumo-test-wayland";

    ~Weston() { stop(); }

    // Headless, or drawing into a window on the X server that DISPLAY
    // names, whose input it then takes.
    enum Backend { Headless, InsideX };

    // Blocks until Weston is ready, for a bounded time; usable before the
    // application object exists.
    bool start(bool xwayland, Backend backend = Headless)
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QByteArray notifyPath = QFile::encodeName(runtime + "/weston-ready");
        logPath = isolatedHome().filePath(QStringLiteral("weston-%1.log").arg(++runs));
        ::unlink(notifyPath.constData());
        const int ready = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (ready < 0 || size_t(notifyPath.size()) >= sizeof address.sun_path) {
            if (ready >= 0)
                ::close(ready);
            failure = QStringLiteral("no socket for Weston to say it is ready on");
            return false;
        }
        std::memcpy(address.sun_path, notifyPath.constData(), size_t(notifyPath.size()));
        if (::bind(ready, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            failure = QStringLiteral("cannot bind %1: %2")
                              .arg(QFile::decodeName(notifyPath), systemText(errno));
            ::close(ready);
            return false;
        }

        QByteArrayList arguments = {QByteArray("--socket=") + socketName,
                                    "--log=" + QFile::encodeName(logPath), "--idle-time=0",
                                    "--modules=systemd-notify.so"};
        if (backend == Headless)
            arguments.append("--backend=headless-backend.so");
        else
            arguments << "--backend=x11-backend.so"
                      << "--width=1280"
                      << "--height=720"
                      << "--use-pixman";
        if (xwayland)
            arguments.append("--xwayland");
        QByteArrayList environment;
        for (char **variable = environ; *variable; ++variable) {
            // Weston would take another compositor for its backend.
            const QByteArray entry(*variable);
            if (!entry.startsWith("WAYLAND_DISPLAY=") && !entry.startsWith("NOTIFY_SOCKET=")
                && (backend == InsideX || !entry.startsWith("DISPLAY=")))
                environment.append(entry);
        }
        environment.append("NOTIFY_SOCKET=" + notifyPath);
        failure = weston.start(QStringLiteral("weston"), arguments, environment);
        if (!failure.isEmpty()) {
            ::close(ready);
            return false;
        }
        char message[64] = {};
        pollfd wait {ready, POLLIN, 0};
        const bool told = ::poll(&wait, 1, 60000) > 0
                && ::recv(ready, message, sizeof message - 1, 0) > 0
                && std::strstr(message, "READY=1");
        ::close(ready);
        ::unlink(notifyPath.constData());
        if (!told) {
            failure = QStringLiteral("Weston did not start: ") + logText();
            stop();
            return false;
        }
        return true;
    }

    // The X display of Weston's XWayland, from its log; waits while the
    // event loop runs.
    QByteArray xDisplay()
    {
        static const QRegularExpression listening(QStringLiteral("listening on display (:\\d+)"));
        QString display;
        static_cast<void>(QTest::qWaitFor(
                [&] {
                    display = listening.match(logText()).captured(1);
                    return !display.isEmpty();
                },
                60000));
        if (display.isEmpty())
            failure = QStringLiteral("Weston's XWayland did not start: ") + logText();
        return display.toLatin1();
    }

    void stop() { weston.stop(); }

    QString reason() const { return failure; }

private:
    QString logText() const
    {
        QFile file(logPath);
        file.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(file.readAll().trimmed());
    }

    ServerChild weston;
    int runs = 0;
    QString logPath;
    QString failure;
};

} // namespace LumoTest
