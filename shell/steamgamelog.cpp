#include "steamgamelog.h"

#include "steamlibraryfile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace Lumo {

namespace {

// The folder's canonical path, or empty where it is none (missing, a file,
// a loop of links): what tells one library from another under all the links
// Steam makes to its own folders.
QString canonicalFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() ? info.canonicalFilePath() : QString();
}

void addOnce(QStringList &folders, const QString &folder)
{
    if (!folder.isEmpty() && !folders.contains(folder))
        folders.append(folder);
}

// When the log was last written, in milliseconds; -1 for a log not written
// yet, which is older than any other.
qint64 writtenAt(const QString &log)
{
    const QFileInfo info(log);
    return info.isFile() ? info.lastModified().toMSecsSinceEpoch() : -1;
}

} // namespace

QStringList SteamGameLog::installationFolders(const QString &home)
{
    const QDir dir(home);
    const QString flatpak = QStringLiteral(".var/app/com.valvesoftware.Steam/");
    return {dir.filePath(QStringLiteral(".local/share/Steam")),
            dir.filePath(QStringLiteral(".steam/steam")),
            dir.filePath(QStringLiteral(".steam/root")),
            dir.filePath(flatpak + QStringLiteral(".local/share/Steam")),
            dir.filePath(flatpak + QStringLiteral(".steam/steam"))};
}

QStringList SteamGameLog::libraries(const QString &home)
{
    QStringList installations;
    for (const QString &folder : installationFolders(home))
        addOnce(installations, canonicalFolder(folder));

    QStringList found;
    for (const QString &installation : std::as_const(installations)) {
        addOnce(found, installation);
        const QDir dir(installation);
        for (const QString &file : {QStringLiteral("steamapps/libraryfolders.vdf"),
                                    QStringLiteral("config/libraryfolders.vdf")}) {
            for (const QString &listed : SteamLibraryFile::read(dir.filePath(file)))
                addOnce(found, canonicalFolder(listed));
        }
    }
    return found;
}

QString SteamGameLog::find(const QString &home)
{
    QString best;
    qint64 bestWritten = -1;
    for (const QString &library : libraries(home)) {
        const QString folder = QDir(library).filePath(folderInLibrary);
        if (!QFileInfo(folder).isDir())
            continue;
        const QString log = QDir(folder).filePath(QStringLiteral("EE.log"));
        const qint64 written = writtenAt(log);
        if (best.isEmpty() || written > bestWritten) {
            best = log;
            bestWritten = written;
        }
    }
    return best;
}

} // namespace Lumo
