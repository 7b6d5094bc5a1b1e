#pragma once

#include "preload.h"

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <vector>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Many runs of a child of a test, each a process of its own from main's
// first step on, forked from one process that the dynamic loader has set
// up once, with the libraries the test preloads: loading the Qt libraries,
// not the run itself, is most of what a started process costs. A run ends
// as a program does, through exit, every exit handler and static
// destructor.
namespace LumoTest {

// The first argument of a child that forks runs: "--forked-runs <runs>
// <folder>", then the run's own arguments.
constexpr const char forkedRunsFlag[] = "--forked-runs";
// Runs at a time. A run waits some of its time for its own threads and the
// test's servers, which other runs fill; with four or more side by side
// each run takes two to three times the processor time (they contend for
// the kernel's page tables and its flushes of them), and on an idle machine
// the row ends no sooner.
constexpr int forkedRunsAtOnce = 3;

namespace ForkedRunsDetail {

// ThreadSanitizer runs a thread of its own, which its handlers of fork take
// care of.
#if defined(__SANITIZE_THREAD__)
constexpr bool sanitizerThread = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool sanitizerThread = true;
#else
constexpr bool sanitizerThread = false;
#endif
#else
constexpr bool sanitizerThread = false;
#endif

} // namespace ForkedRunsDetail

// Forks a process for each of runs runs, forkedRunsAtOnce at a time, each
// of which returns run() from exit, its output in "run-<number>.txt" in
// folder. For each run that ended, one line on standard output: "<run> exit
// <code>" or "<run> signal <number>". A run whose parent goes is killed
// with it, so a bound on this process bounds its runs. Returns what main
// returns.
inline int forkRuns(int runs, const char *folder, const std::function<int()> &run)
{
    // The runs' libraries are the ones this process was started with.
    exitUnlessPreloaded();
    // fork copies only the calling thread: one with others would hand its
    // runs locks that nobody releases.
    int threads = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            threads += entry->d_name[0] != '.';
        closedir(tasks);
    }
    if (threads != 1 && !ForkedRunsDetail::sanitizerThread) {
        std::fprintf(stderr, "child: the runs would be forked from %d threads\n", threads);
        return 3;
    }
    const pid_t parent = getpid();
    std::map<pid_t, int> running;
    int started = 0;
    while (started < runs || !running.empty()) {
        while (started < runs && int(running.size()) < forkedRunsAtOnce) {
            const int number = started++;
            const pid_t pid = fork();
            if (pid < 0) {
                std::fprintf(stderr, "child: cannot fork: %s\n", std::strerror(errno));
                return 3;
            }
            if (pid == 0) {
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
                    _exit(3);
                const QByteArray output =
                        QByteArray(folder) + "/run-" + QByteArray::number(number) + ".txt";
                const int fd = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
                    _exit(3);
                ::close(fd);
                std::exit(run());
            }
            running[pid] = number;
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "child: waitpid: %s\n", std::strerror(errno));
            return 3;
        }
        const auto found = running.find(pid);
        if (found == running.end())
            continue;
        const QByteArray line = QByteArray::number(found->second)
                + (WIFSIGNALED(status) ? " signal " + QByteArray::number(WTERMSIG(status))
                                       : " exit " + QByteArray::number(WEXITSTATUS(status)))
                + '\n';
        running.erase(found);
        if (::write(STDOUT_FILENO, line.constData(), size_t(line.size())) != line.size())
            return 3;
    }
    return 0;
}

// In main, first thing: where this process was started to fork runs, forks
// them (forkRuns) and gives what main returns; each run calls run with the
// arguments that follow the flag's, after the program's name. Otherwise -1.
inline int forkRunsIfAsked(int argc, char **argv, const std::function<int(int, char **)> &run)
{
    if (argc < 4 || qstrcmp(argv[1], forkedRunsFlag) != 0)
        return -1;
    const int runs = atoi(argv[2]);
    const char *folder = argv[3];
    argv[3] = argv[0];
    return forkRuns(runs, folder, [&] { return run(argc - 3, argv + 3); });
}

// What became of one forked run, as its test sees it.
struct ForkedRun
{
    bool ended = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    // The exit code, or the signal that ended a crashed run.
    int code = 0;
    QByteArray output;

