// The overlay and the live runs where only Wayland is there: the test
// program runs on a Weston of its own without XWayland, which draws into an
// X server of the test's and takes its input from there, so that the test
// clicks as a user does. Wayland tells no window where it is, moves none on
// its program's word and never reports a minimized window: a drag stores no
// position, a locked overlay lets every click through, and a run stays
// within reach of the main window, which stays up.
#include "desktopharness.h"
#include "testenv.h"
#include "westonsession.h"
#include "windowharness.h"
#include "xsession.h"

#include "livefeedbackoverlay.h"
#include "lumowindow.h"
#include "runexits.h"

#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QWindow>

#include <memory>

using Lumo::LiveFeedbackOverlay;
using Lumo::LUMOWindow;
using LumoTest::PressCount;
using LumoTest::shownNotices;
using LumoTest::visibleOverlay;

namespace {

// A bound for waits that only a fault can exceed.
constexpr int bound = 30000;

// The middle of Weston's screen, which an overlay of this size covers
// wherever Weston places it.
const QPoint middle(640, 360);
const QSize overlaySize(800, 400);

QString &compositorMissing()
{
    static QString reason;
    return reason;
}

// Before the application object: the test program runs on its own Weston,
// inside its own X server.
void startWeston()
{
    LumoTest::XServer &x = LumoTest::XServer::instance();
    x.startBeforeApplication();
    static LumoTest::Weston weston;
    if (!x.running())
        compositorMissing() = x.reason();
    else if (!weston.start(false, LumoTest::Weston::InsideX))
        compositorMissing() = weston.reason();
    qputenv("QT_QPA_PLATFORM", compositorMissing().isEmpty() ? "wayland" : "offscreen");
    qputenv("WAYLAND_DISPLAY", LumoTest::Weston::socketName);
    qunsetenv("DISPLAY");
}

// The colour of the game, and of the overlay's labels over it.
constexpr QRgb gameColour = 0xffffff;
constexpr QRgb labelOverGame = 0x4d4d4d;
// Fewer of its pixels than the labels of an overlay have, whatever the font.
constexpr qsizetype labelsShown = 500;

// A window of the test's that stands in for the game, in one colour, and
// counts the presses that reach it.
class Game final : public QWidget
{
public:
    Game()
    {
        setStyleSheet(QStringLiteral("background: #ffffff"));
        setAttribute(Qt::WA_StyledBackground);
    }

    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

} // namespace

class TestRunsOnWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dragStoresNoPosition();
    void lockedPassesClicksBelow_data();
    void lockedPassesClicksBelow();
    void runEndsFromMainWindow();

private:
    // An overlay above the game, large enough to be under the middle of
    // the screen.
    void showOverlay(bool locked);

    std::unique_ptr<LumoTest::XConnection> x;
    std::unique_ptr<LumoTest::XInput> input;
    Game game;
    LiveFeedbackOverlay *overlay = nullptr;
    QTemporaryDir folder;
};

void TestRunsOnWayland::initTestCase()
{
    if (!compositorMissing().isEmpty())
        QSKIP(qPrintable(compositorMissing()));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    LumoTest::nameProgram();
    x = std::make_unique<LumoTest::XConnection>();
    QVERIFY(x->ok());
    input = std::make_unique<LumoTest::XInput>(*x);
    game.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&game, bound));
    QTRY_VERIFY_WITH_TIMEOUT(x->pixelsOf(gameColour).count > 1280 * 600, bound);
    QVERIFY(x->pixelsOf(labelOverGame).count < labelsShown);
}

void TestRunsOnWayland::init()
{
    QSettings().clear();
    game.presses = 0;
}

void TestRunsOnWayland::cleanup()
{
    delete overlay;
    overlay = nullptr;
    // Gone from the screen before the next overlay comes.
    QTRY_VERIFY_WITH_TIMEOUT(x->pixelsOf(labelOverGame).count < labelsShown, bound);
}

void TestRunsOnWayland::showOverlay(bool locked)
{
    overlay = new LiveFeedbackOverlay(nullptr, locked);
    overlay->resize(overlaySize);
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    // On screen once Weston draws its labels over the game.
    QTRY_VERIFY_WITH_TIMEOUT(x->pixelsOf(labelOverGame).count >= labelsShown, bound);
}

