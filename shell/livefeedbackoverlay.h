#pragma once

#include <QMainWindow>
#include <QPointF>

class QMouseEvent;
class QSettings;
class QShowEvent;

namespace Ui {
class LiveFeedbackOverlay;
}

namespace Lumo {

// The small always-on-top window that shows the hunt state line and the limbs
// line over the game. It deletes itself when closed.
class LiveFeedbackOverlay final : public QMainWindow
{
    Q_OBJECT

public:
    explicit LiveFeedbackOverlay(QWidget *parent, bool locked);
    ~LiveFeedbackOverlay() override;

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
    void updateLayout();

    Ui::LiveFeedbackOverlay *ui = nullptr;
    QPointF dragPosition {0, 0};
    bool dragging = false;
    QSettings *settings = nullptr;
};

} // namespace Lumo
