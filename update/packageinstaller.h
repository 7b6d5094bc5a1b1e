#pragma once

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
        QStringList backups; // in the order of replacement
        QString unpackFolder; // kept on disk, whatever happened
        bool ok() const { return error.isEmpty(); }
    };

    PackageInstaller();

    // Unpacks the package into a new temporary folder named after the
    // application and moves its files, sorted by name without regard to
    // letter case, into the program folder. Stops at the first failure with
    // no rollback: files moved before it stay, with their backups.
    Outcome install(const QString &packagePath) const;

    // "update", this process's id, the new version, then the backups: the
    // command line with which the new program deletes the backups.
    static QStringList restartArguments(const QString &version, const QStringList &backups);

    void launch(const QStringList &arguments) const;

    QString programFile;
    QString programFolder;
    QString website; // ends the texts of a failure that may need a fresh download
    Launcher launcher;
};

} // namespace Lumo