    // Ended with 0, having said every one of mustSay.
    bool clean(const QList<QByteArray> &mustSay = {}) const
    {
        if (!ended || status != QProcess::NormalExit || code != 0)
            return false;
        return std::all_of(mustSay.cbegin(), mustSay.cend(),
                           [this](const QByteArray &line) { return output.contains(line); });
    }

    QString describe() const
    {
        if (!ended)
            return QStringLiteral("did not end");
        if (status == QProcess::CrashExit)
            return QStringLiteral("crashed with signal %1 (%2)")
                    .arg(code)
                    .arg(QString::fromLocal8Bit(strsignal(code)));
        return QStringLiteral("exit code %1").arg(code);
    }
};

// In the test: runs runs, forked from a child that runs program with
// forkedRunsFlag and arguments (forkRunsIfAsked), while this thread's event
// loop serves what they ask of the test. ok is false, with the reason in
// why, when the child that forks them failed; a run cut short by the
// bound, which is for a hung run only, did not end.
inline std::vector<ForkedRun> runForked(const QString &program, int runs,
                                        const QStringList &arguments,
                                        const QProcessEnvironment &environment, bool *ok,
                                        QString *why)
{
    std::vector<ForkedRun> outcomes(static_cast<size_t>(runs));
    QTemporaryDir outputs;
    *ok = outputs.isValid();
    if (!*ok) {
        *why = QStringLiteral("cannot create a temporary folder");
        return outcomes;
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(
            program,
            QStringList {QString::fromLatin1(forkedRunsFlag), QString::number(runs), outputs.path()}
                    + arguments);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    // A run takes well under a second.
    QTimer::singleShot(60000 + runs * 2000, &loop, &QEventLoop::quit);
    if (child.state() != QProcess::NotRunning)
        loop.exec();
    const bool cutShort = child.state() != QProcess::NotRunning;
    if (cutShort) {
        child.kill();
        child.waitForFinished(30000);
    }
    const QByteArray said = child.readAllStandardError();
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        bool isRun = false;
        const int run = words.value(0).toInt(&isRun);
        if (words.size() != 3 || !isRun || run < 0 || run >= runs)
            continue;
        ForkedRun &outcome = outcomes[size_t(run)];
        outcome.ended = true;
        outcome.status = words[1] == "signal" ? QProcess::CrashExit : QProcess::NormalExit;
        outcome.code = words[2].toInt();
        QFile output(QDir(outputs.path()).filePath(QStringLiteral("run-%1.txt").arg(run)));
        if (output.open(QIODevice::ReadOnly))
            outcome.output = output.readAll();
    }
    if (!cutShort
        && (child.error() == QProcess::FailedToStart || child.exitStatus() != QProcess::NormalExit
            || child.exitCode() != 0)) {
        *ok = false;
        *why = QStringLiteral("the child that forks the runs ended with %1 (exit code %2, %3): %4")
                       .arg(child.exitStatus() == QProcess::NormalExit ? "no crash" : "a crash")
                       .arg(child.exitCode())
                       .arg(child.errorString(), QString::fromLocal8Bit(said));
    }
    return outcomes;
}

// The runs that did not end cleanly, each with what it said, for a test's
// message; empty when all did.
inline QStringList forkedRunFaults(const std::vector<ForkedRun> &outcomes,
                                   const QList<QByteArray> &mustSay = {})
{
    QStringList faults;
    for (size_t run = 0; run < outcomes.size(); ++run) {
        const ForkedRun &outcome = outcomes[run];
        if (!outcome.clean(mustSay))
            faults << QStringLiteral("run %1: %2, output:\n%3")
                              .arg(run)
                              .arg(outcome.describe(), QString::fromLocal8Bit(outcome.output));
    }
    return faults;
}

// A test's message for faults (forkedRunFaults) of runs runs: how many, and
// the first few.
inline QString forkedRunsMessage(const QStringList &faults, int runs)
{
    return QStringLiteral("%1 of %2 runs failed:\n").arg(faults.size()).arg(runs)
            + faults.mid(0, 5).join(QLatin1Char('\n'));
}

} // namespace LumoTest
