#include "exitchild.h"
#include "testenv.h"

#include "updater.h"

#include <QCoreApplication>
#include <QProcess>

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
    LumoTest::isolateEnvironment();
    if (argc == 2 && qstrcmp(argv[1], childFlag) == 0)
        return LumoTest::exitWithChecksUnderWay(argc, argv);
    QCoreApplication app(argc, argv);
    TestUpdaterExit tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_updaterexit.moc"
