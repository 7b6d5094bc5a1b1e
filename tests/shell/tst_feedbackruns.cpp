#include "testenv.h"

#include "analysiswindow.h"
#include "filetree.h"
#include "livefeedbackoverlay.h"
#include "lumowindow.h"
#include "windowharness.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTreeView>

#include <pwd.h>
#include <unistd.h>

using Lumo::LiveFeedbackOverlay;
using Lumo::LUMOWindow;
using LumoTest::feedbackText;
using LumoTest::limbsText;
using LumoTest::newThreads;
using LumoTest::threadIds;
using LumoTest::visibleOverlay;

namespace {

const QByteArray nightBegin = "TeralystEncounter.lua: It's nighttime!";
const QByteArray limbBreak = "TeralystAvatarScript.lua: Weakpoint Destroyed";
const QString placeholder = QStringLiteral(" [Live Feedback will show here]");
const char *const sixButtons[] = {"btnEditLogPath", "btnLiveFeedback", "btnLiveFeedbackVS",
                                  "btnCopyLobbyId", "btnShrineWater",  "btnSettings"};

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// The analysis window's word on a log it could not read.
QLabel *logErrorLabel(Lumo::AnalysisWindow *analysis)
{
    return analysis->findChild<QLabel *>("lblLogError");
}

QStringList criticalLines;
QtMessageHandler previousHandler = nullptr;

void recordCriticals(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (type == QtCriticalMsg)
        criticalLines << msg;
    previousHandler(type, context, msg);
}

} // namespace

class TestFeedbackRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hostRunFollowsLogAndStops_data();
    void hostRunFollowsLogAndStops();
    void lockLeavesOneParser();
    void secondStartLeavesOneRun_data();
    void secondStartLeavesOneRun();
    void logRecreatedDuringHostRun();
    void hostRunOnFolderShowsError();
    void closingMainWindowDuringRunEndsProgram();
    void offlineAnalysisOfUnreadableLog_data();
    void offlineAnalysisOfUnreadableLog();
    void offlineAnalysisKeepsNights();

private:
    void gameWrites(const QList<QByteArray> &messages);
    void startHostRun();
    void checkStopped(const QSet<QString> &before);

    QTemporaryDir folder;
    QString logPath;
    double gameTime = 100.0;
    LUMOWindow *window = nullptr;
};

void TestFeedbackRuns::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    previousHandler = qInstallMessageHandler(recordCriticals);
}

void TestFeedbackRuns::init()
{
    QSettings().clear();
    logPath = folder.filePath(QString("EE-%1.log").arg(QTest::currentTestFunction()));
    QFile::remove(logPath);
    gameTime = 100.0;
    gameWrites({"Sys [Info]: Main.lua: starting"});
    QSettings().setValue("eelogpath", logPath);
    window = new LUMOWindow(QString(), nullptr);
    // What the window logs while it starts (no broker key, no Discord here)
    // is not what these tests look at.
    criticalLines.clear();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, bound));
}

void TestFeedbackRuns::cleanup()
{
    window->stopFeedback();
    delete window;
    window = nullptr;
}

void TestFeedbackRuns::gameWrites(const QList<QByteArray> &messages)
{
    QVERIFY(LumoTest::appendGameLines(logPath, gameTime, messages));
}

void TestFeedbackRuns::startHostRun()
{
    QTest::mouseClick(window->findChild<QPushButton *>("btnLiveFeedback"), Qt::LeftButton);
    QVERIFY(visibleOverlay());
    QVERIFY(window->isMinimized());
    QVERIFY(window->findChild<QSystemTrayIcon *>()->isVisible());
    QVERIFY(window->findChild<QSystemTrayIcon *>()->contextMenu()->actions().first()->isVisible());
    QCOMPARE(feedbackText(), placeholder);
}

