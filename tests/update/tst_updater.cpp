#include "testenv.h"

#include "updater.h"

#include <QCoreApplication>
#include <QThread>

class TestUpdater : public QObject
{
    Q_OBJECT

private slots:
    void currentVersion_data();
    void currentVersion();
    void oneUpdaterInOneRunningThread();
    void currentVersionFromAnotherThread();
};

void TestUpdater::currentVersion_data()
{
    QTest::addColumn<QString>("applicationVersion");
    QTest::addColumn<QString>("expected");
    QTest::newRow("four numbers") << "2.0.0.0"
                                  << "2.0.0";
    QTest::newRow("three numbers") << "2.0.0"
                                   << "2.0.0";
    QTest::newRow("five numbers") << "1.2.3.4.5"
                                  << "1.2.3.4.5";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("empty parts kept") << "2..0."
                                      << "2..0";
    QTest::newRow("long numbers") << "10.20.30.40"
                                  << "10.20.30";
}

void TestUpdater::currentVersion()
{
    QFETCH(QString, applicationVersion);
    QFETCH(QString, expected);
    QCoreApplication::setApplicationVersion(applicationVersion);
    QCOMPARE(Lumo::Updater::instance()->currentVersion(), expected);
    QCOMPARE(Lumo::Updater::versionText(applicationVersion), expected);
}

void TestUpdater::oneUpdaterInOneRunningThread()
{
    Lumo::Updater *first = Lumo::Updater::instance();
    Lumo::Updater *second = Lumo::Updater::instance();
    QVERIFY(first);
    QCOMPARE(second, first);
    QThread *thread = first->thread();
    QVERIFY(thread);
    QVERIFY(thread != QThread::currentThread());
    QVERIFY(thread->isRunning());
    QCOMPARE(second->thread(), thread);
    QVERIFY(!first->parent());
}

void TestUpdater::currentVersionFromAnotherThread()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    Lumo::Updater *updater = Lumo::Updater::instance();
    QString seen;
    QThread *worker = QThread::create([&] { seen = Lumo::Updater::instance()->currentVersion(); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(seen, QStringLiteral("2.0.0"));
    QCOMPARE(updater->currentVersion(), QStringLiteral("2.0.0"));
}

LUMO_TEST_MAIN_CORE(TestUpdater)
#include "tst_updater.moc"
