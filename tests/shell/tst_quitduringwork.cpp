// Quitting the real program while it works: during an offline analysis, a
// host run's first read of its log or while it follows the log, a client
// run and an image export, by closing the main window, by the tray's Exit
// or as the end of the session does. Each time the program ends with status
// 0, without a crash or a message of the meta-type system, and nothing of
// its work goes on once its main has returned (no read or write of it under
// way, no thread of it left): nothing may run on while the program's
// objects and statics go. The program runs in a child with a library
// preloaded that makes every read and write in one folder slow, so that the
// quit arrives while the work there runs.
#include "dialoganswers.h"
#include "preload.h"
#include "testenv.h"
#include "watchedchild.h"
#include "windowharness.h"

#include "programchild.h"

#include "analysiswindow.h"
#include "lumowindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <dlfcn.h>
#include <unistd.h>

using Lumo::LUMOWindow;

namespace {

constexpr const char programChild[] = "--program-until-quit";

// What the child is doing when its user quits, and how the user quits.
constexpr const char situationVariable[] = "LUMO_TEST_SITUATION";
constexpr const char wayVariable[] = "LUMO_TEST_QUIT_WAY";
constexpr const char exportVariable[] = "LUMO_TEST_EXPORT_PATH";

const QString analysis = QStringLiteral("offline analysis");
const QString firstRead = QStringLiteral("host run, first read");
const QString following = QStringLiteral("host run, following the log");
const QString clientRun = QStringLiteral("client run");
const QString exporting = QStringLiteral("image export");

const QString closingWindow = QStringLiteral("closing the main window");
const QString trayExit = QStringLiteral("the tray's Exit");
const QString sessionEnd = QStringLiteral("the end of the session");

const QByteArray nightBegin = "TeralystEncounter.lua: It's nighttime!";

// A bound for waits that only a fault can exceed.
constexpr int bound = 30000;

void clickLater(QPushButton *button)
{
    QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
}

// Brings the child's window where the test wants it; says when it is there,
// unless the slow library says it.
void startSituation(LUMOWindow *window, const QString &situation)
{
    if (situation == analysis) {
        clickLater(LumoTest::button(*window, "btnShrineWater"));
    } else if (situation == firstRead) {
        clickLater(LumoTest::button(*window, "btnLiveFeedback"));
    } else if (situation == following) {
        LumoTest::button(*window, "btnLiveFeedback")->click();
        if (QTest::qWaitFor([] { return LumoTest::feedbackText() == " [#1] Teralyst spawned"; },
                            bound))
            LumoTest::childSays("following");
    } else if (situation == clientRun) {
        if (!LumoTest::waitUntilOnline(*window, bound))
            return;
        window->setTextQuestion([](QWidget *, const QString &, const QString &, const QString &) {
            return LumoTest::someHostCode;
        });
        LumoTest::button(*window, "btnLiveFeedbackVS")->click();
        if (LumoTest::inLiveRun(*window))
            LumoTest::childSays("in a client run");
    } else if (situation == exporting) {
        LumoTest::button(*window, "btnShrineWater")->click();
        auto *analysisWindow = window->findChild<Lumo::AnalysisWindow *>();
        if (!QTest::qWaitFor([&] { return analysisWindow->isVisible(); }, bound))
            return;
        // Answered from within the dialog's own loop; the job starts as the
        // click returns.
        new ReportsTest::SaveDialogAnswer(qEnvironmentVariable(exportVariable));
        analysisWindow->findChild<QPushButton *>(QStringLiteral("btnExport"))->click();
    }
}

void quitAs(LUMOWindow *window, const QString &way)
{
    if (way == closingWindow) {
        window->close();
    } else if (way == trayExit) {
        LumoTest::trayIcon(*window)->contextMenu()->actions().last()->trigger();
    } else {
        // What the session's end does to a program of widgets: every window
        // asked to close, then the event loop ended.
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    }
}

int runProgramChild(int count, char **arguments)
{
    char *programFile = arguments[0];
    const QString situation = qEnvironmentVariable(situationVariable);
    const QString way = qEnvironmentVariable(wayVariable);
    ReportsTest::OpenedFiles opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    const int code = LumoTest::runProgram(programFile, [&](LUMOWindow *window) {
        QMetaObject::invokeMethod(
                window, [window, situation] { startSituation(window, situation); },
                Qt::QueuedConnection);
        LumoTest::whenInputEnds(window, [window, way] { quitAs(window, way); });
    });
    // Here the program's main has returned: whatever still runs now would
    // run on into the end of the process. A parse or an export still at work
    // is in the middle of a slow read or write nearly all the time.
    using UnderWay = int (*)();
    const auto slowCalls =
            reinterpret_cast<UnderWay>(dlsym(RTLD_DEFAULT, "lumoTestSlowCallsUnderWay"));
    if (!slowCalls) {
        LumoTest::childSays("the slow folder library is not there");
        return 4;
    }
    if (const int underWay = slowCalls()) {
        LumoTest::childSays(
                qPrintable(QStringLiteral("work under way: %1 slow calls").arg(underWay)));
        return 3;
    }
    // A thread that was waited for may still be on its way out of the
    // system's books for a moment; one that nobody stopped stays.
    QCoreApplication after(count, arguments);
    const QString self = QString::number(::getpid());
    const auto othersLeft = [&self] {
        QStringList left;
        const QHash<QString, QString> threads = LumoTest::threadsByIds();
        for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
            if (it.key() != self)
                left.append(it.value());
        }
        return left;
    };
    // Within the test's own wait for this child's end.
    if (!QTest::qWaitFor([&] { return othersLeft().isEmpty(); },
                         LumoTest::WatchedChild::waitMs / 2)) {
        LumoTest::childSays(qPrintable("threads left: " + othersLeft().join(", ")));
        return 3;
    }
    return code;
}

