#pragma once

#include "lograndom.h"
#include "writtennight.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>

namespace LumoBench {

// One hunt line of a generated log at its game time, in milliseconds since
// the game started, with what it does to the hunt as the generator tells it.
struct PlannedLine
{
    enum Mark : unsigned {
        LogsIn = 1u << 0,
        Joins = 1u << 1,
        OpensNight = 1u << 2,
        OpensRun = 1u << 3,
        // The first shard for the run's next Eidolon.
        OpensSlot = 1u << 4,
        Spawns = 1u << 5,
        Captures = 1u << 6,
        Kills = 1u << 7,
        EndsRun = 1u << 8,
        EndsNight = 1u << 9,
    };

    int64_t ms = 0;
    const char *channel = "Script";
    QByteArray message;
    unsigned marks = 0;
    // The player who logged in or joined.
    QString name;
    WrittenRun::Ending ending = WrittenRun::Ending::Unfinished;
    // Reads like a hunt's line, but the parser drops it.
    bool recognised = true;
};

// Plans a log's hunt lines a run at a time, in the order the game logs a hunt
// and at its pace: a night of fifty minutes every two and a half hours, runs
// one after the other through the gate of Cetus until the day comes while
// the squad is out, each run a Teralyst, then a Gantulyst and a Hydrolyst
// summoned with four shards, unless a kill ends the chain or the host leaves.
class HuntPlan final
{
public:
    explicit HuntPlan(LogRandom &random)
        : random(random)
    { }

    // Appends the next run's lines, each later than now and than the one
    // before it: with the host's login before the first run of the log, and
    // the squad of a night with its first run.
    void planRun(int64_t now, QList<PlannedLine> &lines)
    {
        QList<PlannedLine> run;
        int64_t t = now;
        if (host.isEmpty()) {
            host = QStringLiteral("Hunter_%1").arg(random.below(1000));
            t += random.between(3000, 15000);
            run << line(t,
                        "Logged in " + host.toUtf8() + " (76561198"
                                + QByteArray::number(100000000 + random.below(900000000)) + ")",
                        PlannedLine::LogsIn, host, "Sys");
        }

        const bool firstOfNight = !inNight;
        QStringList squad;
        int64_t spawnAt = 0;
        int64_t opening = 0;
        if (firstOfNight) {
            inNight = true;
            // The first night comes a few minutes after the game started.
            nightStart = nights == 0 ? t + random.between(200000, 500000) : nightStart + dayCycle;
            dawn = nightStart + nightLength;
            ++nights;
            for (int i = 1 + int(random.below(3)); i > 0; --i)
                squad << QStringLiteral("Squad_%1").arg(random.below(1000));
            // Out on the plains to wait for the night, or just in time.
            spawnAt = nightStart
                    - (random.below(2) ? random.between(1000, 5000)
                                       : random.between(15000, 120000));
            opening = spawnAt - random.between(23000, 48000);
        } else {
            opening = t + random.between(10000, 40000);
        }

        // The first night's squad gathers in Cetus before it goes out; any
        // other night's joins when it is out (before, they would still be
        // the last night's).
        if (firstOfNight && nights == 1) {
            const int64_t slice = (opening - t) / (squad.size() + 1);
            for (const QString &name : std::as_const(squad)) {
                t += random.between(slice / 2, slice);
                run << join(t, name);
            }
        }

        run << line(opening, "EidolonMP.lua: EIDOLONMP: TownTriggerFirstTouched");
        const int64_t opened = opening + random.between(1500, 3000);
        run << line(opened, "EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)");
        if (!firstOfNight) {
            spawnAt = opened + random.between(15000, 35000);
            if (random.below(5) == 0)
                run << join(opened + random.between(500, 3000),
                            QStringLiteral("Squad_%1").arg(random.below(1000)));
        }
        PlannedLine playerLoad = line(spawnAt - random.between(2000, 10000),
                                      "Starting load for Player", 0, {}, "Net");
        playerLoad.recognised = false;
        run << playerLoad;
        run << line(spawnAt, "EidolonMP.lua: EIDOLONMP: Finalize Eidolon transition",
                    PlannedLine::OpensRun
                            | (firstOfNight ? unsigned(PlannedLine::OpensNight) : 0u));

        const int64_t nightBegin = firstOfNight ? nightStart : spawnAt + random.between(500, 4000);
        // The night's last run meets the day, a little late if need be.
        if (nightBegin > dawn - 30000)
            dawn = nightBegin + random.between(20000, 90000);
        run << line(nightBegin, "TeralystEncounter.lua: It's nighttime!");
        int64_t c = nightBegin;
        if (firstOfNight && nights > 1) {
            for (const QString &name : std::as_const(squad)) {
                c += random.between(500, 3000);
                run << join(c, name);
            }
        }
        const qsizetype fightFrom = run.size();
        fight(nightBegin, run);
        if (random.below(10) == 0)
            hostLeaves(run, fightFrom);
        if (run.constLast().ms >= dawn) {
            dayComes(run);
            inNight = false;
        }
        lines += run;
    }

private:
    // The game logs a limb no sooner than this after the limb before it, and
    // a capture or a kill no sooner than this after the last limb: what the
    // squad did faster only shows beyond these.
    static constexpr int64_t limbOffset = 17186;
    static constexpr int64_t shotOffset = 48109;
    static constexpr int64_t nightLength = 50 * 60000;
    static constexpr int64_t dayCycle = 150 * 60000;

