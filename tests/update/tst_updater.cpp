#include "heldport.h"
#include "testenv.h"
#include "updaterfixture.h"

#include "updater.h"

#include <QCoreApplication>
#include <QThread>

using namespace Lumo;
using LumoTest::checkPath;
using LumoTest::updateAnswer;
using LumoTest::UpdaterEvents;

class TestUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void currentVersion_data();
    void currentVersion();
    void oneUpdaterInOneRunningThread();
    void currentVersionFromAnotherThread();
    void statusAnnouncements_data();
    void statusAnnouncements();
    void versionComparison_data();
    void versionComparison();
    void parseVersion_data();
    void parseVersion();
    void answersWithoutUsableMembers_data();
    void answersWithoutUsableMembers();
    void failedCheck_data();
    void failedCheck();
    void startUpdateOutsideUpdateAvailableDoesNothing();
    void latestVersionFromOtherThreads();

private:
    // Runs a check against the answer given; true when it ended.
    bool check(UpdaterEvents &events, const QByteArray &answer);

    // The service whose checks succeed; its request log shows which requests the updater really
    // made.
    LumoTest::TrustedServer trusted;
    // Started with the other CA's certificate and key from the trusted service's certificate
    // folder, so a check against it fails in the TLS handshake.
    LumoTest::TestHttpsServer untrusted;
    // The one shared instance; it lives in a thread of its own, so most calls reach it through
    // queued invocations.
    Updater *updater = nullptr;
};

void TestUpdater::initTestCase()
{
    QString error;
    QVERIFY2(trusted.start(&error), qPrintable(error));
    QVERIFY2(untrusted.start(trusted.certificates.otherCaFile,
                             trusted.certificates.folder() + "/other-ca.key", &error),
             qPrintable(error));
    updater = Updater::instance();
    // Without a host the updater reports that no update service is configured, as the failedCheck
    // row with an empty host shows.
    updater->setServiceHost(trusted.server.host());
}

void TestUpdater::init()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    // failedCheck points the updater at other hosts, so every test starts again from the trusted
    // one.
    updater->setServiceHost(trusted.server.host());
}

bool TestUpdater::check(UpdaterEvents &events, const QByteArray &answer)
{
    // The answer is set before the check is queued, so the request that follows already gets it.
    trusted.server.setResponse(checkPath, {200, answer, "application/json", -1});
    // Queued, so checkForUpdate runs in the updater's thread and not in the test's.
    QMetaObject::invokeMethod(updater, &Updater::checkForUpdate, Qt::QueuedConnection);
    return events.waitForCheck();
}

void TestUpdater::currentVersion_data()
{
    QTest::addColumn<QString>("applicationVersion");
    QTest::addColumn<QString>("expected");
    // Only a version of exactly four parts loses its last part: "2..0." splits into "2", "", "0",
    // "" and becomes "2..0", while the five parts of "1.2.3.4.5" stay whole.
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
    // The instance's answer and the static versionText must agree for the same text.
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
    // The updater's thread is a running thread of its own and not the test's main thread.
    QVERIFY(thread != QThread::currentThread());
    QVERIFY(thread->isRunning());
    QCOMPARE(second->thread(), thread);
    // The instance has no parent object.
    QVERIFY(!first->parent());
}