// A log that a slow disk gives out a block at a time: many blocks of the
// game's chatter around one night.
bool writeLargeLog(const QString &path)
{
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    for (int i = 0; block.size() < (1 << 20); ++i)
        block += QByteArray::number(100.0 + i * 0.001, 'f', 3) + " Sys [Info]: Net.lua: ping\r\n";
    if (log.write("90.000 Script [Info]: " + nightBegin + "\r\n") < 0)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (log.write(block) != block.size())
            return false;
    }
    return log.flush();
}

} // namespace

class TestQuitDuringWork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quitEndsTheProgram_data();
    void quitEndsTheProgram();

private:
    LumoTest::WindowBroker server;
    QTemporaryDir folder;
    QString slowFolder;
    QString largeLog;
    QString smallLog;
};

void TestQuitDuringWork::initTestCase()
{
    LumoTest::nameProgram();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(folder.isValid());
    // As the file system names it: the library compares the paths of open
    // files, which are named so.
    const QString root = QFileInfo(folder.path()).canonicalFilePath();
    slowFolder = root + "/slow";
    QVERIFY(QDir().mkpath(slowFolder));
    largeLog = slowFolder + "/EE.log";
    QVERIFY(writeLargeLog(largeLog));
    smallLog = root + "/EE.log";
    double gameTime = 100.0;
    QVERIFY(LumoTest::appendGameLines(smallLog, gameTime,
                                      {"Sys [Info]: Main.lua: starting", nightBegin}));
}

void TestQuitDuringWork::quitEndsTheProgram_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("way");
    for (const QString &situation : {analysis, firstRead, following, clientRun, exporting}) {
        for (const QString &way : {closingWindow, trayExit, sessionEnd})
            QTest::addRow("%s, %s", qPrintable(situation), qPrintable(way)) << situation << way;
    }
}

void TestQuitDuringWork::quitEndsTheProgram()
{
    QFETCH(QString, situation);
    QFETCH(QString, way);

    const QString exportPath = slowFolder + "/exported/summary.png";
    QDir(QFileInfo(exportPath).path()).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(exportPath).path()));
    {
        QSettings settings;
        settings.clear();
        const bool slowLog = situation == analysis || situation == firstRead;
        settings.setValue("eelogpath",
                          situation == exporting ? LumoTest::fixturePath("shell_onerun.log")
                                  : slowLog      ? largeLog
                                                 : smallLog);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    LumoTest::preloadInto(environment, {LUMO_SLOW_FOLDER});
    environment.insert("LUMO_TEST_SLOW_FOLDER",
                       situation == exporting ? QFileInfo(exportPath).path() : slowFolder);
    environment.insert(situationVariable, situation);
    environment.insert(wayVariable, way);
    environment.insert(exportVariable, exportPath);

    QByteArray busy = "child: slow read";
    if (situation == following)
        busy = "child: following";
    else if (situation == clientRun)
        busy = "child: in a client run";
    else if (situation == exporting)
        busy = "child: slow write";

    LumoTest::WatchedChild child;
    QVERIFY(child.start(QCoreApplication::applicationFilePath(), {programChild}, environment));
    QVERIFY2(child.waitFor(busy), child.report().constData());
    child.process.closeWriteChannel();
    QVERIFY2(child.waitForEnd() && child.endedCleanly(), child.report().constData());
    QVERIFY2(!child.output.contains("invalid type"), child.report().constData());

    // An export cut short by the quit leaves its file whole, or none.
    const QStringList files = QDir(QFileInfo(exportPath).path()).entryList(QDir::Files);
    QVERIFY2(files.isEmpty() || files == QStringList {"summary.png"}, qPrintable(files.join(", ")));
    if (!files.isEmpty())
        QVERIFY(!QImage(exportPath).isNull());
}

int main(int argc, char **argv)
{
    // The child keeps the test's folders, which its environment names.
    if (argc == 2 && qstrcmp(argv[1], programChild) == 0) {
        LumoTest::exitUnlessPreloaded();
        return runProgramChild(argc, argv);
    }
    LumoTest::isolateEnvironment();
    QApplication app(argc, argv);
    TestQuitDuringWork tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_quitduringwork.moc"
