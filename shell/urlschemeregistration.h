#pragma once

#include "schemehandlerentry.h"

#include <QString>

namespace Lumo {

// Makes this program the handler of lumo:// links for the current user: a
// desktop entry under the XDG data folder and the default association in
// mimeapps.list under the XDG config folder, with an icon. Brought up to date
// at every start so that the scheme always points at the program that runs;
// each file is written whole or left as it was, and only where it changes.
class UrlSchemeRegistration final
{
public:
    // Folders default to $XDG_DATA_HOME and $XDG_CONFIG_HOME (or their
    // standard fallbacks under the home folder).
    explicit UrlSchemeRegistration(const QString &programPath, QString dataHome = QString(),
                                   QString configHome = QString());

    // A failed write is not reported to the user, only returned for the
    // tests. A mimeapps.list that cannot be read is left alone, and fails.
    bool registerScheme() const;

    QString desktopEntryPath() const { return entry.desktopEntryPath(); }
    QString mimeAppsPath() const { return entry.mimeAppsPath(); }
    QString iconPath() const;

    static QString execLine(const QString &programPath)
    {
        return SchemeHandlerEntry::execLine(programPath);
    }
    static QString desktopEntryName() { return QStringLiteral("lumo.desktop"); }

private:
    bool writeIcon() const;

    QString dataHome;
    SchemeHandlerEntry entry;
};

} // namespace Lumo
