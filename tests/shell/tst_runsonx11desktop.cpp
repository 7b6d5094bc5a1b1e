// Live runs of the main window on an X11 desktop with Openbox, a fullscreen
// window of another program standing in for the game, and a tray host or
// none: the overlay of a host run stays above the focused game as texts
// arrive; without a tray the player is told once what ends a run, and
// restoring the minimized window ends it; with a tray a run goes as before.
#include "desktopharness.h"
#include "testenv.h"
#include "windowharness.h"
#include "xsession.h"

#include "livefeedbackoverlay.h"
#include "lumowindow.h"
#include "runexits.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>

#include <memory>

using Lumo::LUMOWindow;
using LumoTest::shownNotices;
using LumoTest::visibleOverlay;
using LumoTest::XConnection;
using LumoTest::XGameWindow;
using LumoTest::XProgram;

namespace {

// A bound for waits that only a fault can exceed.
constexpr int bound = 30000;

const QString placeholder = QStringLiteral(" [Live Feedback will show here]");
const QByteArray nightBegin = "TeralystEncounter.lua: It's nighttime!";

} // namespace

class TestRunsOnX11Desktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hostRunAboveFocusedGame();
    void noTrayToldOnceAndRestoringEndsRun();
    void withTrayAsBefore();

private:
    void startHostRun();
    bool overlayAboveGame() const;
    QString stacking() const;

    XProgram openbox;
    XProgram trayHost;
    XGameWindow game;
    std::unique_ptr<XConnection> x;
    QTemporaryDir folder;
    QString logPath;
    double gameTime = 100.0;
    LUMOWindow *window = nullptr;
};

void TestRunsOnX11Desktop::initTestCase()
{
    if (!LumoTest::XServer::instance().running())
        QSKIP(qPrintable(LumoTest::XServer::instance().reason()));
    LumoTest::nameProgram();
    x = std::make_unique<XConnection>();
    QVERIFY(x->ok());
    QString error;
    QVERIFY2(LumoTest::startOpenbox(openbox, *x, &error), qPrintable(error));
    QVERIFY(game.create());
    QVERIFY(game.focus());
    logPath = folder.filePath("EE.log");
}

void TestRunsOnX11Desktop::init()
{
    QSettings().clear();
    QFile::remove(logPath);
    gameTime = 100.0;
    QVERIFY(LumoTest::appendGameLines(logPath, gameTime, {"Sys [Info]: Main.lua: starting"}));
    QSettings().setValue("eelogpath", logPath);
    window = new LUMOWindow(QString(), nullptr);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, bound));
}

void TestRunsOnX11Desktop::cleanup()
{
    window->stopFeedback();
    delete window;
    window = nullptr;
    trayHost.stop();
}

void TestRunsOnX11Desktop::startHostRun()
{
    QTest::mouseClick(LumoTest::button(*window, "btnLiveFeedback"), Qt::LeftButton);
    QVERIFY(visibleOverlay());
    QVERIFY(QTest::qWaitForWindowExposed(visibleOverlay(), bound));
    QTRY_VERIFY_WITH_TIMEOUT(window->isMinimized(), bound);
}

QString TestRunsOnX11Desktop::stacking() const
{
    const QList<xcb_window_t> order = x->stacking();
    return QStringLiteral("stacking order, bottom first: game %1, overlay %2 (of %3)")
            .arg(order.indexOf(x->topLevelOf(game.window)) + 1)
            .arg(order.indexOf(x->topLevelOf(xcb_window_t(visibleOverlay()->winId()))) + 1)
            .arg(order.size());
}

bool TestRunsOnX11Desktop::overlayAboveGame() const
{
    const QList<xcb_window_t> order = x->stacking();
    const qsizetype own = order.indexOf(x->topLevelOf(xcb_window_t(visibleOverlay()->winId())));
    return own >= 0 && own > order.indexOf(x->topLevelOf(game.window));
}

void TestRunsOnX11Desktop::hostRunAboveFocusedGame()
{
    startHostRun();
    QCOMPARE(LumoTest::feedbackText(), placeholder);

    QVERIFY(game.focus());
    QTRY_VERIFY2_WITH_TIMEOUT(overlayAboveGame(), qPrintable(stacking()), bound);
    qInfo().noquote() << "host run, after the focus:" << stacking();

    QVERIFY(LumoTest::appendGameLines(logPath, gameTime, {nightBegin}));
    QTRY_VERIFY_WITH_TIMEOUT(LumoTest::feedbackText() != placeholder, bound);
    const xcb_window_t shown = xcb_window_t(visibleOverlay()->winId());
    QTRY_COMPARE_WITH_TIMEOUT(x->geometry(shown).size(), visibleOverlay()->size(), bound);
    QVERIFY2(overlayAboveGame(), qPrintable(stacking()));
    qInfo().noquote() << "host run, after a text:" << stacking();
    QVERIFY(game.hasFocus());
}

void TestRunsOnX11Desktop::noTrayToldOnceAndRestoringEndsRun()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    startHostRun();
    QCOMPARE(shownNotices().size(), 1);
    QMessageBox *notice = shownNotices().first();
    QCOMPARE(notice->windowTitle(), Lumo::RunExits::noTrayTitle());
    // The window was minimized: restoring it is the way out.
    QCOMPARE(notice->text(), Lumo::RunExits::noTrayText(true));
    QCOMPARE(notice->standardButtons(), QMessageBox::Ok);
    QVERIFY(!notice->isModal());
    // On screen, not minimized along with the main window.
    QTRY_VERIFY_WITH_TIMEOUT(x->viewable(x->topLevelOf(xcb_window_t(notice->winId()))), bound);
    notice->button(QMessageBox::Ok)->click();
    QTRY_VERIFY_WITH_TIMEOUT(shownNotices().isEmpty(), bound);

    // As a taskbar or the window manager's window list brings it back.
    x->activate(xcb_window_t(window->winId()));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleOverlay(), bound);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized() && window->isVisible(), bound);

    // Told once: the next run says nothing more.
    startHostRun();
    QVERIFY(shownNotices().isEmpty());
    x->activate(xcb_window_t(window->winId()));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleOverlay(), bound);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), bound);
}

void TestRunsOnX11Desktop::withTrayAsBefore()
{
    QString error;
    QVERIFY2(LumoTest::startTrayHost(trayHost, *x, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), bound);

    startHostRun();
    QVERIFY(shownNotices().isEmpty());
    QSystemTrayIcon *tray = LumoTest::trayIcon(*window);
    QVERIFY(tray->isVisible());
    QAction *stop = tray->contextMenu()->actions().first();
    QVERIFY(stop->isVisible());
    stop->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!visibleOverlay(), bound);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), bound);
    QVERIFY(!tray->isVisible());
}

LUMO_TEST_MAIN_ON_X(TestRunsOnX11Desktop)
#include "tst_runsonx11desktop.moc"
