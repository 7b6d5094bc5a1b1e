#include "runagain.h"
#include "testenv.h"

#include "livefeedbackoverlay.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTextBoundaryFinder>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

using Lumo::LiveFeedbackOverlay;

namespace {

// The display scales that every test runs again at.
constexpr const char *displayScales[] = {"1", "1.5", "2"};

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// Side by side: the overlay can be moved from one to the other. Apart from
// them, the sizes of a player's laptop and of a large monitor.
const QByteArray screens = R"({"screens": [
    {"name": "wide", "x": 0, "y": 0, "width": 1600, "height": 900,
     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "narrow", "x": 1600, "y": 0, "width": 640, "height": 480,
     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "laptop", "x": 3840, "y": 0, "width": 1280, "height": 800,
     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "monitor", "x": 5120, "y": 0, "width": 3840, "height": 2160,
     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

struct Parts
{
    QLabel *feedback = nullptr;
    QLabel *limbs = nullptr;
    QPushButton *lock = nullptr;
};

Parts partsOf(LiveFeedbackOverlay *overlay)
{
    return {overlay->findChild<QLabel *>("lblFeedback"), overlay->findChild<QLabel *>("lblLimbs"),
            overlay->findChild<QPushButton *>("btnLockFeedback")};
}

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// The layout settles as the event loop does it: a widget whose layout is
// done asks its parent's again, one level a pass.
void settle(const Parts &parts)
{
    for (QWidget *level = parts.feedback; level; level = level->parentWidget())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The first lines of text as its label breaks them, at most most of them
// (all where most is -1), as views into it: a text of millions of lines is
// not split whole.
QList<QStringView> labelLines(QStringView text, qsizetype most)
{
    QList<QStringView> lines;
    qsizetype from = 0;
    while (lines.size() != most) {
        const auto end = std::find_if(text.cbegin() + from, text.cend(), [](QChar c) {
            return c == QLatin1Char('\n') || c == QChar::LineSeparator;
        });
        lines.append(text.sliced(from, (end - text.cbegin()) - from));
        if (end == text.cend())
            break;
        from = end - text.cbegin() + 1;
    }
    return lines;
}

qsizetype clusterCount(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// An overlay shown on the screen, with a first text in the labels' font
// from the settings; null where it did not get there.
void showOn(QScreen *on, LiveFeedbackOverlay *&shown)
{
    QSettings settings;
    settings.setValue("feedback_xpos", on->geometry().x() + 10);
    settings.setValue("feedback_ypos", on->geometry().y() + 10);
    auto *overlay = new LiveFeedbackOverlay(nullptr, false);
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    QTRY_COMPARE_WITH_TIMEOUT(overlay->screen(), on, bound);
    overlay->onUpdateMessage(" [#1] Teralyst spawned");
    shown = overlay;
}

void sendMouse(QWidget *target, QEvent::Type type, QPointF global,
               Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent event(type, target->mapFromGlobal(global), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    // Straight to the widget's event handler: QApplication::notify would
    // round the positions to whole pixels, which hides the truncation rule
    // that fractional (high-DPI) positions go through.
    static_cast<QObject *>(target)->event(&event);
}

} // namespace

class TestLiveFeedbackOverlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void form();
    void emptyStore();
    void storedPosition_data();
    void storedPosition();
    void storedPositionHeld_data();
    void storedPositionHeld();
    void lockButton_data();
    void lockButton();
    void fontSizeInRange_data();
    void fontSizeInRange();
    void streamerModeFlags_data();
    void streamerModeFlags();
    void limbsLabel_data();
    void limbsLabel();
    void lockButtonFollowsLabelHeights();
    void fontSizeReadAtEveryText();
    void longTextCutToScreen_data();
    void longTextCutToScreen();
    void peerTextOfAnyLength_data();
    void peerTextOfAnyLength();
    void fittingLineShownWhole_data();
    void fittingLineShownWhole();
    void tooLongLineCutAtWidth_data();
    void tooLongLineCutAtWidth();
    void cutAgainOnAnotherScreen();
    void dragStoresEveryStep();
    void doubleClickAndLockSignals();
    void closingDeletesOverlay();
    void atEveryDisplayScale_data();
    void atEveryDisplayScale();

private:
    // The runs at each display scale, by scale, started together by the
    // first of them that is checked.
    std::map<QString, std::unique_ptr<LumoTest::RunsAgain>> scaleRuns;
};

void TestLiveFeedbackOverlay::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
}

void TestLiveFeedbackOverlay::init()
{
    QSettings().clear();
}

void TestLiveFeedbackOverlay::form()
{
    LiveFeedbackOverlay overlay(nullptr, false);
    QCOMPARE(overlay.objectName(), QString("LiveFeedbackOverlay"));
    QCOMPARE(overlay.windowTitle(), QString("LUMO"));
    QCOMPARE(overlay.size(), QSize(309, 54));
    QCOMPARE(overlay.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    QCOMPARE(overlay.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(overlay.styleSheet(), QString("background:transparent"));
    QVERIFY(overlay.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(overlay.testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(overlay.testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(overlay.focusPolicy(), Qt::NoFocus);

    const Parts p = partsOf(&overlay);
    QVERIFY(p.feedback && p.limbs && p.lock);
    QCOMPARE(p.feedback->text(), QString(" [Live Feedback will show here] "));
    QCOMPARE(p.limbs->text(), QString());
    for (QLabel *label : {p.feedback, p.limbs}) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
        QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(label->testAttribute(Qt::WA_MouseTracking));
    }
    QCOMPARE(p.feedback->styleSheet(), QString("background:rgba(0,0,0,0.7); font-weight: 500;"));
    QCOMPARE(p.limbs->styleSheet(), QString("background:rgba(0,0,0,0.7)"));
    QCOMPARE(p.lock->text(), QString());
    QVERIFY(!p.lock->icon().isNull());
    QCOMPARE(p.lock->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    QVERIFY(overlay.findChild<QWidget *>("wdgLiveFeedback"));
    QCOMPARE(overlay.findChild<QWidget *>("wdgSpacing")->sizePolicy().horizontalStretch(), 1);
}

void TestLiveFeedbackOverlay::emptyStore()
{
    auto *overlay = new LiveFeedbackOverlay(nullptr, false);
    const QPoint placed = overlay->pos();
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    const Parts p = partsOf(overlay);
    QCOMPARE(p.feedback->font().pointSize(), 10);
    QCOMPARE(p.limbs->font().pointSize(), 10);
    QCOMPARE(p.lock->iconSize(), QSize(20, 20));
    QVERIFY(p.lock->isVisible());
    QVERIFY(!p.limbs->isVisible());
    QCOMPARE(overlay->pos(), placed);
    QVERIFY(!QSettings().contains("feedback_xpos"));
    overlay->close();
}

void TestLiveFeedbackOverlay::storedPosition_data()
{
    QTest::addColumn<QVariant>("xpos");
    QTest::addColumn<QVariant>("ypos");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("both") << QVariant(120) << QVariant(340) << QPoint(120, 340);
    QTest::newRow("no ypos") << QVariant(75) << QVariant() << QPoint(75, 0);
    QTest::newRow("off every screen") << QVariant(-5000) << QVariant(9000) << QPoint(-5000, 9000);
    QTest::newRow("on the second screen") << QVariant(1700) << QVariant(10) << QPoint(1700, 10);
    // Where a screen left of and above the others has the overlay, as the
    // file holds it.
    QTest::newRow("left and above, as text")
            << QVariant("-1280") << QVariant("-200") << QPoint(-1280, -200);
    // Within what the window system holds at every display scale.
    QTest::newRow("far out") << QVariant(16000) << QVariant(-16000) << QPoint(16000, -16000);
}

void TestLiveFeedbackOverlay::storedPosition()
{
    QFETCH(QVariant, xpos);
    QFETCH(QVariant, ypos);
    QFETCH(QPoint, expected);
    QSettings settings;
    settings.setValue("feedback_xpos", xpos);
    if (ypos.isValid())
        settings.setValue("feedback_ypos", ypos);
    settings.sync();

    LiveFeedbackOverlay overlay(nullptr, false);
    QCOMPARE(overlay.pos(), expected);
}

void TestLiveFeedbackOverlay::storedPositionHeld_data()
{
    QTest::addColumn<QVariant>("xpos");
    QTest::addColumn<QVariant>("ypos");
    // Per axis: 1 at the window system's last place on that side, -1 at its
    // first, 0 where it was stored.
    QTest::addColumn<QPoint>("edge");

    QTest::newRow("int's largest")
            << QVariant("2147483647") << QVariant("2147483647") << QPoint(1, 1);
    QTest::newRow("int's smallest")
            << QVariant("-2147483648") << QVariant("-2147483648") << QPoint(-1, -1);
    QTest::newRow("beyond an int")
            << QVariant("99999999999") << QVariant("-99999999999") << QPoint(1, -1);
    QTest::newRow("a hundred million") << QVariant("100000000") << QVariant("340") << QPoint(1, 0);
    // X11 showed this one at 100, where Qt did not believe it.
    QTest::newRow("65636") << QVariant("65636") << QVariant("100") << QPoint(1, 0);
    QTest::newRow("past 16 bits") << QVariant("32768") << QVariant("-32769") << QPoint(1, -1);
}

// Off every screen Qt places a window through the primary screen: a stored
// position that the window system's 16 bits of device pixels cannot hold is
// brought to the nearest place they do, and nothing overflows on the way.
void TestLiveFeedbackOverlay::storedPositionHeld()
{
    QFETCH(QVariant, xpos);
    QFETCH(QVariant, ypos);
    QFETCH(QPoint, edge);
    QSettings settings;
    settings.setValue("feedback_xpos", xpos);
    settings.setValue("feedback_ypos", ypos);
    settings.sync();

    const QScreen *primary = QGuiApplication::primaryScreen();
    const QPoint origin = primary->geometry().topLeft();
    const qreal ratio = primary->devicePixelRatio();
    const auto check = [&](int placed, const QVariant &stored, int side, int from) {
        const auto device = [&](int logical) { return from + (logical - from) * ratio; };
        if (side == 0)
            return placed == stored.toInt();
        if (side > 0)
            return device(placed) <= 32767 && device(placed + 1) > 32767;
        return device(placed) >= -32768 && device(placed - 1) < -32768;
    };

    auto *overlay = new LiveFeedbackOverlay(nullptr, false);
    const QPoint placed = overlay->pos();
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    overlay->onUpdateMessage(" [#1] Teralyst spawned");
    settle(partsOf(overlay));
    const QRect geometry = overlay->geometry();
    QVERIFY(geometry.right() >= geometry.left());
    QVERIFY(geometry.bottom() >= geometry.top());
    QCOMPARE(overlay->windowHandle()->geometry(), geometry);
    QCOMPARE(overlay->pos(), placed);
    overlay->close();

    const QByteArray shown = QByteArray::number(placed.x()) + ", " + QByteArray::number(placed.y());
    QVERIFY2(check(placed.x(), xpos, edge.x(), origin.x()), shown.constData());
    QVERIFY2(check(placed.y(), ypos, edge.y(), origin.y()), shown.constData());
}

void TestLiveFeedbackOverlay::lockButton_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QVariant>("lockSetting");
    QTest::addColumn<int>("font");
    QTest::addColumn<bool>("buttonShown");
    QTest::addColumn<QSize>("iconSize");

    QTest::newRow("unlocked default") << false << QVariant() << 0 << true << QSize(20, 20);
    QTest::newRow("unlocked font 13") << false << QVariant(true) << 13 << true << QSize(26, 26);
    QTest::newRow("unlocked, button off")
            << false << QVariant(false) << 0 << false << QSize(20, 20);
    QTest::newRow("locked, button on") << true << QVariant(true) << 0 << false << QSize();
}

void TestLiveFeedbackOverlay::lockButton()
{
    QFETCH(bool, locked);
    QFETCH(QVariant, lockSetting);
    QFETCH(int, font);
    QFETCH(bool, buttonShown);
    QFETCH(QSize, iconSize);
    QSettings settings;
    if (lockSetting.isValid())
        settings.setValue("lock_feedback_btn", lockSetting);
    if (font)
        settings.setValue("feedback_font", font);
    settings.sync();

    LiveFeedbackOverlay overlay(nullptr, locked);
    const Parts p = partsOf(&overlay);
    QCOMPARE(!p.lock->isHidden(), buttonShown);
    QCOMPARE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents), locked);
    if (iconSize.isValid())
        QCOMPARE(p.lock->iconSize(), iconSize);
}

void TestLiveFeedbackOverlay::fontSizeInRange_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("size");

    // As a hand-edited file holds them.
    QTest::newRow("int's largest") << QVariant("2147483647") << 64;
    QTest::newRow("beyond an int") << QVariant("2147483648") << 64;
    QTest::newRow("a hundred million") << QVariant("100000000") << 64;
    QTest::newRow("65") << QVariant("65") << 64;
    QTest::newRow("7") << QVariant("7") << 8;
    QTest::newRow("0") << QVariant("0") << 8;
    QTest::newRow("negative") << QVariant("-5") << 8;
    QTest::newRow("int's smallest") << QVariant("-2147483648") << 8;
    QTest::newRow("not a number") << QVariant("large") << 8;
    // What the settings dialog stores, and no value at all.
    QTest::newRow("8") << QVariant(8) << 8;
    QTest::newRow("13") << QVariant(13) << 13;
    QTest::newRow("64") << QVariant(64) << 64;
    QTest::newRow("absent") << QVariant() << 10;
}

// The labels and the lock icon take the size within the settings dialog's
// range, whatever the store holds.
void TestLiveFeedbackOverlay::fontSizeInRange()
{
    QFETCH(QVariant, stored);
    QFETCH(int, size);
    if (stored.isValid())
        QSettings().setValue("feedback_font", stored);

    LiveFeedbackOverlay overlay(nullptr, false);
    const Parts p = partsOf(&overlay);
    QCOMPARE(p.lock->iconSize(), QSize(2 * size, 2 * size));
    overlay.onUpdateMessage(" [#1] Teralyst spawned");
    QCOMPARE(p.feedback->font().pointSize(), size);
    QCOMPARE(p.limbs->font().pointSize(), size);
}

void TestLiveFeedbackOverlay::streamerModeFlags_data()
{
    QTest::addColumn<QVariant>("streamer");
    QTest::addColumn<bool>("subWindow");
    QTest::newRow("default") << QVariant() << true;
    QTest::newRow("off") << QVariant(false) << true;
    QTest::newRow("on") << QVariant(true) << false;
}

void TestLiveFeedbackOverlay::streamerModeFlags()
{
    QFETCH(QVariant, streamer);
    QFETCH(bool, subWindow);
    if (streamer.isValid())
        QSettings().setValue("streamer_mode", streamer);

    LiveFeedbackOverlay overlay(nullptr, false);
    const Qt::WindowFlags flags = overlay.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    // Qt adds the Window bit to any widget without a parent; the SubWindow
    // bits are what streamer mode takes away.
    QCOMPARE((flags & Qt::SubWindow) == Qt::SubWindow, subWindow);
    QVERIFY(overlay.isWindow());
}

void TestLiveFeedbackOverlay::limbsLabel_data()
{
    QTest::addColumn<QVariant>("showLimbs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");

    QTest::newRow("text") << QVariant() << " Limbs: 10.000" << true;
    QTest::newRow("blanks only") << QVariant() << "   " << false;
    QTest::newRow("empty") << QVariant() << "" << false;
    QTest::newRow("show_limbs false") << QVariant("false") << " Limbs: 10.000" << false;
    QTest::newRow("show_limbs True") << QVariant("True") << " Limbs: 10.000" << false;
    QTest::newRow("show_limbs 1") << QVariant("1") << " Limbs: 10.000" << false;
    QTest::newRow("show_limbs true") << QVariant("true") << " Limbs: 10.000" << true;
}

void TestLiveFeedbackOverlay::limbsLabel()
{
    QFETCH(QVariant, showLimbs);
    QFETCH(QString, text);
    QFETCH(bool, shown);
    if (showLimbs.isValid())
        QSettings().setValue("show_limbs", showLimbs);

    auto *overlay = new LiveFeedbackOverlay(nullptr, false);
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    const Parts p = partsOf(overlay);
    overlay->onUpdateLimbs(text);
    QCOMPARE(p.limbs->text(), text + " ");
    QCOMPARE(p.limbs->isVisible(), shown);
    overlay->close();
}

void TestLiveFeedbackOverlay::lockButtonFollowsLabelHeights()
{
    auto *overlay = new LiveFeedbackOverlay(nullptr, false);
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    const Parts p = partsOf(overlay);

    // The second text of each pair sees the label heights that the layout
    // gave after the first.
    overlay->onUpdateMessage(" [#1] Teralyst spawned");
    QApplication::processEvents();
    overlay->onUpdateMessage(" [#1] Teralyst spawned");
    QVERIFY(!p.limbs->isVisible());
    QVERIFY(p.feedback->height() > 0);
    QCOMPARE(p.lock->height(), p.feedback->height());

    overlay->onUpdateLimbs(" Limbs: 10.000");
    QApplication::processEvents();
    overlay->onUpdateLimbs(" Limbs: 10.000");
    QVERIFY(p.limbs->isVisible());
    QCOMPARE(p.lock->height(), p.feedback->height() + p.limbs->height());

    overlay->onUpdateLimbs("");
    QCOMPARE(p.lock->height(), p.feedback->height());
    overlay->close();
}

void TestLiveFeedbackOverlay::fontSizeReadAtEveryText()
{
    auto *overlay = new LiveFeedbackOverlay(nullptr, false);
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    const Parts p = partsOf(overlay);
    QCOMPARE(p.feedback->font().pointSize(), 10);

    QSettings().setValue("feedback_font", 16);
    overlay->onUpdateMessage("next");
    QCOMPARE(p.feedback->font().pointSize(), 16);
    QCOMPARE(p.limbs->font().pointSize(), 16);
    // The icon size holds for the overlay's life.
    QCOMPARE(p.lock->iconSize(), QSize(20, 20));
    overlay->close();
}

void TestLiveFeedbackOverlay::longTextCutToScreen_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("feedback");
    QTest::addColumn<QString>("limbs");

    // As a peer may send it: one line of 256 KiB.
    const QString huge(256 * 1024, QLatin1Char('W'));
    const QString state = QStringLiteral(" [#1] Teralyst spawned");
    const QString limbs = QStringLiteral(" Limbs: 30.000");
    QTest::newRow("hunt state line") << false << huge << limbs;
    QTest::newRow("locked overlay") << true << huge << limbs;
    QTest::newRow("limbs line") << false << state << " Limbs: " + huge;
    QTest::newRow("mixed scripts")
            << false << QString(" [#1] Grüße – ж 漢字 ").repeated(4000) << limbs;
    QTest::newRow("one line of several")
            << false << state + QLatin1Char('\n') + huge + QLatin1Char('\n') + state << limbs;
}

void TestLiveFeedbackOverlay::longTextCutToScreen()
{
    QFETCH(bool, locked);
    QFETCH(QString, feedback);
    QFETCH(QString, limbs);
    auto *overlay = new LiveFeedbackOverlay(nullptr, locked);
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    const Parts p = partsOf(overlay);
    const int screenWidth = overlay->screen()->availableGeometry().width();
    const auto show = [&](const QString &text, const QString &limbsText) {
        overlay->onUpdateMessage(text);
        overlay->onUpdateLimbs(limbsText);
        settle(p);
    };

    const QString state = QStringLiteral(" [#1] Teralyst spawned");
    const QString limbsShort = QStringLiteral(" Limbs: 30.000");
    show(state, limbsShort);
    const int fitting = overlay->width();
    QVERIFY(fitting <= screenWidth);

    show(feedback, limbs);
    QVERIFY2(overlay->width() <= screenWidth, qPrintable(QString::number(overlay->width())));
    QVERIFY(overlay->width() >= screenWidth * 3 / 4);
    // Cut on screen only: what the overlay was given stays as it was.
    QCOMPARE(overlay->feedbackText(), feedback);
    QCOMPARE(overlay->limbsText(), limbs + " ");
    QLabel *cut = feedback == state ? p.limbs : p.feedback;
    const QString given = cut == p.limbs ? limbs + " " : feedback;
    const QStringList shownLines = cut->text().split('\n');
    const QStringList givenLines = given.split('\n');
    QCOMPARE(shownLines.size(), givenLines.size());
    for (int i = 0; i < shownLines.size(); ++i) {
        const QString &line = shownLines.at(i);
        if (line == givenLines.at(i))
            continue;
        QVERIFY2(line.endsWith(QChar(0x2026)), qPrintable(line));
        QVERIFY(givenLines.at(i).startsWith(line.chopped(1)));
    }
    QVERIFY(cut->width() <= screenWidth);
    // Drawn: the label's background is there in the overlay's picture, whose
    // pixels are the screen's own: at a scale of 2 a point is 2 of them.
    const QImage shot = overlay->grab().toImage();
    QCOMPARE(shot.size(), overlay->size() * shot.devicePixelRatio());
    const QPointF centre = cut->mapTo(overlay, QRectF(cut->rect()).center());
    QVERIFY(qAlpha(shot.pixel((centre * shot.devicePixelRatio()).toPoint())) > 0);

    // Short texts again: shown whole, and the overlay is as wide as before.
    show(state, limbsShort);
    QCOMPARE(p.feedback->text(), state);
    QCOMPARE(p.limbs->text(), limbsShort + " ");
    QCOMPARE(overlay->width(), fitting);
    overlay->close();
}

void TestLiveFeedbackOverlay::peerTextOfAnyLength_data()
{
    QTest::addColumn<bool>("limbsLine");
    // The text: head, then count copies of unit (with count 0, as many as
    // make a line that many pixels wide), then tail.
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("pixels");
    QTest::addColumn<QString>("tail");

    const auto row = [](const char *name, const QString &head, const QString &unit, int count,
                        const QString &tail = {}, qint64 pixels = 0) {
        for (const bool limbs : {false, true})
            QTest::addRow("%s, %s", limbs ? "limbs line" : "hunt state line", name)
                    << limbs << head << unit << count << pixels << tail;
    };
    // Each far beyond what any screen shows, so that a fit that keeps or
    // measures all of it is caught, and no larger: every row is built and
    // compared at each display scale.
    const int million = 1'000'000;
    const QString state = QStringLiteral(" [#1] Teralyst spawned");
    const QString zeroWidthSpace(1, QChar(0x200B));
    // A tag letter: outside the first plane, so a surrogate pair, and drawn
    // with next to no width, so that a line of a hundred thousand units of
    // them fits. The second row of each puts the pairs one unit further on,
    // so that a cut falls between the halves of a pair in one of the two
    // wherever it falls.
    const QString tag = QString::fromUcs4(U"\U000E0041", 1);

    // One line far longer than the screen is wide: of letters (the widest,
    // so that it takes the fewest), half again as wide as the 2^25 pixels
    // that Qt's measure of a width holds (26.6 fixed point), which then wraps
    // around to one that fits; and of characters that mostly take no room,
    // so that all of them would fit.
    row("a line of letters", {}, QStringLiteral("W"), 0, {}, 3 << 24);
    row("a line, then zero-width spaces", state, zeroWidthSpace, million);
    row("zero-width spaces, then letters", {}, zeroWidthSpace, million, QString(1000, 'W'));
    // Marks that take no room and split a line into runs of each direction,
    // each of which costs Qt far more to lay out than letters do.
    row("direction marks", state, QString::fromUtf16(u"\u200E\u200F"), million / 2);
    // A letter and its marks are one cluster however many there are, which
    // costs Qt far more to lay out than letters do.
    row("a letter and combining marks", "e", QString(1, QChar(0x0301)), 100'000);
    row("letters under many marks", {}, QLatin1Char('e') + QString(50, QChar(0x0301)),
        million / 51);
    row("emoji sequences", {},
        QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"),
        million / 11);
    row("zero-width pairs", {}, tag, 50'000);
    row("zero-width pairs, one unit on", "a", tag, 50'000);
    // More lines than any screen holds, broken as the label breaks them.
    // Drawn as blanks by the label.
    row("carriage returns", state, "\r", million);
    row("carriage returns, then a hunt line", {}, "\r", 1500, state);
    // A letter of Devanagari makes Qt's finder of clusters part surrogate
    // pairs and emoji sequences; Qt still draws each as one.
    const QString devanagari = QString::fromUtf16(u"\u0915");
    const QString family =
            QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    row("Devanagari and emoji", devanagari, QString::fromUtf16(u"\U0001F600"), 0, {}, 1 << 16);
    row("Devanagari and families", devanagari, family, 0, {}, 1 << 16);
    row("lines of Hindi words and emoji", {},
        QString::fromUtf16(u"\u0939\u093F\u0928\u094D\u0926\u0940 \U0001F600 "
                           u"\u0936\u092C\u094D\u0926 \U0001F1E9\U0001F1EA ")
                + family + QLatin1Char('\n'),
        5000);
    row("line breaks", state, "\n", million);
    row("line separators", state, QString(1, QChar::LineSeparator), million);
    row("short lines", {}, state + '\n', million / int(state.size() + 1));
    row("long lines", {}, QString(9999, 'W') + '\n', 200);
}

// Whatever its length and characters, a peer's text is shown as a long one
// is: each line within the screen's width, a line cut short ends in the
// ellipsis, and no line starts below the screen; what is shown is bounded
// by the screen, not by the text. What the overlay was given stays whole.
void TestLiveFeedbackOverlay::peerTextOfAnyLength()
{
    QFETCH(bool, limbsLine);
    QFETCH(QString, head);
    QFETCH(QString, unit);
    QFETCH(int, count);
    QFETCH(qint64, pixels);
    QFETCH(QString, tail);

    auto *overlay = new LiveFeedbackOverlay(nullptr, false);
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    const Parts p = partsOf(overlay);
    const QRect room = overlay->screen()->availableGeometry();
    QLabel *label = limbsLine ? p.limbs : p.feedback;
    const QFontMetrics metrics = label->fontMetrics();
    if (count == 0)
        count = int(pixels / metrics.horizontalAdvance(unit));
    // Built in one piece, the copies of unit doubled each step: a text of
    // millions of characters is neither copied whole nor made a unit at a
    // time.
    QString text;
    text.reserve(head.size() + unit.size() * count + tail.size());
    text.append(head);
    if (count > 0)
        text.append(unit);
    for (qsizetype made = 1; made < count;) {
        const qsizetype more = std::min<qsizetype>(made, count - made);
        text.append(QStringView(text).sliced(head.size(), more * unit.size()));
        made += more;
    }
    text.append(tail);
    if (limbsLine)
        overlay->onUpdateLimbs(text);
    else
        overlay->onUpdateMessage(text);
    settle(p);

    // Compared without QCOMPARE, which would print millions of characters.
    QVERIFY(overlay->feedbackText() == (limbsLine ? p.feedback->text() : text));
    const QString given = limbsLine ? overlay->limbsText() : text;
    QVERIFY(limbsLine ? given.size() == text.size() + 1 && given.startsWith(text)
                            && given.endsWith(' ')
                      : overlay->limbsText().isEmpty());

    const QString shown = label->text();
    const qsizetype shownCount = labelLines(shown, -1).size();
    // Where a line may end: Qt's finder is right about lines without the
    // letters that lead it astray.
    QString plainGiven = given;
    plainGiven.replace(QChar(0x0915), QLatin1Char('a'));
    plainGiven.replace(QChar(0x0939), QLatin1Char('a'));
    QVERIFY2((shownCount - 1) * metrics.lineSpacing() < room.height(),
             qPrintable(QString::number(shownCount) + " lines"));
    // No more than four units a pixel of every line that can be on show: a
    // line of clusters dear to lay out ends long before that.
    QVERIFY2(shown.size()
                     <= 4 * qsizetype(room.width()) * (room.height() / metrics.lineSpacing() + 1),
             qPrintable(QString::number(shown.size()) + " units"));
    const QList<QStringView> shownLines = labelLines(shown, shownCount);
    const QList<QStringView> givenLines = labelLines(given, shownCount + 1);
    QVERIFY(shownLines.size() <= givenLines.size());
    for (qsizetype i = 0; i < shownLines.size(); ++i) {
        const QStringView line = shownLines.at(i);
        const QString where =
                "line " + QString::number(i) + ", " + QString::number(line.size()) + " characters";
        // No more clusters than four a pixel: a cluster that takes room is
        // wider than a quarter of one, and one that takes none shows nothing.
        QVERIFY2(clusterCount(line) <= 4 * room.width(), qPrintable(where));
        // As the label draws it: a carriage return as a blank.
        QString drawn = line.toString();
        drawn.replace(QLatin1Char('\r'), QLatin1Char(' '));
        QVERIFY2(metrics.horizontalAdvance(drawn) <= room.width(), qPrintable(where));
        QVERIFY2(line.isValidUtf16(), qPrintable(where));
        const bool more = i + 1 == shownLines.size() && givenLines.size() > shownLines.size();
        if (line == givenLines.at(i) && !more)
            continue;
        QVERIFY2(line.endsWith(QChar(0x2026)), qPrintable(where));
        QVERIFY2(givenLines.at(i).startsWith(line.chopped(1)), qPrintable(where));
        // Cut between clusters, never inside one, but for a cluster longer
        // than any script makes (a letter under thousands of marks), of
        // which only a head is shown.
        const QStringView givenLine = givenLines.at(i);
        const qsizetype lineStart = givenLine.data() - given.constData();
        const QStringView plainLine =
                QStringView(plainGiven)
                        .sliced(lineStart, std::min(givenLine.size(), line.size() + 64));
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, plainLine);
        const qsizetype kept = line.size() - 1;
        finder.setPosition(kept);
        const bool between = kept == 0 || finder.isAtBoundary();
        QVERIFY2(between || kept - finder.toPreviousBoundary() >= 100, qPrintable(where));
    }
    QVERIFY(label->width() <= room.width());
    QVERIFY2(overlay->width() <= room.width(), qPrintable(QString::number(overlay->width())));
    overlay->close();
}

void TestLiveFeedbackOverlay::fittingLineShownWhole_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("pointSize");
    // Words, each ending in its blank or zero-width space: the lines are
    // made of as many as fit the screen with the font the label has, and as
    // many lines as the screen holds.
    QTest::addColumn<QString>("words");
    // One line only, or a screenful.
    QTest::addColumn<bool>("screenful");
    // Lines filled with the words, or the words once a line.
    QTest::addColumn<bool>("filled");

    QString marked;
    const QString sentence = QStringLiteral(
            "The quick brown fox jumps over the lazy dog and the cat runs away fast");
    for (const QChar letter : sentence)
        marked += letter + QString(letter == ' ' ? 0 : 50, QChar(0x0301));
    const QString rlm(1, QChar(0x200F));
    const QString lrm(1, QChar(0x200E));
    QString betweenMarks;
    for (const char16_t *name :
         {u"\u05E9\u05DC\u05D5\u05DD", u"\u05D3\u05D5\u05D3", u"\u0645\u062D\u0645\u062F",
          u"\u0641\u0627\u0637\u0645\u0629", u"\u05DE\u05E8\u05D9\u05DD"})
        betweenMarks += rlm + QString::fromUtf16(name) + lrm + QLatin1Char(' ');
    const QString family =
            QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const struct
    {
        const char *name;
        QString words;
        bool filled = true;
        // Only a line or two of letters under so many marks is ordinary.
        bool screenful = true;
    } texts[] = {
            {"hunt lines", QStringLiteral(" [#1] Terry Limb 2: 2.814 [0:50.000] Captured x3 ")},
            {"Latin", QStringLiteral("The quick brown fox jumps over the lazy dog ")},
            {"Cyrillic",
             QString::fromUtf8("Съешь же ещё этих мягких французских булок да выпей чаю ")},
            {"Greek",
             QString::fromUtf8("Τάχιστη αλώπηξ βαφής ψημένη γη δρασκελίζει υπέρ νωθρού κυνός ")},
            {"CJK", QString::fromUtf8("敏捷的 棕色狐狸 跳过了 懒狗 いろはにほへと ちりぬるを ")},
            {"Korean",
             QString::fromUtf8(
                     "다람쥐 헌 쳇바퀴에 타고파 키스의 고유조건은 입술끼리 만나야 하고 ")},
            {"Devanagari",
             QString::fromUtf8("ऋषियों को सताने वाले दुष्ट राक्षसों के राजा रावण का सर्वनाश करने "
                               "वाले विष्णुवतार भगवान श्रीराम ")},
            {"Thai with zero-width spaces",
             QString::fromUtf8("เป็นมนุษย์\u200Bสุดประเสริฐ\u200Bเลิศคุณค่า\u200Bกว่าบรรดา\u200B"
                               "ฝูงสัตว์\u200Bเดรัจฉาน\u200Bจงฝ่าฟัน\u200Bพัฒนา\u200Bวิชาการ\u200B")},
            // Words parted by zero-width spaces, as the script writes them.
            // Forty short words a line or more, each with its zero-width space.
            {"Thai in short words",
             QString::fromUtf8("ฉัน\u200Bไป\u200Bตลาด\u200Bกับ\u200Bแม่\u200Bเมื่อ\u200Bวาน\u200B"
                               "นี้\u200Bซื้อ\u200Bผัก\u200Bและ\u200Bปลา\u200B")},
            // Beside Devanagari, Qt's finder parts the emoji's surrogate pair.
            {"Hindi words and an emoji",
             QString::fromUtf8("ऋषियों को सताने वाले दुष्ट राक्षसों के राजा रावण का सर्वनाश 😀 करने ")
                     .repeated(2),
             false},
            {"Khmer",
             QString::fromUtf8("ខ្ញុំ\u200Bអាច\u200Bញ៉ាំ\u200Bកញ្ចក់\u200Bបាន ដោយ\u200Bគ្មាន\u200Bបញ្ហា ")},
            {"Arabic", QString::fromUtf8("نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر ")},
            // Twenty names a line.
            {"names between direction marks", betweenMarks.repeated(4), false},
            {"names with an emoji", QString::fromUtf16(u" [#1] Tenno\U0001F525 joined "), false},
            {"names with a flag", QString::fromUtf16(u" [#1] Host \U0001F1E9\U0001F1EA joined "),
             false},
            {"names with a family", " [#1] Host " + family + " joined ", false},
            {"decomposed letters",
             QString::fromUtf16(u" Tie\u0302\u0301ng Vie\u0323\u0302t, a\u0323\u0302\u0301 ")},
            {"letters under 50 marks each", marked + QLatin1Char(' '), false, false},
    };
    for (const char *screen : {"laptop", "monitor"}) {
        for (const int pointSize : {10, 64}) {
            for (const auto &[name, words, filled, screenful] : texts) {
                QTest::addRow("%s, %d pt, a line of %s", screen, pointSize, name)
                        << screen << pointSize << words << false << filled;
                // Screenfuls at the usual size: at the large one a screenful
                // is a few lines. On the large monitor, those of the scripts
                // dearest to lay out.
                const bool dearest = std::strstr(name, "Khmer") || std::strstr(name, "Thai")
                        || std::strstr(name, "Devanagari") || std::strstr(name, "marks")
                        || std::strstr(name, "family");
                if (screenful && pointSize == 10 && (dearest || std::strcmp(screen, "laptop") == 0))
                    QTest::addRow("%s, %d pt, a screenful of %s", screen, pointSize, name)
                            << screen << pointSize << words << true << filled;
            }
        }
    }
}

// A line that fits is shown as it was sent, and so is a screenful of such
// lines of any script: the bounds on what is measured count what a user
// sees, and what each cluster costs in the font it is drawn in, not the
// characters it is made of. The lines are made to fit with whichever fonts
// the machine has.
void TestLiveFeedbackOverlay::fittingLineShownWhole()
{
    QFETCH(QString, screen);
    QFETCH(int, pointSize);
    QFETCH(QString, words);
    QFETCH(bool, screenful);
    QFETCH(bool, filled);
    QScreen *on = screenNamed(screen);
    QVERIFY(on);
    QSettings().setValue("feedback_font", pointSize);
    LiveFeedbackOverlay *overlay = nullptr;
    showOn(on, overlay);
    QVERIFY(overlay);
    const Parts p = partsOf(overlay);
    const QFontMetrics metrics = p.feedback->fontMetrics();
    const QRect room = on->availableGeometry();

    // Whole words while the line is well within the screen beside the lock
    // button, with room for the limbs label's blank.
    const int fitting = (room.width() - p.lock->sizeHint().width()) * 3 / 4;
    QList<QString> pieces;
    qsizetype from = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words.at(i) == QLatin1Char(' ') || words.at(i) == QChar(0x200B)) {
            pieces.append(words.sliced(from, i + 1 - from));
            from = i + 1;
        }
    }
    QString line;
    for (qsizetype i = 0; filled || i < pieces.size(); ++i) {
        const QString longer = line + pieces.at(i % pieces.size());
        if (metrics.horizontalAdvance(longer) > fitting)
            break;
        line = longer;
    }
    if (line.isEmpty())
        QSKIP("A word of this script is wider than this screen at this size");
    const int lines = screenful ? room.height() / metrics.lineSpacing() : 1;
    QString text = line;
    for (int i = 1; i < lines; ++i)
        text += QLatin1Char('\n') + line;

    // The limbs label is fitted as the feedback label is: a line is enough.
    overlay->onUpdateMessage(text);
    overlay->onUpdateLimbs(screenful ? QStringLiteral(" Limbs: 10.000") : text);
    settle(p);
    // Compared without QCOMPARE, which would print a screenful twice.
    const auto shownOf = [](const QString &shown) {
        return QString::number(labelLines(shown, -1).size()) + " lines, "
                + QString::number(shown.size()) + " units";
    };
    QVERIFY(p.feedback->text().isValidUtf16());
    QVERIFY2(p.feedback->text() == text,
             qPrintable(shownOf(p.feedback->text()) + " of " + shownOf(text)));
    if (!screenful)
        QVERIFY2(p.limbs->text() == text + ' ',
                 qPrintable(shownOf(p.limbs->text()) + " of " + shownOf(text + ' ') + ": "
                            + p.limbs->text().left(200)));
    QVERIFY2(overlay->width() <= room.width(), qPrintable(QString::number(overlay->width())));
    overlay->close();
}

void TestLiveFeedbackOverlay::tooLongLineCutAtWidth_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("words");
    const QString rlm(1, QChar(0x200F));
    const QString lrm(1, QChar(0x200E));
    const struct
    {
        const char *name;
        QString words;
    } texts[] = {
            {"hunt lines", QStringLiteral(" [#1] Terry Limb 2: 2.814 [0:50.000] Captured x3 ")},
            {"Thai in short words",
             QString::fromUtf8("ฉัน\u200Bไป\u200Bตลาด\u200Bกับ\u200Bแม่\u200Bเมื่อ\u200Bวาน\u200B")},
            {"names between direction marks",
             rlm + QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD") + lrm + QLatin1Char(' ') + rlm
                     + QString::fromUtf16(u"\u0645\u062D\u0645\u062F") + lrm + QLatin1Char(' ')},
            {"Devanagari", QString::fromUtf8("ऋषियों को सताने वाले दुष्ट राक्षसों के राजा ")},
    };
    for (const char *screen : {"laptop", "monitor"}) {
        for (const auto &[name, words] : texts)
            QTest::addRow("%s, %s", screen, name) << screen << words;
    }
}

