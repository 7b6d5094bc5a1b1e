#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace LumoTest {

// What a child tells its test: one line each, told apart from the
// program's own messages.
inline void childSays(const char *what)
{
    std::fprintf(stderr, "child: %s\n", what);
    std::fflush(stderr);
}

// In a child: done runs once the test closes the child's input, as a user
// closes the program, in context's thread.
inline void whenInputEnds(QObject *context, std::function<void()> done)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    QObject::connect(input, &QSocketNotifier::activated, context, [input, done] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            input->setEnabled(false);
            done();
        }
    });
}

// A child process of a test, its output and its messages in one stream that
// the test waits on while this thread's event loop runs (and serves what
// the child asks of the test). A child still running when this goes is
// killed.
class WatchedChild final
{
public:
    static constexpr int waitMs = 30000;

    WatchedChild() { process.setProcessChannelMode(QProcess::MergedChannels); }
    ~WatchedChild()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(waitMs);
        }
    }
    WatchedChild(const WatchedChild &) = delete;
    WatchedChild &operator=(const WatchedChild &) = delete;

    bool start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        return process.waitForStarted(waitMs);
    }

    // Waits until the child has said text, or has ended without.
    bool waitFor(const QByteArray &text)
    {
        static_cast<void>(QTest::qWaitFor(
                [&] {
                    read();
                    return output.contains(text) || process.state() == QProcess::NotRunning;
                },
                waitMs));
        read();
        return output.contains(text);
    }

    bool waitForEnd()
    {
        static_cast<void>(
                QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, waitMs));
        read();
        return process.state() == QProcess::NotRunning;
    }

    bool endedCleanly() const
    {
        return process.state() == QProcess::NotRunning
                && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    bool isRunning() const { return process.state() == QProcess::Running; }

    // For a failed check: how the child stands and what it said.
    QByteArray report()
    {
        read();
        QByteArray how = "running";
        if (process.state() == QProcess::NotRunning)
            how = process.exitStatus() == QProcess::CrashExit
                    ? "crashed"
                    : "exit code " + QByteArray::number(process.exitCode());
        return "child " + how + ", output:\n" + output;
    }

    QProcess process;
    QByteArray output;

private:
    void read() { output += process.readAll(); }
};

} // namespace LumoTest
