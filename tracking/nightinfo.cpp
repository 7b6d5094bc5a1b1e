/*
 * Adds squad members while keeping the host out, and joins host then squad into one
 * comma-separated line.
 */
#include "nightinfo.h"

#include <QStringList>

namespace Lumo {

void NightInfo::addSquadMember(const QString &name)
{
    if (name == host_)
        return;
    squad_.insert(name);
}

void NightInfo::addSquadMembers(const QSet<QString> &names)
{
    for (const QString &name : names)
        addSquadMember(name);
}

QString NightInfo::squadString() const
{
    QStringList parts;
    parts.reserve(squad_.size() + 1);
    // An unset host is skipped, so the line never opens with ", ".
    if (!host_.isEmpty())
        parts.append(host_);
    for (const QString &name : squad_)
        parts.append(name);
    return parts.join(QStringLiteral(", "));
}

} // namespace Lumo
