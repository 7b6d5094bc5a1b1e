#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Lumo {

// Makes an install's changes to the program folder and remembers them, so
// that a failed install can put the folder back as it was: each file moved
// aside to its backup name or set aside as a stale backup comes back, and
// each file moved in goes again.
//
// Every change is a rename within one file system that never replaces what
// is there: a rename that fails has changed nothing, which is what the undo
// relies on. A rename that falls back to copying (as QFile::rename does
// across file systems) could leave half a file at the target, or report
// success for a copy whose last write failed.
class InstallJournal final
{
public:
    // Renames a stale backup, left by an earlier install, to keptAt, out of
    // the way of the backup this install makes; it comes back on undo.
    bool setAside(const QString &staleBackup, const QString &keptAt);

    // Renames target to backup.
    bool moveAside(const QString &target, const QString &backup);

    // Renames source to target. A target that was moved aside before gets
    // the permissions of the file it replaces, where they can be read: the
    // unpacked file has the default ones, and the program file has to stay
    // executable. False when either step fails; a file that did arrive is
    // still undone.
    bool moveIn(const QString &source, const QString &target);

    // Undoes every change, last first, and forgets them. A change that
    // cannot be undone is logged with its paths and left as it is, its
    // backup included; so is every earlier change that shares a path with
    // it. False when anything could not be undone.
    bool undo();

    // Deletes the stale backups set aside, once the install has succeeded,
    // and forgets them. False when one cannot be deleted (logged; it stays
    // where it was set aside).
    bool discardSetAside();

    // The backups made, in the order of replacement; not the stale ones.
    QStringList backups() const;

private:
    struct Change
    {
        QString target;
        QString backup; // empty when target did not exist before
        std::optional<int> mode; // target's, before it was moved aside, where readable
        bool movedIn = false;
        bool stale = false; // target was a stale backup, set aside to backup
    };

    static bool undoChange(const Change &change);

    QList<Change> changes;
};

} // namespace Lumo
