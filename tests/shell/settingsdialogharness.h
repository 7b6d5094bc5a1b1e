#pragma once

#include "elidedlabel.h"
#include "lumowindow.h"
#include "settingsdialog.h"
#include "updater.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace LumoTest {

template<typename T = QWidget>
T *control(Lumo::SettingsDialog &dialog, const char *name)
{
    T *found = dialog.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no control %s in the settings dialog", name);
    return found;
}

// The whole path the dialog holds; the label may show it cut to fit.
inline QString pathLabel(Lumo::SettingsDialog &dialog)
{
    return control<Lumo::ElidedLabel>(dialog, "lblLogFilePath")->wholeText();
}

inline bool checked(Lumo::SettingsDialog &dialog, const char *name)
{
    return control<QAbstractButton>(dialog, name)->isChecked();
}

inline void setChecked(Lumo::SettingsDialog &dialog, const char *name, bool on)
{
    control<QAbstractButton>(dialog, name)->setChecked(on);
}

inline int spinValue(Lumo::SettingsDialog &dialog, const char *name)
{
    return control<QSpinBox>(dialog, name)->value();
}

inline void click(Lumo::SettingsDialog &dialog, const char *name)
{
    control<QAbstractButton>(dialog, name)->click();
}

inline Lumo::SettingsDialog *dialogOf(Lumo::LUMOWindow &window)
{
    return window.findChild<Lumo::SettingsDialog *>(QString(), Qt::FindDirectChildrenOnly);
}

// Puts the process's one updater back to the status of a program that has
// not checked yet, so that what a new dialog shows does not depend on the
// tests before. Delivered behind any call still queued to the updater.
inline void resetUpdaterStatus()
{
    Lumo::Updater *updater = Lumo::Updater::instance();
    QMetaObject::invokeMethod(
            updater, [updater] { updater->setStatus(Lumo::NotApplicable); },
            Qt::BlockingQueuedConnection);
}

// How often the window asks for a check once it is built: a call queued to
// the window after construction runs after anything the constructor queued,
// so when it has run every check at start has gone out.
inline int checksAtStart(Lumo::LUMOWindow &window, QSignalSpy &checks)
{
    bool sentinel = false;
    QMetaObject::invokeMethod(
            &window, [&sentinel] { sentinel = true; }, Qt::QueuedConnection);
    if (!QTest::qWaitFor([&] { return sentinel; }, 30000))
        return -1;
    return int(checks.count());
}

// Counts the calls delivered into the updater's thread as events to the
// updater (queued or blocking ones; direct calls pass no event). The counter
// lives in that thread and is read there, behind every call queued before the
// read.
class UpdaterCalls final : public QObject
{
public:
    UpdaterCalls()
    {
        Lumo::Updater *updater = Lumo::Updater::instance();
        moveToThread(updater->thread());
        QMetaObject::invokeMethod(
                updater, [this, updater] { updater->installEventFilter(this); },
                Qt::BlockingQueuedConnection);
    }
    ~UpdaterCalls() override
    {
        Lumo::Updater *updater = Lumo::Updater::instance();
        QMetaObject::invokeMethod(
                updater, [this, updater] { updater->removeEventFilter(this); },
                Qt::BlockingQueuedConnection);
    }

    // The calls the updater's thread has begun so far, counts included; read
    // from any thread.
    int begun() const { return started.load(); }

    // The calls since the last count; the count's own call is left out.
    int take()
    {
        int result = 0;
        QMetaObject::invokeMethod(
                Lumo::Updater::instance(),
                [this, &result] {
                    result = calls - 1;
                    calls = 0;
                },
                Qt::BlockingQueuedConnection);
        return result;
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall) {
            ++calls;
            ++started;
        }
        return false;
    }

private:
    int calls = 0;
    std::atomic<int> started {0};
};

} // namespace LumoTest
