#include "packageinstaller.h"
#include "configuration.h"
#include "zipmanager.h"

#include <QCoreApplication>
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

    QTemporaryDir unpack(QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName()
                         + QStringLiteral("-XXXXXX"));
    if (!unpack.isValid()) {
        outcome.error = plainFailure;
        return outcome;
    }
    unpack.setAutoRemove(false);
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

    for (const QString &name : std::as_const(names)) {
        const QString source = unpack.path() + QLatin1Char('/') + name;
        const QString target = programFolder + QLatin1Char('/') + name;
        const QString backup = target + QLatin1Char('~');

        if (isThere(backup) && !QFile::remove(backup)) {
            outcome.error = plainFailure;
            return outcome;
        }
        const bool replacing = isThere(target);
        // The unpacked file has the default permissions; the program file
        // has to stay executable.
        const QFile::Permissions permissions =
                replacing ? QFile::permissions(target) : QFile::Permissions();
        if (replacing) {
            if (!QFile::rename(target, backup)) {
                outcome.error = QStringLiteral("[1]") + redownload;
                return outcome;
            }
            outcome.backups.append(backup);
        }
        if (!QFile::rename(source, target)
            || (replacing && !QFile::setPermissions(target, permissions))) {
            outcome.error = QStringLiteral("[2]") + redownload;
            return outcome;
        }
    }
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
