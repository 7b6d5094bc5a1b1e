#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace Lumo {

// Makes an install's changes to the program folder and remembers them, so
// that a failed install can put the folder back as it was: each file moved
// aside to its backup name comes back with its permissions, and each file
// moved in goes again.
class InstallJournal final
{
public:
    // Renames target to backup.
    bool moveAside(const QString &target, const QString &backup);

    // Moves source to target, a rename that falls back to copy and delete
    // across volumes. A target that was moved aside before gets the
    // permissions of the file it replaces: the unpacked file has the
    // default ones, and the program file has to stay executable. False when
    // either step fails; a file that did arrive is still undone.
    bool moveIn(const QString &source, const QString &target);

    // Undoes every change, last first, and forgets them. A change that
    // cannot be undone is logged with its paths and left as it is, its
    // backup included; so is every earlier change that shares a path with
    // it. False when anything could not be undone.
    bool undo();

    // The backups made, in the order of replacement.
    QStringList backups() const;

private:
    struct Change
    {
        QString target;
        QString backup; // empty when target did not exist before
        QFile::Permissions permissions; // target's, before it was moved aside
        bool movedIn = false;
    };

    enum class Undone { Fully, ModeOnly, Not };
    static Undone undoChange(const Change &change);

    QList<Change> changes;
};

} // namespace Lumo
