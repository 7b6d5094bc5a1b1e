#pragma once

#include "installexitguard.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace Lumo {

// Puts the files of a verified update package beside the program, keeping
// each file it replaces as a "~" backup, and starts the program again. The
// program file, its folder and the way it is started are values of their own
// because a test cannot replace or restart its own binary; by default they
// are the application's own and a detached start.
struct PackageInstaller final
{
    using Launcher = std::function<void(const QString &program, const QStringList &arguments)>;

    struct Outcome
    {
        QString error; // the text for the user; empty when every file was moved in
        QStringList backups; // in the order of replacement; empty after a failure
        QString workFolder; // made for the install in the program folder; gone once
                            // install() returns, unless it holds what could not be put back
        QString unpackFolder; // where the package was unpacked, in the work folder
        bool ok() const { return error.isEmpty(); }
    };

    PackageInstaller();

    // Unpacks the package into a new hidden work folder in the program
    // folder, named after the application, and moves its files, sorted by
    // name without regard to letter case, into the program folder; a stale
    // backup in the way is set aside into the work folder and deleted once
    // every file is in. At the first failure it undoes the moves made so
    // far, last first, so that the folder holds what it held before, stale
    // backups included. What cannot be undone is logged and left as it is,
    // its backup included, and the work folder stays. Work folders that an
    // install cut off left behind are removed first. No move starts once
    // the program's exit has begun.
    Outcome install(const QString &packagePath) const;

    // "update", this process's id, the new version, then the backups: the
    // command line with which the new program deletes the backups.
    static QStringList restartArguments(const QString &version, const QStringList &backups);

    void launch(const QStringList &arguments) const;

    QString programFile;
    QString programFolder;
    QString website; // ends the texts of a failure that may need a fresh download
    Launcher launcher;
    // Tells the install whether the program's exit has begun; the process's
    // own unless a test gives one.
    InstallExitGuard *exitGuard = &InstallExitGuard::forProcess();
};

} // namespace Lumo
