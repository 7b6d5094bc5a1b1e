#include "livefeedbackoverlay.h"
#include "textfit.h"
#include "ui_livefeedbackoverlay.h"
#include "windowsystem.h"
#include "x11stayontop.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QRegion>
#include <QScreen>
#include <QSettings>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Lumo {

namespace {

// The window systems keep a window's position in 16 signed bits of device
// pixels: X11 takes a larger one modulo 2^16, so that a stored x of 65636
// shows the overlay at 100 while Qt holds it at 65636 and a drag goes on
// from there, and near an int's limits x + width overflows. A drag stores
// only places on or beside a screen, which these bits hold, so a stored
// position brought within them keeps every place a drag left.
constexpr int lowestDevicePixel = std::numeric_limits<qint16>::min();
constexpr int highestDevicePixel = std::numeric_limits<qint16>::max();

constexpr IntRange anyInt {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};

// Qt scales a window's position to device pixels by the ratio of the screen
// the position lies on (off every screen, of the primary screen), about that
// screen's top left, which is the same in both.
QPoint heldPosition(QPoint stored)
{
    const QScreen *screen = QGuiApplication::screenAt(stored);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    const auto held = [ratio](int value, int from) {
        const double lowest = std::ceil(from + (lowestDevicePixel - double(from)) / ratio);
        const double highest = std::floor(from + (highestDevicePixel - double(from)) / ratio);
        return int(std::clamp(double(value), lowest, highest));
    };
    return {held(stored.x(), origin.x()), held(stored.y(), origin.y())};
}

} // namespace

LiveFeedbackOverlay::LiveFeedbackOverlay(QWidget *parent, bool locked)
    : QMainWindow(parent)
    , ui(new Ui::LiveFeedbackOverlay)
    , settings(new QSettings(this))
{
    ui->setupUi(this);

    setStyleSheet("background:transparent");
    ui->lblFeedback->setStyleSheet("background:rgba(0,0,0,0.7); font-weight: 500;");
    ui->lblLimbs->setStyleSheet("background:rgba(0,0,0,0.7)");

    ui->btnLockFeedback->setVisible(settings->value("lock_feedback_btn", true).toBool());

    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the program, also while an overlay is up.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The game must keep the keyboard focus while the overlay comes and goes.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);

    Qt::WindowFlags clickThrough;
    if (locked) {
        ui->btnLockFeedback->setVisible(false);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The attribute filters only inside Qt; the window system itself
        // must hand every click to the window below, the game's.
        clickThrough = Qt::WindowTransparentForInput;
    } else {
        // Twice the point size in pixels: the button stays as tall as the text.
        const int side = 2 * feedbackFont();
        ui->btnLockFeedback->setIconSize(QSize(side, side));
    }

    // On X11 a window manager stacks a focused fullscreen window, the game,
    // above the windows it keeps on top; a window it leaves alone the
    // overlay stacks itself, above the game.
    const Qt::WindowFlags unmanaged =
            WindowSystem::isX11() ? Qt::X11BypassWindowManagerHint : Qt::WindowFlags();
    if (settings->value("streamer_mode", false).toBool())
        setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | unmanaged
                       | clickThrough);
    else
        setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::SubWindow
                       | unmanaged | clickThrough);

    const QVariant xpos = settings->value("feedback_xpos");
    if (!xpos.isNull())
        move(heldPosition({storedInt(*settings, "feedback_xpos", 0, anyInt),
                           storedInt(*settings, "feedback_ypos", 0, anyInt)}));

    // Mouse events over the labels must reach the window, which drags itself.
    for (QLabel *label : {ui->lblFeedback, ui->lblLimbs}) {
        label->setAttribute(Qt::WA_MouseTracking);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    feedbackFull = ui->lblFeedback->text();
}

LiveFeedbackOverlay::~LiveFeedbackOverlay()
{
    delete ui;
}

void LiveFeedbackOverlay::onUpdateMessage(QString msg)
{
    feedbackFull = msg;
    updateLayout();
}

void LiveFeedbackOverlay::onUpdateLimbs(QString msg)
{
    // Blank or not is all the label's visibility needs; a view looks only
    // at the text's ends and copies nothing.
    limbsBlank = QStringView(msg).trimmed().isEmpty();
    ui->lblLimbs->setVisible(!limbsBlank);
    limbsFull = msg;
    limbsEnd = QStringLiteral(" ");
    updateLayout();
}

int LiveFeedbackOverlay::feedbackFont() const
{
    return storedInt(*settings, "feedback_font", defaultFeedbackFont, feedbackFontRange);
}

