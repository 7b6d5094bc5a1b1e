#pragma once

#include <QString>

namespace Lumo {

// Where the game keeps its log, and how a stored path is shown.
class LogPath final
{
public:
    // The game's EE.log: on Linux inside the prefix of Steam's
    // compatibility layer where a Steam library below the home folder holds
    // the game, otherwise under the user's local application data folder:
    // two folders above the program's own application-local data folder,
    // which ends in the organisation and application folders.
    static QString defaultPath();

    // The form in which a stored path is shown and stored again: separators
    // by the platform's own rule. On Windows a backslash is a separator and
    // becomes a slash; elsewhere it is a letter of a file name like any
    // other, and a path that holds one must keep it to name the same file.
    static QString normalized(const QString &path);
};

} // namespace Lumo
