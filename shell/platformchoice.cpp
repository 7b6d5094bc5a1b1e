#include "platformchoice.h"

#include <QProcessEnvironment>

namespace Lumo {

QByteArray PlatformChoice::forSession(const QProcessEnvironment &environment,
                                      const QByteArrayList &arguments)
{
    // Qt takes an empty variable for none.
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return {};
    // Qt reads its options with one dash or two, from the first argument on.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == "-platform" || arguments.at(i) == "--platform")
            return {};
    }
    const bool waylandSession = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
            || environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    if (!waylandSession || environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return {};
    // Wayland after X11: a DISPLAY whose server has gone still leaves the
    // program a window system to start on.
    return QByteArrayLiteral("xcb;wayland");
}

} // namespace Lumo
