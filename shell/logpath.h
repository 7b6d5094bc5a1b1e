#pragma once

#include <QString>

namespace Lumo {

// Where the game keeps its log, and how a stored path is shown.
class LogPath final
{
public:
    // The game's EE.log under the user's local application data folder: two
    // folders above the program's own application-local data folder, which
    // ends in the organisation and application folders.
    static QString defaultPath();

    // The form in which a path is shown and stored: forward slashes only.
    // Paths written on Windows arrive with backslashes, which are no
    // separator here.
    static QString normalized(const QString &path);
};

} // namespace Lumo
