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
