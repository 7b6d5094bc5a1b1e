/*
 * Reads the update service's JSON answer into three texts and compares dotted version texts number
 * by number. read stands alone; isNewer parses both texts with parseVersion and then walks only
 * the positions both of them have.
 */
#include "updateanswer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace Lumo {

UpdateAnswer UpdateAnswer::read(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const auto text = [&](const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    return {text("latestStableVersion"), text("download"), text("md5")};
}

QList<int> UpdateAnswer::parseVersion(const QString &version)
{
    QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    while (parts.size() > 3)
        parts.removeLast();
    QList<int> numbers;
    numbers.reserve(parts.size());
    for (const QString &part : parts)
        numbers.append(part.toInt(nullptr, 10));
    return numbers;
}

bool UpdateAnswer::isNewer(const QString &latest, const QString &running)
{
    const QList<int> a = parseVersion(latest);
    const QList<int> b = parseVersion(running);
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        // The first position that differs decides: "2.0" against "1.9" stops at 2 and 1 and is
        // newer.
        if (a.at(i) != b.at(i))
            return a.at(i) > b.at(i);
    }
    return false;
}

} // namespace Lumo
