/*
 * Qt Test cases for the shell's main window; each case builds a LUMOWindow from an empty string
 * and no parent. The cases check the window's widgets and fixed size, the log path it shows and
 * stores, the Edit file dialog, file drops, and the tray icon and menu. The path comes from the
 * "eelogpath" setting when the window is built and is written back as shown. Later changes from
 * setLogFilePath, the dialog or a drop alter only the label and isLogPathSet, never the setting.
 * initTestCase must name the settings store before init clears it ahead of each case, so each case
 * starts from an empty store.
 */
#include "testenv.h"

#include "analysiswindow.h"
#include "elidedlabel.h"
#include "lumowindow.h"
#include "messagelog.h"
#include "modalanswer.h"
#include "windowharness.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>

using Lumo::LUMOWindow;
using LumoTest::dragAndDrop;
using LumoTest::own;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// The status-bar text for a path that names no existing file; cases expect either this or an empty
// message.
QString notFound()
{
    return QStringLiteral("Log file not found!");
}

// The whole path the window holds; the label may show it cut to fit.
QString logPathLabel(LUMOWindow &window)
{
    // Each path check in this file goes through here, so it compares the full path whatever width
    // the label has.
    return own<Lumo::ElidedLabel>(window, "lblLogFilePath")->wholeText();
}

} // namespace

// QtTest runs each private slot as a case, feeds each case the rows of its _data slot, and calls
// init before every case and row.
class TestLUMOWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void form_data();
    void form();
    void fixedSize();
    void logPathAtStart_data();
    void logPathAtStart();
    void logPathStoredBackAtEveryStart();
    void backslashPathAnalysed_data();
    void backslashPathAnalysed();
    void setLogFilePath();
    void editLogPath_data();
    void editLogPath();
    void dropSeveralFiles();
    void dropNonLocalUrl();
    void dragWithoutUrlsRefused();
    void trayIconAndMenu();
    void exitQuitsEventLoop();
    void restoreWithoutRunDoesNothing();

private:
    // A folder kept for the whole run; logPathAtStart writes EE.log into it, and its own path
    // serves as the "folder" row, which names no file.
    QTemporaryDir files;
};

void TestLUMOWindow::initTestCase()
{
    // These names choose the store that every default-constructed QSettings below reads and
    // writes, so they are set before any of them.
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    QVERIFY(files.isValid());
}

void TestLUMOWindow::init()
{
    // Without this, a path stored by one case would be what the next window starts from; the "no
    // key" row needs no eelogpath at all.
    QSettings().clear();
}

void TestLUMOWindow::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("hPolicy");
    QTest::addColumn<int>("vPolicy");

    // A row with -1 skips both size-policy checks, since form checks policies only when hPolicy >=
    // 0.
    const int any = -1;
    QTest::newRow("centralwidget") << "centralwidget"
                                   << "QWidget"
                                   << "" << any << any;
    QTest::newRow("lblLogFileLabel") << "lblLogFileLabel"
                                     << "QLabel"
                                     << "EE.log File:" << any << any;
    QTest::newRow("lblLogFilePath")
            << "lblLogFilePath"
            << "Lumo::ElidedLabel"
            << "" << int(QSizePolicy::Preferred) << int(QSizePolicy::Preferred);
    QTest::newRow("btnEditLogPath") << "btnEditLogPath"
                                    << "QPushButton"
                                    << "Edit" << any << any;
    QTest::newRow("btnSettings") << "btnSettings"
                                 << "QPushButton"
                                 << "Settings" << any << any;
    QTest::newRow("lblLobbyIdLabel") << "lblLobbyIdLabel"
                                     << "QLabel"
                                     << "Lobby Code:" << any << any;
    QTest::newRow("lblLobbyId") << "lblLobbyId"
                                << "Lumo::ElidedLabel"
                                << "" << int(QSizePolicy::Expanding) << int(QSizePolicy::Preferred);
    QTest::newRow("btnCopyLobbyId") << "btnCopyLobbyId"
                                    << "QPushButton"
                                    << "Copy Code" << any << any;
    QTest::newRow("btnCopyLobbyLink") << "btnCopyLobbyLink"
                                      << "QPushButton"
                                      << "Copy Link" << any << any;
    QTest::newRow("btnShrineWater") << "btnShrineWater"
                                    << "QPushButton"
                                    << "Stats Analysis" << any << any;
    QTest::newRow("btnLiveFeedback")
            << "btnLiveFeedback"
            << "QPushButton"
            << "Live Feedback (Host)" << int(QSizePolicy::Expanding) << int(QSizePolicy::Fixed);
    QTest::newRow("btnLiveFeedbackVS")
            << "btnLiveFeedbackVS"
            << "QPushButton"
            << "Live Feedback (VS)" << int(QSizePolicy::Expanding) << int(QSizePolicy::Fixed);
    QTest::newRow("btnReconnect") << "btnReconnect"
                                  << "QPushButton"
                                  << "Reconnect" << int(QSizePolicy::Minimum)
                                  << int(QSizePolicy::Fixed);
    QTest::newRow("statusBar") << "statusBar"
                               << "QStatusBar"
                               << "" << any << any;
}