// A line too long for the screen is cut where the screen ends, whatever
// characters that show nothing it holds.
void TestLiveFeedbackOverlay::tooLongLineCutAtWidth()
{
    QFETCH(QString, screen);
    QFETCH(QString, words);
    QScreen *on = screenNamed(screen);
    QVERIFY(on);
    LiveFeedbackOverlay *overlay = nullptr;
    showOn(on, overlay);
    QVERIFY(overlay);
    const Parts p = partsOf(overlay);
    const QFontMetrics metrics = p.feedback->fontMetrics();
    const int room = on->availableGeometry().width() - p.lock->sizeHint().width();
    QString line;
    while (metrics.horizontalAdvance(line) < room * 3 / 2)
        line += words;

    overlay->onUpdateMessage(line);
    settle(p);
    const QString shown = p.feedback->text();
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QVERIFY(line.startsWith(shown.chopped(1)));
    // Short of the room by no more than the ellipsis and a few letters.
    const int width = metrics.horizontalAdvance(shown);
    QVERIFY2(width <= room && width >= room - 4 * metrics.height(),
             qPrintable(QString::number(width) + " of " + QString::number(room)));
    QVERIFY(overlay->width() <= on->availableGeometry().width());
    overlay->close();
}

void TestLiveFeedbackOverlay::cutAgainOnAnotherScreen()
{
    QScreen *wide = screenNamed("wide");
    QScreen *narrow = screenNamed("narrow");
    QVERIFY(wide && narrow);
    QSettings settings;
    settings.setValue("feedback_xpos", wide->geometry().x() + 10);
    settings.setValue("feedback_ypos", 10);
    auto *overlay = new LiveFeedbackOverlay(nullptr, false);
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    QTRY_COMPARE_WITH_TIMEOUT(overlay->screen(), wide, bound);
    const Parts p = partsOf(overlay);

    const QString huge(256 * 1024, QLatin1Char('W'));
    overlay->onUpdateMessage(huge);
    settle(p);
    QVERIFY(overlay->width() <= wide->availableGeometry().width());
    const QString onWide = p.feedback->text();

    // Dragged over to the narrow screen, before any new text.
    overlay->move(narrow->geometry().topLeft() + QPoint(10, 10));
    QTRY_COMPARE_WITH_TIMEOUT(overlay->screen(), narrow, bound);
    settle(p);
    QVERIFY2(overlay->width() <= narrow->availableGeometry().width(),
             qPrintable(QString::number(overlay->width())));
    QVERIFY(p.feedback->text().size() < onWide.size());
    QVERIFY(p.feedback->text().endsWith(QChar(0x2026)));
    QCOMPARE(overlay->feedbackText(), huge);
    overlay->close();
}

