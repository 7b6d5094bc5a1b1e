#pragma once

#include <QObject>
#include <QString>

class QStatusBar;

namespace Lumo {

// The main window's status bar, where a warning stays readable for its whole
// time: a report of the lobby link or of Discord that comes meanwhile (they
// come within the first frames of a start) waits, and is shown for its own
// time once the warning has gone. Of several such reports only the latest
// waits, as the status bar shows only the latest one at other times.
class StatusMessages final : public QObject
{
    Q_OBJECT

public:
    // A child of bar.
    explicit StatusMessages(QStatusBar *bar);

    void warn(const QString &text, int timeoutMs);
    void inform(const QString &text, int timeoutMs);

private:
    void messageChanged(const QString &text);

    QStatusBar *bar = nullptr;
    // The warning on show; empty when none is.
    QString warning;
    QString waitingText;
    int waitingMs = 0;
};

} // namespace Lumo
