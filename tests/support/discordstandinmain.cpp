// The Discord stand-in as a program of its own, for a test that needs it in
// another process (as another user) and for a look at what the shipped
// program sends: it serves on discord-ipc-<number> in the folder given, says
// "child: listening" once it does, prints every frame it records as a line
// "frame <connection> <client|discord> <opcode> <payload>", and takes
// commands on its input, one a line:
//   join <secret>                 dispatches ACTIVITY_JOIN
//   join-request <id> <name>      dispatches ACTIVITY_JOIN_REQUEST
//   kill                          as a killed Discord: connections cut
//   listen                        listens again
// It ends when its input ends.
//
//   lumo_discordstandin --folder F [--number N] [--client-id ID]
//                       [--as-user NAME]
#include "discordstandin.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Before anything is made: the socket is to be the other user's from the
// start, as a socket that user's own program made.
bool becomeUser(const char *name)
{
    const passwd *user = ::getpwnam(name);
    return user && ::setgroups(0, nullptr) == 0 && ::setgid(user->pw_gid) == 0
            && ::setuid(user->pw_uid) == 0 && ::getuid() == user->pw_uid;
}

QString option(const QStringList &arguments, const QString &name, const QString &otherwise = {})
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : otherwise;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--as-user") == 0 && !becomeUser(argv[i + 1])) {
            say(QByteArray("child: cannot run as ") + argv[i + 1] + ": " + std::strerror(errno));
            return 3;
        }
    }
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    LumoTest::DiscordStandIn discord(option(arguments, QStringLiteral("--folder")),
                                     option(arguments, QStringLiteral("--number"), "0").toInt());
    discord.clientId = option(arguments, QStringLiteral("--client-id"));
    discord.onFrame = [](const LumoTest::DiscordStandIn::Frame &frame) {
        say("frame " + frame.line());
    };
    discord.onConnection = [](int connection, bool open) {
        say("connection " + QByteArray::number(connection) + (open ? " open" : " closed"));
    };
    QString error;
    if (!discord.listen(&error)) {
        say("child: " + error.toUtf8());
        return 2;
    }
    say("child: listening " + discord.path().toUtf8());

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QStringList words = QString::fromUtf8(pending.left(end))
                                              .split(QLatin1Char(' '), Qt::SkipEmptyParts);
            pending.remove(0, end + 1);
            if (words.size() == 2 && words[0] == QLatin1String("join"))
                discord.dispatchJoin(words[1]);
            else if (words.size() == 3 && words[0] == QLatin1String("join-request"))
                discord.dispatchJoinRequest(words[1], words[2]);
            else if (words.value(0) == QLatin1String("kill"))
                discord.kill();
            else if (words.value(0) == QLatin1String("listen"))
                discord.listen();
        }
    });
    const int code = QCoreApplication::exec();
    discord.quit();
    return code;
}
