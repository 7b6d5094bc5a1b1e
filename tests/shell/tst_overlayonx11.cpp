// The overlay on an X11 desktop, as a player meets it: Openbox manages the
// windows, and a fullscreen window of another program stands in for the
// game. The overlay stays above the focused game without taking its
// keyboard, lets every click through to it when locked, and keeps its
// stored position, drag and double click.
#include "desktopharness.h"
#include "testenv.h"
#include "xsession.h"

#include "livefeedbackoverlay.h"

#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QWindow>

#include <memory>

using Lumo::LiveFeedbackOverlay;
using LumoTest::PressCount;
using LumoTest::XConnection;
using LumoTest::XGameWindow;
using LumoTest::XInput;
using LumoTest::XProgram;

namespace {

// A bound for waits that only a fault can exceed.
constexpr int bound = 30000;

const QPoint storedPosition(200, 150);
// Off the overlay, on the game.
const QPoint besideOverlay(60, 600);

} // namespace

class TestOverlayOnX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void aboveFocusedFullscreenGame_data();
    void aboveFocusedFullscreenGame();
    void raisedOverWindowMappedLater();
    void raisedOverWindowStackedAbove();
    void lockedPassesClicksBelow_data();
    void lockedPassesClicksBelow();
    void storedPositionDragAndDoubleClick();

private:
    void showOverlay(bool locked);
    xcb_window_t overlayWindow() const { return xcb_window_t(overlay->winId()); }
    // Where the overlay and the game's frame are in the root's stacking
    // order, bottom first; for the report of a check.
    QString stacking(xcb_window_t other) const;
    bool overlayAbove(xcb_window_t other) const;
    // Clicks beside the overlay and waits until that press has reached the
    // window: every press before it has been delivered by then. Gives
    // those, where they were.
    QList<QPoint> pressesBeforeSentinel(XGameWindow &window);

    XProgram openbox;
    XGameWindow game;
    std::unique_ptr<XConnection> x;
    std::unique_ptr<XInput> input;
    LiveFeedbackOverlay *overlay = nullptr;
};

void TestOverlayOnX11::initTestCase()
{
    if (!LumoTest::XServer::instance().running())
        QSKIP(qPrintable(LumoTest::XServer::instance().reason()));
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    x = std::make_unique<XConnection>();
    QVERIFY(x->ok());
    input = std::make_unique<XInput>(*x);
    QString error;
    QVERIFY2(LumoTest::startOpenbox(openbox, *x, &error), qPrintable(error));
    QVERIFY(game.create());
    QVERIFY(game.focus());
}

void TestOverlayOnX11::init()
{
    QSettings().clear();
    QSettings().setValue("feedback_xpos", storedPosition.x());
    QSettings().setValue("feedback_ypos", storedPosition.y());
    game.show();
    QVERIFY(game.focus());
    game.forgetPresses();
}

void TestOverlayOnX11::cleanup()
{
    delete overlay;
    overlay = nullptr;
    // After a test that ran without it.
    if (!openbox.running()) {
        QString error;
        QVERIFY2(LumoTest::startOpenbox(openbox, *x, &error), qPrintable(error));
    }
}

void TestOverlayOnX11::showOverlay(bool locked)
{
    overlay = new LiveFeedbackOverlay(nullptr, locked);
    overlay->onUpdateMessage(QStringLiteral(" [Live Feedback will show here]"));
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    QTRY_VERIFY_WITH_TIMEOUT(x->viewable(overlayWindow()), bound);
}

QString TestOverlayOnX11::stacking(xcb_window_t other) const
{
    const QList<xcb_window_t> order = x->stacking();
    return QStringLiteral("stacking order, bottom first: other window %1, overlay %2 (of %3)")
            .arg(order.indexOf(x->topLevelOf(other)) + 1)
            .arg(order.indexOf(x->topLevelOf(overlayWindow())) + 1)
            .arg(order.size());
}

bool TestOverlayOnX11::overlayAbove(xcb_window_t other) const
{
    const QList<xcb_window_t> order = x->stacking();
    const qsizetype own = order.indexOf(x->topLevelOf(overlayWindow()));
    return own >= 0 && own > order.indexOf(x->topLevelOf(other));
}

QList<QPoint> TestOverlayOnX11::pressesBeforeSentinel(XGameWindow &window)
{
    input->click(besideOverlay);
    const auto last = [&window] {
        const QList<XGameWindow::Press> &presses = window.presses();
        return presses.isEmpty() ? QPoint() : QPoint(presses.last().x, presses.last().y);
    };
    if (!QTest::qWaitFor([&] { return last() == besideOverlay; }, bound))
        return {QPoint(-1, -1)};
    QList<QPoint> before;
    for (const XGameWindow::Press &press : window.presses())
        before.append(QPoint(press.x, press.y));
    before.removeLast();
    window.forgetPresses();
    return before;
}

void TestOverlayOnX11::aboveFocusedFullscreenGame_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("streamer");
    QTest::newRow("unlocked") << false << false;
    QTest::newRow("locked") << true << false;
    QTest::newRow("streamer mode") << false << true;
}

