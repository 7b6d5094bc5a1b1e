#include "windowsystem.h"

#include <QGuiApplication>

namespace Lumo {

bool WindowSystem::isX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool WindowSystem::isWayland()
{
    // Qt names its Wayland platforms "wayland", "wayland-egl" and so on.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace Lumo