void TestRunsOnWayland::dragStoresNoPosition()
{
    QSettings().setValue("feedback_xpos", 200);
    QSettings().setValue("feedback_ypos", 150);
    showOverlay(false);
    const QPoint before = overlay->pos();
    PressCount count(overlay->windowHandle());

    // The compositor takes the drag over: the labels go where the pointer
    // takes them, and the overlay neither moves itself nor stores a place
    // that it cannot know.
    const QRect labels = x->pixelsOf(labelOverGame).bounds;
    const QPoint by(60, 40);
    // As a hand does it: the button stays down until the compositor has
    // taken the pointer over, which it tells the overlay by leaving it.
    input->press(middle);
    input->moveTo(middle, middle + QPoint(10, 5), 1);
    QTRY_COMPARE_WITH_TIMEOUT(count.leaves, 1, bound);
    input->moveTo(middle + QPoint(10, 5), middle + by, 3);
    input->release();
    QTRY_COMPARE_WITH_TIMEOUT(x->pixelsOf(labelOverGame).bounds, labels.translated(by), bound);
    qInfo().noquote() << QStringLiteral("labels dragged from %1,%2 to %3,%4")
                                 .arg(labels.x())
                                 .arg(labels.y())
                                 .arg(labels.x() + by.x())
                                 .arg(labels.y() + by.y());
    QCOMPARE(count.presses, 1);
    QCOMPARE(overlay->pos(), before);
    QCOMPARE(QSettings().value("feedback_xpos").toInt(), 200);
    QCOMPARE(QSettings().value("feedback_ypos").toInt(), 150);
    QCOMPARE(game.presses, 0);
}

void TestRunsOnWayland::lockedPassesClicksBelow_data()
{
    LumoTest::addClickThroughRows();
}

void TestRunsOnWayland::lockedPassesClicksBelow()
{
    QFETCH(bool, locked);
    QFETCH(bool, doubleClick);
    QFETCH(int, belowPresses);
    QFETCH(int, overlayPresses);
    QFETCH(int, doubleClicks);
    showOverlay(locked);
    PressCount count(overlay->windowHandle());
    QSignalSpy doubleClicked(overlay, &LiveFeedbackOverlay::onDoubleClicked);

    if (doubleClick)
        input->doubleClick(middle);
    else
        input->click(middle);
    // Each press reaches one window: once all have come, none went
    // elsewhere.
    QTRY_COMPARE_WITH_TIMEOUT(game.presses + count.presses, belowPresses + overlayPresses, bound);
    qInfo().noquote() << QStringLiteral("%1 on the %2 overlay: the game got %3 presses, the "
                                        "overlay %4")
                                 .arg(doubleClick ? "double click" : "click",
                                      locked ? "locked" : "unlocked")
                                 .arg(game.presses)
                                 .arg(count.presses);
    QCOMPARE(game.presses, belowPresses);
    QCOMPARE(count.presses, overlayPresses);
    QCOMPARE(doubleClicked.size(), doubleClicks);
}

void TestRunsOnWayland::runEndsFromMainWindow()
{
    const QString logPath = folder.filePath("EE.log");
    double gameTime = 100.0;
    QVERIFY(LumoTest::appendGameLines(logPath, gameTime, {"Sys [Info]: Main.lua: starting"}));
    QSettings().setValue("eelogpath", logPath);
    LUMOWindow window(QString(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, bound));

    QTest::mouseClick(LumoTest::button(window, "btnLiveFeedback"), Qt::LeftButton);
    QVERIFY(visibleOverlay());
    // Not minimized: Wayland would neither say so nor tell of its
    // restoring, and the window would be gone for the whole run.
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());

    // Weston shows no tray: the player is told what ends the run.
    QCOMPARE(shownNotices().size(), 1);
    QCOMPARE(shownNotices().first()->text(), Lumo::RunExits::noTrayText(false));

    // A right click on the main window offers the tray's menu.
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    QMenu *menu = LumoTest::trayIcon(window)->contextMenu();
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), bound);
    const QList<QAction *> entries = menu->actions();
    QCOMPARE(entries.size(), 3);
    QVERIFY(entries.first()->isVisible());
    QCOMPARE(entries.first()->text(), LUMOWindow::tr("&Stop Feedback"));
    QCOMPARE(entries.last()->text(), LUMOWindow::tr("&Exit"));
    entries.first()->trigger();
    menu->hide();
    QTRY_VERIFY_WITH_TIMEOUT(!visibleOverlay(), bound);
    QVERIFY(!window.isMinimized());

    // Without a run the window is as it always was.
    QCOMPARE(window.contextMenuPolicy(), Qt::DefaultContextMenu);
}

LUMO_TEST_MAIN_IMPL(TestRunsOnWayland, QApplication, startWeston())
#include "tst_runsonwayland.moc"
