#pragma once

#include "logevent.h"
#include "nightinfo.h"
#include "runinfo.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTranslator>

#include <initializer_list>

// Small makers of hunt records for the reports tests, and the reader of the
// night fixtures (tests/fixtures/reports_*.json).
namespace ReportsTest {

inline Lumo::EidolonInfo slot(int type, int result)
{
    Lumo::EidolonInfo info;
    info.setValid(true);
    info.setType(type);
    info.setResult(result);
    return info;
}

// A run whose slots 0, 1, 2 end with the given results in turn; slots past
// the list stay unused. lastLimbClock goes to slot 2.
inline Lumo::RunInfo run(std::initializer_list<int> results, float lastLimbClock = 0.0f)
{
    Lumo::RunInfo info;
    int k = 0;
    for (int result : results) {
        info.eidolon(k) = slot(k, result);
        ++k;
    }
    info.eidolon2().setLastLimbClock(lastLimbClock);
    return info;
}

// Adds count events to the run, one second apart from its start time.
inline void addEvents(Lumo::RunInfo &run, int count, Lumo::LogEventType type = Lumo::LimbBreak)
{
    for (int i = 0; i < count; ++i)
        run.addEvent(Lumo::LogEvent(i, type, run.startTime() + float(i)));
}

inline QList<float> floats(const QJsonValue &value)
{
    QList<float> list;
    for (const QJsonValue &v : value.toArray())
        list.append(float(v.toDouble()));
    return list;
}

inline Lumo::EidolonInfo slotFromJson(const QJsonObject &o)
{
    Lumo::EidolonInfo e = slot(o.value("type").toInt(), o.value("result").toInt());
    e.setShrineDelay(float(o.value("shrineDelay").toDouble()));
    e.setShrineTime(float(o.value("shrineTime").toDouble()));
    e.setShardTimes(floats(o.value("shardTimes")));
    e.setSpawnDelay(float(o.value("spawnDelay").toDouble()));
    e.setWatershield(float(o.value("watershield").toDouble()));
    e.setLimbTimes(floats(o.value("limbTimes")));
    e.setCapshot(float(o.value("capshot").toDouble()));
    e.setCapshotClock(float(o.value("capshotClock").toDouble()));
    e.setLootDrop(float(o.value("lootDrop").toDouble()));
    e.setLastLimbClock(float(o.value("lastLimbClock").toDouble()));
    return e;
}

// Reads a night: host, squad, and runs with their start time, optional load
// time, slots and events (each event a [type, absolute time] pair).
inline Lumo::NightInfo nightFromJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the fixture %s", qPrintable(path));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    Lumo::NightInfo night;
    night.setHost(root.value("host").toString());
    for (const QJsonValue &member : root.value("squad").toArray())
        night.addSquadMember(member.toString());
    night.setStartTime(float(root.value("startTime").toDouble()));
    for (const QJsonValue &runValue : root.value("runs").toArray()) {
        const QJsonObject r = runValue.toObject();
        Lumo::RunInfo run;
        run.setStartTime(float(r.value("startTime").toDouble()));
        if (r.contains("loadTime"))
            run.setLoadTime(float(r.value("loadTime").toDouble()));
        const QJsonArray slotList = r.value("slots").toArray();
        for (int k = 0; k < slotList.size() && k < 3; ++k)
            run.eidolon(k) = slotFromJson(slotList.at(k).toObject());
        int id = 0;
        for (const QJsonValue &eventValue : r.value("events").toArray()) {
            const QJsonArray e = eventValue.toArray();
            run.addEvent(Lumo::LogEvent(id++, Lumo::LogEventType(e.at(0).toInt()),
                                        float(e.at(1).toDouble())));
        }
        night.addRun(run);
    }
    return night;
}

// A tricap as the hunt state machine records one: the Teralyst's four limbs
// and the Gantulyst's and Hydrolyst's six, each water shield and limb time
// as given, the limb breaks and shots at the game's fixed offsets apart,
// the loot, the shrine and four shards between the Eidolons. extras go into
// the event list after the event of the given index.
struct Extra
{
    int after;
    Lumo::LogEventType type;
    QString name = QString();
};

inline Lumo::RunInfo tricap(float start, const float (&watershields)[3], float limbTime,
                            float capshot, const QList<Extra> &extras = {})
{
    using namespace Lumo;
    RunInfo r;
    r.setStartTime(start);
    QList<LogEvent> events;
    float t = start;
    const auto add = [&](LogEventType type, float at) {
        events.append(LogEvent(int(events.size()), type, at));
        t = at;
    };
    add(TeralystSpawn, start);
    add(NightBegin, start + 2.0f);
    float spawn = t;
    for (int k = 0; k < 3; ++k) {
        EidolonInfo &e = r.eidolon(k) = slot(k, Captured);
        e.setSpawnTime(spawn);
        e.setWatershield(watershields[k]);
        add(LimbBreak, spawn + watershields[k]);
        QList<float> limbs;
        for (int i = 1; i < e.limbCount(); ++i) {
            limbs.append(limbTime + 0.37f * float(i));
            add(LimbBreak, t + 17.186f + limbs.last());
        }
        e.setLimbTimes(limbs);
        e.setLastLimbClock(t - start);
        e.setCapshot(capshot);
        add(EidolonCapture, t + 48.109f + capshot);
        e.setCapshotClock(t - start);
        add(LootDrop, t + 3.4f);
        e.setLootDrop(3.4f);
        e.setLootDropTime(t);
        if (k == 2)
            break;
        add(ShrineEnable, t + 7.5f);
        for (int shard = 0; shard < 4; ++shard)
            add(ShardInsert, t + 2.1f);
        add(EidolonSpawn, t + 5.9f);
        spawn = t;
    }
    for (const Extra &extra : extras) {
        const float at = events.at(extra.after).time() + 0.5f;
        events.insert(extra.after + 1, LogEvent(0, extra.type, at, -1, extra.name));
    }
    for (const LogEvent &event : events)
        r.addEvent(event);
    return r;
}

