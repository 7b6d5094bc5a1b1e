#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Lumo {

namespace {

bool failed(const QSaveFile &file, WholeFileError *why)
{
    if (why)
        *why = {file.error(), file.errorString()};
    return false;
}

} // namespace

bool writeWholeFile(const QString &path, const QByteArray &content, WholeFileError *why)
{
    QSaveFile file(path);
    // A file that cannot be replaced by a rename is not written in place
    // either: a write cut short there would destroy it.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file, why);
    // A short write is tried again with the rest: the system says why only
    // at the write that takes nothing (a full disk, for one).
    qint64 written = 0;
    while (written < content.size()) {
        const qint64 more = file.write(content.constData() + written, content.size() - written);
        if (more <= 0)
            break;
        written += more;
    }
    if (written != content.size() || !file.flush()) {
        failed(file, why);
        // The temporary file goes with the object, the old file stays.
        file.cancelWriting();
        return false;
    }
    return file.commit() || failed(file, why);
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
