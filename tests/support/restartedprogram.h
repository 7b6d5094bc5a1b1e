#pragma once

#include "packageinstaller.h"
#include "testenv.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

#include <signal.h>

namespace LumoTest {

// The program that an install starts again, started detached as the install
// does, but offscreen, in a home of its own under the test's folder and with
// its messages in a file. It waits on its message box after an update, so
// the test ends it (at the latest when this object goes).
class RestartedProgram final
{
public:
    explicit RestartedProgram(const QString &folder)
        : home(folder + "/home")
        , logFile(folder + "/restarted.log")
    { }
    ~RestartedProgram() { end(); }
    RestartedProgram(const RestartedProgram &) = delete;
    RestartedProgram &operator=(const RestartedProgram &) = delete;

    // Makes the home and XDG folders; false when one cannot be made.
    bool prepare()
    {
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        if (!homeInto(home, environment))
            return false;
        environment.remove("XDG_RUNTIME_DIR");
        // The restarted program must not ask a real update service.
        environment.remove("LUMO_UPDATE_HOST");
        return true;
    }

    // The launcher for the installer. It runs in the updater's thread, and
    // the updater keeps its copy of the installer after the test, so what it
    // records is shared rather than this object's own.
    Lumo::PackageInstaller::Launcher launcher() const
    {
        return [started = started, environment = environment,
                logFile = logFile](const QString &program, const QStringList &arguments) {
            QProcess process;
            process.setProgram(program);
            process.setArguments(arguments);
            process.setProcessEnvironment(environment);
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(logFile);
            QMutexLocker lock(&started->mutex);
            started->program = program;
            started->arguments = arguments;
            if (!process.startDetached(&started->pid))
                started->pid = -1;
        };
    }

    // 0 before the launch, -1 when it failed.
    qint64 id() const
    {
        QMutexLocker lock(&started->mutex);
        return started->pid;
    }
    QString program() const
    {
        QMutexLocker lock(&started->mutex);
        return started->program;
    }
    QStringList arguments() const
    {
        QMutexLocker lock(&started->mutex);
        return started->arguments;
    }

    // What the restarted program has logged so far.
    QByteArray log() const
    {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The program file and arguments of the running process as the system
    // holds them: what was really started, not what was asked for. Only
    // meaningful once the process has logged something, which it does after
    // it replaced the forked copy of the test.
    QStringList runningCommandLine() const
    {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(id()));
        if (!cmdline.open(QIODevice::ReadOnly))
            return {};
        QStringList words;
        for (const QByteArray &word : cmdline.readAll().split('\0'))
            words.append(QString::fromLocal8Bit(word));
        if (!words.isEmpty() && words.last().isEmpty())
            words.removeLast();
        return words;
    }
    QString runningExecutable() const
    {
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(id())).symLinkTarget();
    }

    // Gone, or a zombie that nobody has reaped yet.
    static bool isGone(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) == "Z";
    }
    bool isGone() const { return isGone(id()); }

    void end()
    {
        const qint64 running = id();
        if (running > 0 && !isGone(running))
            ::kill(pid_t(running), SIGKILL);
    }

private:
    struct Started
    {
        QMutex mutex;
        qint64 pid = 0;
        QString program;
        QStringList arguments;
    };

    QString home;
    QString logFile;
    QProcessEnvironment environment;
    std::shared_ptr<Started> started = std::make_shared<Started>();
};

} // namespace LumoTest
