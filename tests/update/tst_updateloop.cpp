// The whole update once, with the real program: a check against a local
// HTTPS service, the download, the install over a copy of the program in a
// folder of its own, and the restart of the new program file, which deletes
// the backup and reports the update.
#include "filetree.h"
#include "testenv.h"
#include "updaterfixture.h"
#include "zipfiles.h"

#include "updater.h"

#include <QCoreApplication>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>

using namespace Lumo;
using LumoTest::contentOf;

namespace {

// The restarted program, started detached as the install does, with its
// log in a file; ended by the test.
struct Restarted
{
    QMutex mutex;
    qint64 pid = 0;
    QString program;
    QStringList arguments;

    ~Restarted() { end(); }

    qint64 id()
    {
        QMutexLocker lock(&mutex);
        return pid;
    }

    // Gone, or a zombie that nobody has reaped yet.
    static bool isGone(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) == "Z";
    }

    void end()
    {
        const qint64 running = id();
        if (running > 0 && !isGone(running))
            ::kill(pid_t(running), SIGKILL);
    }
};

} // namespace

class TestUpdateLoop : public QObject
{
    Q_OBJECT

private slots:
    void checkDownloadInstallRestart();
};

void TestUpdateLoop::checkDownloadInstallRestart()
{
    const QString lumo = QStringLiteral(LUMO_PROGRAM_FILE);
    const QByteArray newProgram = contentOf(lumo);
    QVERIFY(newProgram.size() > 1000);

    LumoTest::TrustedServer trusted;
    QString error;
    QVERIFY2(trusted.start(&error), qPrintable(error));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = work.filePath("program");
    const QString temp = work.filePath("tmp");
    const QString home = work.filePath("home");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(temp) && QDir().mkpath(home));
    qputenv("TMPDIR", QFile::encodeName(temp));

    // The program that "runs" now: an older build is just another file here.
    const QString programFile = folder + "/lumo";
    QVERIFY(LumoTest::writeFile(programFile, "#!/bin/sh\nexit 3\n"));
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(programFile, permissions));

    const QString packageFile = work.filePath("package.zip");
    QVERIFY(LumoTest::writeZip(packageFile, {{"lumo", newProgram}}));
    const QByteArray package = contentOf(packageFile);
    trusted.server.setResponse("/files/lumo-2.1.0.zip", {200, package, "application/zip", -1});
    trusted.server.setResponse(
            LumoTest::checkPath,
            {200,
             LumoTest::updateAnswer("2.1.0", trusted.server.url("/files/lumo-2.1.0.zip"),
                                    LumoTest::md5Of(package)),
             "application/json", -1});

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto &[variable, sub] :
         {std::pair {"HOME", ""}, std::pair {"XDG_CONFIG_HOME", "/.config"},
          std::pair {"XDG_DATA_HOME", "/.local/share"}, std::pair {"XDG_CACHE_HOME", "/.cache"},
          std::pair {"XDG_STATE_HOME", "/.local/state"}}) {
        QVERIFY(QDir().mkpath(home + sub));
        environment.insert(variable, home + sub);
    }
    environment.remove("XDG_RUNTIME_DIR");
    const QString logFile = work.filePath("restarted.log");

    auto restarted = std::make_shared<Restarted>();
    PackageInstaller installer;
    installer.programFile = programFile;
    installer.programFolder = folder;
    installer.website = "https://lumo.example/";
    installer.launcher = [=](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(logFile);
        QMutexLocker lock(&restarted->mutex);
        restarted->program = program;
        restarted->arguments = arguments;
        if (!process.startDetached(&restarted->pid))
            restarted->pid = -1;
    };

    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    Updater *updater = Updater::instance();
    updater->setServiceHost(trusted.server.host());
    updater->setInstaller(installer);

    LumoTest::UpdaterEvents events(updater);
    QMetaObject::invokeMethod(updater, &Updater::checkForUpdate, Qt::QueuedConnection);
    QVERIFY(events.waitForCheck());
    QCOMPARE(events.events.last(), QString("available"));
    QCOMPARE(updater->latestVersionFromAnyThread(), QString("2.1.0"));

    // The user agrees; the install ends this instance's event loop.
    updater->startUpdateFromAnyThread();
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(LumoTest::updaterWaitMs);
    QObject context;
    connect(updater, &Updater::errorOccurred, &context, [](const QString &text) {
        qWarning().noquote() << text;
        QCoreApplication::exit(1);
    });
    QCOMPARE(QCoreApplication::exec(), 0);
    bound.stop();
    QCOMPARE(events.events.mid(events.events.indexOf("available") + 1),
             QStringList({"busy:1", "text:Downloading..", "busy:1", "text:Downloaded", "busy:0",
                          "text:Pending Restart"}));
    QCOMPARE(trusted.server.requests(),
             QStringList({LumoTest::checkPath, "/files/lumo-2.1.0.zip"}));

    QVERIFY(restarted->id() > 0);
    QCOMPARE(restarted->program, programFile);
    QCOMPARE(restarted->arguments,
             QStringList({"update", QString::number(QCoreApplication::applicationPid()), "2.1.0",
                          folder + "/lumo~"}));
    // The new program file, executable as the old one was.
    QCOMPARE(contentOf(programFile), newProgram);
    QCOMPARE(QFile::permissions(programFile) & permissions, permissions);

    // The restarted program deletes the backup and reports the update; its
    // message box would wait for a click, so the test ends it.
    QTRY_VERIFY2_WITH_TIMEOUT(contentOf(logFile).contains("Update: now running version 2.1.0"),
                              contentOf(logFile).constData(), LumoTest::updaterWaitMs);
    QVERIFY(!QFile::exists(folder + "/lumo~"));
    QVERIFY(!Restarted::isGone(restarted->id()));
    restarted->end();
    QTRY_VERIFY_WITH_TIMEOUT(Restarted::isGone(restarted->id()), LumoTest::updaterWaitMs);
    QCOMPARE(LumoTest::everythingUnder(folder), QStringList {"lumo"});
}

LUMO_TEST_MAIN_CORE(TestUpdateLoop)
#include "tst_updateloop.moc"
