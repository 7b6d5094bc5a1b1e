#include "forkedruns.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

// The updater's thread outlives every window, but not the application object:
// a check still queued or under way when main returns must not run into the
// network stack while the application is being torn down. Each run is a
// process of its own from main's first step to its end, forked from the
// update library's run program (updaterexitruns.cpp).
class TestUpdaterExit : public QObject
{
    Q_OBJECT

private slots:
    void exitWithChecksUnderWay();
};

void TestUpdaterExit::exitWithChecksUnderWay()
{
    // The tear-down race shows only now and then: many runs.
    const int runs = 30;
    bool forked = false;
    QString why;
    const std::vector<LumoTest::ForkedRun> outcomes = LumoTest::runForked(
            QStringLiteral(LUMO_UPDATER_EXIT_RUNS), runs, {QStringLiteral("--checks-under-way")},
            QProcessEnvironment::systemEnvironment(), &forked, &why);
    QVERIFY2(forked, qPrintable(why));
    const QStringList faults = LumoTest::forkedRunFaults(outcomes);
    QVERIFY2(faults.isEmpty(), qPrintable(LumoTest::forkedRunsMessage(faults, runs)));
}

int main(int argc, char **argv)
{
    LumoTest::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestUpdaterExit tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_updaterexit.moc"
