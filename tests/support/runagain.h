#pragma once

#include "preload.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

// A test program run again by one of its own tests, for some of its test
// functions, under a condition that the run makes: another display scale,
// or a preloaded library that holds a thread up.
namespace LumoTest {

namespace RunAgainDetail {

// Set in the run.
constexpr const char mark[] = "LUMO_TEST_RUN_AGAIN";
// The libraries that the run has to have loaded, one a line.
constexpr const char needs[] = "LUMO_TEST_RUN_AGAIN_NEEDS";

} // namespace RunAgainDetail

// Whether this program is such a run.
inline bool isRunAgain()
{
    return qEnvironmentVariableIsSet(RunAgainDetail::mark);
}

// In such a run, first thing: ends it at once, saying which and why, when
// a library it was to have preloaded is not loaded, rather than run the
// functions without the condition they are run for.
inline void exitUnlessLoadedAsAsked()
{
    const QByteArray needs = qgetenv(RunAgainDetail::needs);
    if (needs.isEmpty())
        return;
    const QString missing = notLoaded(needs.split('\n'));
    if (missing.isEmpty())
        return;
    std::fprintf(stderr, "run again: %s\n", qPrintable(missing));
    std::exit(notLoadedExit);
}

// Runs this program again for functions (every one where empty) in
// environment, with libraries preloaded. True when the run passed; output
// holds what it printed.
inline bool passesAgain(const QStringList &functions, QProcessEnvironment environment,
                        const QByteArrayList &libraries, QByteArray *output, int timeoutMs = 240000)
{
    environment.insert(QString::fromLatin1(RunAgainDetail::mark), QStringLiteral("1"));
    environment.remove(QString::fromLatin1(RunAgainDetail::needs));
    if (!libraries.isEmpty()) {
        environment.insert(QString::fromLatin1(RunAgainDetail::needs),
                           QString::fromLocal8Bit(libraries.join('\n')));
        preloadInto(environment, libraries);
    }
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setProcessEnvironment(environment);
    run.start(QCoreApplication::applicationFilePath(), functions);
    const bool ended = run.waitForFinished(timeoutMs);
    *output = run.readAll();
    if (!ended)
        *output += "\n(the run did not end)";
    return ended && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

// Runs functions of this program again with the thread named thread held
// up right after each time it wakes an event loop, as a loaded machine
// holds a thread up now and then: by the library slowwakeup (at library),
// preloaded. So what another thread sees of two signals sent one after the
// other can be the first without the second.
inline bool passesWithThreadHeldUp(const QStringList &functions, const QString &thread,
                                   const QByteArray &library, QByteArray *output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMO_TEST_SLOW_THREAD"), thread);
    return passesAgain(functions, environment, {library}, output);
}

} // namespace LumoTest
