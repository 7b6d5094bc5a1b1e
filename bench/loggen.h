#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>

// Generates realistic game logs: the game's line format with CRLF breaks,
// time stamps that only grow, mostly noise lines of varied lengths and about
// one recognised line in two hundred, coming as whole hunts. Header-only so
// that the benchmark and the parser's tests share it.
namespace LumoBench {

class LogGenerator final
{
public:
    explicit LogGenerator(uint64_t seed = 1)
        : state(seed * 2654435761u + 1)
    { }

    // The next line, with its CRLF.
    QByteArray nextLine()
    {
        time += 0.001 + double(below(400)) / 1000.0;
        const bool recognised = below(200) == 0;
        QByteArray message = recognised ? nextHuntMessage() : noise();
        if (recognised)
            ++recognisedLines;
        return stamp() + " " + channel() + " [" + level() + "]: " + message + "\r\n";
    }

    // Appends lines until at least size bytes are written; gives the bytes
    // written, or -1 when the file cannot be written.
    qint64 writeLog(const QString &path, qint64 size)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        QByteArray chunk;
        qint64 written = 0;
        while (written < size) {
            chunk.clear();
            while (chunk.size() < (1 << 16))
                chunk += nextLine();
            if (f.write(chunk) != chunk.size())
                return -1;
            written += chunk.size();
        }
        return written;
    }

    int recognisedLines = 0;

    // A pseudo-random number in [0, n).
    uint32_t below(uint32_t n) { return uint32_t((next() >> 33) % n); }

private:
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }

    QByteArray stamp() const { return QByteArray::number(time, 'f', 3); }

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

    // The recognised messages in the order a hunt produces them.
    QByteArray nextHuntMessage()
    {
        static const char *hunt[] = {
                "Logged in Hunter_%1 (76561198000000000)",
                "EidolonMP.lua: EIDOLONMP: TownTriggerFirstTouched",
                "EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)",
                "Starting load for Squad_%1",
                "Starting load for Player",
                "TeralystEncounter.lua: It's nighttime!",
                "EidolonMP.lua: EIDOLONMP: Finalize Eidolon transition",
                "TeralystEncounter.lua:      Eidolon spawning SUCCESS",
                "TeralystAvatarScript.lua: Weakpoint Destroyed",
                "TeralystAvatarScript.lua: Weakpoint Destroyed",
                "TeralystAvatarScript.lua: Weakpoint Destroyed",
                "TeralystAvatarScript.lua: Weakpoint Destroyed",
                "TeralystEncounter.lua: Shrine enabled",
                "TeralystEncounter.lua: A shard has been put in the Eidolon Shrine. Shards: 1",
                "TeralystEncounter.lua: A shard has been removed from the Eidolon Shrine.",
                "TeralystEncounter.lua: A shard has been put in the Eidolon Shrine. Shards: 2",
                "TeralystEncounter.lua: A shard has been put in the Eidolon Shrine. Shards: 3",
                "TeralystEncounter.lua: A shard has been put in the Eidolon Shrine. Shards: 4",
                "TeralystAvatarScript.lua: Teralyst Captured",
                "TeralystEncounter.lua: Shrine disabled",
                "SnapPickupToGround.lua: Snapping pickup to ground (DefaultArcanePickup)",
                "EidolonMP.lua: EIDOLONMP: Finalize Eidolon transition",
                "TeralystAvatarScript.lua: Wailing Song Complete - Teleporting",
                "TeralystAvatarScript.lua: Teralyst Killed",
                "TeralystEncounter.lua: Teralyst Escape complete. All Teralysts should be gone now",
                "TeralystEncounter.lua: It's daytime!",
                "EidolonMP.lua: EIDOLONMP: Level fully destroyed",
        };
        QByteArray m = hunt[huntStep];
        huntStep = (huntStep + 1) % int(std::size(hunt));
        return m.replace("%1", QByteArray::number(below(1000)));
    }

    uint64_t state;
    double time = 0.0;
    int huntStep = 0;
};

} // namespace LumoBench