// A night of ordinary tricaps of a squad of four, as a player exports one:
// the Gantulysts' and Hydrolysts' water shields of ten seconds and more, the
// last limbs minutes into the run, and the events of a real night besides
// the hunt (a member joining, a shard taken out again, a teleport, the day).
inline Lumo::NightInfo ordinaryTricaps(int runs = 5)
{
    using namespace Lumo;
    NightInfo night;
    night.setHost(QStringLiteral("Kestrel_Prime"));
    for (const char *member : {"MarrowOfTheVoid", "Vela-Quinn", "xXSunnyDayXx"})
        night.addSquadMember(QString::fromLatin1(member));
    for (int i = 0; i < runs; ++i) {
        const float start = 1000.0f + 600.0f * float(i);
        const float shields[3] = {3.3f + 0.2f * float(i), 10.4f + 0.7f * float(i),
                                  11.9f + 0.4f * float(i)};
        QList<Extra> extras;
        if (i == 0)
            extras = {{1, SquadJoin, QStringLiteral("xXSunnyDayXx")},
                      {9, ShardRemove},
                      {9, ShrineDisable}};
        else if (i == runs - 1)
            extras = {{30, EidolonTeleported}, {34, EidolonDespawn}, {35, DayBegin}};
        night.addRun(tricap(start, shields, 1.14f + 0.1f * float(i), 0.85f, extras));
    }
    return night;
}

// The timeline's row of each event type that reaches a run: its label and
// the name of its icon under ":/timeline/".
struct EventRow
{
    Lumo::LogEventType type;
    const char *label;
    const char *icon;
};

inline const EventRow eventRows[] = {
        {Lumo::NightBegin, "Night Started", "NightBegin"},
        {Lumo::TeralystSpawn, "Teralyst Emerging", "EidolonSpawn"},
        {Lumo::DayBegin, "Day Started", "DayBegin"},
        {Lumo::LimbBreak, "Limb Break", "LimbBreak"},
        {Lumo::EidolonCapture, "Eidolon Captured", "EidolonCapture"},
        {Lumo::EidolonKill, "Eidolon Killed", "EidolonKill"},
        {Lumo::LootDrop, "Loot Dropped", "LootDrop"},
        {Lumo::ShrineEnable, "Shrine Enabled", "ShrineEnable"},
        {Lumo::ShardInsert, "Shard Inserted", "ShardInsert"},
        {Lumo::ShardRemove, "Shard Removed", "ShardRemove"},
        {Lumo::ShrineDisable, "Shrine Disabled", "ShrineDisable"},
        {Lumo::EidolonSpawn, "Eidolon Spawned", "EidolonSpawn"},
        {Lumo::EidolonTeleported, "Eidolon Teleported", "EidolonTeleport"},
        {Lumo::HostUnload, "Host Exit", "HostUnload"},
        {Lumo::Invalid, "Invalid", "Invalid"},
        {Lumo::HostJoin, "Host Joinned", "HostJoin"},
        {Lumo::SquadJoin, "Member Joined", "SquadJoin"},
        {Lumo::EidolonDespawn, "Eidolons Despawning", "EidolonDespawn"},
};

inline QString eventLabel(Lumo::LogEventType type)
{
    for (const EventRow &row : eventRows) {
        if (row.type == type)
            return QString::fromLatin1(row.label);
    }
    return {};
}

// A night in whose images every text fits where the reports have always
// put it: short names, Teralysts and Gantulysts of few limbs, clocks under
// a minute and short labels.
inline Lumo::NightInfo nightOfShortTexts()
{
    using namespace Lumo;
    NightInfo night;
    night.setHost(QStringLiteral("Kestrel"));
    night.addSquadMember(QStringLiteral("Marrow"));
    for (int r = 0; r < 3; ++r) {
        RunInfo tricap = run({Captured, Captured});
        tricap.setStartTime(1000.0f + 500.0f * float(r));
        tricap.eidolon0().setWatershield(3.5f);
        tricap.eidolon0().setLimbTimes({1.5f, 2.0f, 2.5f});
        tricap.eidolon0().setLastLimbClock(58.25f);
        tricap.eidolon0().setCapshot(1.0f);
        tricap.eidolon1().setWatershield(7.5f);
        tricap.eidolon1().setLimbTimes({1.5f, 2.0f});
        tricap.eidolon1().setLastLimbClock(88.25f);
        tricap.eidolon1().setCapshot(1.0f);
        for (int e = 0; e < 5; ++e)
            tricap.addEvent(LogEvent(e, e % 2 ? LimbBreak : LootDrop,
                                     tricap.startTime() + 1.5f * float(e)));
        night.addRun(tricap);
    }
    return night;
}

// Marks every text that passes through the translation function: "{text}".
class MarkingTranslator final : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return '{' + QString::fromUtf8(sourceText) + '}';
    }
};

} // namespace ReportsTest
