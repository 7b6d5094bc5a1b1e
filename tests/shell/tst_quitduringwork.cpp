// Quitting the real program while it works: during an offline analysis, a
// host run's first read of its log or while it follows the log, a client
// run, an image export's write, and while a summary or timeline image is
// drawn or encoded, by closing the main window, by the tray's Exit or as the
// end of the session does. Each time the program ends with status 0,
// without a crash or a message of the meta-type system, and nothing of its
// work goes on once its main has returned (no read or write of it under
// way, no thread of it left): nothing may run on while the program's
// objects and statics go. An image job asked to stop goes no further than
// the step it was at, and an export cut short writes no file. The program
// runs in a child with a library preloaded that makes every read and write
// in one folder slow, and another that holds an image job at the first call
// of a step of its drawing or encoding until the quit has been asked, so
// that the quit arrives while the work runs.
#include "dialoganswers.h"
#include "heldimagejob.h"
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
#include <QScopeGuard>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

using Lumo::LUMOWindow;
using LumoTest::HeldImageJob;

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

// An image job of the analysis window, held at the first call of a step.
struct ImageJob
{
    QString situation;
    const char *button;
    HeldImageJob::Step step;
};

// A copy draws its image; only an export encodes one.
const ImageJob imageJobs[] = {
        {QStringLiteral("summary image drawn"), "btnCopyImg", HeldImageJob::Drawing},
        {QStringLiteral("timeline image drawn"), "btnCopyTimeline", HeldImageJob::Drawing},
        {QStringLiteral("summary image encoded"), "btnExport", HeldImageJob::Encoding},
        {QStringLiteral("timeline image encoded"), "btnExportTimeline", HeldImageJob::Encoding},
};

const ImageJob *imageJobFor(const QString &situation)
{
    for (const ImageJob &job : imageJobs) {
        if (job.situation == situation)
            return &job;
    }
    return nullptr;
}

const QString closingWindow = QStringLiteral("closing the main window");
const QString trayExit = QStringLiteral("the tray's Exit");
const QString sessionEnd = QStringLiteral("the end of the session");

// Every situation, quit every way.
QList<std::pair<QString, QString>> rows()
{
    QStringList situations {analysis, firstRead, following, clientRun, exporting};
    for (const ImageJob &job : imageJobs)
        situations.append(job.situation);
    QList<std::pair<QString, QString>> all;
    for (const QString &situation : std::as_const(situations)) {
        for (const QString &way : {closingWindow, trayExit, sessionEnd})
            all.append({situation, way});
    }
    return all;
}

QString rowTag(const QString &situation, const QString &way)
{
    return situation + ", " + way;
}

