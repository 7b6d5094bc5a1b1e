#pragma once

#include <QMutex>
#include <QWaitCondition>

namespace Lumo {

// Keeps the program's exit from cutting an install's moves off midway. The
// moves (every file set aside or moved, and on failure their undo) are
// renames only, so the exit waits for them without a time limit; once the
// exit has begun, no move phase starts. What comes before the moves (the
// unpacking) and after them may be cut off: it leaves only a work folder
// that the next install removes.
class InstallExitGuard final
{
public:
    // The process's own, which the updater's exit takes.
    static InstallExitGuard &forProcess();

    // An install is under way from installBegins to installEnds, so that the
    // exit can tell what it waits for.
    void installBegins();
    void installEnds();

    // False once the exit has begun: the moves must not start then.
    // Otherwise a move phase is under way until movesEnd.
    bool movesBegin();
    void movesEnd();

    // From now on no move phase starts; one under way is waited for.
    void exitBegins();
    bool exitHasBegun() const;

private:
    enum class Phase { None, Preparing, Moving, Finishing };

    mutable QMutex mutex;
    QWaitCondition movesEnded;
    Phase phase = Phase::None;
    bool exiting = false;
};

} // namespace Lumo
