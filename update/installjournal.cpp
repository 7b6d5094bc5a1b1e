#include "installjournal.h"

#include <QDebug>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace Lumo {

namespace {

// A rename that refuses an existing target and never copies; errno tells
// why it failed.
bool renameOnly(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot refuse by itself: the check and the rename
    // are two steps then, with nobody else renaming in the program folder.
    struct stat info;
    if (::lstat(target.constData(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

bool renameLogged(const QString &from, const QString &to)
{
    if (renameOnly(from, to))
        return true;
    const int error = errno;
    qWarning().noquote() << "Install: cannot rename" << from << "to" << to << "-"
                         << std::strerror(error);
    return false;
}

// The mode of what path names, following a link; none when that cannot be
// read (a link whose target is gone).
std::optional<int> readableMode(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return int(info.st_mode & 07777);
}

} // namespace

bool InstallJournal::setAside(const QString &staleBackup, const QString &keptAt)
{
    if (!renameLogged(staleBackup, keptAt))
        return false;
    changes.append({staleBackup, keptAt, std::nullopt, false, true});
    return true;
}

bool InstallJournal::moveAside(const QString &target, const QString &backup)
{
    const std::optional<int> mode = readableMode(target);
    if (!renameLogged(target, backup))
        return false;
    changes.append({target, backup, mode, false, false});
    return true;
}

bool InstallJournal::moveIn(const QString &source, const QString &target)
{
    if (!renameLogged(source, target))
        return false;
    if (!changes.isEmpty() && changes.last().target == target && !changes.last().movedIn
        && !changes.last().stale) {
        Change &replaced = changes.last();
        replaced.movedIn = true;
        // The mode bits as they were, whoever runs the install: Qt's
        // permission flags would give root's own access to the owner.
        if (replaced.mode
            && ::chmod(QFile::encodeName(target).constData(), mode_t(*replaced.mode)) != 0) {
            const int error = errno;
            qWarning().noquote() << "Install: cannot give" << target << "the mode of the file"
                                 << "it replaces -" << std::strerror(error);
            return false;
        }
        return true;
    }
    changes.append({target, QString(), std::nullopt, true, false});
    return true;
}

bool InstallJournal::undoChange(const Change &change)
{
    const bool replaced = !change.backup.isEmpty();
    if (change.movedIn && !QFile::remove(change.target)) {
        if (replaced)
            qCritical().noquote() << "Install undo: cannot remove" << change.target
                                  << "- its backup stays:" << change.backup;
        else
            qCritical().noquote() << "Install undo: cannot remove" << change.target;
        return false;
    }
    if (!replaced)
        return true;
    // A rename keeps the file's mode: there is nothing else to put back.
    if (!renameOnly(change.backup, change.target)) {
        qCritical().noquote() << "Install undo: cannot rename" << change.backup << "back to"
                              << change.target << "- the backup stays";
        return false;
    }
    return true;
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
        if (stuck.contains(change->target) || (replaced && stuck.contains(change->backup))) {
            if (replaced)
                qCritical().noquote() << "Install undo: left" << change->target
                                      << "as it is, and its backup" << change->backup;
            else
                qCritical().noquote() << "Install undo: left" << change->target << "as it is";
        } else if (undoChange(*change)) {
            continue;
        }
        complete = false;
        stuck.insert(change->target);
        if (replaced)
            stuck.insert(change->backup);
    }
    changes.clear();
    return complete;
}

bool InstallJournal::discardSetAside()
{
    bool complete = true;
    for (auto change = changes.begin(); change != changes.end();) {
        if (!change->stale) {
            ++change;
            continue;
        }
        if (!QFile::remove(change->backup)) {
            qWarning().noquote() << "Install: cannot delete the stale backup" << change->backup;
            complete = false;
        }
        change = changes.erase(change);
    }
    return complete;
}

QStringList InstallJournal::backups() const
{
    QStringList made;
    for (const Change &change : changes)
        if (!change.backup.isEmpty() && !change.stale)
            made.append(change.backup);
    return made;
}

} // namespace Lumo
