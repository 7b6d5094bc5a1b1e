#include "updater.h"
#include "configuration.h"
#include "downloader.h"
#include "installexitguard.h"
#include "tlslifetime.h"
#include "updateanswer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QThread>
#include <QUrl>

namespace Lumo {

namespace {

enum class Order { BusyFirst, TextFirst };

struct StatusRow
{
    const char *text;
    bool busy;
    Order order;
};

constexpr StatusRow statusRows[] = {
        {"N/A", false, Order::BusyFirst},
        {"Checking", true, Order::TextFirst},
        {"Check Failed", false, Order::TextFirst},
        {"Update Failed", false, Order::TextFirst},
        {"Update Available", false, Order::BusyFirst},
        {"Downloading..", true, Order::BusyFirst},
        {"Downloaded", true, Order::BusyFirst},
        {"Installing...", true, Order::BusyFirst},
        {"Pending Restart", false, Order::BusyFirst},
        {"Up-to-date", false, Order::BusyFirst},
};

const StatusRow *rowOf(int status)
{
    if (status < 0 || status >= int(std::size(statusRows)))
        return nullptr;
    return &statusRows[status];
}

} // namespace

Updater::Updater(QObject *parent)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
    , downloader(new Downloader(this))
    , serviceHost(Configuration::instance().updateHost)
{
    setStatus(NotApplicable);
    connect(networkManager, &QNetworkAccessManager::finished, this, &Updater::onManagerFinished);
    connect(downloader, &Downloader::onDownloadFinished, this, &Updater::onDownloadFinished);
    connect(downloader, &Downloader::onDownloadFailed, this, &Updater::onDownloadFailed);
}

namespace {

QThread *updaterThread = nullptr;

// Runs while the application object is being destroyed, before the network
// stack goes: a check or download still under way in the updater's thread
// would otherwise run into a half torn-down TLS layer. The moves of an
// install under way run to their end first, for however long they take
// (they are renames only), and none start later: cut off, they would leave
// half an old and half a new program. The rest of an install gets a while
// to finish; a stuck one does not hold the exit.
void endUpdaterThread()
{
    if (!updaterThread)
        return;
    InstallExitGuard::forProcess().exitBegins();
    updaterThread->quit();
    updaterThread->wait(QDeadlineTimer(10000));
}

} // namespace

Updater *Updater::instance()
{
    // Neither the updater nor its thread is ever deleted or stopped while the
    // program runs; the thread ends with the application object.
    static Updater *const updater = [] {
        auto *made = new Updater;
        updaterThread = new QThread;
        updaterThread->setObjectName(QStringLiteral("Updater"));
        made->moveToThread(updaterThread);
        QObject::connect(updaterThread, &QThread::finished, made, &Updater::releaseNetwork,
                         Qt::DirectConnection);
        // The checks and downloads spoke TLS in this thread.
        TlsLifetime::releaseWhenFinished(updaterThread);
        updaterThread->start();
        qAddPostRoutine(endUpdaterThread);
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

const QString &Updater::latestVersion() const
{
    return latestStable;
}

QString Updater::latestVersionFromAnyThread() const
{
    return inOwnThread([this] { return QString(latestVersion()); });
}

void Updater::startUpdateFromAnyThread()
{
    QMetaObject::invokeMethod(this, &Updater::startUpdate, Qt::QueuedConnection);
}

QString Updater::statusTextFromAnyThread() const
{
    return inOwnThread([this] {
        if (status == NotApplicable && serviceHost.isEmpty())
            return QStringLiteral("No Update Service");
        return statusText(status);
    });
}

void Updater::setServiceHost(const QString &host)
{
    inOwnThread([this, host] { serviceHost = host; });
}

void Updater::setInstaller(const PackageInstaller &value)
{
    inOwnThread([this, value] { installer = value; });
}

void Updater::setStatus(int value)
{
    status = value;
    const StatusRow *row = rowOf(value);
    const QString text = statusText(value);
    const bool busy = isBusy(value);
    if (row && row->order == Order::TextFirst) {
        emit updateStatusUpdate(text);
        emit onBusyUpdate(busy);
    } else {
        emit onBusyUpdate(busy);
        emit updateStatusUpdate(text);
    }
    if (value == UpdateAvailable)
        emit updateAvailable();
}

QList<int> Updater::parseVersion(const QString &version)
{
    return UpdateAnswer::parseVersion(version);
}

QString Updater::statusText(int status)
{
    const StatusRow *row = rowOf(status);
    return row ? QString::fromLatin1(row->text) : QString();
}

bool Updater::isBusy(int status)
{
    const StatusRow *row = rowOf(status);
    return row && row->busy;
}

void Updater::checkForUpdate()
{
    setStatus(Checking);
    if (serviceHost.isEmpty()) {
        setStatus(CheckFailed);
        emit errorOccurred(QStringLiteral("Update check failed: no update service is configured"));
        return;
    }
    const QUrl url(QStringLiteral("https://") + serviceHost + QStringLiteral("/v1.0/update"));
    networkManager->get(QNetworkRequest(url));
}

void Updater::onManagerFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        setStatus(CheckFailed);
        emit errorOccurred("Update check failed: " + reply->errorString());
        return;
    }
    const UpdateAnswer answer = UpdateAnswer::read(reply->readAll());
    latestStable = answer.latestStableVersion;
    downloadUrl = answer.download;
    expectedMd5 = answer.md5;
    setStatus(UpdateAnswer::isNewer(latestStable, currentVersion()) ? UpdateAvailable : UpToDate);
}

void Updater::releaseNetwork()
{
    delete downloader;
    downloader = nullptr;
    delete networkManager;
    networkManager = nullptr;
}

void Updater::startUpdate()
{
    if (status == UpdateAvailable)
        beginDownload();
}

void Updater::beginDownload()
{
    setStatus(Downloading);
    downloader->download(downloadUrl, expectedMd5);
}

void Updater::onDownloadFailed(QString err)
{
    setStatus(UpdateFailed);
    emit errorOccurred(err);
}

void Updater::onDownloadFinished(QString path, QString)
{
    setStatus(Downloaded);
    const PackageInstaller::Outcome outcome = installer.install(path);
    if (!outcome.ok()) {
        setStatus(UpdateFailed);
        emit errorOccurred(outcome.error);
        return;
    }
    const QStringList arguments = PackageInstaller::restartArguments(latestStable, outcome.backups);
    setStatus(PendingRestart);
    // The user ended the program during the install: it ends without a
    // restart, and the backups stay until a later install finds them.
    if (installer.exitGuard->exitHasBegun()) {
        qInfo().noquote() << "Update: version" << latestStable
                          << "is installed; it runs at the next start";
        return;
    }
    installer.launch(arguments);
    // The event loop runs in the GUI thread; the request is carried out there.
    QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace Lumo