// For each row, the widget found by object name must have exactly the class name given, so
// Lumo::ElidedLabel rows need the namespaced name, not a base class.
void TestLUMOWindow::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(int, hPolicy);
    QFETCH(int, vPolicy);

    LUMOWindow window(QString(), nullptr);
    QCOMPARE(window.objectName(), QString("LUMOWindow"));
    QCOMPARE(window.windowTitle(), QString("LUMO"));
    QWidget *widget = own<QWidget>(window, name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(QString(widget->metaObject()->className()), className);
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), caption);
    // The path label holds the log's path from the start.
    if (auto *label = qobject_cast<QLabel *>(widget); label && name != "lblLogFilePath")
        QCOMPARE(label->text(), caption);
    if (hPolicy >= 0) {
        QCOMPARE(int(widget->sizePolicy().horizontalPolicy()), hPolicy);
        QCOMPARE(int(widget->sizePolicy().verticalPolicy()), vPolicy);
    }
}

void TestLUMOWindow::fixedSize()
{
    LUMOWindow window(QString(), nullptr);
    // Size, minimum and maximum are all 562x179, so the window cannot be resized.
    QCOMPARE(window.size(), QSize(562, 179));
    QCOMPARE(window.minimumSize(), QSize(562, 179));
    QCOMPARE(window.maximumSize(), QSize(562, 179));
    QCOMPARE(window.centralWidget()->objectName(), QString("centralwidget"));
    QCOMPARE(window.statusBar()->objectName(), QString("statusBar"));

    auto *path = own<QLabel>(window, "lblLogFilePath");
    QCOMPARE(path->font().weight(), QFont::Bold);
    QCOMPARE(path->sizePolicy().horizontalStretch(), 1);
    QCOMPARE(path->sizePolicy().verticalStretch(), 1);

    auto *reconnect = window.findChild<QPushButton *>("btnReconnect");
    QVERIFY(!reconnect->isEnabled());
    QCOMPARE(reconnect->toolTip(), QString("Attempt to re-connect to the server"));
    QVERIFY(!reconnect->icon().isNull());

    // Row 0 of this form layout pairs the lobby caption with the lobby code field.
    auto *form = own<QFormLayout>(window, "formLayout_3");
    QVERIFY(form);
    QCOMPARE(form->itemAt(0, QFormLayout::LabelRole)->widget()->objectName(),
             QString("lblLobbyIdLabel"));
    QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget()->objectName(),
             QString("lblLobbyId"));
    for (const char *layout : {"verticalLayout_2", "verticalLayout", "horizontalLayout",
                               "horizontalLayout_4", "horizontalLayout_2"})
        QVERIFY2(own<QLayout>(window, layout), layout);
}

void TestLUMOWindow::logPathAtStart_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("missing");

    // The expected default follows XDG_DATA_HOME: with it set to /tmp/x, the window shows
    // /tmp/x/Warframe/EE.log, which does not exist, so the message is expected.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    QTest::newRow("no key: default rule") << QVariant() << dataHome + "/Warframe/EE.log" << true;
    // An empty stored string is kept as it is, not replaced by the default, and still counts as
    // missing.
    QTest::newRow("empty key") << QVariant("") << QString() << true;
    // A letter of the file's name here, not a separator.
    QTest::newRow("backslashes") << QVariant("C:\\Users\\u\\AppData\\Local\\Warframe\\EE.log")
                                 << "C:\\Users\\u\\AppData\\Local\\Warframe\\EE.log" << true;
    // The only row whose path names an existing file, so the only row with no message.
    QTest::newRow("existing file")
            << QVariant(files.filePath("EE.log")) << files.filePath("EE.log") << false;
    // The folder exists but is not a file, so the message is still shown.
    QTest::newRow("folder") << QVariant(files.path()) << files.path() << true;
}

