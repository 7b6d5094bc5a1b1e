#include "updater.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

namespace Lumo {

Updater::Updater(QObject *parent)
    : QObject(parent)
{ }

Updater *Updater::instance()
{
    // Neither the updater nor its thread is ever deleted or stopped: both end
    // with the process.
    static Updater *const updater = [] {
        auto *made = new Updater;
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("Updater"));
        made->moveToThread(thread);
        thread->start();
        return made;
    }();
    return updater;
}

QString Updater::currentVersion() const
{
    return versionText(QCoreApplication::applicationVersion());
}

QString Updater::versionText(const QString &applicationVersion)
{
    if (applicationVersion.count(QLatin1Char('.')) != 3)
        return applicationVersion;
    QStringList parts = applicationVersion.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    parts.removeLast();
    return parts.join(QLatin1Char('.'));
}

} // namespace Lumo
