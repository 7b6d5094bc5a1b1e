#include "wholefile.h"

#include <QSaveFile>

namespace Lumo {

bool writeWholeFile(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    // A file that cannot be replaced by a rename is not written in place
    // either: a write cut short there would destroy it.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(content) != content.size() || !file.flush()) {
        // The temporary file goes with the object, the old file stays.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace Lumo
