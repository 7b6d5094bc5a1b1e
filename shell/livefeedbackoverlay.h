#pragma once

#include "storedint.h"

#include <QMainWindow>
#include <QPointF>
#include <QPointer>

class QMouseEvent;
class QSettings;
class QShowEvent;

namespace Ui {
class LiveFeedbackOverlay;
}

namespace Lumo {

class X11StayOnTop;

// The small always-on-top window that shows the hunt state line and the limbs
// line over the game. It deletes itself when closed.
class LiveFeedbackOverlay final : public QMainWindow
{
    Q_OBJECT

public:
    explicit LiveFeedbackOverlay(QWidget *parent, bool locked);
    ~LiveFeedbackOverlay() override;

    // Point size of the two labels ("feedback_font"), also the settings
    // dialog's range. The lock icon is twice as many pixels square, so a far
    // larger size makes the overlay wider than any screen, and an int's worth
    // overflows the icon's side; 0 or less is no size at all.
    static constexpr int defaultFeedbackFont = 10;
    static constexpr IntRange feedbackFontRange {8, 64};

    // What the labels were given to show; on screen a line too wide for the
    // screen ends in an ellipsis instead, and lines below the screen are
    // left out.
    QString feedbackText() const { return feedbackFull; }
    QString limbsText() const { return limbsFull + limbsEnd; }

signals:
    void onDoubleClicked();
    void onLockWindow();

public slots:
    void onUpdateMessage(QString msg);
    void onUpdateLimbs(QString msg);

private slots:
    void on_btnLockFeedback_clicked();
    void mousePressEvent(QMouseEvent *evt) override;
    void mouseReleaseEvent(QMouseEvent *evt) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *evt) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    int feedbackFont() const;
    void updateLayout();
    // Shows the texts in the labels, each line cut to what the screen has
    // room for and the lines below it left out; true when any was.
    bool showTexts();
    QSize availableSize() const;
    void fitWidth(bool cut);

    Ui::LiveFeedbackOverlay *ui = nullptr;
    QPointF dragPosition {0, 0};
    bool dragging = false;
    QSettings *settings = nullptr;
    // Keeps the overlay above the game on X11; goes with the native window.
    QPointer<X11StayOnTop> stayOnTop;
    QString feedbackFull;
    // The limbs text as given, kept whole without a copy; the label shows it
    // followed by limbsEnd, a blank from the first limbs text on.
    QString limbsFull;
    QString limbsEnd;
    bool limbsBlank = true;
    // The width before a text was cut, to go back to once the texts fit
    // again; -1 while none is cut.
    int uncutWidth = -1;
};

} // namespace Lumo
