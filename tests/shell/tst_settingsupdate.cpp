// The settings dialog against the real updater and a local HTTPS service:
// what the user sees of a check, of the answer to the update question and of
// the download and install that Yes starts.
#include "testenv.h"

#include "filetree.h"
#include "lumowindow.h"
#include "settingsdialog.h"
#include "settingsdialogharness.h"
#include "updaterfixture.h"
#include "updateview.h"

#include "updater.h"

#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

using Lumo::LUMOWindow;
using Lumo::SettingsDialog;
using Lumo::Updater;
using LumoTest::checkPath;
using LumoTest::md5Of;
using LumoTest::offeredAndAsked;
using LumoTest::UpdateView;

namespace {

const QString packagePath = QStringLiteral("/files/lumo-2.1.0.zip");

// The window the user opened the dialog from, with the dialog shown.
struct OpenDialog
{
    LUMOWindow window {QString(), nullptr};
    SettingsDialog &dialog = *LumoTest::dialogOf(window);

    OpenDialog() { dialog.show(); }
};

} // namespace

class TestSettingsUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void statusBeforeAnyAnnouncement_data();
    void statusBeforeAnyAnnouncement();
    void check_data();
    void check();
    void yesStartsTheDownload_data();
    void yesStartsTheDownload();
    void declined_data();
    void declined();

private:
    // The requests the service saw since init().
    QStringList requests() const { return trusted.server.requests().mid(requestsBefore); }

    QTemporaryDir work;
    LumoTest::TrustedServer trusted;
    LumoTest::TestHttpsServer untrusted;
    QString programFile;
    std::shared_ptr<std::atomic<bool>> launched = std::make_shared<std::atomic<bool>>(false);
    qsizetype requestsBefore = 0;
};

void TestSettingsUpdate::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    QCoreApplication::setApplicationVersion("2.0.0.0");
    // No check at start: every check here is the user's.
    qunsetenv("LUMO_UPDATE_HOST");

    // The packages and what the install unpacks stay in the temporary folder.
    QVERIFY(work.isValid());
    QVERIFY(QDir().mkpath(work.filePath("tmp")) && QDir().mkpath(work.filePath("program")));
    qputenv("TMPDIR", QFile::encodeName(work.filePath("tmp")));

    QString error;
    QVERIFY2(trusted.start(&error), qPrintable(error));
    QVERIFY2(untrusted.start(trusted.certificates.otherCaFile,
                             trusted.certificates.folder() + "/other-ca.key", &error),
             qPrintable(error));

    // No install here may get as far as a restart; were one to, it would
    // find a program folder of the test's own.
    programFile = work.filePath("program/lumo");
    QVERIFY(LumoTest::writeFile(programFile, "running program"));
    Lumo::PackageInstaller installer;
    installer.programFile = programFile;
    installer.programFolder = work.filePath("program");
    installer.website = "https://lumo.example/";
    installer.launcher = [launched = launched](const QString &, const QStringList &) {
        *launched = true;
    };
    Updater::instance()->setInstaller(installer);
}

void TestSettingsUpdate::init()
{
    QSettings().clear();
    requestsBefore = trusted.server.requests().size();
    Updater::instance()->setServiceHost(trusted.server.host());
    LumoTest::resetUpdaterStatus();
}

void TestSettingsUpdate::statusBeforeAnyAnnouncement_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("checkedBefore"); // before the window and its dialog were made
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("seen"); // once the user checks

    const QStringList upToDate = {"status:Checking", "check:off", "check:on", "status:Up-to-date"};
    const QStringList noService = {
            "status:Checking", "check:off", "status:Check Failed", "check:on",
            "Update Error: Update check failed: no update service is configured"};
    QTest::newRow("not checked yet") << true << false << "2.1.0"
                                     << "N/A" << offeredAndAsked("2.1.0");
    QTest::newRow("checked already") << true << true << "2.0.0"
                                     << "Up-to-date" << upToDate;
    QTest::newRow("no update service") << false << false << "2.1.0"
                                       << "No Update Service" << noService;
    QTest::newRow("no update service, checked already") << false << true << "2.1.0"
                                                        << "Check Failed" << noService;
}

// The status line shows the updater's actual status from the start, before
// the updater has announced anything to the dialog; a check then shows its
// statuses as always.
void TestSettingsUpdate::statusBeforeAnyAnnouncement()
{
    QFETCH(bool, service);
    QFETCH(bool, checkedBefore);
    QFETCH(QString, latest);
    QFETCH(QString, shown);
    QFETCH(QStringList, seen);

    LumoTest::offerUpdate(trusted.server, latest, packagePath, "package", md5Of("package"));
    Updater *updater = Updater::instance();
    if (!service)
        updater->setServiceHost(QString());
    if (checkedBefore) {
        LumoTest::UpdaterEvents events(updater);
        QMetaObject::invokeMethod(updater, &Updater::checkForUpdate, Qt::QueuedConnection);
        QVERIFY(events.waitForCheck());
    }

    OpenDialog open;
    QCOMPARE(LumoTest::control<QLabel>(open.dialog, "lblUpdateStatus")->text(), shown);
    UpdateView view(open.dialog, QMessageBox::No);
    LumoTest::click(open.dialog, "btnCheckUpdates");
    QVERIFY2(view.waitFor(seen), view.report());
}

