#pragma once

#include <QMetaType>
#include <QString>

namespace Lumo {

// The numbers are stored and compared as numbers elsewhere; Invalid keeps its
// place between HostUnload and HostJoin.
enum LogEventType : int {
    NightBegin = 0,
    TeralystSpawn = 1,
    DayBegin = 2,
    LimbBreak = 3,
    EidolonCapture = 4,
    EidolonKill = 5,
    LootDrop = 6,
    ShrineEnable = 7,
    ShardInsert = 8,
    ShardRemove = 9,
    ShrineDisable = 10,
    EidolonSpawn = 11,
    EidolonTeleported = 12,
    HostUnload = 13,
    Invalid = 14,
    HostJoin = 15,
    SquadJoin = 16,
    EidolonDespawn = 17,
    DoorOpening = 18,
    DoorOpened = 19,
};

// Name of a type value; any value outside the table gives "Invalid".
QString logEventTypeName(int type);

// Registers "Lumo::LogEvent" with the meta-type system. Safe to call any
// number of times from any thread; it also runs once when the library loads.
int registerLogEventMetaType();

class LogEvent final
{
public:
    LogEvent(int id = -1, LogEventType type = Invalid, float time = -1.0f, int value = -1,
             const QString &name = {});

    int id() const { return id_; }
    void setId(int id) { id_ = id; }
    LogEventType type() const { return type_; }
    void setType(LogEventType type) { type_ = type; }
    float time() const { return time_; }
    void setTime(float time) { time_ = time; }
    int value() const { return value_; }
    void setValue(int value) { value_ = value; }
    const QString &name() const { return name_; }
    void setName(const QString &name) { name_ = name; }

    QString typeName() const;

private:
    // Trailing underscores only because the getters carry the field names.
    int id_ = -1;
    LogEventType type_ = Invalid;
    float time_ = -1.0f;
    int value_ = -1;
    QString name_;
};

} // namespace Lumo

Q_DECLARE_METATYPE(Lumo::LogEvent)
