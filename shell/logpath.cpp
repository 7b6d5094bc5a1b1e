#include "logpath.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Lumo {

QString LogPath::defaultPath()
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

QString LogPath::normalized(const QString &path)
{
    return QDir::fromNativeSeparators(path);
}

} // namespace Lumo