void TestUpdater::currentVersionFromAnotherThread()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    Lumo::Updater *updater = Lumo::Updater::instance();
    QString seen;
    // seen is captured by reference and read only after wait returns, so the worker has finished
    // writing it by then.
    QThread *worker = QThread::create([&] { seen = Lumo::Updater::instance()->currentVersion(); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(seen, QStringLiteral("2.0.0"));
    QCOMPARE(updater->currentVersion(), QStringLiteral("2.0.0"));
}

void TestUpdater::statusAnnouncements_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("expected");

    // Adds one row named after the status text, with the events setStatus is expected to send, in
    // their order.
    const auto row = [](int status, const char *name, QStringList expected) {
        QTest::newRow(name) << status << expected;
    };
    // The order of the text and busy events differs from status to status, so each row records the
    // exact order; Downloading ends in two dots and Installing in three.
    row(NotApplicable, "N/A", {"busy:0", "text:N/A"});
    row(Checking, "Checking", {"text:Checking", "busy:1"});
    row(CheckFailed, "Check Failed", {"text:Check Failed", "busy:0"});
    row(UpdateFailed, "Update Failed", {"text:Update Failed", "busy:0"});
    row(UpdateAvailable, "Update Available", {"busy:0", "text:Update Available", "available"});
    row(Downloading, "Downloading", {"busy:1", "text:Downloading.."});
    row(Downloaded, "Downloaded", {"busy:1", "text:Downloaded"});
    row(Installing, "Installing", {"busy:1", "text:Installing..."});
    row(PendingRestart, "Pending Restart", {"busy:0", "text:Pending Restart"});
    row(UpToDate, "Up-to-date", {"busy:0", "text:Up-to-date"});
}

void TestUpdater::statusAnnouncements()
{
    QFETCH(int, status);
    QFETCH(QStringList, expected);

    UpdaterEvents events(updater);
    // setStatus runs in the updater's thread, and the blocking connection returns only after it
    // has run there.
    QMetaObject::invokeMethod(
            updater, [this, status] { updater->setStatus(status); }, Qt::BlockingQueuedConnection);
    // Everything setStatus sent is queued for this thread by now.
    QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), expected.size(), LumoTest::updaterWaitMs);
    // Delivers anything still queued, so an event beyond the expected count would make the
    // comparison below fail.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(events.events, expected);
    QCOMPARE("text:" + Updater::statusText(status),
             expected.filter(QRegularExpression("^text:")).value(0));
    // isBusy is true exactly for the rows that list "busy:1".
    QCOMPARE(Updater::isBusy(status), expected.contains("busy:1"));
}

void TestUpdater::versionComparison_data()
{
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("available");

    for (const char *newer : {"2.0.1", "2.1", "3", "10.0.0", "2.0.10", "2.1.0.0"})
        QTest::newRow(newer) << QString(newer) << true;
    for (const char *notNewer :
         {"2.0.0", "2", "2.0.0.9", "1.9.9", "rel2.1.0", "1.99.99", "0.0.0", "2.0.0-beta"})
        QTest::newRow(notNewer) << QString(notNewer) << false;
}

void TestUpdater::versionComparison()
{
    QFETCH(QString, latest);
    QFETCH(bool, available);

    UpdaterEvents events(updater);
    QVERIFY(check(events,
                  updateAnswer(latest, trusted.server.url("/package.zip"), QString(32, 'a'))));
    const QStringList result = available
            ? QStringList {"busy:0", "text:Update Available", "available"}
            : QStringList {"busy:0", "text:Up-to-date"};
    // Every check starts with Checking and busy:1 and ends in one of the two results.
    QCOMPARE(events.events, QStringList({"text:Checking", "busy:1"}) + result);
    // The latest version is kept as the service gave it, whether or not it is newer.
    QCOMPARE(updater->latestVersionFromAnyThread(), latest);
}

void TestUpdater::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("numbers");

    // Each dot-separated part up to the third becomes an int; a part that is empty, starts with
    // letters or does not fit in 32 bits gives 0 ("2.4294967296.1" gives 2, 0, 1), while a leading
    // minus is kept.
    QTest::newRow("three numbers") << "2.0.1" << QList<int> {2, 0, 1};
    QTest::newRow("four numbers keep three") << "2.0.0.9" << QList<int> {2, 0, 0};
    QTest::newRow("one number") << "10" << QList<int> {10};
    QTest::newRow("empty text") << "" << QList<int> {0};
    QTest::newRow("empty parts") << "2..1" << QList<int> {2, 0, 1};
    QTest::newRow("not a number") << "rel2.1.0" << QList<int> {0, 1, 0};
    QTest::newRow("suffix") << "2.0.0-beta" << QList<int> {2, 0, 0};
    QTest::newRow("beyond 32 bits") << "2.4294967296.1" << QList<int> {2, 0, 1};
    QTest::newRow("negative") << "-1.2" << QList<int> {-1, 2};
}

