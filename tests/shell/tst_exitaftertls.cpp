// The end of a process whose threads spoke TLS. A thread frees OpenSSL's
// per-thread state in a thread-exit destructor that runs after its
// QThread::wait() has returned; an exit whose handlers tear OpenSSL down
// while such a destructor still runs corrupts the heap. The children run
// with a preloaded library that delays those destructors by up to 3 ms, as a
// loaded machine does now and then, so that the race shows within a few
// hundred runs if it is there. A row's runs are forked from one child of
// the test (forkedruns.h); the updater's from a program of the update
// library alone (updaterexitruns.cpp), the real program's from this one.
#include "testenv.h"
#include "forkedruns.h"
#include "preload.h"
#include "testbroker.h"
#include "testca.h"
#include "testhttpsserver.h"
#include "updaterfixture.h"

#include "programchild.h"

#include "lumowindow.h"
#include "updater.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <memory>
#include <vector>

class TestExitAfterTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exitsCleanly_data();
    void exitsCleanly();

private:
    LumoTest::TestCertificates certificates;
    std::unique_ptr<LumoTest::TestHttpsServer> service;
    std::unique_ptr<LumoTest::TestBroker> broker;
};

namespace {

// The runs' first arguments: updaterexitruns.cpp's and this program's own.
constexpr const char checksUnderWay[] = "--checks-under-way";
constexpr const char answeredCheck[] = "--answered-check";
constexpr const char lumoProgram[] = "--lumo";

void trustTestAuthority(const QString &caFile)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(caFile);
    QSslConfiguration::setDefaultConfiguration(tls);
}

// The real program with its broker and update service in the environment.
// Once its window is online and its check at start has been answered, the
// window is closed as a user closes it.
void closeWhenOnlineAndChecked(Lumo::LUMOWindow *window, const QString &caFile)
{
    trustTestAuthority(caFile);
    auto online = std::make_shared<bool>(false);
    auto checked = std::make_shared<bool>(false);
    const auto closeWhenBoth = [window, online, checked] {
        if (*online && *checked)
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    };
    QObject::connect(window, &QWidget::windowTitleChanged, window,
                     [online, closeWhenBoth](const QString &title) {
                         if (!*online && title.contains(QStringLiteral("[Online]"))) {
                             *online = true;
                             LumoTest::childSays("online");
                             closeWhenBoth();
                         }
                     });
    QObject::connect(Lumo::Updater::instance(), &Lumo::Updater::updateStatusUpdate, window,
                     [checked, closeWhenBoth](const QString &status) {
                         if (!*checked && status == QStringLiteral("Up-to-date")) {
                             *checked = true;
                             LumoTest::childSays("checked");
                             closeWhenBoth();
                         }
                     });
    // Only for a fault: a child that never gets there still ends.
    QTimer::singleShot(30000, window, [window] {
        LumoTest::childSays("gave up waiting");
        window->close();
    });
}

// A run of the real program, from main's first step on.
int runProgram(int argc, char **argv)
{
    LumoTest::isolateEnvironment();
    if (argc != 3 || qstrcmp(argv[1], lumoProgram) != 0) {
        LumoTest::childSays("no such run");
        return 2;
    }
    const QString caFile = QString::fromLocal8Bit(argv[2]);
    return LumoTest::runProgram(argv[0], [caFile](Lumo::LUMOWindow *window) {
        closeWhenOnlineAndChecked(window, caFile);
    });
}

} // namespace

void TestExitAfterTls::initTestCase()
{
    QString error;
    QVERIFY2(certificates.create(&error), qPrintable(error));
    service = std::make_unique<LumoTest::TestHttpsServer>();
    QVERIFY2(service->start(certificates.certFile, certificates.keyFile, &error),
             qPrintable(error));
    service->setResponse(
            LumoTest::checkPath,
            {200, LumoTest::updateAnswer("2.0.0", QString(), QString()), "application/json", -1});
    broker = std::make_unique<LumoTest::TestBroker>(certificates);
    QVERIFY2(broker->start(&error), qPrintable(error));
}

void TestExitAfterTls::exitsCleanly_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("mustSay");
    QTest::addColumn<int>("runs");

    const QString updaterRuns = QStringLiteral(LUMO_UPDATER_EXIT_RUNS);
    QTest::newRow("updater, checks under way")
            << updaterRuns << QStringList {checksUnderWay} << QList<QByteArray> {} << 200;
    // With OpenSSL's exit handler in place, four runs in five of this row
    // corrupt the heap, so that 150 show it past any doubt; each costs two
    // to three times a run of the first row.
    QTest::newRow("updater, one answered check")
            << updaterRuns << QStringList {answeredCheck, service->host(), certificates.caFile}
            << QList<QByteArray> {} << 150;
    QTest::newRow("program, window closed when online and checked")
            << QCoreApplication::applicationFilePath()
            << QStringList {lumoProgram, certificates.caFile}
            << QList<QByteArray> {"child: online", "child: checked"} << 60;
}

void TestExitAfterTls::exitsCleanly()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, mustSay);
    QFETCH(int, runs);
    if (qEnvironmentVariableIsSet("LUMO_TEST_EXIT_RUNS"))
        runs = qEnvironmentVariableIntValue("LUMO_TEST_EXIT_RUNS");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    LumoTest::preloadInto(environment, {LUMO_LATE_TLS_CLEANUP});
    environment.insert(QStringLiteral("LUMO_BROKER_HOST"), broker->host());
    environment.insert(QStringLiteral("LUMO_BROKER_PORT"), QString::number(broker->port()));
    environment.insert(QStringLiteral("LUMO_BROKER_KEY"), broker->key());
    environment.insert(QStringLiteral("LUMO_BROKER_CAFILE"), certificates.caFile);
    environment.insert(QStringLiteral("LUMO_UPDATE_HOST"), service->host());

    bool forked = false;
    QString why;
    const std::vector<LumoTest::ForkedRun> outcomes =
            LumoTest::runForked(program, runs, arguments, environment, &forked, &why);
    QVERIFY2(forked, qPrintable(why));
    for (const LumoTest::ForkedRun &outcome : outcomes)
        if (outcome.ended && outcome.status == QProcess::NormalExit
            && outcome.code == LumoTest::notLoadedExit)
            QFAIL(outcome.output.constData());
    const QStringList faults = LumoTest::forkedRunFaults(outcomes, mustSay);
    qInfo().noquote()
            << QStringLiteral("%1 of %2 runs ended cleanly").arg(runs - faults.size()).arg(runs);
    QVERIFY2(faults.isEmpty(), qPrintable(LumoTest::forkedRunsMessage(faults, runs)));
}

int main(int argc, char **argv)
{
    const int forked = LumoTest::forkRunsIfAsked(argc, argv, runProgram);
    if (forked >= 0)
        return forked;
    if (argc > 1 && qstrcmp(argv[1], lumoProgram) == 0)
        return runProgram(argc, argv);
    LumoTest::isolateEnvironment();
    QApplication app(argc, argv);
    TestExitAfterTls tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_exitaftertls.moc"