void TestFeedbackRuns::checkStopped(const QSet<QString> &before)
{
    QTRY_VERIFY_WITH_TIMEOUT(!visibleOverlay(), bound);
    QVERIFY(!window->isMinimized());
    QVERIFY(!window->findChild<QSystemTrayIcon *>()->isVisible());
    QVERIFY(!window->findChild<QSystemTrayIcon *>()->contextMenu()->actions().first()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 0, bound);

    // The game goes on writing: no parser may pick it up any more. With no
    // parser thread left, only what is already queued here could still act,
    // and a call queued after the write comes after all of it.
    gameWrites({limbBreak});
    bool sentinel = false;
    QMetaObject::invokeMethod(
            window, [&sentinel] { sentinel = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(sentinel, bound);
    QCOMPARE(newThreads(before), 0);
    QVERIFY(!visibleOverlay());
}

void TestFeedbackRuns::hostRunFollowsLogAndStops_data()
{
    LumoTest::addRunEndingWays();
}

void TestFeedbackRuns::hostRunFollowsLogAndStops()
{
    QFETCH(QString, way);
    const QSet<QString> before = threadIds();
    startHostRun();
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 2, bound);

    gameTime = 1000.0;
    gameWrites({nightBegin});
    QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), QString(" [#1] Teralyst spawned"), bound);
    QCOMPARE(limbsText(), QString());

    gameTime = 1030.0;
    gameWrites({limbBreak});
    QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), QString(" [#1] Watershield: 30.000"), bound);
    QCOMPARE(limbsText(), QString(" Limbs: 30.000 "));

    gameTime = 1050.0;
    gameWrites({limbBreak});
    QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), QString(" [#1] Terry Limb 2: 2.814 [0:50.000]"),
                              bound);
    QCOMPARE(limbsText(), QString(" Limbs: 30.000, 2.814 "));

    if (way == "tray double click") {
        // A single click on the tray icon leaves the run alone.
        emit window->findChild<QSystemTrayIcon *>()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(visibleOverlay());
    }
    LumoTest::endRunAs(*window, way);
    checkStopped(before);

    // A second stop request of the same run does nothing.
    window->stopFeedback();
    QVERIFY(!window->isMinimized());
    QVERIFY(criticalLines.isEmpty());
}

void TestFeedbackRuns::lockLeavesOneParser()
{
    const QSet<QString> before = threadIds();
    startHostRun();
    gameTime = 2000.0;
    gameWrites({nightBegin});
    gameTime = 2030.0;
    gameWrites({limbBreak});
    QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), QString(" [#1] Watershield: 30.000"), bound);
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 2, bound);
    const QSet<QString> firstRun = threadIds() - before;

    QPointer<LiveFeedbackOverlay> unlocked = visibleOverlay();
    QTest::mouseClick(unlocked->findChild<QPushButton *>("btnLockFeedback"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(unlocked.isNull(), bound);
    LiveFeedbackOverlay *locked = visibleOverlay();
    QVERIFY(locked);
    QVERIFY(locked->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(locked->findChild<QPushButton *>("btnLockFeedback")->isHidden());
    QVERIFY(window->findChild<QSystemTrayIcon *>()->isVisible());

    // The new parser reads the log from its start and rebuilds the hunt.
    QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), QString(" [#1] Watershield: 30.000"), bound);
    // The old run's two threads end, whenever their turn comes, and the new
    // run's two take their place.
    QTRY_VERIFY_WITH_TIMEOUT(!threadIds().intersects(firstRun), bound);
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 2, bound);
    const QSet<QString> secondRun = threadIds() - before;

    gameTime = 2050.0;
    gameWrites({limbBreak});
    QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), QString(" [#1] Terry Limb 2: 2.814 [0:50.000]"),
                              bound);
    // Still that one parser and its watcher.
    QCOMPARE(threadIds() - before, secondRun);

    window->findChild<QSystemTrayIcon *>()->contextMenu()->actions().first()->trigger();
    checkStopped(before);
}

void TestFeedbackRuns::secondStartLeavesOneRun_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("onScreen");
    for (const char *start : {"btnLiveFeedback", "btnShrineWater"}) {
        // Held minimized, as without a window manager, or back on screen, as
        // where one ignores the request: either way the window's buttons
        // answer during the run.
        QTest::addRow("%s, window minimized", start) << QString(start) << false;
        QTest::addRow("%s, window on screen", start) << QString(start) << true;
    }
}

// A swallowed change of the window's state: the window system put the
// window back on screen without the program being told.
class StateChangesUnseen final : public QObject
{
protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::WindowStateChange;
    }
};

