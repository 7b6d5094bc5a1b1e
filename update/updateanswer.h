#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Lumo {

// The update service's answer to a check and the version numbers it is
// compared by. Kept apart from the updater so it can be read without a
// network or a thread.
struct UpdateAnswer final
{
    QString latestStableVersion;
    QString download;
    QString md5;

    // A body that is not a JSON object, and members that are missing or not
    // JSON strings, read as empty texts; nothing is reported.
    static UpdateAnswer read(const QByteArray &body);

    // One to three numbers of a dotted version text; a part that is not a
    // decimal 32-bit integer reads as 0.
    static QList<int> parseVersion(const QString &version);

    // Compares position by position over the positions both versions have;
    // equal there means not newer.
    static bool isNewer(const QString &latest, const QString &running);
};

} // namespace Lumo
