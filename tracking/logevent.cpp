#include "logevent.h"

#include <QHash>

namespace Lumo {

namespace {

// Built on first use; a function-local static gives the one-time, thread-safe
// initialisation, and the table lives until the program ends.
const QHash<int, QString> &typeNames()
{
    static const QHash<int, QString> names = {
            {NightBegin, QStringLiteral("NightBegin")},
            {TeralystSpawn, QStringLiteral("TeralystSpawn")},
            {DayBegin, QStringLiteral("DayBegin")},
            {LimbBreak, QStringLiteral("LimbBreak")},
            {EidolonCapture, QStringLiteral("EidolonCapture")},
            {EidolonKill, QStringLiteral("EidolonKill")},
            {LootDrop, QStringLiteral("LootDrop")},
            {ShrineEnable, QStringLiteral("ShrineEnable")},
            {ShardInsert, QStringLiteral("ShardInsert")},
            {ShardRemove, QStringLiteral("ShardRemove")},
            {ShrineDisable, QStringLiteral("ShrineDisable")},
            {EidolonSpawn, QStringLiteral("EidolonSpawn")},
            {EidolonTeleported, QStringLiteral("EidolonTeleported")},
            {HostUnload, QStringLiteral("HostUnload")},
            {Invalid, QStringLiteral("Invalid")},
            {HostJoin, QStringLiteral("HostJoin")},
            {SquadJoin, QStringLiteral("SquadJoin")},
            {EidolonDespawn, QStringLiteral("EidolonDespawn")},
            {DoorOpening, QStringLiteral("DoorOpening")},
            {DoorOpened, QStringLiteral("DoorOpened")},
    };
    return names;
}

// Queued connections look the type up by name, so the name must be known
// before the first emission even when no one calls the register function.
const int logEventMetaTypeId = registerLogEventMetaType();

} // namespace

QString logEventTypeName(int type)
{
    const auto &names = typeNames();
    const auto it = names.constFind(type);
    return it == names.constEnd() ? names.value(Invalid) : it.value();
}

int registerLogEventMetaType()
{
    // The parser's signal passes the event by non-const reference; a
    // connection made by signature text looks that spelling up as well.
    static const int id = [] {
        const int registered = qRegisterMetaType<LogEvent>("Lumo::LogEvent");
        qRegisterMetaType<LogEvent>("Lumo::LogEvent&");
        return registered;
    }();
    return id;
}

LogEvent::LogEvent(int id, LogEventType type, float time, int value, const QString &name)
    : id_(id)
    , type_(type)
    , time_(time)
    , value_(value)
    , name_(name)
{ }

QString LogEvent::typeName() const
{
    return logEventTypeName(type_);
}

} // namespace Lumo
