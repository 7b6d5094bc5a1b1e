/*
 * Fetches one package at a time through a single network manager whose finished signal ends every
 * download. download sets the busy flag and stores the expected digest. onManagerFinished clears
 * both first, then saves the body to a kept temporary file, hashes it and emits one of the two
 * signals.
 */
#include "downloader.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QUrl>

#include <utility>

namespace Lumo {

Downloader::Downloader(QObject *parent)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
{
    // Connected once for the manager, not once per reply, so each reply it makes ends in
    // onManagerFinished.
    connect(networkManager, &QNetworkAccessManager::finished, this, &Downloader::onManagerFinished);
}

void Downloader::download(QString urlString, QString expectedHash)
{
    if (busy == 1) {
        qWarning("Already downloading..");
        return;
    }
    const QUrl url(urlString, QUrl::TolerantMode);
    busy = 1;
    this->expectedHash = expectedHash;

    QNetworkReply *reply = networkManager->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::sslErrors, this, &Downloader::onSslErrors);
}

void Downloader::onSslErrors(QList<QSslError> errors)
{
    // Never ignored: the reply fails and onManagerFinished reports it.
    for (const QSslError &error : errors)
        qCritical().noquote() << error.errorString();
}

void Downloader::onManagerFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    busy = 0;
    // Taken and cleared before any return, so no later download can be checked against this one's
    // digest.
    const QString expected = std::exchange(expectedHash, QString());

    if (reply->error() != QNetworkReply::NoError) {
        qCritical().noquote() << "Download failed with network error" << reply->errorString();
        emit onDownloadFailed("Update download failed: " + reply->errorString());
        return;
    }

    const SavedFile file = saveToTempFile(reply);
    if (!file.saved) {
        qCritical().noquote() << "Failed to save download file:" << lastError;
        emit onDownloadFailed(lastError);
        return;
    }

    // Only a package whose digest matched a non-empty expected digest may
    // reach the install; the comparison is exact, letter case included.
    const QString digest = fileChecksum(file.path);
    if (expected.isEmpty() || expected != digest) {
        qCritical("Hash mismatch for downloaded file");
        emit onDownloadFailed("Update download failed: hash validation failed");
        return;
    }
    emit onDownloadFinished(file.path, digest);
}

Downloader::SavedFile Downloader::saveToTempFile(QNetworkReply *reply)
{
    // QTemporaryFile replaces the six X with random characters, so each package gets its own name
    // ending in _LUMO.zip.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/XXXXXX_LUMO.zip"));
    if (!file.open()) {
        lastError = file.errorString();
        return {};
    }
    // The install reads the package by its path after this object is gone.
    file.setAutoRemove(false);
    file.write(reply->readAll());
    file.close();
    lastError.clear();
    return {true, file.fileName()};
}

QString Downloader::fileChecksum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    char block[1024];
    for (;;) {
        // Reads in 1024-byte blocks: a 2500-byte file gives 1024, 1024 and 452, then 0 ends the
        // loop. A read error yields an empty digest, which never equals the non-empty expected
        // one.
        const qint64 read = file.read(block, sizeof block);
        if (read < 0)
            return QString();
        if (read == 0)
            break;
        hash.addData(QByteArrayView(block, read));
    }
    // The 16-byte MD5 becomes 32 lowercase hex characters, so an expected digest written in
    // capitals never matches.
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace Lumo
