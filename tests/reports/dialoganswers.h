#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtTest>

// A user's answers to the analysis window's dialogs, given from inside each
// dialog's own event loop, as a user would give them.
namespace ReportsTest {

// Answers the next save dialog that is shown and notes what it proposed.
// The answer is typed into the dialog's name field and accepted; an empty
// answer cancels the dialog.
class SaveDialogAnswer : public QObject
{
public:
    explicit SaveDialogAnswer(const QString &answer)
        : answer(answer)
    {
        qApp->installEventFilter(this);
    }

    bool shown = false;
    QString caption;
    QString proposed;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QFileDialog *>(watched);
        if (!dialog || event->type() != QEvent::Show || shown)
            return false;
        shown = true;
        qApp->removeEventFilter(this);
        QPointer<QFileDialog> guarded(dialog);
        QMetaObject::invokeMethod(
                this, [this, guarded] { respond(guarded); }, Qt::QueuedConnection);
        return false;
    }

private:
    void respond(QFileDialog *dialog)
    {
        if (!dialog)
            return;
        caption = dialog->windowTitle();
        proposed = dialog->selectedFiles().value(0);
        if (answer.isEmpty()) {
            dialog->reject();
            return;
        }
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->setText(answer);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    }

    QString answer;
};

// Answers every message box shown while it lives by clicking the given
// button, and notes each question: the class of the widget that asked (the
// save dialog asks about a name it was given, the window after it), the
// box's title, text, icon and buttons.
class MessageBoxAnswers : public QObject
{
public:
    struct Question
    {
        QString asker;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    explicit MessageBoxAnswers(QMessageBox::StandardButton answer)
        : answer(answer)
    {
        qApp->installEventFilter(this);
    }
    ~MessageBoxAnswers() override { qApp->removeEventFilter(this); }

    QList<Question> questions;

    QStringList askers() const
    {
        QStringList list;
        for (const Question &question : questions)
            list.append(question.asker);
        return list;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (!box || event->type() != QEvent::Show)
            return false;
        QPointer<QMessageBox> guarded(box);
        QMetaObject::invokeMethod(
                this, [this, guarded] { respond(guarded); }, Qt::QueuedConnection);
        return false;
    }

private:
    void respond(QMessageBox *box)
    {
        if (!box)
            return;
        QWidget *parent = box->parentWidget();
        questions.append(
                {parent ? QString::fromLatin1(parent->metaObject()->className()) : QString(),
                 box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                 box->standardButton(box->defaultButton())});
        // A box without that button is closed all the same, so that a wrong
        // question fails the test instead of holding it up.
        if (QAbstractButton *button = box->button(answer))
            QTest::mouseClick(button, Qt::LeftButton);
        else
            box->reject();
    }

    QMessageBox::StandardButton answer;
};

// Stands in for the desktop's handler of opened files. A test program that
// uses it includes "moc_dialoganswers.cpp".
class OpenedFiles : public QObject
{
    Q_OBJECT

public:
    QStringList paths;

public slots:
    void open(const QUrl &url) { paths.append(url.toLocalFile()); }
};

} // namespace ReportsTest
