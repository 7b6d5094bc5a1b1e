#include "messagelog.h"
#include "testca.h"
#include "testenv.h"
#include "testhttpsserver.h"
#include "updaterfixture.h"

#include "downloader.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Lumo;
using LumoTest::md5Of;
using LumoTest::TestHttpsServer;

namespace {

QByteArray packageBytes()
{
    // Binary, with NUL bytes and line ends that a text path would change.
    QByteArray bytes;
    for (int i = 0; i < 300 * 1024; ++i)
        bytes.append(char((qint64(i) * 7919) % 251));
    bytes.append("\r\n\0\r", 4);
    return bytes;
}

constexpr int waitMs = 30000;
const QString networkFailed = QStringLiteral("Update download failed: ");
const QString networkLog = QStringLiteral("Download failed with network error ");

} // namespace

class TestDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void savesThePackageByteForByte();
    void failures_data();
    void failures();
    void secondDownloadWhileTheFirstRuns();
    void temporaryFileCannotBeMade();

private:
    QStringList packageFiles() const;

    LumoTest::TrustedServer trusted;
    LumoTest::TestCertificates &certificates = trusted.certificates;
    TestHttpsServer &server = trusted.server;
    TestHttpsServer untrusted;
    QTemporaryDir temp;
    const QByteArray package = packageBytes();
};

void TestDownloader::initTestCase()
{
    QString error;
    // Trusted before the first request; verification itself stays on.
    QVERIFY2(trusted.start(&error), qPrintable(error));
    // A certificate that no authority the client trusts has signed.
    QVERIFY2(untrusted.start(certificates.otherCaFile, certificates.folder() + "/other-ca.key",
                             &error),
             qPrintable(error));
    server.setResponse("/package.zip", {200, package, "application/zip", -1});
    untrusted.setResponse("/package.zip", {200, package, "application/zip", -1});
    server.setResponse("/missing.zip", {404, "no such package", "text/plain", -1});
    server.setResponse("/halfway.zip", {200, package, "application/zip", package.size() / 2});

    QVERIFY(temp.isValid());
}

void TestDownloader::init()
{
    // The package files land in the temporary folder: one of this test's own.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    QCOMPARE(QDir::tempPath(), temp.path());
}

QStringList TestDownloader::packageFiles() const
{
    return QDir(temp.path()).entryList({"*_LUMO.zip"}, QDir::Files, QDir::Name);
}

void TestDownloader::savesThePackageByteForByte()
{
    const QStringList before = packageFiles();
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::onDownloadFinished);
    QSignalSpy failed(&downloader, &Downloader::onDownloadFailed);

    downloader.download(server.url("/package.zip"), md5Of(package));
    QVERIFY(downloader.isBusy());
    QVERIFY(finished.wait(waitMs));
    QCOMPARE(failed.count(), 0);
    QVERIFY(!downloader.isBusy());

    const QString path = finished.at(0).at(0).toString();
    QCOMPARE(finished.at(0).at(1).toString(), md5Of(package));
    const QFileInfo info(path);
    QCOMPARE(info.absolutePath(), QDir::tempPath());
    QVERIFY2(QRegularExpression("^[^/]{6}_LUMO\\.zip$").match(info.fileName()).hasMatch(),
             qPrintable(info.fileName()));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), package);
    QCOMPARE(packageFiles().size(), before.size() + 1);
}

void TestDownloader::failures_data()
{
    QTest::addColumn<bool>("trustedServer");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("hash"); // "right", "upper" or a literal digest
    QTest::addColumn<QString>("text"); // exact text, or a prefix ending in ": "
    QTest::addColumn<QString>("critical"); // a logged critical line begins with it
    QTest::addColumn<bool>("saved");

    const QString hashFailed = "Update download failed: hash validation failed";
    QTest::newRow("digest in upper case")
            << true << "/package.zip"
            << "upper" << hashFailed << "Hash mismatch for downloaded file" << true;
    QTest::newRow("empty digest") << true << "/package.zip"
                                  << "" << hashFailed << "Hash mismatch for downloaded file"
                                  << true;
    QTest::newRow("another digest") << true << "/package.zip" << QString(32, '0') << hashFailed
                                    << "Hash mismatch for downloaded file" << true;
    QTest::newRow("HTTP 404") << true << "/missing.zip"
                              << "right" << networkFailed << networkLog << false;
    QTest::newRow("connection closed halfway") << true << "/halfway.zip"
                                               << "right" << networkFailed << networkLog << false;
    QTest::newRow("untrusted certificate") << false << "/package.zip"
                                           << "right" << networkFailed << networkLog << false;
    QTest::newRow("empty address")
            << true << ""
            << "right"
            << "Update download failed: Protocol \"\" is unknown" << networkLog << false;
}