// What the child says once it is where its user quits.
QByteArray busyText(const QString &situation)
{
    if (situation == following)
        return "child: following";
    if (situation == clientRun)
        return "child: in a client run";
    if (situation == exporting)
        return "child: slow write";
    if (const ImageJob *job = imageJobFor(situation))
        return job->step == HeldImageJob::Drawing ? "child: held drawing" : "child: held encoding";
    return "child: slow read";
}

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
    } else if (const ImageJob *job = imageJobFor(situation); job || situation == exporting) {
        LumoTest::button(*window, "btnShrineWater")->click();
        auto *analysisWindow = window->findChild<Lumo::AnalysisWindow *>();
        if (!QTest::qWaitFor([&] { return analysisWindow->isVisible(); }, bound))
            return;
        // Answered from within the dialog's own loop; the job starts as the
        // click returns.
        if (!job || job->step == HeldImageJob::Encoding)
            new ReportsTest::SaveDialogAnswer(qEnvironmentVariable(exportVariable));
        if (job)
            HeldImageJob().hold(job->step);
        analysisWindow->findChild<QPushButton *>(QLatin1String(job ? job->button : "btnExport"))
                ->click();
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
    const HeldImageJob held;
    if (!held.isLoaded()) {
        LumoTest::childSays("the held image job library is not there");
        return 4;
    }
    const int code = LumoTest::runProgram(programFile, [&](LUMOWindow *window) {
        QMetaObject::invokeMethod(
                window, [window, situation] { startSituation(window, situation); },
                Qt::QueuedConnection);
        // The quit has asked every stop once it returns; only then does a
        // held image job go on.
        LumoTest::whenInputEnds(window, [window, way, held] {
            quitAs(window, way);
            held.release();
        });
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
    if (held.isHeld() || held.callsUnderWay() > 0) {
        LumoTest::childSays(qPrintable(
                QStringLiteral("image job under way: %1 calls").arg(held.callsUnderWay())));
        return 3;
    }
    // A job that does not look at the stop draws or encodes the whole night.
    if (const ImageJob *job = imageJobFor(situation)) {
        const int most = job->step == HeldImageJob::Drawing ? HeldImageJob::drawingCallsOfAStep
                                                            : HeldImageJob::encodingCallsOfAStep;
        if (held.callsAfterRelease() > most) {
            LumoTest::childSays(qPrintable(
                    QStringLiteral("the image job went on after the stop: %1 calls of its step, "
                                   "at most %2 allowed")
                            .arg(held.callsAfterRelease())
                            .arg(most)));
            return 3;
        }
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

// One row's child: the real program in a home of its own, exporting into a
// folder of its own, so that rows run side by side. It is quit (its input
// closed) as soon as it says that it is at work.
struct QuitRun
{
    QString tag;
    QString situation;
    QString way;
    QString home;
    QString exportPath;
    QByteArray busy;
    LumoTest::WatchedChild child;
    bool quitAsked = false;
    bool ended = false;
};

// The rows' children, started in the rows' order with at most most of them
// running at once: each is started when one before it has ended, while the
// test waits on a row's own. One after the other, each would wait for its
// share of a busy machine in turn. A row's check waits for its child
// within a bound from when it begins: by then every child before it has
// ended, so its own runs.
class QuitRuns final
{
public:
    using Prepare = std::function<bool(QuitRun &, QProcessEnvironment &)>;

    QuitRuns(int most, Prepare prepare)
        : most(most)
        , prepare(std::move(prepare))
    { }
    ~QuitRuns()
    {
        for (const auto &run : runs)
            QObject::disconnect(&run->child.process, nullptr, nullptr, nullptr);
    }
    QuitRuns(const QuitRuns &) = delete;
    QuitRuns &operator=(const QuitRuns &) = delete;

    void add(std::unique_ptr<QuitRun> run) { runs.push_back(std::move(run)); }

    // The child of the row tagged tag, started now at the latest, with those
    // after it while there is room; runs before it that no row asked for are
    // passed over.
    QuitRun *runFor(const QString &tag)
    {
        const auto at = std::find_if(runs.cbegin(), runs.cend(),
                                     [&tag](const auto &run) { return run->tag == tag; });
        if (at == runs.cend())
            return nullptr;
        const std::size_t index = std::size_t(at - runs.cbegin());
        if (next <= index) {
            next = index;
            startOne();
        }
        startMore();
        return at->get();
    }

    // Only the named rows' children are started, when the command line
    // names rows of the table.
    bool runAhead = true;

private:
    void startMore()
    {
        while (runAhead && running < most && next < runs.size())
            startOne();
    }

    void startOne()
    {
        QuitRun &run = *runs.at(next++);
        QProcess &process = run.child.process;
        const auto end = [this, &run] {
            if (run.ended)
                return;
            run.child.output += run.child.process.readAll();
            run.ended = true;
            --running;
            startMore();
        };
        QObject::connect(&process, &QProcess::readyRead, &process, [&run] {
            run.child.output += run.child.process.readAll();
            if (!run.quitAsked && run.child.output.contains(run.busy)) {
                run.quitAsked = true;
                run.child.process.closeWriteChannel();
            }
        });
        QObject::connect(&process, &QProcess::finished, &process, end);
        QObject::connect(&process, &QProcess::errorOccurred, &process,
                         [end](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart)
                                 end();
                         });
        ++running;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!prepare(run, environment)) {
            run.child.output = "(its home or settings could not be made)";
            end();
            return;
        }
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {programChild});
    }

    const int most;
    const Prepare prepare;
    std::vector<std::unique_ptr<QuitRun>> runs;
    std::size_t next = 0;
    int running = 0;
};

} // namespace

class TestQuitDuringWork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quitEndsTheProgram_data();
    void quitEndsTheProgram();

private:
    bool prepare(QuitRun &run, QProcessEnvironment &environment) const;

    LumoTest::WindowBroker server;
    QTemporaryDir folder;
    QString root;
    QString slowFolder;
    QString largeLog;
    QString smallLog;
    // The program's settings file, below a home's configuration folder.
    QString settingsFile;
    // Three at once, as the test's share of processors says.
    QuitRuns runs {3, [this](QuitRun &run, QProcessEnvironment &environment) {
                       return prepare(run, environment);
                   }};
};

