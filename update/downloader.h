#pragma once

#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace Lumo {

// Fetches one update package into a temporary file and checks it against the
// digest the update check gave. It is the updater's child and lives in the
// updater's thread, so its state is touched by that thread only.
class Downloader final : public QObject
{
    Q_OBJECT

public:
    explicit Downloader(QObject *parent = nullptr);

    bool isBusy() const { return busy != 0; }

public slots:
    // Refused (with a warning, nothing emitted) while a download runs.
    void download(QString urlString, QString expectedHash);

signals:
    void onDownloadFinished(QString path, QString md5);
    void onDownloadFailed(QString err);

private slots:
    void onManagerFinished(QNetworkReply *reply);
    void onSslErrors(QList<QSslError> errors);

private:
    struct SavedFile
    {
        bool saved = false;
        QString path;
    };

    SavedFile saveToTempFile(QNetworkReply *reply);
    static QString fileChecksum(const QString &path);

    QNetworkAccessManager *networkManager = nullptr;
    QString lastError;
    int busy = 0;
    QString expectedHash;
};

} // namespace Lumo
