#pragma once

namespace Lumo {

// What the window system the program runs on lets it do with its windows.
class WindowSystem final
{
public:
    // X11, XWayland included: a window can be left to its program by the
    // window manager, and the program can stack it.
    static bool isX11();
    // Wayland hides a window's place on screen from its program, lets no
    // program move or raise its own window, and never tells it that its
    // window was minimized or restored.
    static bool isWayland();
};

} // namespace Lumo
