#pragma once

#include "huntplan.h"
#include "lograndom.h"
#include "writtennight.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <iterator>
#include <utility>

// Generates realistic game logs: the game's line format with CRLF breaks,
// time stamps that only grow, mostly noise lines of varied lengths, and
// between them whole nights of hunting at the game's pace, about one line in
// sixty-five while a night lasts (HuntPlan). It keeps what it wrote, so that
// a reader of the log can be held against it. Header-only so that the
// benchmarks and the tests share it.
namespace LumoBench {

class LogGenerator final
{
public:
    explicit LogGenerator(uint64_t seed = 1)
        : random(seed)
    { }

    // Where a log of a given size may end: at any line, or once the night
    // under way is over too (a log of whole nights).
    enum class Cut { AnyLine, AfterNight };

    // The next line, with its CRLF.
    QByteArray nextLine()
    {
        if (plan.isEmpty())
            hunt.planRun(now, plan);
        const int64_t noiseAt = now + 1 + random.below(400);
        if (plan.constFirst().ms > noiseAt) {
            now = noiseAt;
            return stamp() + " " + channel() + " [" + level() + "]: " + noise() + "\r\n";
        }
        const PlannedLine line = plan.takeFirst();
        now = line.ms;
        note(line);
        return stamp() + " " + line.channel + " [Info]: " + line.message + "\r\n";
    }

    // Appends lines until at least size bytes are written (and, with
    // Cut::AfterNight, until the last night begun is over, the first one at
    // the least); gives the bytes written, or -1 when the file cannot be
    // written.
    qint64 writeLog(const QString &path, qint64 size, Cut cut = Cut::AnyLine)
    {
        return write(path, [&](qint64 written) {
            return written >= size
                    && (cut == Cut::AnyLine || (!nights.isEmpty() && nights.constLast().over));
        });
    }

    // Appends lines until the given number of nights is over: whole nights,
    // each but the last with the day after it.
    qint64 writeNights(const QString &path, int count)
    {
        return write(path, [&](qint64) { return nightsOver >= count; });
    }

    // What the lines so far hold: the nights begun, in order.
    const QList<WrittenNight> &written() const { return nights; }
    // The nights whose last line is written.
    int nightsOver = 0;
    // The lines the parser takes for an event.
    int recognisedLines = 0;

    // A pseudo-random number in [0, n), from the generator's own sequence.
    uint32_t below(uint32_t n) { return random.below(n); }

private:
    template<typename Done>
    qint64 write(const QString &path, Done done)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        QByteArray chunk;
        qint64 written = 0;
        bool finished = false;
        while (!finished) {
            chunk.clear();
            while (chunk.size() < (1 << 16) && !(finished = done(written + chunk.size())))
                chunk += nextLine();
            if (f.write(chunk) != chunk.size())
                return -1;
            written += chunk.size();
        }
        return written;
    }

    // Keeps what a hunt line just written does.
    void note(const PlannedLine &line)
    {
        if (line.recognised)
            ++recognisedLines;
        if (line.marks & PlannedLine::LogsIn)
            host = line.name;
        if (line.marks & PlannedLine::Joins) {
            // The joins before the first night are its squad's.
            QSet<QString> &squad = nights.isEmpty() ? joinedAhead : nights.last().squad;
            squad.insert(line.name);
        }
        if (line.marks & PlannedLine::OpensNight) {
            WrittenNight night;
            night.host = host;
            night.squad = std::exchange(joinedAhead, {});
            nights.append(night);
        }
        if (line.marks & PlannedLine::OpensRun) {
            // The Teralyst is up from the run's start.
            WrittenRun run;
            run.eidolons.append(WrittenRun::Outcome::Spawned);
            nights.last().runs.append(run);
        }
        if (nights.isEmpty() || nights.last().runs.isEmpty())
            return;
        WrittenRun &run = nights.last().runs.last();
        if (line.marks & PlannedLine::OpensSlot)
            run.eidolons.append(WrittenRun::Outcome::NoSpawn);
        if (line.marks & PlannedLine::Spawns)
            run.eidolons.last() = WrittenRun::Outcome::Spawned;
        if (line.marks & PlannedLine::Captures)
            run.eidolons.last() = WrittenRun::Outcome::Captured;
        if (line.marks & PlannedLine::Kills)
            run.eidolons.last() = WrittenRun::Outcome::Killed;
        if (line.marks & PlannedLine::EndsRun)
            run.ending = line.ending;
        if (line.marks & PlannedLine::EndsNight) {
            nights.last().over = true;
            ++nightsOver;
        }
    }

    QByteArray stamp() const
    {
        return QByteArray::number(now / 1000) + '.'
                + QByteArray::number(1000 + now % 1000).sliced(1);
    }

    QByteArray channel()
    {
        static const char *channels[] = {"Sys", "Script", "Net", "Game", "AI", "Anim", "Gfx"};
        return channels[below(std::size(channels))];
    }

    QByteArray level()
    {
        static const char *levels[] = {"Info", "Info", "Info", "Warning", "Error", "Diag"};
        return levels[below(std::size(levels))];
    }

    QByteArray word()
    {
        static const char *words[] = {
                "Texture",  "streaming", "State",   "Start", "Loaded",   "Level",    "Lotus",
                "Tenno",    "Eidolon",   "Plains",  "Cetus", "Snapshot", "Teleport", "Shrine",
                "budget",   "exceeded",  "pool",    "mesh",  "sound",    "bank",     "entity",
                "0x7ffe12", "physics",   "Logging", "in",    "for",      "load",     "Stream"};
        return words[below(std::size(words))];
    }

    // Lines the parser must drop, many of them close to the real messages.
    QByteArray noise()
    {
        static const char *nearMisses[] = {
                "TeralystEncounter.lua: It's nighttime",
                "TeralystEncounter.lua: Teralyst target position updated",
                "EidolonMP.lua: EIDOLONMP: Update eidolon state 3",
                "TeralystAvatarScript.lua: Weakpoint damaged",
                "SnapPickupToGround.lua: Snapping pickup to ground (ResourcePickup)",
                "Starting load for",
                "Logged in without a name",
                "Streaming: Teleporting resources",
                "Loading level /Lotus/Levels/PlainsOfEidolon",
        };
        if (below(8) == 0)
            return nearMisses[below(std::size(nearMisses))];
        QByteArray m = word() + ".lua:";
        const int words = 2 + int(below(below(4) == 0 ? 40 : 12));
        for (int i = 0; i < words; ++i)
            m += " " + word();
        if (below(3) == 0)
            m += " " + QByteArray::number(below(100000));
        return m;
    }

    LogRandom random;
    HuntPlan hunt {random};
    // The hunt lines planned and not written yet, in time order.
    QList<PlannedLine> plan;
    // The time of the last line, in milliseconds since the game started.
    int64_t now = 0;
    QString host;
    QSet<QString> joinedAhead;
    QList<WrittenNight> nights;
};

} // namespace LumoBench
