#pragma once

#include <QObject>

#include <cstdint>

class QWindow;
struct xcb_connection_t;

namespace Lumo {

// Keeps a window that the window manager leaves to its program (an
// override-redirect window) at the top of the X stacking order while it is
// shown. Window managers stack a focused fullscreen window above every
// window they keep "above", and some raise it above all windows, so the
// window is raised again whenever another window is mapped, or a window
// that the window manager stacks is put above it. This application's own
// menus and tooltips stay above it.
//
// A window left to its program as well (a menu, a tooltip, another
// program's overlay) that its program raises above this one again stays
// there: two programs that each raised their window above the other's
// would never stop.
class X11StayOnTop final : public QObject
{
public:
    // Goes with the window. Does nothing where the application does not run
    // on X11.
    explicit X11StayOnTop(QWindow *window);
    ~X11StayOnTop() override;

    X11StayOnTop(const X11StayOnTop &) = delete;
    X11StayOnTop &operator=(const X11StayOnTop &) = delete;

    // Puts the window above all its siblings now.
    void raise();

private:
    void start(QWindow *window);
    void stop();

    xcb_connection_t *connection = nullptr;
    std::uint32_t windowId = 0;
    bool watching = false;
};

} // namespace Lumo
