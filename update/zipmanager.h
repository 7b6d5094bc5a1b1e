#pragma once

#include <QObject>
#include <QString>

#include <cstdio>

namespace Lumo {

// The program's own file opener, used for the package itself (handed to
// libzip) and for every unpacked entry (written through the descriptor): the
// UTF-8 path is opened through QFile with the access the C mode string asks
// for ("rb", "wb", "w+b", "a", "r+b", ...), and a duplicate of its descriptor
// is given out while the QFile closes its own. Failures log the error number
// and its system text.

// A C stream over the duplicate; the caller closes it. Null on failure.
FILE *zipOpenFile(const char *path, const char *mode);

// The duplicate itself, close-on-exec, for libzip's zip_fdopen (which takes
// ownership only when it succeeds). -1 on failure.
int zipOpenDescriptor(const char *path, const char *mode);

// Unpacks an update package with libzip.
class ZipManager final : public QObject
{
    Q_OBJECT

public:
    explicit ZipManager(QObject *parent = nullptr);

    // Unpacks every file entry of the zip directly into destDir under the last
    // component of its name; folder entries are skipped. Each file is on the
    // disk, whole, before the next one is unpacked: a write that comes up
    // short fails. Stops at the first failure, logged, and gives false; what
    // was unpacked before stays.
    bool extractAll(const QString &zipPath, const QString &destDir);

    // The name an entry is unpacked under: the last component of its name,
    // "/" and "\" both separating; empty when that component is empty, "."
    // or "..", which refuses the entry.
    static QString entryFileName(const QString &entryName);
};

} // namespace Lumo
