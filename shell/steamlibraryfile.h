#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace Lumo {

// The libraries that a Steam installation lists in its libraryfolders.vdf:
// nested "key" "value" pairs and { } blocks, in which the block
// "libraryfolders" holds a block per library with the library's "path"; a
// backslash escapes a backslash or a quote. The file is Steam's, not ours,
// and may be anything: a library is taken only from a block that is closed
// and names an absolute path once, and the reading stops at the first
// letter that belongs to no such file, so a file cut short or malformed
// gives only the libraries listed whole before the fault.
class SteamLibraryFile final
{
public:
    // Steam's file is a few kilobytes; what lies past this is not read.
    static constexpr qint64 maxBytes = 1024 * 1024;
    // Steam's libraries lie three blocks deep; deeper nesting is no such file.
    static constexpr int maxDepth = 32;

    // The paths listed in the file at path, in the file's order; none when
    // it is no regular file (a pipe would block the start) or cannot be read.
    static QStringList read(const QString &path);

    // The paths listed in the text of such a file.
    static QStringList libraryPaths(QByteArrayView text);
};

} // namespace Lumo
