// The libraries that tests preload, from wherever a user's checkout is: a
// folder whose path holds blanks and letters outside ASCII is as good as any.
// Where a library cannot be loaded, the process that needs it says which and
// why at once, and a program that starts itself again to load it does so
// once, not for ever. Each case copies a library into a folder of its own and
// runs this program again as the process that needs it.
#include "preload.h"
#include "testenv.h"
#include "watchedchild.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr const char needsChild[] = "--needs";
constexpr const char startsAgainChild[] = "--starts-again";
const QByteArray library = LUMO_LATE_TLS_CLEANUP;

// The child that was started with the library preloaded: its environment
// has already made sure that the library is there.
int runNeedingChild()
{
    LumoTest::childSays("loaded");
    return 0;
}

// The child that starts itself again to load the library; once it has, what
// it preloaded is no longer in the environment of what it starts.
int runStartingAgain(const QByteArray &path, char **argv)
{
    if (!LumoTest::startAgainPreloading(path, argv))
        return 1;
    LumoTest::childSays("loaded");
    LumoTest::childSays(("LD_PRELOAD=" + qgetenv("LD_PRELOAD")).constData());
    LumoTest::childSays(("LD_LIBRARY_PATH=" + qgetenv("LD_LIBRARY_PATH")).constData());
    return 0;
}

// This program again as the child of mode, for the library at path: one
// that needs it preloaded has it put in its environment.
bool start(LumoTest::WatchedChild &child, const QByteArray &mode, const QByteArray &path)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (mode == needsChild)
        LumoTest::preloadInto(environment, {path});
    return child.start(QCoreApplication::applicationFilePath(),
                       {QString::fromLatin1(mode), QFile::decodeName(path)}, environment);
}

} // namespace

class TestPreload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void loadsFromAnyFolder_data();
    void loadsFromAnyFolder();
    void saysWhyAtOnce_data();
    void saysWhyAtOnce();

private:
    QByteArray copyInto(const QString &folder);

    std::unique_ptr<QTemporaryDir> work;
};

void TestPreload::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
}

// The library, copied to folder under the work folder; its path.
QByteArray TestPreload::copyInto(const QString &folder)
{
    const QString at = work->filePath(folder);
    if (!QDir().mkpath(at))
        return QByteArray();
    const QString path = at + QStringLiteral("/liblumo_latetlscleanup.so");
    if (!QFile::copy(QFile::decodeName(library), path))
        return QByteArray();
    return QFile::encodeName(path);
}

void TestPreload::loadsFromAnyFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("mode");

    const QList<QString> folders = {QStringLiteral("plain"), QStringLiteral("My Projects/lumo"),
                                    QStringLiteral("Mes projets été/lumo"),
                                    QStringLiteral("  two  blanks/Ünïcödé ж 漢字")};
    for (const QString &folder : folders) {
        QTest::addRow("preloaded into a child, %s", qPrintable(folder))
                << folder << QByteArray(needsChild);
        QTest::addRow("started again, %s", qPrintable(folder))
                << folder << QByteArray(startsAgainChild);
    }
}

void TestPreload::loadsFromAnyFolder()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, mode);
    const QByteArray path = copyInto(folder);
    QVERIFY(!path.isEmpty());

    LumoTest::WatchedChild child;
    QVERIFY(start(child, mode, path));
    QVERIFY2(child.waitForEnd() && child.endedCleanly(), child.report().constData());
    const QByteArray said = child.report();
    QVERIFY2(said.contains("child: loaded\n"), said.constData());
    QVERIFY2(!said.contains("cannot be preloaded"), said.constData());
    if (mode == startsAgainChild) {
        // Once loaded, the child's environment is this one's again.
        QVERIFY2(said.contains("child: LD_PRELOAD=" + qgetenv("LD_PRELOAD") + '\n'),
                 said.constData());
        QVERIFY2(said.contains("child: LD_LIBRARY_PATH=" + qgetenv("LD_LIBRARY_PATH") + '\n'),
                 said.constData());
    }
}

void TestPreload::saysWhyAtOnce_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("why");

    const QByteArray notLoaded = "is not loaded into this process: ";
    const QByteArray noFile = notLoaded + "there is no such file";
    const QByteArray colon = notLoaded + "its folder's path holds ':' or ';'";
    QTest::newRow("no such library, preloaded into a child")
            << "missing dir" << false << QByteArray(needsChild) << LumoTest::notLoadedExit
            << noFile;
    QTest::newRow("no such library, started again")
            << "missing dir" << false << QByteArray(startsAgainChild) << 1 << noFile;
    QTest::newRow("a folder with a colon, preloaded into a child")
            << "a:b" << true << QByteArray(needsChild) << LumoTest::notLoadedExit << colon;
    QTest::newRow("a folder with a semicolon, started again")
            << "a;b" << true << QByteArray(startsAgainChild) << 1 << colon;
}

void TestPreload::saysWhyAtOnce()
{
    QFETCH(QString, folder);
    QFETCH(bool, copied);
    QFETCH(QByteArray, mode);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, why);
    const QByteArray path =
            copied ? copyInto(folder) : QFile::encodeName(work->filePath(folder + "/liblumo_x.so"));
    QVERIFY(!path.isEmpty());

    LumoTest::WatchedChild child;
    QVERIFY(start(child, mode, path));
    QVERIFY2(child.waitForEnd(), child.report().constData());
    const QByteArray said = child.report();
    QVERIFY2(child.process.exitStatus() == QProcess::NormalExit
                     && child.process.exitCode() == exitCode,
             said.constData());
    const QByteArray prefix = mode == startsAgainChild ? ": started again, but " : "child: ";
    QVERIFY2(said.contains(prefix + path + ' ' + why), said.constData());
    QVERIFY2(!said.contains("child: loaded"), said.constData());
}

int main(int argc, char **argv)
{
    LumoTest::isolateEnvironment();
    if (argc == 3 && qstrcmp(argv[1], needsChild) == 0)
        return runNeedingChild();
    if (argc == 3 && qstrcmp(argv[1], startsAgainChild) == 0)
        return runStartingAgain(argv[2], argv);
    QCoreApplication app(argc, argv);
    TestPreload tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_preload.moc"
