#include "urlschemeregistration.h"

#include "wholefile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QList>
#include <QPixmap>

#include <optional>

namespace Lumo {

namespace {

const QByteArray schemeMimeType = QByteArrayLiteral("x-scheme-handler/lumo");
const QByteArray defaultSection = QByteArrayLiteral("[Default Applications]");

QString xdgFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // Relative values are invalid by the XDG rules and must be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + fallback;
}

// What a file holds, empty when there is none; nothing when it is there but
// cannot be read.
std::optional<QByteArray> readIfThere(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(path) ? std::nullopt : std::optional<QByteArray>(QByteArray());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
}

// A file that holds these bytes already is not written again: that would
// change nothing, and on a full disk it could only fail.
bool writeIfChanged(const QString &path, const std::optional<QByteArray> &current,
                    const QByteArray &content)
{
    if (current && *current == content)
        return true;
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writeWholeFile(path, content);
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

// mimeapps.list is shared by every program of the desktop, and what others
// wrote there need not be UTF-8 nor end its lines as we do: it is edited as
// bytes, and a line that is not ours keeps its bytes and its line end.
class MimeAppsLines final
{
public:
    explicit MimeAppsLines(const QByteArray &content)
    {
        qsizetype start = 0;
        while (start < content.size()) {
            const qsizetype newline = content.indexOf('\n', start);
            const qsizetype next = newline < 0 ? content.size() : newline + 1;
            Line line {content.mid(start, next - start), QByteArray()};
            if (line.text.endsWith("\r\n"))
                line.end = QByteArrayLiteral("\r\n");
            else if (line.text.endsWith('\n'))
                line.end = QByteArrayLiteral("\n");
            line.text.chop(line.end.size());
            lines.append(line);
            start = next;
        }
        if (!lines.isEmpty() && !lines.first().end.isEmpty())
            lineEnd = lines.first().end;
    }

    void setDefault(const QByteArray &mimeType, const QByteArray &line)
    {
        qsizetype section = 0;
        while (section < lines.size() && lines[section].text.trimmed() != defaultSection)
            ++section;
        if (section == lines.size()) {
            if (!lines.isEmpty() && !lines.last().text.trimmed().isEmpty())
                append(QByteArray());
            append(defaultSection);
            append(line);
            return;
        }
        qsizetype end = section + 1;
        while (end < lines.size() && !lines[end].text.trimmed().startsWith('['))
            ++end;
        // The last of our key counts, as a reader of the file takes it.
        bool replaced = false;
        for (qsizetype i = end - 1; i > section; --i) {
            const QByteArray &text = lines[i].text;
            if (text.left(text.indexOf('=')).trimmed() != mimeType)
                continue;
            if (replaced)
                lines.removeAt(i);
            else
                lines[i].text = line;
            replaced = true;
        }
        if (replaced)
            return;
        // After the last non-blank line of the section.
        qsizetype at = end;
        while (at > section + 1 && lines[at - 1].text.trimmed().isEmpty())
            --at;
        insert(at, line);
    }

    QByteArray content() const
    {
        QByteArray bytes;
        for (const Line &line : lines)
            bytes += line.text + line.end;
        return bytes;
    }

private:
    struct Line
    {
        QByteArray text;
        QByteArray end; // empty only for a last line without a line break
    };

    void append(const QByteArray &text) { insert(lines.size(), text); }

    void insert(qsizetype at, const QByteArray &text)
    {
        if (at > 0 && lines[at - 1].end.isEmpty())
            lines[at - 1].end = lineEnd;
        lines.insert(at, Line {text, lineEnd});
    }

    QList<Line> lines;
    QByteArray lineEnd = QByteArrayLiteral("\n"); // the file's own, taken from its first line
};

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
    QByteArray png;
    QBuffer buffer(&png);
    if (pixmap.isNull() || !buffer.open(QIODevice::WriteOnly) || !pixmap.save(&buffer, "PNG"))
        return false;
    return writeIfChanged(iconPath(), readIfThere(iconPath()), png);
}

bool UrlSchemeRegistration::writeDesktopEntry() const
{
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=URL:LUMO Protocol\n")
            + "Icon=" + escapeValue(iconPath()) + '\n'
            + "Exec=" + escapeValue(execLine(programPath)) + '\n'
            + "MimeType=" + QString::fromLatin1(schemeMimeType) + ";\n"
            + QStringLiteral("NoDisplay=true\n"
                             "Terminal=false\n");
    return writeIfChanged(desktopEntryPath(), readIfThere(desktopEntryPath()), entry.toUtf8());
}

bool UrlSchemeRegistration::writeDefaultAssociation() const
{
    // One that cannot be read cannot be rewritten without losing the other
    // programs' lines in it.
    const std::optional<QByteArray> current = readIfThere(mimeAppsPath());
    if (!current)
        return false;
    MimeAppsLines lines(*current);
    lines.setDefault(schemeMimeType, schemeMimeType + '=' + desktopEntryName().toLatin1());
    return writeIfChanged(mimeAppsPath(), current, lines.content());
}

} // namespace Lumo
