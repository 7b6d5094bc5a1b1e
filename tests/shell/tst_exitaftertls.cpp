// The end of a process whose threads spoke TLS. A thread frees OpenSSL's
// per-thread state in a thread-exit destructor that runs after its
// QThread::wait() has returned; an exit whose handlers tear OpenSSL down
// while such a destructor still runs corrupts the heap. The children run
// with a preloaded library that delays those destructors by up to 3 ms, as a
// loaded machine does now and then, so that the race shows within a few
// hundred runs if it is there.
#include "testenv.h"
#include "exitchild.h"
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
#include <QEventLoop>
#include <QProcess>
#include <QSslConfiguration>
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

constexpr const char checksUnderWay[] = "--checks-under-way";
constexpr const char answeredCheck[] = "--answered-check";
constexpr const char lumoProgram[] = "--lumo";

void trustTestAuthority(const QString &caFile)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(caFile);
    QSslConfiguration::setDefaultConfiguration(tls);
}

// One check that the service answers with "up to date", then main returns.
int runAnsweredCheck(int argc, char **argv, const QString &host, const QString &caFile)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    trustTestAuthority(caFile);
    Lumo::Updater *updater = Lumo::Updater::instance();
    updater->setServiceHost(host);
    LumoTest::UpdaterEvents events(updater);
    QMetaObject::invokeMethod(updater, &Lumo::Updater::checkForUpdate, Qt::QueuedConnection);
    if (!events.waitForCheck() || !events.events.contains(QStringLiteral("text:Up-to-date"))) {
        LumoTest::childSays(
                qPrintable(QStringLiteral("the check ended as ") + events.events.join(", ")));
        return 4;
    }
    return 0;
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

struct Outcome
{
    bool ended = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = 0;
    QByteArray output;

    bool clean(const QList<QByteArray> &mustSay) const
    {
        if (!ended || status != QProcess::NormalExit || code != 0)
            return false;
        return std::all_of(mustSay.cbegin(), mustSay.cend(),
                           [this](const QByteArray &line) { return output.contains(line); });
    }

    QString describe() const
    {
        if (!ended)
            return QStringLiteral("did not end within 60 s");
        if (status == QProcess::CrashExit)
            return QStringLiteral("crashed with signal %1 (%2)")
                    .arg(code)
                    .arg(QString::fromLocal8Bit(strsignal(code)));
        return QStringLiteral("exit code %1").arg(code);
    }
};

// Runs the children, a few at a time, while this thread's event loop serves
// the update service they ask.
std::vector<Outcome> runChildren(int runs, const QStringList &arguments,
                                 const QProcessEnvironment &environment)
{
    constexpr int atOnce = 4;
    std::vector<Outcome> outcomes(runs);
    std::vector<std::unique_ptr<QProcess>> children(runs);
    int started = 0;
    int ended = 0;
    QEventLoop loop;
    std::function<void()> startNext = [&] {
        const int run = started++;
        auto &child = children[run];
        child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::MergedChannels);
        child->setProcessEnvironment(environment);
        QObject::connect(child.get(), &QProcess::finished, &loop,
                         [&, run](int code, QProcess::ExitStatus status) {
                             outcomes[run] = {true, status, code, children[run]->readAll()};
                             // Every other child would miss the library too.
                             if (status == QProcess::NormalExit && code == LumoTest::notLoadedExit)
                                 runs = started;
                             if (++ended == runs)
                                 loop.quit();
                             else if (started < runs)
                                 startNext();
                         });
        QObject::connect(child.get(), &QProcess::errorOccurred, &loop,
                         [&, run](QProcess::ProcessError error) {
                             if (error != QProcess::FailedToStart)
                                 return;
                             outcomes[run] = {true, QProcess::NormalExit, -1,
                                              children[run]->errorString().toLocal8Bit()};
                             if (++ended == runs)
                                 loop.quit();
                             else if (started < runs)
                                 startNext();
                         });
        child->start(QCoreApplication::applicationFilePath(), arguments);
    };
    for (int i = 0; i < std::min(atOnce, runs); ++i)
        startNext();
    // A bound for a hung child only; a run takes well under a second.
    QTimer::singleShot(60000 + runs * 2000, &loop, &QEventLoop::quit);
    loop.exec();
    for (auto &child : children) {
        if (child && child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished(30000);
        }
    }
    return outcomes;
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
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("mustSay");
    QTest::addColumn<int>("runs");

    QTest::newRow("updater, checks under way")
            << QStringList {checksUnderWay} << QList<QByteArray> {} << 200;
    QTest::newRow("updater, one answered check")
            << QStringList {answeredCheck, service->host(), certificates.caFile}
            << QList<QByteArray> {} << 300;
    QTest::newRow("program, window closed when online and checked")
            << QStringList {lumoProgram, certificates.caFile}
            << QList<QByteArray> {"child: online", "child: checked"} << 60;
}

void TestExitAfterTls::exitsCleanly()
{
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

    const std::vector<Outcome> outcomes = runChildren(runs, arguments, environment);
    for (const Outcome &outcome : outcomes)
        if (outcome.ended && outcome.status == QProcess::NormalExit
            && outcome.code == LumoTest::notLoadedExit)
            QFAIL(outcome.output.constData());
    QStringList faults;
    for (int run = 0; run < runs; ++run) {
        const Outcome &outcome = outcomes[size_t(run)];
        if (!outcome.clean(mustSay))
            faults << QStringLiteral("run %1: %2, output:\n%3")
                              .arg(run)
                              .arg(outcome.describe(), QString::fromLocal8Bit(outcome.output));
    }
    qInfo().noquote()
            << QStringLiteral("%1 of %2 runs ended cleanly").arg(runs - faults.size()).arg(runs);
    QVERIFY2(faults.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 runs failed:\n").arg(faults.size()).arg(runs)
                        + faults.mid(0, 5).join(QStringLiteral("\n"))));
}

int main(int argc, char **argv)
{
    LumoTest::isolateEnvironment();
    if (argc == 2 && qstrcmp(argv[1], checksUnderWay) == 0)
        return LumoTest::exitWithChecksUnderWay(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], answeredCheck) == 0)
        return runAnsweredCheck(argc, argv, QString::fromLocal8Bit(argv[2]),
                                QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && qstrcmp(argv[1], lumoProgram) == 0) {
        const QString caFile = QString::fromLocal8Bit(argv[2]);
        return LumoTest::runProgram(argv[0], [caFile](Lumo::LUMOWindow *window) {
            closeWhenOnlineAndChecked(window, caFile);
        });
    }
    QApplication app(argc, argv);
    TestExitAfterTls tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_exitaftertls.moc"