void TestFeedbackRuns::secondStartLeavesOneRun()
{
    QFETCH(QString, start);
    QFETCH(bool, onScreen);
    const QSet<QString> before = threadIds();
    startHostRun();
    gameTime = 4000.0;
    gameWrites({nightBegin});
    QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), QString(" [#1] Teralyst spawned"), bound);
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 2, bound);
    const QSet<QString> firstRun = threadIds() - before;
    if (onScreen) {
        StateChangesUnseen unseen;
        window->installEventFilter(&unseen);
        window->setWindowState(Qt::WindowNoState);
        // The window system's own report of the change comes later.
        QVERIFY(LumoTest::windowCaughtUp(*window));
        window->removeEventFilter(&unseen);
        QVERIFY(!window->isMinimized());
        QVERIFY(visibleOverlay());
    }

    QPushButton *second = window->findChild<QPushButton *>(start);
    QVERIFY(second->isEnabled());
    QTest::mouseClick(second, Qt::LeftButton);

    if (start == "btnLiveFeedback") {
        // The run that was there has ended; the new one reads the log anew.
        QTRY_COMPARE_WITH_TIMEOUT(LumoTest::visibleOverlays().size(), 1, bound);
        QVERIFY(LumoTest::inLiveRun(*window));
        QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), QString(" [#1] Teralyst spawned"), bound);
        QTRY_VERIFY_WITH_TIMEOUT(!threadIds().intersects(firstRun), bound);
        QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 2, bound);
        // The one overlay left ends the one run left.
        QTest::mouseDClick(visibleOverlay()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           QPoint(5, 5));
        checkStopped(before);
    } else {
        // The analysis reads the log as the run had it.
        auto *analysis = window->findChild<Lumo::AnalysisWindow *>();
        QTRY_VERIFY_WITH_TIMEOUT(analysis->isVisible(), bound);
        QAbstractItemModel *model = analysis->findChild<QTreeView *>("treAnalysisView")->model();
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 1);
        // The start has ended the run; where a run were still up, the user's
        // stop would have to end all of it.
        const bool runEnded = !visibleOverlay();
        if (!runEnded)
            QTest::mouseDClick(visibleOverlay()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                               QPoint(5, 5));
        checkStopped(before);
        QVERIFY(runEnded);
    }
    QVERIFY(criticalLines.isEmpty());
}

void TestFeedbackRuns::logRecreatedDuringHostRun()
{
    const QSet<QString> before = threadIds();
    startHostRun();
    gameTime = 3000.0;
    gameWrites({nightBegin});
    gameTime = 3030.0;
    gameWrites({limbBreak});
    QTRY_COMPARE_WITH_TIMEOUT(limbsText(), QString(" Limbs: 30.000 "), bound);

    // The game starts anew: its log goes and a fresh one begins.
    QVERIFY(QFile::remove(logPath));
    // Only the folder watcher sees a removal (the timer skips a missing log).
    QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), placeholder, bound);
    QCOMPARE(limbsText(), QString());
    gameTime = 10.0;
    gameWrites({nightBegin});
    QTRY_COMPARE_WITH_TIMEOUT(feedbackText(), QString(" [#1] Teralyst spawned"), bound);

    window->showNormal();
    checkStopped(before);
}

void TestFeedbackRuns::hostRunOnFolderShowsError()
{
    window->setLogFilePath(folder.path());
    const QSet<QString> before = threadIds();
    startHostRun();
    QTRY_VERIFY_WITH_TIMEOUT(feedbackText() != placeholder, bound);
    QVERIFY(!feedbackText().isEmpty());
    QVERIFY(!criticalLines.isEmpty());
    QCOMPARE(criticalLines.first(), "Parser error: " + feedbackText());

    window->showNormal();
    checkStopped(before);
}

void TestFeedbackRuns::closingMainWindowDuringRunEndsProgram()
{
    const QSet<QString> before = threadIds();
    startHostRun();
    QVERIFY(window->close());
    // Qt ends the event loop once no visible top-level window that quits on
    // close is left; the overlay, still up, must not keep the program alive.
    for (const QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible() || !widget->testAttribute(Qt::WA_QuitOnClose),
                 qPrintable(widget->objectName()));
    window->stopFeedback();
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 0, bound);
}

void TestFeedbackRuns::offlineAnalysisOfUnreadableLog_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("loop of links") << "loop";
    QTest::newRow("no read permission") << "locked";
}

