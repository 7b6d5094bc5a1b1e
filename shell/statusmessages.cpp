#include "statusmessages.h"

#include <QStatusBar>

#include <utility>

namespace Lumo {

StatusMessages::StatusMessages(QStatusBar *bar)
    : QObject(bar)
    , bar(bar)
{
    connect(bar, &QStatusBar::messageChanged, this, &StatusMessages::messageChanged);
}

void StatusMessages::warn(const QString &text, int timeoutMs)
{
    // Known before the bar reports it, so that what waits behind an earlier
    // warning waits behind this one as well.
    warning = text;
    bar->showMessage(text, timeoutMs);
}

void StatusMessages::inform(const QString &text, int timeoutMs)
{
    if (warning.isEmpty()) {
        bar->showMessage(text, timeoutMs);
        return;
    }
    waitingText = text;
    waitingMs = timeoutMs;
}

void StatusMessages::messageChanged(const QString &text)
{
    if (warning.isEmpty() || text == warning)
        return;
    warning.clear();
    const QString next = std::exchange(waitingText, QString());
    // A message that took the warning's place is newer than the one waiting.
    if (text.isEmpty() && !next.isEmpty()) {
        // Once the bar has told everyone that the warning went.
        QMetaObject::invokeMethod(
                this, [this, next, ms = waitingMs] { bar->showMessage(next, ms); },
                Qt::QueuedConnection);
    }
}

} // namespace Lumo
