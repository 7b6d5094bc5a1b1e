/*
 * Keeps one install's phase and the exit flag under one mutex. movesBegin reads the flag under the
 * same lock that exitBegins sets it, so a move phase either starts before the exit and is waited
 * for, or does not start at all.
 */
#include "installexitguard.h"

#include <QDebug>
#include <QMutexLocker>

namespace Lumo {

InstallExitGuard &InstallExitGuard::forProcess()
{
    static InstallExitGuard guard;
    return guard;
}

void InstallExitGuard::installBegins()
{
    QMutexLocker lock(&mutex);
    phase = Phase::Preparing;
}

void InstallExitGuard::installEnds()
{
    QMutexLocker lock(&mutex);
    phase = Phase::None;
}

bool InstallExitGuard::movesBegin()
{
    QMutexLocker lock(&mutex);
    if (exiting)
        return false;
    phase = Phase::Moving;
    return true;
}

void InstallExitGuard::movesEnd()
{
    QMutexLocker lock(&mutex);
    phase = Phase::Finishing;
    movesEnded.wakeAll();
}

void InstallExitGuard::exitBegins()
{
    QMutexLocker lock(&mutex);
    exiting = true;
    const Phase now = phase;
    lock.unlock();
    // One line, whatever the install does: a test waits for it.
    switch (now) {
    case Phase::None:
        return;
    case Phase::Preparing:
        qInfo("Exit: an install is under way; it will not move any file");
        return;
    case Phase::Finishing:
        qInfo("Exit: an install is under way; its files are in place");
        return;
    case Phase::Moving:
        qInfo("Exit: waiting for the install under way to finish moving files");
        break;
    }
    // The lock was released while logging. The loop rechecks the phase, since movesEnd may already
    // have run, and waits again after a spurious wake.
    lock.relock();
    while (phase == Phase::Moving)
        movesEnded.wait(&mutex);
}

bool InstallExitGuard::exitHasBegun() const
{
    QMutexLocker lock(&mutex);
    return exiting;
}

} // namespace Lumo
