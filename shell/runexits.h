#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QMenu;
class QMessageBox;
class QWidget;

namespace Lumo {

// The ways out of a live run that the main window offers besides the
// overlay's double click: the tray icon's menu, and restoring the window
// that the run minimized. A desktop may have no tray (GNOME, many Wayland
// sessions): the player is then told once what ends a run. Wayland never
// reports a minimized window or its restoring, so there the window stays up
// during a run and offers the tray's menu on a right click instead.
class RunExits final : public QObject
{
    Q_OBJECT

public:
    // trayMenu: the tray icon's menu, with its Stop Feedback and Exit.
    RunExits(QWidget *window, QMenu *trayMenu);
    ~RunExits() override;

    // The run's overlay and tray icon are up: the window goes out of the way.
    void runShown();
    // The run ended; the window is shown as before it.
    void runEnded();

    // What the player is told once where a run starts without a tray.
    static QString noTrayTitle();
    static QString noTrayText(bool windowMinimized);

private:
    void tellOnce(bool windowMinimized);

    QWidget *window = nullptr;
    QMenu *trayMenu = nullptr;
    QPointer<QMessageBox> notice;
    QMetaObject::Connection windowMenu;
    bool told = false;
};

} // namespace Lumo
