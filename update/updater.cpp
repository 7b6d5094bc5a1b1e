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

// Placeholders until the check, the download and the install are built.
const QString &Updater::latestVersion() const
{
    return latestStable;
}

void Updater::setStatus(int value)
{
    status = value;
}

QList<int> Updater::parseVersion(const QString &)
{
    return {0};
}

QString Updater::statusText(int)
{
    return QString();
}

bool Updater::isBusy(int)
{
    return false;
}

void Updater::checkForUpdate() { }
void Updater::startUpdate() { }
void Updater::onDownloadFinished(QString, QString) { }
void Updater::onDownloadFailed(QString) { }
void Updater::onManagerFinished(QNetworkReply *) { }
void Updater::beginDownload() { }

} // namespace Lumo
