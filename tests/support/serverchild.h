#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace LumoTest {

// A server that a test starts for itself, as a child that ends with the
// test however the test ends; usable before the application object exists,
// when the test may only fork and execute. Everything the child needs is
// made before the fork: the child of a program with threads may only call
// what is safe in a signal handler until it executes.
class ServerChild final
{
public:
    ~ServerChild() { stop(); }

    // program: looked up on PATH; environment: the whole environment, or
    // empty for this program's; output: the file that takes what it prints;
    // keep: a descriptor of this program's that the server gets too, -1 for
    // none. Returns an error text, empty once the server runs.
    QString start(const QString &program, QByteArrayList arguments, QByteArrayList environment = {},
                  const QString &output = QString(), int keep = -1)
    {
        const QByteArray path = QFile::encodeName(QStandardPaths::findExecutable(program));
        if (path.isEmpty())
            return program + QStringLiteral(" is not installed");
        arguments.prepend(path);
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (environment.isEmpty()) {
            for (char **variable = environ; *variable; ++variable)
                environment.append(QByteArray(*variable));
        }
        std::vector<char *> envp;
        for (QByteArray &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const QByteArray log =
                output.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(output);
        const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            if (keep >= 0)
                ::fcntl(keep, F_SETFD, 0);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (out >= 0)
            ::close(out);
        if (child < 0)
            return QStringLiteral("cannot start ") + program;
        pid = child;
        return QString();
    }

    bool running() const { return pid > 0; }

    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

} // namespace LumoTest
