#include "runexits.h"
#include "windowsystem.h"

#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWidget>

namespace Lumo {

RunExits::RunExits(QWidget *window, QMenu *trayMenu)
    : QObject(window)
    , window(window)
    , trayMenu(trayMenu)
{ }

RunExits::~RunExits()
{
    // Without a parent, so that it stays on screen while the window is
    // minimized; it goes with the window all the same.
    delete notice;
}

void RunExits::runShown()
{
    const bool minimize = !WindowSystem::isWayland();
    if (minimize) {
        window->showMinimized();
    } else if (!windowMenu) {
        window->setContextMenuPolicy(Qt::CustomContextMenu);
        windowMenu =
                connect(window, &QWidget::customContextMenuRequested, trayMenu,
                        [this](const QPoint &at) { trayMenu->popup(window->mapToGlobal(at)); });
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        tellOnce(minimize);
}

void RunExits::runEnded()
{
    if (!windowMenu)
        return;
    disconnect(windowMenu);
    windowMenu = {};
    window->setContextMenuPolicy(Qt::DefaultContextMenu);
}

void RunExits::tellOnce(bool windowMinimized)
{
    if (told)
        return;
    told = true;
    // Not modal: the run goes on while the player reads it. A window of its
    // own rather than a dialog, which window managers minimize together
    // with the program's other windows.
    notice = new QMessageBox(QMessageBox::Information, noTrayTitle(), noTrayText(windowMinimized),
                             QMessageBox::Ok, nullptr,
                             Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setAttribute(Qt::WA_QuitOnClose, false);
    notice->setModal(false);
    notice->show();
}

QString RunExits::noTrayTitle()
{
    return QStringLiteral("Live Feedback");
}

QString RunExits::noTrayText(bool windowMinimized)
{
    const QString noTray = QStringLiteral(
            "This desktop has no system tray, so LUMO's tray icon with its Stop Feedback and Exit "
            "cannot be shown while live feedback runs. ");
    const QString stop = windowMinimized
            ? QStringLiteral("To stop the live feedback, restore the minimized LUMO window")
            : QStringLiteral(
                    "To stop the live feedback, right-click the LUMO window and choose Stop "
                    "Feedback");
    return noTray + stop
            + QStringLiteral(", or double-click the overlay while it is not locked. Closing the "
                             "LUMO window quits LUMO.");
}

} // namespace Lumo
