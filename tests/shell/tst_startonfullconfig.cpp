// A plain start of the real program with the user's config folder on a full
// disk: the settings store and the desktop's shared mimeapps.list, which the
// start-up touches, are left exactly as they were where they cannot be
// written whole. The program runs in a child with the full folder library
// preloaded and the test's own config and data folders.
#include "filetree.h"
#include "fullfolder.h"
#include "preload.h"
#include "testenv.h"
#include "watchedchild.h"

#include "programchild.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>

using LumoTest::stateOf;

namespace {

constexpr const char programChild[] = "--program-until-closed";

// Other programs' associations, more than a page of them, so that a budget
// of a page holds the settings' lock file but no rewrite of the file.
QByteArray manyAssociations()
{
    QByteArray lines = "[Default Applications]\ntext/html=browser.desktop\n";
    for (int i = 0; lines.size() < 6000; ++i)
        lines += "application/x-other-" + QByteArray::number(i) + "=other.desktop\n";
    return lines + "\n[Added Associations]\nimage/png=viewer.desktop;\n";
}

const QByteArray ownLine = "x-scheme-handler/lumo=lumo.desktop\n";

int runProgramChild(char *programFile)
{
    return LumoTest::runProgram(programFile, [](Lumo::LUMOWindow *window) {
        LumoTest::childSays("shown");
        LumoTest::whenInputEnds(window, [window] { window->close(); });
    });
}

} // namespace

class TestStartOnFullConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plainStart_data();
    void plainStart();

private:
    QString configFolder;
    QString logPath;
};

void TestStartOnFullConfig::initTestCase()
{
    configFolder = QFileInfo(qEnvironmentVariable("XDG_CONFIG_HOME")).canonicalFilePath();
    QVERIFY(!configFolder.isEmpty());
    // The path that the program resolves when none is stored, and stores.
    const QString dataFolder = qEnvironmentVariable("XDG_DATA_HOME");
    QVERIFY(QDir().mkpath(dataFolder + "/Warframe"));
    logPath = dataFolder + "/Warframe/EE.log";
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::WriteOnly));
}

void TestStartOnFullConfig::plainStart_data()
{
    QTest::addColumn<QByteArray>("associations");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QByteArray>("associationsAfter");

    const QByteArray many = manyAssociations();
    QByteArray manyAndOwn = many;
    manyAndOwn.replace("\n\n[Added Associations]", "\n" + ownLine + "\n[Added Associations]");
    const QByteArray associated = "[Default Applications]\n" + ownLine;

    QTest::newRow("no room at all") << many << qint64(0) << many;
    QTest::newRow("a page: the settings' lock file fits") << many << qint64(4096) << many;
    QTest::newRow("a page, associated already") << associated << qint64(4096) << associated;
    QTest::newRow("room enough") << many << qint64(-1) << manyAndOwn;
}

void TestStartOnFullConfig::plainStart()
{
    QFETCH(QByteArray, associations);
    QFETCH(qint64, bytes);
    QFETCH(QByteArray, associationsAfter);

    QVERIFY(QDir(configFolder).removeRecursively() && QDir().mkpath(configFolder));
    QFile mimeApps(configFolder + "/mimeapps.list");
    QVERIFY(mimeApps.open(QIODevice::WriteOnly));
    QCOMPARE(mimeApps.write(associations), associations.size());
    mimeApps.close();
    {
        // What an earlier run stored, this log path among it, in the
        // store's own format.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "brindlewick", "lumo");
        settings.setValue("eelogpath", logPath);
        settings.setValue("feedback_font", 24);
        settings.setValue("show_limbs", "false");
        settings.setValue("img_save_dir", QString(5000, QLatin1Char('d')));
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    const QStringList before = stateOf(configFolder);
    QVERIFY(QFileInfo(configFolder + "/brindlewick/lumo.conf").size() > 5000);

    LumoTest::FullFolder full;
    full.folder = configFolder;
    full.bytes = bytes;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    full.addTo(environment);
    LumoTest::preloadInto(environment, {LUMO_FULL_FOLDER});
    for (const char *offline :
         {"LUMO_BROKER_HOST", "LUMO_BROKER_KEY", "LUMO_UPDATE_HOST", "LUMO_DISCORD_APP_ID"})
        environment.remove(offline);

    LumoTest::WatchedChild child;
    QVERIFY(child.start(QCoreApplication::applicationFilePath(), {programChild}, environment));
    QVERIFY2(child.waitFor("child: shown"), child.report().constData());
    child.process.closeWriteChannel();
    QVERIFY2(child.waitForEnd() && child.endedCleanly(), child.report().constData());

    // Only the program's own line may come in; the file keeps its mode.
    QStringList expected = before;
    const qsizetype at = expected.indexOf(QRegularExpression(
            "mimeapps\\.list .*", QRegularExpression::DotMatchesEverythingOption));
    QVERIFY(at >= 0);
    expected[at].replace(QString::fromUtf8(associations), QString::fromUtf8(associationsAfter));
    QCOMPARE(stateOf(configFolder), expected);
}

int main(int argc, char **argv)
{
    // The child keeps the test's folders, which its environment names.
    if (argc == 2 && qstrcmp(argv[1], programChild) == 0) {
        LumoTest::exitUnlessPreloaded();
        return runProgramChild(argv[0]);
    }
    LumoTest::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestStartOnFullConfig tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_startonfullconfig.moc"
