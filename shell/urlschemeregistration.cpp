/*
 * Writes the lumo scheme's desktop entry, its default association and its icon, which is rendered
 * from the bundled resource as a 256-pixel PNG under the data folder.
 */
#include "urlschemeregistration.h"

#include "wholefile.h"

#include <QBuffer>
#include <QIcon>
#include <QPixmap>

namespace Lumo {

// The entry is given this->dataHome, the folder already resolved, not the parameter, so an empty
// argument still puts every path under the default data folder.
UrlSchemeRegistration::UrlSchemeRegistration(const QString &programPath, QString dataHome,
                                             QString configHome)
    : dataHome(dataHome.isEmpty() ? SchemeHandlerEntry::dataHomeFolder() : dataHome)
    , entry(QStringLiteral("lumo"), QStringLiteral("URL:LUMO Protocol"), programPath,
            this->dataHome, std::move(configHome))
{
    entry.setIconPath(iconPath());
}

QString UrlSchemeRegistration::iconPath() const
{
    return dataHome + "/icons/hicolor/256x256/apps/lumo.png";
}

bool UrlSchemeRegistration::registerScheme() const
{
    // All three writes run even when an earlier one fails; their results are joined only
    // afterwards.
    const bool icon = writeIcon();
    const bool desktopEntry = entry.writeDesktopEntry();
    const bool association = entry.writeDefaultAssociation();
    return icon && desktopEntry && association;
}

bool UrlSchemeRegistration::writeIcon() const
{
    const QPixmap pixmap = QIcon(":/lumo.ico").pixmap(256, 256);
    QByteArray png;
    QBuffer buffer(&png);
    if (pixmap.isNull() || !buffer.open(QIODevice::WriteOnly) || !pixmap.save(&buffer, "PNG"))
        return false;
    return writeWholeFileIfChanged(iconPath(), readFileIfThere(iconPath()), png);
}

} // namespace Lumo