    // The three Eidolons of a run from the Teralyst's spawn on, to the host's
    // return to Cetus.
    void fight(int64_t spawn, QList<PlannedLine> &run)
    {
        int64_t c = spawn;
        for (int k = 0; k < 3; ++k) {
            // Its water shield, then each further limb.
            c = spawn + (k == 0 ? random.between(12000, 40000) : random.between(8000, 20000));
            run << line(c, weakpoint);
            for (int limb = 1; limb < (k == 0 ? 4 : 6); ++limb) {
                c += limbOffset + 500 + random.between(0, 2500)
                        + (random.below(4) == 0 ? random.between(0, 6000) : 0);
                run << line(c, weakpoint);
            }
            if (k > 0 && random.below(3) == 0)
                run << line(c + random.between(3000, 15000),
                            "TeralystAvatarScript.lua: Wailing Song Complete - Teleporting");
            c += shotOffset + 500 + random.between(0, 2500)
                    + (random.below(5) == 0 ? random.between(0, 5000) : 0);
            const bool killed = random.below(16) == 0;
            run << line(c,
                        killed ? "TeralystAvatarScript.lua: Teralyst Killed"
                               : "TeralystAvatarScript.lua: Teralyst Captured",
                        killed ? PlannedLine::Kills : PlannedLine::Captures);
            c += random.between(3000, 8000);
            run << line(c,
                        "SnapPickupToGround.lua: Snapping pickup to ground (DefaultArcanePickup)");
            if (k == 2)
                break;
            c += random.between(3000, 9000);
            run << line(c, "TeralystEncounter.lua: Shrine enabled");
            if (killed)
                break;

            // Four shards summon the next one; one may be taken out and put
            // back, and the last one's line may come after the spawn's.
            c += random.between(5000, 15000);
            run << line(c, shardPut(1), PlannedLine::OpensSlot);
            const bool lateShard = random.below(6) == 0;
            int shards = 1;
            while (shards < (lateShard ? 3 : 4)) {
                if (random.below(8) == 0) {
                    c += random.between(500, 2000);
                    run << line(c,
                                "TeralystEncounter.lua: A shard has been removed from the Eidolon "
                                "Shrine. Shards in shrine: "
                                        + QByteArray::number(--shards));
                }
                c += random.between(1000, 3500);
                run << line(c, shardPut(++shards));
            }
            spawn = c + random.between(2000, 5000);
            run << line(spawn, "TeralystEncounter.lua:      Eidolon spawning SUCCESS",
                        PlannedLine::Spawns);
            c = spawn;
            if (lateShard) {
                c += random.between(300, 2000);
                run << line(c, shardPut(4));
            }
            c += random.between(200, 1000);
            run << line(c, "TeralystEncounter.lua: Shrine disabled");
        }
        run << end(c + random.between(5000, 25000), WrittenRun::Ending::Complete, 0);
    }

    // The host leaves at any moment of the fight from the line at from on.
    void hostLeaves(QList<PlannedLine> &run, qsizetype from)
    {
        const qsizetype cut = from + qsizetype(random.below(uint32_t(run.size() - 1 - from)));
        const int64_t left = run.at(cut - 1).ms + random.between(5000, 40000);
        run.resize(cut);
        run << end(left, WrittenRun::Ending::HostLeft, 0);
    }

    // The run's lines from dawn on give way to the day's: the Eidolons
    // leave, and so does the squad.
    void dayComes(QList<PlannedLine> &run)
    {
        qsizetype keep = run.size();
        while (run.at(keep - 1).ms >= dawn)
            --keep;
        run.resize(keep);
        run << line(dawn, "TeralystEncounter.lua: It's daytime!");
        const int64_t escape = dawn + random.between(5000, 30000);
        run << line(escape,
                    "TeralystEncounter.lua: Teralyst Escape complete. All Teralysts should be gone "
                    "now");
        run << end(escape + random.between(10000, 40000), WrittenRun::Ending::Daybreak,
                   PlannedLine::EndsNight);
    }

    static PlannedLine line(int64_t ms, const QByteArray &message, unsigned marks = 0,
                            const QString &name = {}, const char *channel = "Script")
    {
        PlannedLine l;
        l.ms = ms;
        l.channel = channel;
        l.message = message;
        l.marks = marks;
        l.name = name;
        return l;
    }

    static PlannedLine join(int64_t ms, const QString &name)
    {
        return line(ms, "Starting load for " + name.toUtf8(), PlannedLine::Joins, name, "Net");
    }

    // The host's level torn down: back to Cetus, or out of the game.
    static PlannedLine end(int64_t ms, WrittenRun::Ending ending, unsigned marks)
    {
        PlannedLine l = line(ms, "EidolonMP.lua: EIDOLONMP: Level fully destroyed",
                             PlannedLine::EndsRun | marks);
        l.ending = ending;
        return l;
    }

    static QByteArray shardPut(int shards)
    {
        return "TeralystEncounter.lua: A shard has been put in the Eidolon Shrine. Shards in "
               "shrine: "
                + QByteArray::number(shards);
    }

    static constexpr const char *weakpoint = "TeralystAvatarScript.lua: Weakpoint Destroyed";

    LogRandom &random;
    QString host;
    int nights = 0;
    bool inNight = false;
    // When the night's first run hears that it is night.
    int64_t nightStart = 0;
    int64_t dawn = 0;
};

} // namespace LumoBench
