/*
 * Reads and writes the remembered export folder in the given settings, and builds the PNG file
 * names that the export dialog proposes and checks.
 */
#include "exportpaths.h"

#include <QCalendar>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

namespace Lumo::ExportPaths {

namespace {
const QString folderKey = QStringLiteral("img_save_dir");
}

QString savedFolder(QSettings &settings)
{
    const QVariant value = settings.value(folderKey);
    if (value.isNull())
        return {};
    const QString folder = value.toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    settings.remove(folderKey);
    return {};
}

void rememberFolder(QSettings &settings, const QString &fileName)
{
    settings.setValue(folderKey, QFileInfo(fileName).absoluteDir().absolutePath());
}

QString defaultFileName(const QString &folder, const QString &prefix, const QDateTime &now)
{
    // The C locale and Gregorian calendar keep the digits fixed: prefix hunt_ gives hunt_ plus a
    // two-digit month, day, year and hour, then .png, so exports in the same hour share a name.
    const QString name = prefix
            + QLocale::c().toString(now, QStringLiteral("MM_dd_yy_hh"), QCalendar())
            + QStringLiteral(".png");
    if (folder.isEmpty())
        return name;
    return folder + QLatin1Char('/') + name;
}

QString withPngSuffix(const QString &fileName)
{
    if (fileName.endsWith(QStringLiteral(".png")))
        return fileName;
    QString name = fileName;
    // So shot and shot. both become shot.png, while shot.PNG becomes shot.PNG.png.
    if (!name.endsWith(QLatin1Char('.')))
        name += QLatin1Char('.');
    return name + QStringLiteral("png");
}

bool needsReplaceQuestion(const QString &answer)
{
    const QString fileName = withPngSuffix(answer);
    return fileName != answer && QFileInfo::exists(fileName);
}

} // namespace Lumo::ExportPaths
