// The whole update once through the settings dialog, with the real program:
// the user checks, answers the question with Yes, and the package is
// downloaded, installed over the program in a folder of its own and started
// again; the restarted program deletes the backup.
#include "testenv.h"

#include "lumowindow.h"
#include "settingsdialog.h"
#include "settingsdialogharness.h"
#include "updateloop.h"
#include "updateview.h"

#include "updater.h"

using Lumo::LUMOWindow;
using Lumo::SettingsDialog;
using Lumo::Updater;

class TestSettingsUpdateLoop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void yesInstallsAndRestarts();
};

void TestSettingsUpdateLoop::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    QCoreApplication::setApplicationVersion("2.0.0.0");
    // No check at start: the check is the user's.
    qunsetenv("LUMO_UPDATE_HOST");
}

void TestSettingsUpdateLoop::yesInstallsAndRestarts()
{
    LumoTest::UpdateLoop loop;
    QString error;
    // The program that runs now: the real one too, as an older build whose
    // bytes differ from the package's.
    QVERIFY2(loop.prepare(loop.newProgram + "\nthe build before the update\n", &error),
             qPrintable(error));
    Updater *updater = Updater::instance();
    updater->setServiceHost(loop.trusted.server.host());
    updater->setInstaller(loop.installer());

    LUMOWindow window(QString(), nullptr);
    SettingsDialog &dialog = *LumoTest::dialogOf(window);
    dialog.show();
    LumoTest::UpdateView view(dialog, QMessageBox::Yes);
    LumoTest::click(dialog, "btnCheckUpdates");

    // The install ends the event loop, after the last status reached the
    // dialog.
    QCOMPARE(LumoTest::UpdateLoop::execUntilInstalled(updater), 0);
    QVERIFY2(
            view.waitFor(LumoTest::offeredAndAsked("2.1.0")
                         + QStringList {"check:off", "status:Downloading..", "check:off",
                                        "status:Downloaded", "check:on", "status:Pending Restart"}),
            view.report());
    loop.checkRestarted();
}

LUMO_TEST_MAIN_WIDGETS(TestSettingsUpdateLoop)
#include "tst_settingsupdateloop.moc"
