#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace LumoTest {

// Clicks the button and answers the modal dialog of type T it opens, from
// inside that dialog's own event loop, again at every tick until it has gone.
// look sees the dialog once, when it first shows; answer closes it. Returns
// whether the dialog was seen and has gone.
template<typename T>
bool answerModal(QAbstractButton *opener, const std::function<void(T *)> &look,
                 const std::function<void(T *)> &answer)
{
    bool seen = false;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (!seen) {
            seen = true;
            look(dialog);
        }
        answer(dialog);
    });
    tick.start();
    QTimer::singleShot(0, opener, &QAbstractButton::click);
    return QTest::qWaitFor([&] { return seen && !QApplication::activeModalWidget(); }, 30000);
}

// What a log file dialog showed when it opened.
struct FileDialogSeen
{
    bool closed = false;
    QString title;
    QString folder;
    QStringList filters;
    QWidget *parent = nullptr;
};

// Answers the file dialog that the button opens: types the path, as a user
// would (selectFile waits for the folder to be read), or cancels when the
// path is empty.
inline FileDialogSeen answerFileDialog(QAbstractButton *opener, const QString &typed)
{
    FileDialogSeen seen;
    seen.closed = answerModal<QFileDialog>(
            opener,
            [&seen](QFileDialog *dialog) {
                seen.title = dialog->windowTitle();
                seen.folder = dialog->directory().absolutePath();
                seen.filters = dialog->nameFilters();
                seen.parent = dialog->parentWidget();
            },
            [&typed](QFileDialog *dialog) {
                if (typed.isEmpty()) {
                    dialog->reject();
                    return;
                }
                dialog->findChild<QLineEdit *>("fileNameEdit")->setText(typed);
                static_cast<QDialog *>(dialog)->accept();
            });
    return seen;
}

// Two log files to pick between: the current one in a folder of its own and
// another one beside that folder.
struct TwoLogs
{
    QTemporaryDir games;
    QString current = games.filePath("Warframe/EE.log");
    QString other = games.filePath("other.log");

    bool make()
    {
        if (!games.isValid() || !QDir(games.path()).mkpath("Warframe"))
            return false;
        for (const QString &path : {current, other}) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
        }
        return true;
    }
};

// Sends a drag and then a drop of the data; returns whether the drag was
// accepted.
inline bool dragAndDrop(QWidget &target, QMimeData *data)
{
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(&target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    return true;
}

} // namespace LumoTest
