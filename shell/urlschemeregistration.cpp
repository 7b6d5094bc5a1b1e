#include "urlschemeregistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace Lumo {

namespace {

const QString schemeMimeType = QStringLiteral("x-scheme-handler/lumo");
const QString defaultSection = QStringLiteral("[Default Applications]");

QString xdgFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // Relative values are invalid by the XDG rules and must be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + fallback;
}

bool writeWhole(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

// Desktop entry values escape backslashes, line breaks and tabs.
QString escapeValue(QString text)
{
    text.replace('\\', QLatin1String("\\\\"));
    text.replace('\n', QLatin1String("\\n"));
    text.replace('\t', QLatin1String("\\t"));
    text.replace('\r', QLatin1String("\\r"));
    return text;
}

} // namespace

UrlSchemeRegistration::UrlSchemeRegistration(const QString &programPath, QString dataHome,
                                             QString configHome)
    : programPath(programPath)
    , dataHome(dataHome.isEmpty() ? xdgFolder("XDG_DATA_HOME", "/.local/share") : dataHome)
    , configHome(configHome.isEmpty() ? xdgFolder("XDG_CONFIG_HOME", "/.config") : configHome)
{ }

QString UrlSchemeRegistration::desktopEntryPath() const
{
    return dataHome + "/applications/" + desktopEntryName();
}

QString UrlSchemeRegistration::mimeAppsPath() const
{
    return configHome + "/mimeapps.list";
}

QString UrlSchemeRegistration::iconPath() const
{
    return dataHome + "/icons/hicolor/256x256/apps/lumo.png";
}

QString UrlSchemeRegistration::execLine(const QString &programPath)
{
    // Inside a quoted Exec argument ", `, $ and \ take a backslash; a literal
    // % is doubled, since %u is the placeholder for the link. The general
    // value escaping (a backslash becomes two) comes on top when written.
    QString quoted;
    for (const QChar c : programPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return '"' + quoted + QLatin1String("\" %u");
}

bool UrlSchemeRegistration::registerScheme() const
{
    const bool icon = writeIcon();
    const bool entry = writeDesktopEntry();
    const bool association = writeDefaultAssociation();
    return icon && entry && association;
}

bool UrlSchemeRegistration::writeIcon() const
{
    const QPixmap pixmap = QIcon(":/lumo.ico").pixmap(256, 256);
    if (pixmap.isNull() || !QDir().mkpath(QFileInfo(iconPath()).absolutePath()))
        return false;
    return pixmap.save(iconPath(), "PNG");
}

bool UrlSchemeRegistration::writeDesktopEntry() const
{
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=URL:LUMO Protocol\n")
            + "Icon=" + escapeValue(iconPath()) + '\n' + "Exec="
            + escapeValue(execLine(programPath)) + '\n' + "MimeType=" + schemeMimeType + ";\n"
            + QStringLiteral("NoDisplay=true\n"
                             "Terminal=false\n");
    return writeWhole(desktopEntryPath(), entry.toUtf8());
}

bool UrlSchemeRegistration::writeDefaultAssociation() const
{
    // Other programs keep their associations: only our one line changes.
    QStringList lines;
    QFile existing(mimeAppsPath());
    if (existing.open(QIODevice::ReadOnly | QIODevice::Text))
        lines = QString::fromUtf8(existing.readAll()).split('\n');
    existing.close();
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();

    const QString ourLine = schemeMimeType + '=' + desktopEntryName();
    qsizetype section = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == defaultSection) {
            section = i;
            break;
        }
    }
    if (section < 0) {
        if (!lines.isEmpty())
            lines << QString();
        lines << defaultSection << ourLine;
    } else {
        qsizetype end = section + 1;
        while (end < lines.size() && !lines[end].trimmed().startsWith('['))
            ++end;
        bool replaced = false;
        for (qsizetype i = end - 1; i > section; --i) {
            const QString key = lines[i].section('=', 0, 0).trimmed();
            if (key != schemeMimeType)
                continue;
            if (replaced) {
                lines.removeAt(i);
            } else {
                lines[i] = ourLine;
                replaced = true;
            }
        }
        if (!replaced) {
            // After the last non-blank line of the section.
            qsizetype at = end;
            while (at > section + 1 && lines[at - 1].trimmed().isEmpty())
                --at;
            lines.insert(at, ourLine);
        }
    }
    return writeWhole(mimeAppsPath(), (lines.join('\n') + '\n').toUtf8());
}

} // namespace Lumo
