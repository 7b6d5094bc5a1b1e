#pragma once

#include "preload.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>
#include <vector>

// A test program run again by one of its own tests, for some of its test
// functions, under a condition that the run makes: another display scale,
// or a preloaded library that holds a thread up.
namespace LumoTest {

namespace RunAgainDetail {

// Set in the run.
constexpr const char mark[] = "LUMO_TEST_RUN_AGAIN";

} // namespace RunAgainDetail

// Whether this program is such a run.
inline bool isRunAgain()
{
    return qEnvironmentVariableIsSet(RunAgainDetail::mark);
}

// Runs of this program again, all started at once and running side by side,
// one for each list of functions in runs, in environment with libraries
// preloaded; passed() waits for them. Whatever still runs when this goes is
// killed.
class RunsAgain final
{
public:
    RunsAgain(const QList<QStringList> &runs, QProcessEnvironment environment,
              const QByteArrayList &libraries)
    {
        environment.insert(QString::fromLatin1(RunAgainDetail::mark), QStringLiteral("1"));
        if (!libraries.isEmpty())
            preloadInto(environment, libraries);
        for (const QStringList &functions : runs) {
            auto run = std::make_unique<QProcess>();
            run->setProcessChannelMode(QProcess::MergedChannels);
            run->setProcessEnvironment(environment);
            run->start(QCoreApplication::applicationFilePath(), functions);
            processes.push_back(std::move(run));
        }
    }
    ~RunsAgain()
    {
        for (const auto &run : processes) {
            if (run->state() != QProcess::NotRunning) {
                run->kill();
                run->waitForFinished(30000);
            }
        }
    }
    RunsAgain(const RunsAgain &) = delete;
    RunsAgain &operator=(const RunsAgain &) = delete;

    // True when every run passed; output holds what they printed, one run
    // after the other.
    bool passed(QByteArray *output, int timeoutMs = 240000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        bool all = true;
        output->clear();
        for (const auto &run : processes) {
            const bool started = run->error() != QProcess::FailedToStart;
            const bool ended = run->state() == QProcess::NotRunning
                    || run->waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 0)));
            *output += run->readAll();
            if (!started)
                *output += "\n(the run did not start: " + run->errorString().toLocal8Bit() + ")\n";
            else if (!ended)
                *output += "\n(the run did not end)\n";
            all = all && started && ended && run->exitStatus() == QProcess::NormalExit
                    && run->exitCode() == 0;
        }
        return all;
    }

private:
    std::vector<std::unique_ptr<QProcess>> processes;
};

// The environment of runs with the thread named thread held up right after
// each time it wakes an event loop, as a loaded machine holds a thread up
// now and then: by the library slowwakeup, preloaded. So what another
// thread sees of two signals sent one after the other can be the first
// without the second.
inline QProcessEnvironment
withThreadHeldUp(const QString &thread,
                 QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    environment.insert(QStringLiteral("LUMO_TEST_SLOW_THREAD"), thread);
    return environment;
}

// Starts each of functions (every one where empty) again in a run of its
// own, side by side, with the thread named thread held up
// (withThreadHeldUp; library is slowwakeup): the holds are waits on real
// time, which runs side by side wait out together.
inline std::unique_ptr<RunsAgain> startWithThreadHeldUp(
        const QStringList &functions, const QString &thread, const QByteArray &library,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QList<QStringList> runs;
    for (const QString &function : functions)
        runs.append(QStringList {function});
    if (runs.isEmpty())
        runs.append(QStringList());
    return std::make_unique<RunsAgain>(runs, withThreadHeldUp(thread, environment),
                                       QByteArrayList {library});
}

// Runs functions of this program again with the thread named thread held
// up (startWithThreadHeldUp) and waits for them.
inline bool passesWithThreadHeldUp(const QStringList &functions, const QString &thread,
                                   const QByteArray &library, QByteArray *output)
{
    return startWithThreadHeldUp(functions, thread, library)->passed(output);
}

// Whether the command line has this test program run function, a test
// function of test: it names none of test's functions, or names that one.
inline bool commandLineRuns(const QObject &test, const char *function)
{
    const QMetaObject *meta = test.metaObject();
    bool anyNamed = false;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &argument : arguments) {
        const QByteArray name = argument.section(QLatin1Char(':'), 0, 0).toLatin1();
        const int at = meta->indexOfMethod(name + "()");
        if (at < meta->methodOffset() || meta->method(at).methodType() != QMetaMethod::Slot)
            continue;
        if (name == function)
            return true;
        anyNamed = true;
    }
    return !anyNamed;
}

} // namespace LumoTest
