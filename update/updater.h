#pragma once

#include <QObject>
#include <QString>

namespace Lumo {

// The one updater of the process. It lives in a thread of its own from its
// first use until the program ends, so the update check, the download and the
// install never wait on the GUI thread; callers reach it through instance().
class Updater final : public QObject
{
    Q_OBJECT

public:
    // The first call has to come from the GUI thread while the main window is
    // being built, before any other thread that uses the updater exists.
    static Updater *instance();

    // Reads only the application version, which is fixed once the
    // application object exists, so any thread may call it.
    QString currentVersion() const;

    // The running version text for a given application version: the fourth
    // number is dropped when the text holds exactly three dots.
    static QString versionText(const QString &applicationVersion);

private:
    explicit Updater(QObject *parent = nullptr);
};

} // namespace Lumo
