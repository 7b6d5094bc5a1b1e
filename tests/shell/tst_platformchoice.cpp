// The window system the program starts on: on a Wayland session that offers
// XWayland, X11, unless the user chose one. The real program is started in a
// child on a Weston of the test's own with XWayland, and says which
// platform Qt gave it.
#include "testenv.h"
#include "watchedchild.h"
#include "westonsession.h"

#include "platformchoice.h"
#include "programchild.h"

#include <QGuiApplication>
#include <QProcessEnvironment>

using Lumo::PlatformChoice;

namespace {

// The one argument that makes main run the real program as a child instead of the test cases; main
// checks that argc is 2, so it must be the only argument.
constexpr const char programChild[] = "--program-says-platform";

// Runs the real program from programFile. Once its window is there, the child prints which
// platform plugin Qt loaded and then closes the window, so the child ends on its own and the
// parent can wait for a clean end.
int runProgramChild(char *programFile)
{
    return LumoTest::runProgram(programFile, [](Lumo::LUMOWindow *window) {
        // The reported plugin is the one Qt actually picked, so on a session where the choice led
        // to XWayland the parent reads "child: platform xcb".
        const QByteArray said = "platform " + QGuiApplication::platformName().toUtf8();
        LumoTest::childSays(said.constData());
        // Queued, so the close runs from the event loop after this callback returns rather than
        // inside it.
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    });
}

// Splits each "NAME=value" string at its first '=' only. "QT_QPA_PLATFORM=" therefore gives the
// name with an empty value, and a value may itself contain '='.
QProcessEnvironment environmentOf(const QStringList &variables)
{
    QProcessEnvironment environment;
    for (const QString &variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    return environment;
}

} // namespace

class TestPlatformChoice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void forSession_data();
    void forSession();
    void programOnWaylandSession_data();
    void programOnWaylandSession();

private:
    LumoTest::Weston weston;
    QByteArray xDisplay;
    // Stays empty when the compositor and its X display both came up; otherwise it holds the
    // reason that programOnWaylandSession skips with, while the forSession rows still run.
    QString westonMissing;
};

void TestPlatformChoice::initTestCase()
{
    if (!weston.start(true))
        westonMissing = weston.reason();
    else if ((xDisplay = weston.xDisplay()).isEmpty())
        westonMissing = weston.reason();
}

// Each row gives a session's variables, the argv, and the platform list forSession must return; an
// empty array means no list is returned.
void TestPlatformChoice::forSession_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("platform");

    const QByteArrayList plain = {"lumo"};
    // A semicolon list is tried in order, so X11 through XWayland comes first and Wayland is still
    // there if it fails.
    const QByteArray x11First = "xcb;wayland";
    QTest::newRow("Wayland session with XWayland")
            << QStringList {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << plain << x11First;
    QTest::newRow("GNOME on Wayland")
            << QStringList {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "XDG_SESSION_TYPE=wayland",
                            "XDG_CURRENT_DESKTOP=GNOME"}
            << plain << x11First;
    // Even when the session type alone says Wayland and no socket is named, a usable DISPLAY still
    // gets the X11-first list.
    QTest::newRow("Wayland session type, no socket named")
            << QStringList {"XDG_SESSION_TYPE=wayland", "DISPLAY=:1"} << plain << x11First;
    QTest::newRow("empty QT_QPA_PLATFORM")
            << QStringList {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM="} << plain
            << x11First;
    QTest::newRow("a link argument") << QStringList {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}
                                     << QByteArrayList {"lumo", "lumo://run"} << x11First;
    // Without XWayland, or with an empty DISPLAY, there is no X11 to prefer, so no list is
    // returned.
    QTest::newRow("Wayland without XWayland")
            << QStringList {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"} << plain
            << QByteArray();
    QTest::newRow("empty DISPLAY")
            << QStringList {"WAYLAND_DISPLAY=wayland-0", "DISPLAY="} << plain << QByteArray();
    QTest::newRow("X11 session") << QStringList {"DISPLAY=:0", "XDG_SESSION_TYPE=x11"} << plain
                                 << QByteArray();
    // A platform the user set in QT_QPA_PLATFORM or with -platform/--platform is left alone,
    // whatever it names.
    QTest::newRow("user chose Wayland")
            << QStringList {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM=wayland"}
            << plain << QByteArray();
    QTest::newRow("user chose X11")
            << QStringList {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM=xcb"}
            << plain << QByteArray();
    QTest::newRow("-platform on the command line")
            << QStringList {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}
            << QByteArrayList {"lumo", "-platform", "wayland"} << QByteArray();
    QTest::newRow("--platform on the command line")
            << QStringList {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}
            << QByteArrayList {"lumo", "--platform", "offscreen"} << QByteArray();
}

void TestPlatformChoice::forSession()
{
    QFETCH(QStringList, environment);
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, platform);
    QCOMPARE(PlatformChoice::forSession(environmentOf(environment), arguments), platform);
}

void TestPlatformChoice::programOnWaylandSession_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("platform");
    QTest::newRow("Wayland session with XWayland") << QString() << QStringLiteral("xcb");
    QTest::newRow("the user's choice") << QStringLiteral("wayland") << QStringLiteral("wayland");
}

void TestPlatformChoice::programOnWaylandSession()
{
    QFETCH(QString, chosen);
    QFETCH(QString, platform);
    if (!westonMissing.isEmpty())
        QSKIP(qPrintable(westonMissing));

    // A desktop session as Debian's GNOME on Wayland gives its programs.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WAYLAND_DISPLAY", LumoTest::Weston::socketName);
    environment.insert("DISPLAY", QString::fromLatin1(xDisplay));
    environment.insert("XDG_SESSION_TYPE", "wayland");
    environment.insert("XDG_CURRENT_DESKTOP", "GNOME");
    // A value inherited from the test runner would override the choice under test, so it is
    // removed and set again only for the row that names one.
    environment.remove("QT_QPA_PLATFORM");
    if (!chosen.isEmpty())
        environment.insert("QT_QPA_PLATFORM", chosen);
    for (const char *offline :
         {"LUMO_BROKER_HOST", "LUMO_BROKER_KEY", "LUMO_UPDATE_HOST", "LUMO_DISCORD_APP_ID"})
        environment.remove(offline);

    LumoTest::WatchedChild child;
    // Starts this test binary with programChild, so main hands over to runProgramChild in the
    // child.
    QVERIFY(child.start(QCoreApplication::applicationFilePath(), {programChild}, environment));
    QVERIFY2(child.waitFor("child: platform "), child.report().constData());
    // The trailing '\n' pins the whole name, so a longer platform name starting with the expected
    // one does not pass.
    QVERIFY2(child.output.contains("child: platform " + platform.toUtf8() + '\n'),
             child.report().constData());
    QVERIFY2(child.waitForEnd() && child.endedCleanly(), child.report().constData());
}

int main(int argc, char **argv)
{
    // The child keeps the test's folders, which its environment names.
    if (argc == 2 && qstrcmp(argv[1], programChild) == 0)
        return runProgramChild(argv[0]);
    LumoTest::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestPlatformChoice tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_platformchoice.moc"
