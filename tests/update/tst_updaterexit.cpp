#include "testenv.h"

#include "updater.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>

// The updater's thread outlives every window, but not the application object:
// a check still queued or under way when main returns must not run into the
// network stack while the application is being torn down.
class TestUpdaterExit : public QObject
{
    Q_OBJECT

private slots:
    void exitWithChecksUnderWay();
};

namespace {

constexpr const char childFlag[] = "--exit-with-checks-under-way";

// The child: checks against a loopback listener that never answers, some
// sent, some still queued, then the application object goes at once.
int runChild(int argc, char **argv)
{
    LumoTest::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QTcpServer silent;
    if (!silent.listen(QHostAddress::LocalHost))
        return 3;
    Lumo::Updater *updater = Lumo::Updater::instance();
    updater->setServiceHost(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    for (int i = 0; i < 20; ++i)
        QMetaObject::invokeMethod(updater, &Lumo::Updater::checkForUpdate, Qt::QueuedConnection);
    // Returning from here destroys the application while the updater's
    // thread works through the checks.
    return 0;
}

} // namespace

void TestUpdaterExit::exitWithChecksUnderWay()
{
    // The tear-down race shows only now and then: many runs.
    for (int run = 0; run < 30; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childFlag)});
        QVERIFY2(child.waitForFinished(60000), "the child did not end");
        const QString outcome = child.exitStatus() == QProcess::NormalExit
                ? QStringLiteral("exit code %1").arg(child.exitCode())
                : QStringLiteral("crashed");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("run %1: %2, output: %3")
                                    .arg(run)
                                    .arg(outcome, QString::fromLocal8Bit(child.readAll()))));
    }
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], childFlag) == 0)
        return runChild(argc, argv);
    LumoTest::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestUpdaterExit tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_updaterexit.moc"