void TestOverlayOnX11::aboveFocusedFullscreenGame()
{
    QFETCH(bool, locked);
    QFETCH(bool, streamer);
    QSettings().setValue("streamer_mode", streamer);
    showOverlay(locked);

    // The player clicks into the game, which the window manager then
    // stacks as the focused fullscreen window.
    QVERIFY(game.focus());
    QTRY_VERIFY2_WITH_TIMEOUT(overlayAbove(game.window), qPrintable(stacking(game.window)), bound);
    qInfo().noquote() << "after the focus:" << stacking(game.window);

    // A text changes the overlay's size; it stays where it is in the
    // stacking order, and the game keeps the keyboard.
    overlay->onUpdateMessage(QStringLiteral("Teralyst spawned, shrine 0:12.500 - a longer text"));
    overlay->onUpdateLimbs(QStringLiteral("L1 0:5.250 | L2 0:9.000"));
    QTRY_COMPARE_WITH_TIMEOUT(x->geometry(overlayWindow()).size(), overlay->size(), bound);
    QVERIFY2(overlayAbove(game.window), qPrintable(stacking(game.window)));
    qInfo().noquote() << "after a text:" << stacking(game.window);
    QVERIFY(game.hasFocus());
}

void TestOverlayOnX11::raisedOverWindowMappedLater()
{
    showOverlay(false);
    QTRY_VERIFY_WITH_TIMEOUT(overlayAbove(game.window), bound);

    // Another program's window that its program stacks itself, mapped
    // over the whole screen after the overlay: a splash of the game, say.
    XConnection other;
    const xcb_window_t cover = xcb_generate_id(other.connection);
    const quint32 unmanaged = 1;
    xcb_create_window(other.connection, XCB_COPY_FROM_PARENT, cover, other.root, 0, 0, 1280, 720, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &unmanaged);
    xcb_map_window(other.connection, cover);
    xcb_flush(other.connection);
    QTRY_VERIFY_WITH_TIMEOUT(other.viewable(cover), bound);
    QTRY_VERIFY2_WITH_TIMEOUT(overlayAbove(cover), qPrintable(stacking(cover)), bound);
    qInfo().noquote() << "after a window mapped over it:" << stacking(cover);
}

void TestOverlayOnX11::raisedOverWindowStackedAbove()
{
    // Some window managers raise a focused fullscreen window above every
    // other one. Openbox does not: without it, the test raises the game
    // itself.
    openbox.stop();
    QTRY_COMPARE_WITH_TIMEOUT(x->topLevelOf(game.window), game.window, bound);
    showOverlay(false);
    game.raiseAboveAll();
    QTRY_VERIFY2_WITH_TIMEOUT(overlayAbove(game.window), qPrintable(stacking(game.window)), bound);
    qInfo().noquote() << "after the game was raised:" << stacking(game.window);
}

void TestOverlayOnX11::lockedPassesClicksBelow_data()
{
    LumoTest::addClickThroughRows();
}

void TestOverlayOnX11::lockedPassesClicksBelow()
{
    QFETCH(bool, locked);
    QFETCH(bool, doubleClick);
    QFETCH(int, belowPresses);
    QFETCH(int, overlayPresses);
    QFETCH(int, doubleClicks);
    showOverlay(locked);
    // A window right below the overlay and nothing above it, whatever
    // stacks the overlay, so that only the overlay's input decides where a
    // click goes.
    QVERIFY(game.hide());
    XGameWindow below(XGameWindow::Unmanaged);
    QVERIFY(below.create());
    QVERIFY(below.stackBelow(x->topLevelOf(overlayWindow())));
    PressCount count(overlay->windowHandle());
    QSignalSpy doubleClicked(overlay, &LiveFeedbackOverlay::onDoubleClicked);

    const QPoint onOverlay = x->geometry(overlayWindow()).center();
    if (doubleClick)
        input->doubleClick(onOverlay);
    else
        input->click(onOverlay);

    QTRY_COMPARE_WITH_TIMEOUT(count.presses, overlayPresses, bound);
    const QList<QPoint> reachedBelow = pressesBeforeSentinel(below);
    qInfo().noquote() << QStringLiteral("%1 on the %2 overlay: the window below got %3 presses, "
                                        "the overlay %4")
                                 .arg(doubleClick ? "double click" : "click",
                                      locked ? "locked" : "unlocked")
                                 .arg(reachedBelow.size())
                                 .arg(count.presses);
    QCOMPARE(reachedBelow, QList<QPoint>(belowPresses, onOverlay));
    QCOMPARE(count.presses, overlayPresses);
    QCOMPARE(doubleClicked.size(), doubleClicks);
    // A click on the overlay does not take the keyboard.
    QVERIFY(x->inputFocus() != overlayWindow());
}

void TestOverlayOnX11::storedPositionDragAndDoubleClick()
{
    showOverlay(false);
    QCOMPARE(x->geometry(overlayWindow()).topLeft(), storedPosition);
    QVERIFY(game.focus());
    QTRY_VERIFY_WITH_TIMEOUT(overlayAbove(game.window), bound);

    const QPoint from = storedPosition + QPoint(8, 8);
    const QPoint moved = storedPosition + QPoint(120, 80);
    input->drag(from, from + QPoint(120, 80), 4);
    QTRY_COMPARE_WITH_TIMEOUT(x->geometry(overlayWindow()).topLeft(), moved, bound);
    QCOMPARE(overlay->pos(), moved);
    QCOMPARE(QSettings().value("feedback_xpos").toInt(), moved.x());
    QCOMPARE(QSettings().value("feedback_ypos").toInt(), moved.y());

    QSignalSpy doubleClicked(overlay, &LiveFeedbackOverlay::onDoubleClicked);
    input->doubleClick(x->geometry(overlayWindow()).center());
    QTRY_COMPARE_WITH_TIMEOUT(doubleClicked.size(), 1, bound);
    QVERIFY(game.hasFocus());
}

LUMO_TEST_MAIN_ON_X(TestOverlayOnX11)
#include "tst_overlayonx11.moc"