void TestLUMOWindow::logPathAtStart()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    QFETCH(bool, missing);

    // Written before each row so the "existing file" row finds the log; the other rows point
    // elsewhere.
    QFile log(files.filePath("EE.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.close();
    // The "no key" row holds an invalid QVariant, so it writes nothing and the store stays as init
    // cleared it.
    if (stored.isValid())
        QSettings().setValue("eelogpath", stored);

    LUMOWindow window(QString(), nullptr);
    QCOMPARE(logPathLabel(window), shown);
    // The window writes what it shows back to the setting; for "no key" this creates the key with
    // the default path.
    QCOMPARE(QSettings().value("eelogpath").toString(), shown);
    // A path read from the settings does not count as set; the cases below set it by call, dialog
    // or drop.
    QVERIFY(!window.isLogPathSet());
    QCOMPARE(window.statusBar()->currentMessage(), missing ? notFound() : QString());
    // Only the empty-key row waits for the message to clear; the wait ends as soon as it does, far
    // within bound.
    if (missing && QByteArray(QTest::currentDataTag()) == "empty key") {
        // The message goes after three seconds.
        QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), QString(), bound);
    }
}

void TestLUMOWindow::logPathStoredBackAtEveryStart()
{
    {
        LUMOWindow first(QString(), nullptr);
    }
    // Read after the first window is destroyed, from a store that init left empty, so the value is
    // the default the window wrote.
    const QString written = QSettings().value("eelogpath").toString();
    QCOMPARE(written, qEnvironmentVariable("XDG_DATA_HOME") + "/Warframe/EE.log");
    // The path picked in one run is not stored; the next start shows the
    // stored one again.
    {
        LUMOWindow second(QString(), nullptr);
        second.setLogFilePath("/elsewhere/EE.log");
    }
    LUMOWindow third(QString(), nullptr);
    QCOMPARE(logPathLabel(third), written);
}

void TestLUMOWindow::backslashPathAnalysed_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("folder a\\b") << "a\\b/EE.log";
    QTest::newRow("file name with a backslash") << "logs/EE\\1.log";
    QTest::newRow("folders named as on Windows") << "C:\\Games\\Warframe/EE.log";
}

// On Linux a backslash is a letter of a file name: a log stored with one in
// its path is the log that the next start shows, stores and analyses.
void TestLUMOWindow::backslashPathAnalysed()
{
    QFETCH(QString, relative);
    QTemporaryDir games;
    QVERIFY(games.isValid());
    // With "a\\b/EE.log" the log lands in a folder whose name is a\b; mkpath creates that folder
    // from the path's parent.
    const QString path = games.filePath(relative);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    // The fixture gives the analysis a log to read, so an empty tree would mean the path was not
    // used.
    QVERIFY(QFile::copy(LumoTest::fixturePath("shell_onerun.log"), path));
    QSettings().setValue("eelogpath", path);

    LUMOWindow window(QString(), nullptr);
    // Read right after construction, before any click, so it reflects only the start-up check of
    // the stored path.
    const QString message = window.statusBar()->currentMessage();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, bound));
    // Built before the click so that it collects every message logged while the analysis runs.
    const LumoTest::MessageLog log;
    QTest::mouseClick(window.findChild<QPushButton *>("btnShrineWater"), Qt::LeftButton);
    auto *analysis = window.findChild<Lumo::AnalysisWindow *>();
    QVERIFY(analysis);
    QTRY_VERIFY_WITH_TIMEOUT(analysis->isVisible(), bound);
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QPushButton *>("btnShrineWater")->isEnabled(), bound);
    // Runs pending deleteLater calls, so that messages logged during those deletions are collected
    // before the criticals are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QStringList criticals = log.texts(QtCriticalMsg);
    QVERIFY2(criticals.isEmpty(), qPrintable(criticals.join('\n')));
    // The analysis must show one top-level row with at least one child.
    QAbstractItemModel *model = analysis->findChild<QTreeView *>("treAnalysisView")->model();
    QVERIFY(model);
    QCOMPARE(model->rowCount(), 1);
    QVERIFY(model->rowCount(model->index(0, 0)) >= 1);

    QCOMPARE(logPathLabel(window), path);
    QCOMPARE(QSettings().value("eelogpath").toString(), path);
    QCOMPARE(message, QString());
}

void TestLUMOWindow::setLogFilePath()
{
    LUMOWindow window(QString(), nullptr);
    QVERIFY(!window.isLogPathSet());
    // A path given by call sets the flag and the label at once.
    window.setLogFilePath("/games/Warframe/EE.log");
    QVERIFY(window.isLogPathSet());
    QCOMPARE(logPathLabel(window), QString("/games/Warframe/EE.log"));
}

void TestLUMOWindow::editLogPath_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("cancelled") << false;
    QTest::newRow("file chosen") << true;
}