void LiveFeedbackOverlay::updateLayout()
{
    // Read at every text so that a font size or limbs switch saved in the
    // settings reaches an overlay that is already running.
    const int size = feedbackFont();
    const bool showLimbs = settings->value("show_limbs", "true") == QVariant("true");

    ui->lblLimbs->setVisible(showLimbs && !limbsBlank);

    QFont feedbackFont = ui->lblFeedback->font();
    QFont limbsFont = ui->lblFeedback->font();
    feedbackFont.setPointSize(size);
    limbsFont.setPointSize(size);
    ui->lblFeedback->setFont(feedbackFont);
    ui->lblLimbs->setFont(limbsFont);
    const bool cut = showTexts();

    QSizePolicy policy = ui->btnLockFeedback->sizePolicy();
    ui->btnLockFeedback->setSizePolicy(policy.horizontalPolicy(), QSizePolicy::Ignored);

    // isHidden rather than isVisible: the answer must not depend on whether
    // the overlay itself is on screen yet.
    int height = ui->lblFeedback->height();
    if (!ui->lblLimbs->isHidden())
        height += ui->lblLimbs->height();
    ui->btnLockFeedback->setFixedHeight(height);

    fitWidth(cut);
}

bool LiveFeedbackOverlay::showTexts()
{
    // A window wider than the window system allows paints nothing at all,
    // and a peer's text can be of any length. Beside the labels' column the
    // overlay holds only the lock button and the margins.
    const QMargins margins = ui->horizontalLayout->contentsMargins();
    int besideLabels = margins.left() + margins.right();
    if (!ui->btnLockFeedback->isHidden())
        besideLabels += ui->btnLockFeedback->sizeHint().width();
    const QSize room = availableSize();
    const int width = std::max(0, room.width() - besideLabels);

    const struct
    {
        QLabel *label;
        const QString &text;
        QStringView end;
    } texts[] = {{ui->lblFeedback, feedbackFull, {}}, {ui->lblLimbs, limbsFull, limbsEnd}};
    bool cut = false;
    for (const auto &[label, text, end] : texts) {
        // Measured in the font the style sheet gives, as the label paints.
        label->ensurePolished();
        const TextFit::Shown shown = TextFit(label->font(), width, room.height()).fitted(text, end);
        cut = cut || shown.cut;
        label->setText(shown.text);
    }
    return cut;
}

QSize LiveFeedbackOverlay::availableSize() const
{
    // Without any screen nothing is on show to fit.
    const QScreen *on = screen();
    return on ? on->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void LiveFeedbackOverlay::fitWidth(bool cut)
{
    // Texts that fit leave the width to the layout, which only ever widens
    // a window.
    if (!cut && uncutWidth < 0)
        return;
    if (cut && uncutWidth < 0)
        uncutWidth = width();
    // The window can narrow only down to its minimum width, which the event
    // loop would bring up to date with the texts just shown only later,
    // layout by layout from the labels up.
    for (QWidget *widget = ui->lblFeedback->parentWidget(); widget;
         widget = widget->parentWidget()) {
        if (widget->layout())
            widget->layout()->activate();
        if (widget == this)
            break;
    }
    const int wanted = cut ? 0 : std::exchange(uncutWidth, -1);
    resize(std::min(wanted, availableSize().width()), height());
}

void LiveFeedbackOverlay::mousePressEvent(QMouseEvent *evt)
{
    dragPosition = evt->globalPosition();
    dragging = true;
    QWidget::mousePressEvent(evt);
}

void LiveFeedbackOverlay::mouseReleaseEvent(QMouseEvent *evt)
{
    dragPosition = evt->globalPosition();
    dragging = false;
    QWidget::mouseReleaseEvent(evt);
}

void LiveFeedbackOverlay::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit onDoubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

void LiveFeedbackOverlay::mouseMoveEvent(QMouseEvent *evt)
{
    if (dragging && WindowSystem::isWayland()) {
        // Wayland tells no window where it is and moves none on its
        // program's word: the compositor takes the drag over, and no place
        // is stored that this overlay never learns.
        dragging = false;
        windowHandle()->startSystemMove();
    } else if (dragging) {
        const QPointF global = evt->globalPosition();
        const int newX = int(x() + (global.x() - dragPosition.x()));
        const int newY = int(y() + (global.y() - dragPosition.y()));
        move(newX, newY);
        dragPosition = global;
        // Stored at every step, so a drag cut short still keeps its place.
        settings->setValue("feedback_xpos", newX);
        settings->setValue("feedback_ypos", newY);
    }
    QWidget::mouseMoveEvent(evt);
}

void LiveFeedbackOverlay::showEvent(QShowEvent *event)
{
    // On another screen the texts may have more room, or less.
    connect(windowHandle(), &QWindow::screenChanged, this, &LiveFeedbackOverlay::updateLayout,
            Qt::UniqueConnection);
    if (!stayOnTop)
        stayOnTop = new X11StayOnTop(windowHandle());
    // Qt's Wayland platform does not hand the click-through flag on; the
    // input region does it, which the compositor clips to the surface: one
    // outside it leaves none.
    if (windowFlags().testFlag(Qt::WindowTransparentForInput) && WindowSystem::isWayland())
        windowHandle()->setMask(QRegion(-1, -1, 1, 1));
    updateLayout();
    QMainWindow::showEvent(event);
}

void LiveFeedbackOverlay::on_btnLockFeedback_clicked()
{
    emit onLockWindow();
}

} // namespace Lumo