void TestLiveFeedbackOverlay::dragStoresEveryStep()
{
    QSettings settings;
    settings.setValue("feedback_xpos", 200);
    settings.setValue("feedback_ypos", 300);
    LiveFeedbackOverlay overlay(nullptr, false);
    QCOMPARE(overlay.pos(), QPoint(200, 300));

    const struct
    {
        QPointF to;
        QPoint expected;
    } steps[] = {
            {{130.0, 95.7}, {230, 295}}, // 300 - 4.3 truncates to 295
            {{130.9, 95.7}, {230, 295}}, // 230.9 truncates to 230
            {{100.0, 200.0}, {199, 399}}, // the last step's position was kept unrounded
            {{50.5, 210.25}, {149, 409}},
            {{-150.0, 210.25}, {-51, 409}}, // -51.5 truncates toward zero
    };

    sendMouse(&overlay, QEvent::MouseButtonPress, {100.0, 100.0});
    for (const auto &step : steps) {
        sendMouse(&overlay, QEvent::MouseMove, step.to);
        QCOMPARE(overlay.pos(), step.expected);
        QCOMPARE(settings.value("feedback_xpos").toInt(), step.expected.x());
        QCOMPARE(settings.value("feedback_ypos").toInt(), step.expected.y());
    }
    sendMouse(&overlay, QEvent::MouseButtonRelease, {-150.0, 210.25}, Qt::NoButton);

    // Without a press the mouse moves nothing.
    sendMouse(&overlay, QEvent::MouseMove, {500.0, 500.0});
    QCOMPARE(overlay.pos(), QPoint(-51, 409));
    QCOMPARE(settings.value("feedback_xpos").toInt(), -51);

    // The next overlay opens where the drag left this one.
    LiveFeedbackOverlay next(nullptr, false);
    QCOMPARE(next.pos(), QPoint(-51, 409));
}

