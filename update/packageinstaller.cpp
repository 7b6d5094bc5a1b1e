#include "packageinstaller.h"
#include "configuration.h"
#include "installjournal.h"
#include "zipmanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

namespace Lumo {

namespace {

const QString plainFailure = QStringLiteral("Update failed.");

bool isThere(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

PackageInstaller::PackageInstaller()
    : programFile(QCoreApplication::applicationFilePath())
    , programFolder(QCoreApplication::applicationDirPath())
    , website(Configuration::instance().website)
    , launcher([](const QString &program, const QStringList &arguments) {
        // The new instance inherits this one's working folder.
        QProcess::startDetached(program, arguments);
    })
{ }

PackageInstaller::Outcome PackageInstaller::install(const QString &packagePath) const
{
    const QString redownload =
            QStringLiteral(" Update failed, you may need to redownload the tool from ") + website;
    Outcome outcome;

    // Removed again when the install ends, whatever happened: what was not
    // moved in is a copy of the package, which stays where the download put
    // it.
    QTemporaryDir unpack(QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName()
                         + QStringLiteral("-XXXXXX"));
    if (!unpack.isValid()) {
        outcome.error = plainFailure;
        return outcome;
    }
    outcome.unpackFolder = unpack.path();

    if (!ZipManager().extractAll(packagePath, unpack.path())) {
        outcome.error = plainFailure;
        return outcome;
    }

    QStringList names = QDir(unpack.path())
                                .entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks
                                           | QDir::NoDotAndDotDot);
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });

    InstallJournal journal;
    for (const QString &name : std::as_const(names)) {
        const QString source = unpack.path() + QLatin1Char('/') + name;
        const QString target = programFolder + QLatin1Char('/') + name;
        const QString backup = target + QLatin1Char('~');

        // A stale backup is not this install's: names are unique and each
        // sorts before its own backup name, so no file this install moved
        // aside or in is ever deleted here.
        if (isThere(backup) && !QFile::remove(backup))
            outcome.error = plainFailure;
        else if (isThere(target) && !journal.moveAside(target, backup))
            outcome.error = QStringLiteral("[1]") + redownload;
        else if (!journal.moveIn(source, target))
            outcome.error = QStringLiteral("[2]") + redownload;
        if (!outcome.ok()) {
            // Half an old and half a new program may not start; the old one
            // does.
            qWarning().noquote() << "Install failed at" << target
                                 << "- putting the program folder back as it was";
            journal.undo();
            return outcome;
        }
    }
    outcome.backups = journal.backups();
    return outcome;
}

QStringList PackageInstaller::restartArguments(const QString &version, const QStringList &backups)
{
    return QStringList {QStringLiteral("update"),
                        QString::number(QCoreApplication::applicationPid()), version}
    + backups;
}

void PackageInstaller::launch(const QStringList &arguments) const
{
    launcher(programFile, arguments);
}

} // namespace Lumo
