/*
 * Drives the Updater's download and install against a local HTTPS service, with a fresh program
 * folder holding the file "lumo" with "old program" and a separate temporary folder set as TMPDIR
 * for each test. offer serves a package and a check answer and waits until the update is offered;
 * startUpdate then downloads the package, checks its digest, unpacks and installs it. A successful
 * install calls the installer's launcher once and ends the application's event loop, which
 * runUntilQuit waits for. Failures are judged by the event texts, an unchanged folder state, no
 * launcher call and no unpack folders left behind.
 */
#include "filetree.h"
#include "messagelog.h"
#include "testenv.h"
#include "updaterfixture.h"
#include "zipfiles.h"

#include "updater.h"

#include <QCoreApplication>
#include <QMutex>
#include <QTemporaryDir>
#include <QTimer>

using namespace Lumo;
using LumoTest::checkPath;
using LumoTest::contentOf;
using LumoTest::everythingUnder;
using LumoTest::md5Of;
using LumoTest::updateAnswer;
using LumoTest::UpdaterEvents;

namespace {

const QString website = QStringLiteral("https://lumo.example/");

// The restarts the install asked for; the launcher runs in the updater's
// thread.
struct Launches
{
    // The launcher appends from the updater's thread while the test reads from its own thread, so
    // both go through this mutex.
    QMutex mutex;
    QList<std::pair<QString, QStringList>> calls;

    // Returns a copy taken under the lock, which the test can then read without holding it.
    QList<std::pair<QString, QStringList>> taken()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
};

// Writes the entries as a zip in a temporary folder and returns its bytes; the folder and the file
// are removed when dir goes out of scope.
QByteArray zipBytes(const QList<LumoTest::ZipEntry> &entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.zip");
    if (!LumoTest::writeZip(path, entries))
        qWarning("cannot write the package");
    return contentOf(path);
}

} // namespace

class TestUpdaterInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void downloadFailure_data();
    void downloadFailure();
    void install_data();
    void install();
    void latestStableIsTheVersionPassedOn();

private:
    // A check that offers the package at path with that digest.
    bool offer(const QByteArray &package, const QString &path, const QString &md5,
               const QString &version = "2.1.0");
    // Runs the application's event loop until the install ends it, an error
    // comes, or the bound is reached; gives the loop's exit code.
    int runUntilQuit();
    // The folders in the temporary folder and the work folders in the
    // program folder: what an install unpacked into.
    QStringList unpackFolders() const
    {
        // Both lists must be empty after every install, whether it succeeded or failed.
        return LumoTest::foldersIn(temp->path()) + LumoTest::workFoldersIn(folder->path());
    }

    LumoTest::TrustedServer trusted;
    Updater *updater = nullptr;
    // Read when the test object is built, before init sets TMPDIR, so each test's folders are made
    // in the system temporary folder and not inside the previous test's.
    const QString systemTemp = QDir::tempPath();
    // Replaced in init; each QTemporaryDir removes its folder when it is deleted.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QTemporaryDir> temp;
    // Shared with the launcher lambda, which holds its own reference, so the list stays valid for
    // an installer the updater still holds after init has made a new one.
    std::shared_ptr<Launches> launches;
};

void TestUpdaterInstall::initTestCase()
{
    QString error;
    QVERIFY2(trusted.start(&error), qPrintable(error));
    updater = Updater::instance();
    updater->setServiceHost(trusted.server.host());
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
}

void TestUpdaterInstall::init()
{
    const QString pattern = systemTemp + "/lumo-test-XXXXXX";
    folder = std::make_unique<QTemporaryDir>(pattern);
    temp = std::make_unique<QTemporaryDir>(pattern);
    QVERIFY(folder->isValid() && temp->isValid());
    // The install's unpack folders go under TMPDIR, so they land in temp, where unpackFolders
    // looks for them.
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
    QVERIFY(LumoTest::writeFile(folder->filePath("lumo"), "old program"));

    launches = std::make_shared<Launches>();
    PackageInstaller installer;
    installer.programFile = folder->filePath("lumo");
    installer.programFolder = folder->path();
    installer.website = website;
    // The lambda captures the shared pointer itself, not the test object.
    installer.launcher = [calls = launches](const QString &program, const QStringList &arguments) {
        QMutexLocker lock(&calls->mutex);
        calls->calls.append({program, arguments});
    };
    // Set again in every test because the program folder is new each time.
    updater->setInstaller(installer);
}