void TestLiveFeedbackOverlay::doubleClickAndLockSignals()
{
    auto *overlay = new LiveFeedbackOverlay(nullptr, false);
    overlay->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(overlay, bound));
    QSignalSpy doubleClicked(overlay, &LiveFeedbackOverlay::onDoubleClicked);
    QSignalSpy lock(overlay, &LiveFeedbackOverlay::onLockWindow);

    // Over a label too: the labels let the mouse through to the window.
    const Parts p = partsOf(overlay);
    QTest::mouseDClick(overlay->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       p.feedback->mapTo(overlay, p.feedback->rect().center()));
    QCOMPARE(doubleClicked.count(), 1);
    QCOMPARE(lock.count(), 0);

    QTest::mouseClick(p.lock, Qt::LeftButton);
    QCOMPARE(lock.count(), 1);
    QCOMPARE(doubleClicked.count(), 1);
    overlay->close();
}

void TestLiveFeedbackOverlay::closingDeletesOverlay()
{
    QPointer<LiveFeedbackOverlay> overlay = new LiveFeedbackOverlay(nullptr, true);
    overlay->showNormal();
    overlay->close();
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isNull(), bound);
}

void TestLiveFeedbackOverlay::atEveryDisplayScale_data()
{
    QTest::addColumn<QString>("factor");
    for (const char *factor : displayScales)
        QTest::newRow(factor) << QString::fromLatin1(factor);
}

