#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace LumoBench {

// One run of a generated log as the generator wrote it.
struct WrittenRun
{
    // How each Eidolon that the run met ended, in the order they came.
    enum class Outcome {
        Captured,
        Killed,
        // Up when the run ended: the host left or the day came.
        Spawned,
        // Its shards went in, but the run ended before it rose.
        NoSpawn,
    };
    enum class Ending {
        // The log ends inside the run.
        Unfinished,
        // Back to Cetus after the Hydrolyst, or after a kill that ends the
        // chain of three.
        Complete,
        // The host left the plains halfway.
        HostLeft,
        // The day came while the squad was out.
        Daybreak,
    };

    QList<Outcome> eidolons;
    Ending ending = Ending::Unfinished;
};

// One night of a generated log: its host, the squad that joined for it and
// its runs; over once the last line of its morning is written.
struct WrittenNight
{
    QString host;
    QSet<QString> squad;
    QList<WrittenRun> runs;
    bool over = false;
};

} // namespace LumoBench