void TestUpdater::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, numbers);
    QCOMPARE(Updater::parseVersion(text), numbers);
}

void TestUpdater::answersWithoutUsableMembers_data()
{
    QTest::addColumn<QByteArray>("answer");

    // Bodies that hold no version text the updater can use, whether unparseable, empty or of the
    // wrong JSON type.
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("not JSON") << QByteArray("<html>Service Unavailable</html>");
    QTest::newRow("empty body") << QByteArray();
    QTest::newRow("an array") << QByteArray(R"(["3.0.0"])");
    QTest::newRow("version as a number")
            << QByteArray(R"({"latestStableVersion": 3, "download": 7, "md5": null})");
    QTest::newRow("version as an object")
            << QByteArray(R"({"latestStableVersion": {"v": "3.0.0"}, "md5": []})");
}

void TestUpdater::answersWithoutUsableMembers()
{
    QFETCH(QByteArray, answer);

    // A usable answer first, so that the texts are seen to be replaced.
    UpdaterEvents first(updater);
    QVERIFY(check(first, updateAnswer("2.5.0", trusted.server.url("/package.zip"), "x")));
    QCOMPARE(updater->latestVersionFromAnyThread(), QString("2.5.0"));

    UpdaterEvents events(updater);
    QVERIFY(check(events, answer));
    // An answer without a usable version ends as Up-to-date, not as Check Failed, and sends no
    // error.
    QCOMPARE(events.events, QStringList({"text:Checking", "busy:1", "busy:0", "text:Up-to-date"}));
    // The earlier 2.5.0 is replaced by an empty version.
    QCOMPARE(updater->latestVersionFromAnyThread(), QString());
}

void TestUpdater::failedCheck_data()
{
    QTest::addColumn<QString>("host"); // "trusted", "untrusted", "closed" or a host itself
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // the text after "Update check failed: ", or a part of it

    // The error column only has to appear in the message, so these rows give the part that stays
    // the same from run to run.
    QTest::newRow("HTTP 404") << "trusted" << 404 << "server replied: Not Found";
    QTest::newRow("HTTP 500") << "trusted" << 500 << "server replied: Internal Server Error";
    QTest::newRow("untrusted certificate") << "untrusted" << 200 << "SSL handshake failed";
    QTest::newRow("nothing listening") << "closed" << 200 << "Connection refused";
    // An empty host is passed to setServiceHost as it is; for this row the whole message is
    // checked exactly at the host.isEmpty() test below.
    QTest::newRow("no update service configured") << "" << 200 << "no update service is configured";
}