void TestLUMOWindow::editLogPath()
{
    QFETCH(bool, choose);
    LumoTest::TwoLogs logs;
    QVERIFY(logs.make());
    // The stored path is logs.current, so a cancelled dialog must leave it shown and the flag
    // unset.
    QSettings().setValue("eelogpath", logs.current);
    LUMOWindow window(QString(), nullptr);

    // Clicks Edit and answers the modal dialog with logs.other, or cancels it when given an empty
    // string, and returns what the dialog showed.
    const LumoTest::FileDialogSeen seen = LumoTest::answerFileDialog(
            window.findChild<QPushButton *>("btnEditLogPath"), choose ? logs.other : QString());
    QVERIFY(seen.closed);
    QCOMPARE(seen.title, QString("EE.log file"));
    QCOMPARE(seen.folder, logs.games.filePath("Warframe"));
    QCOMPARE(seen.filters, QStringList {"Log File (*.log)"});
    QCOMPARE(logPathLabel(window), choose ? logs.other : logs.current);
    // Only a chosen file sets the flag; cancelling leaves it false.
    QCOMPARE(window.isLogPathSet(), choose);
    // A path picked here holds for this run only.
    QCOMPARE(QSettings().value("eelogpath").toString(), logs.current);
}

// Of several dropped files the first is taken, even one named .txt, and is not checked against the
// log filter.
void TestLUMOWindow::dropSeveralFiles()
{
    LUMOWindow window(QString(), nullptr);
    QVERIFY(window.acceptDrops());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/logs/first.txt"), QUrl::fromLocalFile("/logs/EE.log"),
                  QUrl::fromLocalFile("/logs/third.log")});
    QVERIFY(dragAndDrop(window, &data));
    QCOMPARE(logPathLabel(window), QString("/logs/first.txt"));
    QVERIFY(window.isLogPathSet());
}

// An https URL has no local file, so the label becomes empty, yet the path still counts as set.
void TestLUMOWindow::dropNonLocalUrl()
{
    LUMOWindow window(QString(), nullptr);
    QMimeData data;
    data.setUrls({QUrl("https://example.com/EE.log")});
    QVERIFY(dragAndDrop(window, &data));
    QCOMPARE(logPathLabel(window), QString());
    QVERIFY(window.isLogPathSet());
}

void TestLUMOWindow::dragWithoutUrlsRefused()
{
    LUMOWindow window(QString(), nullptr);
    const QString before = logPathLabel(window);
    QMimeData data;
    data.setText("/logs/EE.log");
    // Plain text with no URLs is refused, so neither the label nor the flag changes.
    QVERIFY(!dragAndDrop(window, &data));
    QCOMPARE(logPathLabel(window), before);
    QVERIFY(!window.isLogPathSet());
}

void TestLUMOWindow::trayIconAndMenu()
{
    LUMOWindow window(QString(), nullptr);
    auto *tray = window.findChild<QSystemTrayIcon *>();
    QVERIFY(tray);
    // The tray icon exists but stays hidden; its menu is parented to the window and holds Stop
    // Feedback (hidden), a separator and Exit.
    QVERIFY(!tray->isVisible());
    QVERIFY(!tray->icon().isNull());
    QCOMPARE(tray->toolTip(), QString());
    QMenu *menu = tray->contextMenu();
    QVERIFY(menu);
    QCOMPARE(menu->parent(), &window);
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0]->text(), QString("&Stop Feedback"));
    QVERIFY(!actions[0]->isVisible());
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2]->text(), QString("&Exit"));
    QVERIFY(actions[2]->isVisible());
}

void TestLUMOWindow::exitQuitsEventLoop()
{
    LUMOWindow window(QString(), nullptr);
    QMenu *menu = window.findChild<QSystemTrayIcon *>()->contextMenu();
    QAction *exit = menu->actions().last();
    // Triggered once the event loop below has started; the action must end that loop with code 0.
    QTimer::singleShot(0, exit, &QAction::trigger);
    // Fails the test instead of hanging when the action does not quit.
    QTimer::singleShot(bound, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

// Minimizing and restoring a window that is running nothing must leave the tray icon hidden and
// open no other window.
void TestLUMOWindow::restoreWithoutRunDoesNothing()
{
    LUMOWindow window(QString(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, bound));
    window.showMinimized();
    window.showNormal();
    QVERIFY(!window.isMinimized());
    QVERIFY(!window.findChild<QSystemTrayIcon *>()->isVisible());
    // Any visible top-level widget other than the window fails the check, with its class name as
    // the message.
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(w == &window || !w->isVisible(), w->metaObject()->className());
}

// The macro supplies main for a widget-based test run of this class.
LUMO_TEST_MAIN_WIDGETS(TestLUMOWindow)
#include "tst_lumowindow.moc"
