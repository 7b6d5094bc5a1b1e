// The program is closed while an install runs. The install runs in a child
// that updates from the test's HTTPS service with the full folder library
// preloaded, which holds a write or a rename of the install at the test's
// gate; the test closes the child's input, as a user closes the program,
// and lets the install go on once the exit has said that it began. The
// install's moves then either run to their end or never start, and the
// program is not started again.
#include "filetree.h"
#include "fullfolder.h"
#include "preload.h"
#include "testenv.h"
#include "updaterfixture.h"
#include "watchedchild.h"
#include "zipfiles.h"

#include "packageinstaller.h"
#include "updater.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <unistd.h>

using namespace Lumo;
using LumoTest::childSays;
using LumoTest::stateOf;
using LumoTest::writeFile;

namespace {

constexpr const char installChild[] = "--install-until-closed";
const QString website = QStringLiteral("https://lumo.example/");

// The child: the updater checks the service at host, whose certificate the
// test CA in caFile signed, downloads the update on offer and installs it
// into folder, while the program runs until its input ends.
int runInstallChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    const QStringList arguments = QCoreApplication::arguments();
    const QString host = arguments.value(2);
    const QString folder = arguments.value(4);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!tls.addCaCertificates(arguments.value(3)))
        return 3;
    QSslConfiguration::setDefaultConfiguration(tls);

    Updater *updater = Updater::instance();
    updater->setServiceHost(host);
    PackageInstaller installer;
    installer.programFile = folder + "/lumo";
    installer.programFolder = folder;
    installer.website = website;
    installer.launcher = [](const QString &program, const QStringList &arguments) {
        childSays(qPrintable("restart " + program + ' ' + arguments.join(' ')));
    };
    updater->setInstaller(installer);
    // The user agrees at once.
    QObject::connect(updater, &Updater::updateAvailable, updater, &Updater::startUpdate,
                     Qt::QueuedConnection);
    QObject::connect(updater, &Updater::errorOccurred, &app,
                     [](const QString &text) { childSays(qPrintable("error " + text)); });

    LumoTest::whenInputEnds(&app, [] { QCoreApplication::quit(); });
    QMetaObject::invokeMethod(updater, &Updater::checkForUpdate, Qt::QueuedConnection);
    return app.exec();
}

struct File
{
    QString name;
    QByteArray content;
};

const QList<File> oldFiles = {{"a.txt", "old a"}, {"lumo", "old program"}, {"z.txt", "old z"}};
// Each unpacked with one write, in this order.
const QList<File> newFiles = {{"a.txt", "new a"}, {"lumo", "new program"}, {"z.txt", "new z"}};

} // namespace

class TestInstallExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closedDuringTheInstall_data();
    void closedDuringTheInstall();

private:
    LumoTest::TrustedServer trusted;
};

void TestInstallExit::initTestCase()
{
    QString error;
    QVERIFY2(trusted.start(&error), qPrintable(error));
}

void TestInstallExit::closedDuringTheInstall_data()
{
    QTest::addColumn<int>("holdWrite");
    QTest::addColumn<QString>("holdRename");
    QTest::addColumn<QByteArray>("exitSays");
    QTest::addColumn<bool>("moved"); // every file; else none

    // At the last write: once let go, the install has little left to do
    // before it would move the files, well within the time the exit gives it.
    QTest::newRow("held while unpacking")
            << 3 << QString()
            << QByteArray("Exit: an install is under way; it will not move any file") << false;
    QTest::newRow("held while moving")
            << 0 << "lumo"
            << QByteArray("Exit: waiting for the install under way to finish moving files") << true;
}

void TestInstallExit::closedDuringTheInstall()
{
    QFETCH(int, holdWrite);
    QFETCH(QString, holdRename);
    QFETCH(QByteArray, exitSays);
    QFETCH(bool, moved);

    QTemporaryDir work(QDir::tempPath() + "/lumo-test-XXXXXX");
    QVERIFY(work.isValid());
    QVERIFY(QDir().mkpath(work.filePath("program")) && QDir().mkpath(work.filePath("tmp")));
    const QString folder = QFileInfo(work.filePath("program")).canonicalFilePath();
    for (const File &file : oldFiles)
        QVERIFY(writeFile(folder + '/' + file.name, file.content));
    const QStringList before = stateOf(folder);

    QList<LumoTest::ZipEntry> entries;
    for (const File &file : newFiles)
        entries += {file.name, file.content};
    QVERIFY(LumoTest::writeZip(work.filePath("package.zip"), entries));
    const QByteArray package = LumoTest::contentOf(work.filePath("package.zip"));
    LumoTest::offerUpdate(trusted.server, "2.1.0", "/package.zip", package,
                          LumoTest::md5Of(package));

    LumoTest::PipeGate gate(work.filePath("gate"));
    QVERIFY(gate.isOpen());
    LumoTest::FullFolder full;
    full.folder = folder;
    full.gate = gate.path;
    full.holdWrite = holdWrite;
    full.holdRename = holdRename;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    full.addTo(environment);
    LumoTest::preloadInto(environment, {LUMO_FULL_FOLDER});
    environment.insert("TMPDIR", work.filePath("tmp"));

    LumoTest::WatchedChild child;
    QVERIFY(child.start(QCoreApplication::applicationFilePath(),
                        {installChild, trusted.server.host(), trusted.certificates.caFile, folder},
                        environment));
    QVERIFY2(child.waitFor("fullfolder: holding"), child.report().constData());
    // The user closes the program while the install is held.
    child.process.closeWriteChannel();
    QVERIFY2(child.waitFor(exitSays), child.report().constData());
    QVERIFY(gate.say());
    QVERIFY2(child.waitForEnd() && child.endedCleanly(), child.report().constData());

    const QByteArray said = child.report();
    QVERIFY2(!said.contains("child: restart"), said.constData());
    if (!moved) {
        QVERIFY2(said.contains("Install: the program is ending - no file was moved"),
                 said.constData());
        QCOMPARE(stateOf(folder), before);
        return;
    }
    QVERIFY2(said.contains("Update: version 2.1.0 is installed; it runs at the next start"),
             said.constData());
    QStringList after;
    for (const File &file : newFiles)
        after << file.name + " 644 " + file.content;
    for (const File &file : oldFiles)
        after << file.name + "~ 644 " + file.content;
    after.sort();
    QCOMPARE(stateOf(folder), after);
}

int main(int argc, char **argv)
{
    LumoTest::isolateEnvironment();
    if (argc == 5 && qstrcmp(argv[1], installChild) == 0)
        return runInstallChild(argc, argv);
    // The mode of a new file is the test's, not the user's.
    ::umask(022);
    QCoreApplication app(argc, argv);
    TestInstallExit tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_installexit.moc"
