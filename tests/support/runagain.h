#pragma once

#include "preload.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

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

// Runs this program again for functions (every one where empty) in
// environment, with libraries preloaded. True when the run passed; output
// holds what it printed.
inline bool passesAgain(const QStringList &functions, QProcessEnvironment environment,
                        const QByteArrayList &libraries, QByteArray *output, int timeoutMs = 240000)
{
    environment.insert(QString::fromLatin1(RunAgainDetail::mark), QStringLiteral("1"));
    if (!libraries.isEmpty())
        preloadInto(environment, libraries);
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