// A log that cannot be opened gives an analysis window all the same, which
// says why it shows nothing; the next analysis of a log that opens shows its
// nights and nothing else.
void TestFeedbackRuns::offlineAnalysisOfUnreadableLog()
{
    QFETCH(QString, kind);
    QString log;
    QTemporaryDir lockedFolder;
    // Root reads a file whatever its permissions say: as root, the log is
    // opened as a user without rights over it, for this row's parse only.
    const auto restoreUser = [] {
        if (::getuid() == 0 && ::geteuid() != 0)
            QVERIFY(::seteuid(0) == 0);
    };
    const auto userBack = qScopeGuard(restoreUser);
    if (kind == "missing") {
        log = folder.filePath("no such folder/EE.log");
    } else if (kind == "folder") {
        log = folder.path();
    } else if (kind == "loop") {
        log = folder.filePath("loop.log");
        if (!QFileInfo(log).isSymLink())
            QVERIFY(QFile::link(log, log));
    } else {
        QVERIFY(lockedFolder.isValid());
        QVERIFY(QFile::setPermissions(lockedFolder.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther));
        log = lockedFolder.filePath("EE.log");
        QVERIFY(LumoTest::writeFile(log, "100.000 Sys [Info]: Main.lua: starting\r\n"));
        QVERIFY(QFile::setPermissions(log, QFileDevice::WriteOwner));
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody)
                QSKIP("no user without rights here to read as");
            QVERIFY(::seteuid(nobody->pw_uid) == 0);
        }
    }
    // What the system says when the log is opened, in its own language.
    QFile probe(log);
    QVERIFY(!probe.open(QIODevice::ReadOnly));
    const QString why = probe.errorString();
    QVERIFY(!why.isEmpty());

    window->setLogFilePath(log);
    const QSet<QString> before = threadIds();
    QTest::mouseClick(window->findChild<QPushButton *>("btnShrineWater"), Qt::LeftButton);
    for (const char *name : sixButtons)
        QVERIFY2(!window->findChild<QPushButton *>(name)->isEnabled(), name);
    QVERIFY(!visibleOverlay());

    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QPushButton *>("btnShrineWater")->isEnabled(),
                             bound);
    for (const char *name : sixButtons)
        QVERIFY2(window->findChild<QPushButton *>(name)->isEnabled(), name);
    QTRY_COMPARE_WITH_TIMEOUT(newThreads(before), 0, bound);
    restoreUser();
    QCOMPARE(criticalLines, QStringList {"Parser error: " + why});
    QVERIFY(!window->isMinimized());

    auto *analysis = window->findChild<Lumo::AnalysisWindow *>();
    QVERIFY(analysis);
    QTRY_VERIFY_WITH_TIMEOUT(analysis->isVisible(), bound);
    QAbstractItemModel *model = analysis->findChild<QTreeView *>("treAnalysisView")->model();
    QVERIFY(!model || model->rowCount() == 0);
    QLabel *notice = logErrorLabel(analysis);
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(notice->text(), "The log could not be read: " + why);

    analysis->close();
    window->setLogFilePath(LumoTest::fixturePath("shell_onerun.log"));
    QTest::mouseClick(window->findChild<QPushButton *>("btnShrineWater"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(analysis->isVisible(), bound);
    QVERIFY(!notice->isVisible());
    QCOMPARE(analysis->findChild<QTreeView *>("treAnalysisView")->model()->rowCount(), 1);
}

void TestFeedbackRuns::offlineAnalysisKeepsNights()
{
    window->setLogFilePath(LumoTest::fixturePath("shell_onerun.log"));
    QTest::mouseClick(window->findChild<QPushButton *>("btnShrineWater"), Qt::LeftButton);
    auto *analysis = window->findChild<Lumo::AnalysisWindow *>();
    QTRY_VERIFY_WITH_TIMEOUT(analysis->isVisible(), bound);
    for (const char *name : sixButtons)
        QVERIFY2(window->findChild<QPushButton *>(name)->isEnabled(), name);

    // The hunt state machine is deleted after the parse; the view must still
    // read the nights it lent.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QAbstractItemModel *model = analysis->findChild<QTreeView *>("treAnalysisView")->model();
    QVERIFY(model);
    QCOMPARE(model->rowCount(), 1);
    const QModelIndex night = model->index(0, 0);
    QVERIFY(!model->data(night).toString().isEmpty());
    QVERIFY(model->rowCount(night) >= 1);
    QVERIFY(criticalLines.isEmpty());
    const QLabel *notice = logErrorLabel(analysis);
    QVERIFY(!notice || !notice->isVisible());
}

LUMO_TEST_MAIN_WIDGETS(TestFeedbackRuns)
#include "tst_feedbackruns.moc"