void TestDownloader::failures()
{
    QFETCH(bool, trustedServer);
    QFETCH(QString, path);
    QFETCH(QString, hash);
    QFETCH(QString, text);
    QFETCH(QString, critical);
    QFETCH(bool, saved);

    const QString digest = hash == "right" ? md5Of(package)
            : hash == "upper"              ? md5Of(package).toUpper()
                                           : hash;
    QVERIFY(hash != "upper" || digest != md5Of(package));
    const QString url = path.isEmpty() ? QString() : (trustedServer ? server : untrusted).url(path);

    const QStringList before = packageFiles();
    LumoTest::MessageLog log;
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::onDownloadFinished);
    QSignalSpy failed(&downloader, &Downloader::onDownloadFailed);
    downloader.download(url, digest);
    QVERIFY(failed.wait(waitMs));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 1);
    QVERIFY(!downloader.isBusy());

    const QString got = failed.at(0).at(0).toString();
    if (text.endsWith(": "))
        QVERIFY2(got.startsWith(text) && got.size() > text.size(), qPrintable(got));
    else
        QCOMPARE(got, text);
    // A network failure logs Qt's error text that the user is shown.
    const QString logged =
            critical == networkLog ? critical + got.mid(networkFailed.size()) : critical;
    QVERIFY2(log.texts(QtCriticalMsg).contains(logged),
             qPrintable(log.texts(QtCriticalMsg).join('\n')));
    // Each TLS error is logged, and none is ignored.
    if (!trustedServer)
        QVERIFY2(log.texts(QtCriticalMsg).contains("The certificate is self-signed, and untrusted"),
                 qPrintable(log.texts(QtCriticalMsg).join('\n')));
    // A package that failed its digest stays on disk; nothing is saved
    // after a failed request.
    QCOMPARE(packageFiles().size(), before.size() + (saved ? 1 : 0));
}

void TestDownloader::secondDownloadWhileTheFirstRuns()
{
    server.setResponse("/second.zip", {200, "second", "application/zip", -1});
    server.setResponse("/third.zip", {200, "third", "application/zip", -1});
    const qsizetype requestsBefore = server.requests().size();

    LumoTest::MessageLog log;
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::onDownloadFinished);
    QSignalSpy failed(&downloader, &Downloader::onDownloadFailed);
    downloader.download(server.url("/package.zip"), md5Of(package));
    // Refused: its own digest would fail the first package if it replaced
    // the first one's.
    downloader.download(server.url("/second.zip"), md5Of("second"));
    QCOMPARE(log.texts(QtWarningMsg), QStringList {"Already downloading.."});
    QVERIFY(finished.wait(waitMs));
    QCOMPARE(finished.at(0).at(1).toString(), md5Of(package));

    // Idle again: a new download goes ahead, and only now; the refused one
    // never reached the server.
    downloader.download(server.url("/third.zip"), md5Of("third"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, waitMs);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.at(1).at(1).toString(), md5Of("third"));
    QCOMPARE(server.requests().mid(requestsBefore), QStringList({"/package.zip", "/third.zip"}));
}

void TestDownloader::temporaryFileCannotBeMade()
{
    // A file where the temporary folder should be: nothing can be made in it.
    // (A missing folder would not do: Qt then falls back to another one.)
    const QString notAFolder = temp.path() + "/not-a-folder";
    QFile blocker(notAFolder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    QCOMPARE(QDir::tempPath(), notAFolder);
    LumoTest::MessageLog log;
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::onDownloadFinished);
    QSignalSpy failed(&downloader, &Downloader::onDownloadFailed);
    downloader.download(server.url("/package.zip"), md5Of(package));
    QVERIFY(failed.wait(waitMs));
    QCOMPARE(finished.count(), 0);
    // The file's own error text, without a prefix.
    const QString text = failed.at(0).at(0).toString();
    QVERIFY(!text.isEmpty());
    QVERIFY(!text.startsWith("Update download failed"));
    QVERIFY2(log.texts(QtCriticalMsg).contains("Failed to save download file: " + text),
             qPrintable(log.texts(QtCriticalMsg).join('\n')));
    QVERIFY(!downloader.isBusy());
}

LUMO_TEST_MAIN_CORE(TestDownloader)
#include "tst_downloader.moc"
