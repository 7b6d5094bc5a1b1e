#pragma once

#include <QString>
#include <QStringList>

namespace Lumo {

// Where the game writes its log on Linux: it runs in Steam's compatibility
// layer, whose prefix for the game holds the Windows user's local
// application data folder. The prefix lies in whichever Steam library the
// game is installed in; every installation of Steam lists its libraries and
// is one itself. The look-up tests a few folders and reads a few small
// files, so it costs nothing a user notices at start.
class SteamGameLog final
{
public:
    // The game's folder below a library; the log may not exist before the
    // game's first start.
    static inline const QString folderInLibrary = QStringLiteral(
            "steamapps/compatdata/230410/pfx/drive_c/users/steamuser/AppData/Local/Warframe");

    // The folders where Steam installs itself below home, the Flatpak
    // build's among them, in the order they are looked at.
    static QStringList installationFolders(const QString &home);

    // The libraries of every installation below home, each once by its
    // canonical path: an installation first, then what it lists.
    static QStringList libraries(const QString &home);

    // The game's EE.log in the first library that holds the game's folder,
    // or, where several do, in the one whose log was written last; empty
    // when none does.
    static QString find(const QString &home);
};

} // namespace Lumo
