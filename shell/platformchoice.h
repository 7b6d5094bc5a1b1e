#pragma once

#include <QByteArray>
#include <QByteArrayList>

class QProcessEnvironment;

namespace Lumo {

// The window system the program asks Qt for, before the application object
// is made. Wayland lets no window place or raise itself above another, and
// the game runs on XWayland there too, so where a Wayland session offers
// XWayland the overlay can stay above the game only as an X11 window. A
// platform the user chose (QT_QPA_PLATFORM, Qt's -platform option) stands.
class PlatformChoice final
{
public:
    // The value for Qt's -platform option, or empty to leave the choice to
    // Qt. arguments: the command line, the program first.
    static QByteArray forSession(const QProcessEnvironment &environment,
                                 const QByteArrayList &arguments);
};

} // namespace Lumo
