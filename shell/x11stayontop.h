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
// that the window manager stacks is put above it.
//
// Windows that are left to their programs as well (menus, tooltips, another
// program's overlay) may stay above it once mapped: two programs that each
// raised themselves above the other would never stop.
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
