#include "installjournal.h"

#include <QDebug>
#include <QSet>

namespace Lumo {

bool InstallJournal::moveAside(const QString &target, const QString &backup)
{
    const QFile::Permissions permissions = QFile::permissions(target);
    if (!QFile::rename(target, backup))
        return false;
    changes.append({target, backup, permissions, false});
    return true;
}

bool InstallJournal::moveIn(const QString &source, const QString &target)
{
    if (!QFile::rename(source, target))
        return false;
    if (!changes.isEmpty() && changes.last().target == target && !changes.last().movedIn) {
        changes.last().movedIn = true;
        return QFile::setPermissions(target, changes.last().permissions);
    }
    changes.append({target, QString(), QFile::Permissions(), true});
    return true;
}

InstallJournal::Undone InstallJournal::undoChange(const Change &change)
{
    const bool replaced = !change.backup.isEmpty();
    if (change.movedIn && !QFile::remove(change.target)) {
        if (replaced)
            qCritical().noquote() << "Install undo: cannot remove" << change.target
                                  << "- its backup stays:" << change.backup;
        else
            qCritical().noquote() << "Install undo: cannot remove" << change.target;
        return Undone::Not;
    }
    if (!replaced)
        return Undone::Fully;
    if (!QFile::rename(change.backup, change.target)) {
        qCritical().noquote() << "Install undo: cannot rename" << change.backup << "back to"
                              << change.target << "- the backup stays";
        return Undone::Not;
    }
    // A rename keeps the file's mode, but Qt falls back to a copy when the
    // rename itself fails.
    if (QFile::permissions(change.target) != change.permissions
        && !QFile::setPermissions(change.target, change.permissions)) {
        qCritical().noquote() << "Install undo: cannot give" << change.target
                              << "its permissions back";
        return Undone::ModeOnly;
    }
    return Undone::Fully;
}

bool InstallJournal::undo()
{
    // Paths that a change which could not be undone left in a state no undo
    // step expects. An earlier change that shares one is left alone as well:
    // a package holding both "a" and "a~" moves the backup of "a" aside once
    // more, and renaming whatever now holds "a~" back to "a" would put a
    // wrong file there and take the backup's name from the real backup.
    QSet<QString> stuck;
    bool complete = true;
    for (auto change = changes.crbegin(); change != changes.crend(); ++change) {
        const bool replaced = !change->backup.isEmpty();
        Undone undone = Undone::Not;
        if (stuck.contains(change->target) || (replaced && stuck.contains(change->backup))) {
            if (replaced)
                qCritical().noquote() << "Install undo: left" << change->target
                                      << "as it is, and its backup" << change->backup;
            else
                qCritical().noquote() << "Install undo: left" << change->target << "as it is";
        } else {
            undone = undoChange(*change);
        }
        if (undone == Undone::Fully)
            continue;
        complete = false;
        if (undone == Undone::Not) {
            stuck.insert(change->target);
            if (replaced)
                stuck.insert(change->backup);
        }
    }
    changes.clear();
    return complete;
}

QStringList InstallJournal::backups() const
{
    QStringList made;
    for (const Change &change : changes)
        if (!change.backup.isEmpty())
            made.append(change.backup);
    return made;
}

} // namespace Lumo