bool TestUpdaterInstall::offer(const QByteArray &package, const QString &path, const QString &md5,
                               const QString &version)
{
    // The package is always served at /package.zip; the answer's path may point elsewhere, so a
    // download can fail by path alone.
    trusted.server.setResponse("/package.zip", {200, package, "application/zip", -1});
    trusted.server.setResponse(
            checkPath,
            {200, updateAnswer(version, trusted.server.url(path), md5), "application/json", -1});
    UpdaterEvents events(updater);
    QMetaObject::invokeMethod(updater, &Updater::checkForUpdate, Qt::QueuedConnection);
    // True only when the check ended with the update offered.
    return events.waitForCheck() && events.events.last() == "available";
}

int TestUpdaterInstall::runUntilQuit()
{
    QTimer bound;
    bound.setSingleShot(true);
    // The bound gives 99, an error gives 1, and 0 means the install ended the loop itself.
    connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(LumoTest::updaterWaitMs);
    // The error connection is removed when context is destroyed on return, so a later error does
    // not end a later event loop.
    QObject context;
    connect(updater, &Updater::errorOccurred, &context, [] { QCoreApplication::exit(1); });
    return QCoreApplication::exec();
}

void TestUpdaterInstall::downloadFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("md5"); // "right", "upper" or a literal digest
    QTest::addColumn<QString>("error"); // exact, or a prefix ending in ": "

    // A missing package fails with the service's reason after the prefix, so only the prefix is
    // fixed.
    QTest::newRow("package missing") << "/missing.zip"
                                     << "right"
                                     << "Update download failed: ";
    // The right digest in upper case is refused just like no digest at all.
    QTest::newRow("digest in upper case") << "/package.zip"
                                          << "upper"
                                          << "Update download failed: hash validation failed";
    QTest::newRow("no digest") << "/package.zip"
                               << ""
                               << "Update download failed: hash validation failed";
    QTest::newRow("connection closed halfway") << "/halfway.zip"
                                               << "right"
                                               << "Update download failed: ";
}

void TestUpdaterInstall::downloadFailure()
{
    QFETCH(QString, path);
    QFETCH(QString, md5);
    QFETCH(QString, error);

    const QByteArray package = zipBytes({{"lumo", QByteArray(100000, 'n')}});
    // The same package served with half its size as the fourth response field.
    trusted.server.setResponse("/halfway.zip",
                               {200, package, "application/zip", package.size() / 2});
    const QString digest = md5 == "right" ? md5Of(package)
            : md5 == "upper"              ? md5Of(package).toUpper()
                                          : md5;
    // offer must reach "available", or startUpdate below would do nothing.
    QVERIFY(offer(package, path, digest));

    LumoTest::MessageLog log;
    UpdaterEvents events(updater);
    // The second call comes during the download and is ignored.
    QMetaObject::invokeMethod(
            updater,
            [this] {
                updater->startUpdate();
                updater->startUpdate();
            },
            Qt::BlockingQueuedConnection);
    // A download failure sends no "Downloaded" event, as the first four events below show.
    QVERIFY(events.waitFor([](const QString &e) { return e.startsWith("error:"); }));
    QCOMPARE(events.events.mid(0, 4),
             QStringList({"busy:1", "text:Downloading..", "text:Update Failed", "busy:0"}));
    QCOMPARE(events.events.size(), 5);
    // mid(6) drops the "error:" in front.
    const QString text = events.events.at(4).mid(6);
    // A prefix row also needs some reason after the ": ".
    if (error.endsWith(": "))
        QVERIFY2(text.startsWith(error) && text.size() > error.size(), qPrintable(text));
    else
        QCOMPARE(text, error);
    // The ignored second call leaves no "Already downloading.." warning.
    QVERIFY(!log.texts(QtWarningMsg).contains("Already downloading.."));
    // Nothing installed, nothing restarted.
    QCOMPARE(everythingUnder(folder->path()), QStringList {"lumo"});
    QCOMPARE(contentOf(folder->filePath("lumo")), QByteArray("old program"));
    QVERIFY(launches->taken().isEmpty());
}

