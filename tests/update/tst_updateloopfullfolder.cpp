// The whole update with the real program onto a program folder whose file
// system is full: the program, in a child with the full folder library
// preloaded, checks the test's HTTPS service at start, the user says Yes,
// the package (the real program file) is downloaded and its install runs
// out of space. The user is told, the folder holds what it held, nothing is
// started again and the program goes on running until the user closes it.
#include "filetree.h"
#include "fullfolder.h"
#include "preload.h"
#include "testenv.h"
#include "updateloop.h"
#include "watchedchild.h"

#include "programchild.h"
#include "settingsdialogharness.h"

#include "lumowindow.h"
#include "settingsdialog.h"
#include "updater.h"

#include <QCoreApplication>
#include <QSslConfiguration>

using namespace Lumo;
using LumoTest::stateOf;

namespace {

constexpr const char programChild[] = "--program-until-closed";

// The child: the real program, its update service in the environment, whose
// certificate the test CA in caFile signed. It installs into folder; the
// user answers the update question with Yes and closes the window when the
// test's input ends. Its boxes and its restarts are told to the test.
int runProgramChild(char *programFile, const QString &caFile, const QString &folder)
{
    return LumoTest::runProgram(programFile, [caFile, folder](LUMOWindow *window) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(caFile);
        QSslConfiguration::setDefaultConfiguration(tls);

        PackageInstaller installer;
        installer.programFile = folder + "/lumo";
        installer.programFolder = folder;
        installer.website = "https://lumo.example/";
        installer.launcher = [](const QString &program, const QStringList &arguments) {
            LumoTest::childSays(qPrintable("restart " + program + ' ' + arguments.join(' ')));
        };
        Updater::instance()->setInstaller(installer);

        SettingsDialog *dialog = LumoTest::dialogOf(*window);
        dialog->setQuestionBox(
                [](QWidget *, const QString &, const QString &text, QMessageBox::StandardButtons) {
                    LumoTest::childSays(qPrintable("asked: " + text));
                    return QMessageBox::Yes;
                });
        dialog->setCriticalBox([](QWidget *, const QString &title, const QString &text) {
            LumoTest::childSays(qPrintable(title + ": " + text));
        });

        LumoTest::whenInputEnds(window, [window] { window->close(); });
    });
}

} // namespace

class TestUpdateLoopFullFolder : public QObject
{
    Q_OBJECT

private slots:
    void failedInstallKeepsTheProgramRunning();
};

void TestUpdateLoopFullFolder::failedInstallKeepsTheProgramRunning()
{
    LumoTest::UpdateLoop loop;
    QString error;
    QVERIFY2(loop.prepare("#!/bin/sh\nexit 3\n", &error), qPrintable(error));
    const QString folder = QFileInfo(loop.folder).canonicalFilePath();
    const QStringList before = stateOf(folder);

    // Room for half of the new program file.
    LumoTest::FullFolder full;
    full.folder = folder;
    full.bytes = loop.newProgram.size() / 2;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    full.addTo(environment);
    LumoTest::preloadInto(environment, {LUMO_FULL_FOLDER});
    environment.insert("LUMO_UPDATE_HOST", loop.trusted.server.host());
    for (const char *offline : {"LUMO_BROKER_HOST", "LUMO_BROKER_KEY", "LUMO_DISCORD_APP_ID"})
        environment.remove(offline);

    LumoTest::WatchedChild child;
    QVERIFY(child.start(QCoreApplication::applicationFilePath(),
                        {programChild, loop.trusted.certificates.caFile, folder}, environment));
    QVERIFY2(child.waitFor("child: asked: A new version (2.1.0) is available"),
             child.report().constData());
    QVERIFY2(child.waitFor("child: Update Error: Update failed.\n"), child.report().constData());
    QCOMPARE(loop.trusted.server.requests(),
             QStringList({LumoTest::checkPath, LumoTest::UpdateLoop::packagePath}));
    QCOMPARE(stateOf(folder), before);
    QVERIFY2(child.isRunning(), child.report().constData());

    child.process.closeWriteChannel();
    QVERIFY2(child.waitForEnd() && child.endedCleanly(), child.report().constData());
    QVERIFY2(!child.report().contains("child: restart"), child.report().constData());
    QCOMPARE(stateOf(folder), before);
}

int main(int argc, char **argv)
{
    LumoTest::isolateEnvironment();
    if (argc == 4 && qstrcmp(argv[1], programChild) == 0)
        return runProgramChild(argv[0], QString::fromLocal8Bit(argv[2]),
                               QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestUpdateLoopFullFolder tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_updateloopfullfolder.moc"
