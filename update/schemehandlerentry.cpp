#include "schemehandlerentry.h"

#include "mimeappslist.h"
#include "wholefile.h"

#include <QDir>
#include <QMutex>

namespace Lumo {

namespace {

QString xdgFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // Relative values are invalid by the XDG rules and must be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + fallback;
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

// The program registers more than one scheme, from more than one thread: an
// edit of mimeapps.list read before another one was written would drop the
// other one's line.
QMutex &mimeAppsEdit()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

SchemeHandlerEntry::SchemeHandlerEntry(QString scheme, QString name, QString programPath,
                                       QString dataHome, QString configHome)
    : scheme(std::move(scheme))
    , name(std::move(name))
    , programPath(std::move(programPath))
    , dataHome(dataHome.isEmpty() ? dataHomeFolder() : std::move(dataHome))
    , configHome(configHome.isEmpty() ? configHomeFolder() : std::move(configHome))
{ }

QString SchemeHandlerEntry::dataHomeFolder()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString SchemeHandlerEntry::configHomeFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString SchemeHandlerEntry::desktopEntryPath() const
{
    return dataHome + QStringLiteral("/applications/") + desktopEntryName();
}

QString SchemeHandlerEntry::mimeAppsPath() const
{
    return configHome + QStringLiteral("/mimeapps.list");
}

QString SchemeHandlerEntry::execLine(const QString &programPath)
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

bool SchemeHandlerEntry::writeDesktopEntry() const
{
    QString entry = QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n")
            + "Name=" + escapeValue(name) + '\n';
    if (!iconPath.isEmpty())
        entry += "Icon=" + escapeValue(iconPath) + '\n';
    entry += "Exec=" + escapeValue(execLine(programPath)) + '\n' + "MimeType=x-scheme-handler/"
            + scheme + ";\n"
            + QStringLiteral("NoDisplay=true\n"
                             "Terminal=false\n");
    const QString path = desktopEntryPath();
    return writeWholeFileIfChanged(path, readFileIfThere(path), entry.toUtf8());
}

bool SchemeHandlerEntry::writeDefaultAssociation() const
{
    const QMutexLocker lock(&mimeAppsEdit());
    const QString path = mimeAppsPath();
    const std::optional<QByteArray> current = readFileIfThere(path);
    if (!current)
        return false;
    const QByteArray mimeType = "x-scheme-handler/" + scheme.toUtf8();
    MimeAppsList list(*current);
    list.setDefault(mimeType, mimeType + '=' + desktopEntryName().toUtf8());
    return writeWholeFileIfChanged(path, current, list.content());
}

} // namespace Lumo