void TestQuitDuringWork::initTestCase()
{
    LumoTest::nameProgram();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(folder.isValid());
    // As the file system names it: the library compares the paths of open
    // files, which are named so.
    root = QFileInfo(folder.path()).canonicalFilePath();
    slowFolder = root + "/slow";
    QVERIFY(QDir().mkpath(slowFolder));
    largeLog = slowFolder + "/EE.log";
    QVERIFY(writeLargeLog(largeLog));
    smallLog = root + "/EE.log";
    double gameTime = 100.0;
    QVERIFY(LumoTest::appendGameLines(smallLog, gameTime,
                                      {"Sys [Info]: Main.lua: starting", nightBegin}));
    settingsFile =
            QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).relativeFilePath(QSettings().fileName());

    // The children of the rows that this run checks, in the table's order.
    const QStringList arguments = QCoreApplication::arguments();
    runs.runAhead = std::none_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
        return argument.startsWith(QLatin1String("quitEndsTheProgram:"));
    });
    int index = 0;
    for (const auto &[situation, way] : rows()) {
        auto run = std::make_unique<QuitRun>();
        run->tag = rowTag(situation, way);
        run->situation = situation;
        run->way = way;
        run->home = root + "/homes/" + QString::number(index);
        run->exportPath = slowFolder + "/exported-" + QString::number(index) + "/summary.png";
        run->busy = busyText(situation);
        runs.add(std::move(run));
        ++index;
    }
}

// The child's home, with the program's settings, its export folder, empty,
// and its environment.
bool TestQuitDuringWork::prepare(QuitRun &run, QProcessEnvironment &environment) const
{
    const ImageJob *job = imageJobFor(run.situation);
    const QString exportFolder = QFileInfo(run.exportPath).path();
    if (!LumoTest::homeInto(run.home, environment) || !QDir().mkpath(exportFolder))
        return false;
    {
        QSettings settings(run.home + "/.config/" + settingsFile, QSettings::IniFormat);
        const bool slowLog = run.situation == analysis || run.situation == firstRead;
        settings.setValue("eelogpath",
                          run.situation == exporting || job
                                  ? LumoTest::fixturePath("shell_onerun.log")
                                  : slowLog ? largeLog
                                            : smallLog);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    LumoTest::preloadInto(environment, {LUMO_SLOW_FOLDER, LUMO_HELD_IMAGE_JOB});
    // An image job is held instead: nothing of it is slow.
    if (!job)
        environment.insert("LUMO_TEST_SLOW_FOLDER",
                           run.situation == exporting ? exportFolder : slowFolder);
    environment.insert(situationVariable, run.situation);
    environment.insert(wayVariable, run.way);
    environment.insert(exportVariable, run.exportPath);
    return true;
}

void TestQuitDuringWork::quitEndsTheProgram_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("way");
    for (const auto &[situation, way] : rows())
        QTest::newRow(qPrintable(rowTag(situation, way))) << situation << way;
}

void TestQuitDuringWork::quitEndsTheProgram()
{
    QFETCH(QString, situation);
    const ImageJob *job = imageJobFor(situation);

    QuitRun *run = runs.runFor(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(run);
    // A child that a failed check leaves is ended, so that those after it
    // get its place.
    const auto ended = qScopeGuard([run] {
        if (run->child.isRunning())
            run->child.process.kill();
    });
    QVERIFY2(QTest::qWaitFor([run] { return run->quitAsked || run->ended; }, bound)
                     && run->quitAsked,
             run->child.report().constData());
    QVERIFY2(QTest::qWaitFor([run] { return run->ended; }, bound) && run->child.endedCleanly(),
             run->child.report().constData());
    QVERIFY2(!run->child.output.contains("invalid type"), run->child.report().constData());

    // An export whose write the quit meets leaves its file whole, or none;
    // one whose encoding it meets, none.
    const QString exportPath = run->exportPath;
    const QStringList files =
            QDir(QFileInfo(exportPath).path()).entryList(QDir::Files | QDir::Hidden);
    if (job)
        QVERIFY2(files.isEmpty(), qPrintable(files.join(", ")));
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
