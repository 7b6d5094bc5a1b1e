// The whole update once, with the real program: a check against a local
// HTTPS service, the download, the install over a copy of the program in a
// folder of its own, and the restart of the new program file, which deletes
// the backup and reports the update.
#include "testenv.h"
#include "updateloop.h"

#include "updater.h"

#include <QCoreApplication>

using namespace Lumo;

class TestUpdateLoop : public QObject
{
    Q_OBJECT

private slots:
    void checkDownloadInstallRestart();
};

void TestUpdateLoop::checkDownloadInstallRestart()
{
    LumoTest::UpdateLoop loop;
    QString error;
    // The program that "runs" now: an older build is just another file here.
    QVERIFY2(loop.prepare("#!/bin/sh\nexit 3\n", &error), qPrintable(error));

    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    Updater *updater = Updater::instance();
    updater->setServiceHost(loop.trusted.server.host());
    updater->setInstaller(loop.installer());

    LumoTest::UpdaterEvents events(updater);
    QMetaObject::invokeMethod(updater, &Updater::checkForUpdate, Qt::QueuedConnection);
    QVERIFY(events.waitForCheck());
    QCOMPARE(events.events.last(), QString("available"));
    QCOMPARE(updater->latestVersionFromAnyThread(), QString("2.1.0"));

    // The user agrees; the install ends this instance's event loop.
    updater->startUpdateFromAnyThread();
    QCOMPARE(LumoTest::UpdateLoop::execUntilInstalled(updater), 0);
    QCOMPARE(events.events.mid(events.events.indexOf("available") + 1),
             QStringList({"busy:1", "text:Downloading..", "busy:1", "text:Downloaded", "busy:0",
                          "text:Pending Restart"}));
    loop.checkRestarted();
}

LUMO_TEST_MAIN_CORE(TestUpdateLoop)
#include "tst_updateloop.moc"