// A user of a high-density screen has the display scaled: every test above
// runs again in this program at each scale, as that user would start it.
// The runs go side by side, each a program of its own: one after the other
// they would cost their sum, each waiting for a share of a busy machine.
void TestLiveFeedbackOverlay::atEveryDisplayScale()
{
    QFETCH(QString, factor);
    if (LumoTest::isRunAgain()) {
        // The scale asked for is the one the overlay meets.
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(),
                 qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        return;
    }
    if (scaleRuns.empty()) {
        QProcessEnvironment clean = QProcessEnvironment::systemEnvironment();
        for (const char *other :
             {"QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "QT_SCREEN_SCALE_FACTORS",
              "QT_USE_PHYSICAL_DPI", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
            clean.remove(other);
        for (const char *scale : displayScales) {
            QProcessEnvironment environment = clean;
            environment.insert("QT_SCALE_FACTOR", scale);
            // One run of every function.
            scaleRuns[scale] = std::make_unique<LumoTest::RunsAgain>(
                    QList<QStringList> {QStringList()}, environment, QByteArrayList());
        }
    }
    QByteArray output;
    QVERIFY2(scaleRuns.at(factor)->passed(&output), output.constData());
}

LUMO_TEST_MAIN_WIDGETS_ON_SCREENS(TestLiveFeedbackOverlay, screens)
#include "tst_livefeedbackoverlay.moc"