void TestUpdaterInstall::install_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<bool>("folderGone");
    QTest::addColumn<QString>("stuckBackup"); // an old backup that holds a folder
    QTest::addColumn<QStringList>("backups"); // file names, for a successful install
    QTest::addColumn<QString>("error");

    // The replaced program is kept as "lumo~", and its path is passed to the launcher after the
    // version.
    QTest::newRow("replaces the program")
            << zipBytes({{"lumo", "new program"}, {"lumo.ini", "website = x\n"}}) << false
            << QString() << QStringList {"lumo~"} << QString();
    // A package with only a folder replaces no file, so the launcher gets just "update", the
    // process id and the version.
    QTest::newRow("folders only: three arguments")
            << zipBytes({{"bin/", {}, true}}) << false << QString() << QStringList() << QString();
    QTest::newRow("not a zip") << QByteArray("<html>Not Found</html>") << false << QString()
                               << QStringList() << "Update failed.";
    // No work folder can be made there.
    QTest::newRow("program folder gone") << zipBytes({{"lumo", "new program"}}) << true << QString()
                                         << QStringList() << "Update failed.";
    // The old backup "zz.txt~" is a folder, so the last file cannot be replaced after "lumo"
    // already was; the folder must still hold what it held before.
    QTest::newRow("last file fails after the program was replaced")
            << zipBytes({{"a.dll", "added"}, {"lumo", "new program"}, {"zz.txt", "new"}}) << false
            << "zz.txt~" << QStringList() << "Update failed.";
}

void TestUpdaterInstall::install()
{
    QFETCH(QByteArray, package);
    QFETCH(bool, folderGone);
    QFETCH(QString, stuckBackup);
    QFETCH(QStringList, backups);
    QFETCH(QString, error);

    // This installer has no launcher; its folder does not exist.
    if (folderGone) {
        PackageInstaller installer;
        installer.programFile = folder->filePath("gone/lumo");
        installer.programFolder = folder->filePath("gone");
        installer.website = website;
        updater->setInstaller(installer);
    }
    if (!stuckBackup.isEmpty())
        QVERIFY(QDir().mkpath(folder->filePath(stuckBackup + "/inside")));
    // Taken after the stuck backup is made, so it is part of what the folder must hold afterwards.
    const QStringList before = LumoTest::stateOf(folder->path());
    QVERIFY(offer(package, "/package.zip", md5Of(package)));
    UpdaterEvents events(updater);
    updater->startUpdateFromAnyThread();
    // Every run that gets as far as the install starts with these four events.
    const QStringList downloaded = {"busy:1", "text:Downloading..", "busy:1", "text:Downloaded"};

    if (error.isEmpty()) {
        // The install ends the application's event loop itself.
        QCOMPARE(runUntilQuit(), 0);
        QCOMPARE(events.events, downloaded + QStringList({"busy:0", "text:Pending Restart"}));
        const auto calls = launches->taken();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).first, folder->filePath("lumo"));
        // The launcher gets "update", this process's id and the new version, then the path of each
        // backup.
        QStringList arguments = {"update", QString::number(QCoreApplication::applicationPid()),
                                 "2.1.0"};
        for (const QString &name : backups)
            arguments.append(folder->path() + "/" + name);
        QCOMPARE(calls.at(0).second, arguments);
        QCOMPARE(unpackFolders(), QStringList());
        return;
    }

    QVERIFY(events.waitFor([](const QString &e) { return e.startsWith("error:"); }));
    QCOMPARE(events.events,
             downloaded + QStringList({"text:Update Failed", "busy:0", "error:" + error}));
    QVERIFY(launches->taken().isEmpty());
    // The program folder holds what it held before, and nothing is left of
    // the package but the downloaded file.
    QCOMPARE(LumoTest::stateOf(folder->path()), before);
    QCOMPARE(unpackFolders(), QStringList());
    // The install did not ask the event loop to end: a later request is the
    // first one the loop sees.
    QMetaObject::invokeMethod(
            updater, [] {}, Qt::BlockingQueuedConnection);
    QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 7);
}

void TestUpdaterInstall::latestStableIsTheVersionPassedOn()
{
    // The new version goes on the command line as the service wrote it,
    // not shortened like the running version text.
    const QByteArray package = zipBytes({{"lumo", "new program"}});
    // Four parts, which the running version text would cut to three.
    QVERIFY(offer(package, "/package.zip", md5Of(package), "3.4.5.6"));
    updater->startUpdateFromAnyThread();
    QCOMPARE(runUntilQuit(), 0);
    const auto calls = launches->taken();
    QCOMPARE(calls.size(), 1);
    // mid(2) skips "update" and the process id.
    QCOMPARE(calls.at(0).second.mid(2), QStringList({"3.4.5.6", folder->path() + "/lumo~"}));
}

LUMO_TEST_MAIN_CORE(TestUpdaterInstall)
#include "tst_updaterinstall.moc"
