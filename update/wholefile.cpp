#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

std::optional<QByteArray> readFileIfThere(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(path) ? std::nullopt : std::optional<QByteArray>(QByteArray());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
}

bool writeWholeFileIfChanged(const QString &path, const std::optional<QByteArray> &current,
                             const QByteArray &content)
{
    if (current && *current == content)
        return true;
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writeWholeFile(path, content);
}

} // namespace Lumo
