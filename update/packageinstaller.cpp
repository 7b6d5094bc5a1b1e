#include "packageinstaller.h"
#include "configuration.h"
#include "installjournal.h"
#include "zipmanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>

namespace Lumo {

namespace {

const QString plainFailure = QStringLiteral("Update failed.");
const QString unpackedName = QStringLiteral("unpacked");
const QString setAsideName = QStringLiteral("stale");

// A link whose target is gone is there too.
bool isThere(const QFileInfo &info)
{
    return info.exists() || info.isSymLink();
}

QString workFolderPrefix()
{
    return QLatin1Char('.') + QCoreApplication::applicationName() + QStringLiteral("-update-");
}

// Removes what an install unpacked (copies of the package's files) and the
// work folder around it, but nothing else it holds: a stale backup that an
// undo could not put back is the only copy there is. False, logged, when
// anything stays.
bool removeWorkFolder(const QString &path)
{
    const QDir work(path);
    const QFileInfo unpacked(work.filePath(unpackedName));
    if (unpacked.isSymLink())
        QFile::remove(unpacked.filePath());
    else if (unpacked.isDir())
        QDir(unpacked.filePath()).removeRecursively();
    // Either goes only when empty.
    QDir().rmdir(work.filePath(setAsideName));
    if (QDir().rmdir(path))
        return true;
    QStringList left;
    QDirIterator files(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        left += work.relativeFilePath(files.next());
    left.sort();
    qWarning().noquote() << "Install: keeping" << path << "- it still holds" << left.join(", ");
    return false;
}

// The work folders of installs that were cut off, by the end of the process
// or of the machine, while they unpacked or moved. Links are not followed.
void removeLeftWorkFolders(const QString &programFolder)
{
    const QDir folder(programFolder);
    const QStringList left =
            folder.entryList({workFolderPrefix() + QStringLiteral("??????")},
                             QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString &name : left)
        removeWorkFolder(folder.filePath(name));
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
    exitGuard->installBegins();
    const auto ended = qScopeGuard([this] { exitGuard->installEnds(); });

    removeLeftWorkFolders(programFolder);

    // The work folder lies in the program folder, so on its file system:
    // every move into the program folder is then a rename, which happens
    // whole or not at all, and never a copy that a full disk cuts short. It
    // is hidden and named after the application; its two sub-folders keep
    // the unpacked files apart from the stale backups set aside, so that no
    // name in the package can meet one of the install's own. Once the
    // install has ended it goes, but for what could not be put back; what
    // was not moved in is a copy of the package, which stays where the
    // download put it.
    QTemporaryDir work(programFolder + QLatin1Char('/') + workFolderPrefix()
                       + QStringLiteral("XXXXXX"));
    if (!work.isValid()) {
        qWarning().noquote() << "Install: cannot make a work folder in" << programFolder << "-"
                             << work.errorString();
        outcome.error = plainFailure;
        return outcome;
    }
    work.setAutoRemove(false);
    outcome.workFolder = work.path();
    outcome.unpackFolder = work.filePath(unpackedName);
    const QString setAside = work.filePath(setAsideName);
    if (!QDir().mkdir(outcome.unpackFolder) || !QDir().mkdir(setAside)
        || !ZipManager().extractAll(packagePath, outcome.unpackFolder)) {
        outcome.error = plainFailure;
        removeWorkFolder(work.path());
        return outcome;
    }

    QStringList names = QDir(outcome.unpackFolder)
                                .entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks
                                           | QDir::NoDotAndDotDot);
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });

    // From here on the exit waits until the moves, or their undo, are done.
    if (!exitGuard->movesBegin()) {
        qWarning("Install: the program is ending - no file was moved");
        outcome.error = plainFailure;
        removeWorkFolder(work.path());
        return outcome;
    }
    InstallJournal journal;
    bool putBack = true;
    for (const QString &name : std::as_const(names)) {
        const QString source = outcome.unpackFolder + QLatin1Char('/') + name;
        const QString target = programFolder + QLatin1Char('/') + name;
        const QString backup = target + QLatin1Char('~');

        // A backup already there is an earlier install's: names are unique
        // and each sorts before its own backup name, so no file this install
        // moved aside or in is ever set aside here. A folder there is the
        // user's own and stays as it is.
        const QFileInfo stale(backup);
        if (stale.isDir() && !stale.isSymLink()) {
            qWarning().noquote() << "Install:" << backup << "is a folder, not a backup";
            outcome.error = plainFailure;
        } else if (isThere(stale)
                   && !journal.setAside(backup,
                                        setAside + QLatin1Char('/') + name + QLatin1Char('~'))) {
            outcome.error = plainFailure;
        } else if (isThere(QFileInfo(target)) && !journal.moveAside(target, backup)) {
            outcome.error = QStringLiteral("[1]") + redownload;
        } else if (!journal.moveIn(source, target)) {
            outcome.error = QStringLiteral("[2]") + redownload;
        }
        if (!outcome.ok()) {
            // Half an old and half a new program may not start; the old one
            // does.
            qWarning().noquote() << "Install failed at" << target
                                 << "- putting the program folder back as it was";
            putBack = journal.undo();
            break;
        }
    }
    // Nothing needs the stale backups once every file is in.
    if (outcome.ok())
        journal.discardSetAside();
    exitGuard->movesEnd();

    if (putBack)
        removeWorkFolder(work.path());
    else
        qCritical().noquote() << "Install undo: the work folder" << work.path()
                              << "stays, with what could not be put back";
    if (outcome.ok())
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
