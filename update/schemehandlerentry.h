#pragma once

#include <QString>

namespace Lumo {

// Makes a program the current user's handler of one URL scheme: a desktop
// entry "<scheme>.desktop" under the XDG data folder and its default
// association in mimeapps.list under the XDG config folder. Each file is
// written whole or left as it was, and only where it changes.
class SchemeHandlerEntry final
{
public:
    // Folders default to $XDG_DATA_HOME and $XDG_CONFIG_HOME (or their
    // standard fallbacks under the home folder).
    SchemeHandlerEntry(QString scheme, QString name, QString programPath,
                       QString dataHome = QString(), QString configHome = QString());

    // An icon file for the entry; none by default.
    void setIconPath(const QString &path) { iconPath = path; }

    bool writeDesktopEntry() const;
    // A mimeapps.list that cannot be read is left alone, and fails: it cannot
    // be rewritten without losing the other programs' lines in it.
    bool writeDefaultAssociation() const;

    QString desktopEntryName() const { return scheme + QStringLiteral(".desktop"); }
    QString desktopEntryPath() const;
    QString mimeAppsPath() const;

    // The Exec value: the program path quoted as one argument, then %u.
    static QString execLine(const QString &programPath);
    static QString dataHomeFolder();
    static QString configHomeFolder();

private:
    QString scheme;
    QString name;
    QString programPath;
    QString dataHome;
    QString configHome;
    QString iconPath;
};

} // namespace Lumo
