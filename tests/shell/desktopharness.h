#pragma once

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QWindow>
#include <QtTest>

// What the tests of the overlay and the runs on a desktop of their own
// share, whatever the window system.
namespace LumoTest {

// Counts the presses that reach a window through the window system, and
// the times the pointer left it.
class PressCount final : public QObject
{
public:
    explicit PressCount(QWindow *window) { window->installEventFilter(this); }

    int presses = 0;
    int leaves = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        else if (event->type() == QEvent::Leave)
            ++leaves;
        return false;
    }
};

// The columns and rows of a test of where clicks on an overlay go: a
// locked overlay lets each press through to the window below it, an
// unlocked one takes them and its double click.
inline void addClickThroughRows()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<int>("belowPresses");
    QTest::addColumn<int>("overlayPresses");
    QTest::addColumn<int>("doubleClicks");
    QTest::newRow("locked, click") << true << false << 1 << 0 << 0;
    QTest::newRow("locked, double click") << true << true << 2 << 0 << 0;
    QTest::newRow("unlocked, click") << false << false << 0 << 1 << 0;
    QTest::newRow("unlocked, double click") << false << true << 0 << 2 << 1;
}

// The message boxes on show.
inline QList<QMessageBox *> shownNotices()
{
    QList<QMessageBox *> notices;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            notices.append(box);
    }
    return notices;
}

} // namespace LumoTest