void TestUpdater::failedCheck()
{
    QFETCH(QString, host);
    QFETCH(int, status);
    QFETCH(QString, error);

    UpdaterEvents first(updater);
    QVERIFY(check(first, updateAnswer("2.5.0", trusted.server.url("/package.zip"), "x")));
    QCOMPARE(first.events.last(), QString("available"));

    const QByteArray answer = updateAnswer("3.0.0", trusted.server.url("/package.zip"), "y");
    untrusted.setResponse(checkPath, {200, answer, "application/json", -1});
    QString target = host;
    // Declared outside the branches so the port stays held, with nothing listening on it, for the
    // whole check; port 0 means no port could be held.
    const LumoTest::HeldPort closed;
    if (host == "trusted") {
        target = trusted.server.host();
    } else if (host == "untrusted") {
        target = untrusted.host();
    } else if (host == "closed") {
        QVERIFY(closed.port() != 0);
        target = "127.0.0.1:" + QString::number(closed.port());
    }
    updater->setServiceHost(target);
    // Only requests made after this point are compared at the end.
    const qsizetype requestsBefore = trusted.server.requests().size();

    UpdaterEvents events(updater);
    // The row's status applies only when the host is the trusted service; the other hosts never
    // reach it.
    trusted.server.setResponse(checkPath, {status, answer, "application/json", -1});
    QMetaObject::invokeMethod(updater, &Updater::checkForUpdate, Qt::QueuedConnection);
    QVERIFY(events.waitForCheck());
    QCOMPARE(events.events.mid(0, 4),
             QStringList({"text:Checking", "busy:1", "text:Check Failed", "busy:0"}));
    // A failed check sends exactly five events, the fifth being the error text.
    QCOMPARE(events.events.size(), 5);
    const QString text = events.events.at(4);
    QVERIFY2(text.startsWith("error:Update check failed: ") && text.contains(error),
             qPrintable(text));
    if (host.isEmpty())
        QCOMPARE(text, "error:Update check failed: " + error);
    // The texts of the last answered check stay.
    QCOMPARE(updater->latestVersionFromAnyThread(), QString("2.5.0"));

    // Nothing is downloaded: startUpdate does nothing after a failed check,
    // which the next check (without a service: no request) shows.
    updater->startUpdateFromAnyThread();
    // With no service the next check fails without any request, so the request log shows only what
    // startUpdate and the row's own check caused.
    updater->setServiceHost(QString());
    QMetaObject::invokeMethod(updater, &Updater::checkForUpdate, Qt::QueuedConnection);
    // Ten events: the five of the failed check above and five more from this one.
    QTRY_VERIFY_WITH_TIMEOUT(events.events.size() >= 10, LumoTest::updaterWaitMs);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(events.events.mid(5),
             QStringList({"text:Checking", "busy:1", "text:Check Failed", "busy:0",
                          "error:Update check failed: no update service is configured"}));
    // Only the trusted row made a request, and it is the check itself; no package was fetched by
    // startUpdate.
    QCOMPARE(trusted.server.requests().mid(requestsBefore),
             host == "trusted" ? QStringList {checkPath} : QStringList());
}

void TestUpdater::startUpdateOutsideUpdateAvailableDoesNothing()
{
    UpdaterEvents events(updater);
    // 2.0.0 is the running version, so the check ends Up-to-date and nothing is offered.
    QVERIFY(check(events, updateAnswer("2.0.0", trusted.server.url("/package.zip"), "x")));
    QCOMPARE(events.events.last(), QString("text:Up-to-date"));
    // Cleared so that only what follows startUpdate is compared.
    events.events.clear();

    const qsizetype requestsBefore = trusted.server.requests().size();
    updater->startUpdateFromAnyThread();
    // A later check is the sentinel: whatever startUpdate sent came before.
    QVERIFY(check(events, updateAnswer("2.0.0", trusted.server.url("/package.zip"), "x")));
    QCOMPARE(events.events, QStringList({"text:Checking", "busy:1", "busy:0", "text:Up-to-date"}));
    // The one new request is the sentinel check: no package was asked for.
    QCOMPARE(trusted.server.requests().mid(requestsBefore), QStringList {checkPath});
}

void TestUpdater::latestVersionFromOtherThreads()
{
    UpdaterEvents events(updater);
    QVERIFY(check(events, updateAnswer("7.1.2", trusted.server.url("/package.zip"), "x")));

    QString fromWorker;
    // The unique_ptr deletes the thread object when the test returns, after wait has let it
    // finish.
    std::unique_ptr<QThread> worker(
            QThread::create([&] { fromWorker = updater->latestVersionFromAnyThread(); }));
    worker->start();
    QVERIFY(worker->wait(LumoTest::updaterWaitMs));
    QCOMPARE(fromWorker, QString("7.1.2"));

    // In the updater's own thread it reads directly instead of waiting for
    // itself.
    QString fromOwnThread;
    // The blocking queued connection runs the lambda in the updater's thread and returns when it
    // is done.
    QMetaObject::invokeMethod(
            updater, [&] { fromOwnThread = updater->latestVersionFromAnyThread(); },
            Qt::BlockingQueuedConnection);
    QCOMPARE(fromOwnThread, QString("7.1.2"));
}

LUMO_TEST_MAIN_CORE(TestUpdater)
#include "tst_updater.moc"