void TestSettingsUpdate::check_data()
{
    QTest::addColumn<bool>("trustedService");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QStringList>("seen");

    const QStringList failing = {"status:Checking", "check:off", "status:Check Failed", "check:on"};
    QTest::newRow("newer version") << true << 200 << "2.1.0" << offeredAndAsked("2.1.0");
    QTest::newRow("same version") << true << 200 << "2.0.0"
                                  << QStringList {"status:Checking", "check:off", "check:on",
                                                  "status:Up-to-date"};
    QTest::newRow("service answers 404")
            << true << 404 << "2.1.0"
            << failing + QStringList {"Update Error: Update check failed: *Not Found"};
    QTest::newRow("untrusted service")
            << false << 200 << "2.1.0"
            << failing + QStringList {"Update Error: Update check failed: SSL handshake failed*"};
}

// The user clicks "Check For Updates"; the label follows the updater, the
// button is locked while the check runs, a newer version is asked about
// (here answered No) and a failure comes as the "Update Error" box.
void TestSettingsUpdate::check()
{
    QFETCH(bool, trustedService);
    QFETCH(int, status);
    QFETCH(QString, latest);
    QFETCH(QStringList, seen);

    LumoTest::TestHttpsServer &service = trustedService ? trusted.server : untrusted;
    service.setResponse(checkPath,
                        {status,
                         LumoTest::updateAnswer(latest, trusted.server.url(packagePath), "x"),
                         "application/json", -1});
    Updater::instance()->setServiceHost(service.host());

    OpenDialog open;
    UpdateView view(open.dialog, QMessageBox::No);
    LumoTest::click(open.dialog, "btnCheckUpdates");
    QVERIFY2(view.waitFor(seen), view.report());
}

void TestSettingsUpdate::yesStartsTheDownload_data()
{
    QTest::addColumn<QByteArray>("package"); // empty: none served
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QStringList>("seen"); // after the question

    const QByteArray notZip = "not a zip archive";
    QTest::newRow("digest mismatch")
            << notZip << md5Of("another package")
            << QStringList {"check:off", "status:Downloading..", "status:Update Failed", "check:on",
                            "Update Error: Update download failed: hash validation failed"};
    QTest::newRow("package missing")
            << QByteArray() << md5Of(notZip)
            << QStringList {"check:off", "status:Downloading..", "status:Update Failed", "check:on",
                            "Update Error: Update download failed: *Not Found"};
    QTest::newRow("verified package that is no zip")
            << notZip << md5Of(notZip)
            << QStringList {"check:off",
                            "status:Downloading..",
                            "check:off",
                            "status:Downloaded",
                            "status:Update Failed",
                            "check:on",
                            "Update Error: Update failed."};
}

// Yes fetches the package the check named; the label and the button follow
// the download and the install to their end, and a failure is shown in the
// error box. None of these packages gets installed.
void TestSettingsUpdate::yesStartsTheDownload()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, md5);
    QFETCH(QStringList, seen);

    const QString served = package.isEmpty() ? QStringLiteral("/files/missing.zip") : packagePath;
    LumoTest::offerUpdate(trusted.server, "2.1.0", served, package, md5);
    if (package.isEmpty())
        trusted.server.setResponse(served, {404, "no such package", "text/plain", -1});

    OpenDialog open;
    UpdateView view(open.dialog, QMessageBox::Yes);
    LumoTest::click(open.dialog, "btnCheckUpdates");
    QVERIFY2(view.waitFor(offeredAndAsked("2.1.0") + seen), view.report());
    QCOMPARE(requests(), QStringList({checkPath, served}));
    QVERIFY(!*launched);
    QCOMPARE(LumoTest::everythingUnder(work.filePath("program")), QStringList {"lumo"});
    QCOMPARE(LumoTest::contentOf(programFile), QByteArray("running program"));
}

void TestSettingsUpdate::declined_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QVariant>("updateOnStart"); // stored at once
    QTest::newRow("No") << int(QMessageBox::No) << QVariant();
    QTest::newRow("No to All") << int(QMessageBox::NoToAll) << QVariant(false);
}

// No and No to All download nothing. A second check by the user is the
// sentinel: a download started by the answer would be announced before it.
void TestSettingsUpdate::declined()
{
    QFETCH(int, answer);
    QFETCH(QVariant, updateOnStart);

    LumoTest::offerUpdate(trusted.server, "2.1.0", packagePath, "package", md5Of("package"));
    OpenDialog open;
    UpdateView view(open.dialog, QMessageBox::StandardButton(answer));
    LumoTest::click(open.dialog, "btnCheckUpdates");
    QVERIFY2(view.waitFor(offeredAndAsked("2.1.0")), view.report());
    QCOMPARE(QSettings().value("update_on_start"), updateOnStart);
    QCOMPARE(LumoTest::checked(open.dialog, "chkAutoUpdate"), updateOnStart.isNull());

    LumoTest::click(open.dialog, "btnCheckUpdates");
    QVERIFY2(view.waitFor(offeredAndAsked("2.1.0") + offeredAndAsked("2.1.0")), view.report());
    QCOMPARE(requests(), QStringList({checkPath, checkPath}));
}

LUMO_TEST_MAIN_WIDGETS(TestSettingsUpdate)
#include "tst_settingsupdate.moc"
