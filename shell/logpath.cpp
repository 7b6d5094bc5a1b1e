#include "logpath.h"

#include "steamgamelog.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Lumo {

namespace {

QString localAppDataPath()
{
    const QStringList locations =
            QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
    QString base;
    if (locations.isEmpty()) {
        base = QDir::homePath() + "/AppData/Local";
    } else {
        base = locations.first();
        for (int level = 0; level < 2; ++level)
            base = QFileInfo(base).dir().absolutePath();
    }
    return QDir(base).filePath("Warframe/EE.log");
}

} // namespace

QString LogPath::defaultPath()
{
#ifdef Q_OS_LINUX
    // The game has no Linux build: it runs in Steam's compatibility layer,
    // which keeps its Windows folders inside the game's prefix.
    const QString inPrefix = SteamGameLog::find(QDir::homePath());
    if (!inPrefix.isEmpty())
        return inPrefix;
#endif
    return localAppDataPath();
}

QString LogPath::normalized(const QString &path)
{
    return QDir::fromNativeSeparators(path);
}

} // namespace Lumo
