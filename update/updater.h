#pragma once

#include "packageinstaller.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <type_traits>

class QNetworkAccessManager;
class QNetworkReply;

namespace Lumo {

class Downloader;

// The updater's status; the texts and busy flags are those of statusText()
// and isBusy().
enum UpdateStatus : int {
    NotApplicable = 0,
    Checking = 1,
    CheckFailed = 2,
    UpdateFailed = 3,
    UpdateAvailable = 4,
    Downloading = 5,
    Downloaded = 6,
    Installing = 7,
    PendingRestart = 8,
    UpToDate = 9,
};

// The one updater of the process. It lives in a thread of its own from its
// first use until the program ends, so the update check, the download and the
// install never wait on the GUI thread; callers reach it through instance().
// Every slot runs in that thread; callers in other threads deliver
// startUpdate() queued and read latestVersion() through a blocking call.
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

    // The newest version of the last answered check; the updater's thread only.
    const QString &latestVersion() const;

    // For callers in any thread (the settings dialog): latestVersion() read in
    // the updater's thread while the caller waits, which cannot deadlock
    // because the updater never waits for another thread.
    QString latestVersionFromAnyThread() const;

    // For callers in any thread: startUpdate() queued into the updater's
    // thread, carried out in the order of the calls.
    void startUpdateFromAnyThread();

    // For callers in any thread (the settings dialog, before the updater's
    // announcements reach it): the text of the current status, read in the
    // updater's thread. Before any check, with no update service to ask, it
    // says so, where "N/A" would suggest that a check might still succeed.
    QString statusTextFromAnyThread() const;

    // The update service's host, with a port where it has one; the
    // configured one unless set. Tests point the updater at their own server.
    void setServiceHost(const QString &host);

    // Where the install puts the program and how it starts it again; the
    // application's own unless set (tests cannot replace their own binary).
    void setInstaller(const PackageInstaller &installer);

    // Stores the status, then announces it in the order its row fixes.
    void setStatus(int status);

    // One to three numbers of a dotted version text; a part that is not a
    // decimal 32-bit integer reads as 0.
    static QList<int> parseVersion(const QString &version);

    static QString statusText(int status);
    static bool isBusy(int status);

signals:
    void updateAvailable();
    void updateStatusUpdate(QString status);
    void errorOccurred(QString err);
    void onBusyUpdate(bool busy);

public slots:
    void checkForUpdate();
    void startUpdate();

private slots:
    void onDownloadFinished(QString path, QString md5);
    void onDownloadFailed(QString err);
    void onManagerFinished(QNetworkReply *reply);

private:
    explicit Updater(QObject *parent = nullptr);
    void beginDownload();
    // Runs in the updater's thread as it ends: each network access manager
    // keeps a thread of its own, which must be gone before the process's
    // statics are torn down.
    void releaseNetwork();

    // Runs f in the updater's thread and gives its result; directly when the
    // caller is that thread already.
    template<typename F>
    auto inOwnThread(F f) const
    {
        if (QThread::currentThread() == thread())
            return f();
        if constexpr (std::is_void_v<decltype(f())>) {
            QMetaObject::invokeMethod(const_cast<Updater *>(this), f, Qt::BlockingQueuedConnection);
        } else {
            decltype(f()) result {};
            QMetaObject::invokeMethod(const_cast<Updater *>(this), f, Qt::BlockingQueuedConnection,
                                      &result);
            return result;
        }
    }

    QNetworkAccessManager *networkManager = nullptr;
    int status = NotApplicable;
    Downloader *downloader = nullptr;
    QString expectedMd5;
    QString downloadUrl;
    QString latestStable;
    QString serviceHost;
    PackageInstaller installer;
};

} // namespace Lumo
