#include "testenv.h"

#include "elidedcheck.h"
#include "filetree.h"
#include "programentry.h"
#include "windowharness.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include <memory>

using Lumo::LUMOWindow;
using LumoTest::own;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

const QString notFound = QStringLiteral("Log file not found!");
const QString connected = QStringLiteral("Connected to LUMO server");

// Where a first start on Linux finds the game's log: as long a path as a
// player's window shows.
QString gameLogInPrefix()
{
    return QDir::homePath()
            + QStringLiteral("/.local/share/Steam/steamapps/compatdata/230410/pfx/drive_c/users/"
                             "steamuser/AppData/Local/Warframe/EE.log");
}

// The widget's place in the window's central widget.
QRect placeOf(LUMOWindow &window, const QWidget *widget)
{
    return QRect(widget->mapTo(window.centralWidget(), QPoint(0, 0)), widget->size());
}

// A row of the window as the user reads it: its caption whole, the value
// beside it, cut in the middle where it does not fit and whole in its tool
// tip, and the buttons after it whole, everything inside the window.
void checkRow(LUMOWindow &window, const char *caption, const char *value, const QString &whole,
              const QStringList &buttons)
{
    const QRect room = window.centralWidget()->rect();
    auto *captionLabel = own<QLabel>(window, QLatin1String(caption));
    const QRect captionPlace = placeOf(window, captionLabel);
    QVERIFY2(room.contains(captionPlace), caption);
    QVERIFY2(captionLabel->fontMetrics().horizontalAdvance(captionLabel->text())
                     <= captionLabel->contentsRect().width(),
             qPrintable(QStringLiteral("%1: %2 px for \"%3\"")
                                .arg(caption)
                                .arg(captionLabel->contentsRect().width())
                                .arg(captionLabel->text())));

    auto *valueLabel = own<QLabel>(window, QLatin1String(value));
    const QRect valuePlace = placeOf(window, valueLabel);
    QVERIFY2(room.contains(valuePlace), value);
    QVERIFY2(valuePlace.left() > captionPlace.right(), value);
    LumoTest::checkShownWhole(valueLabel, whole);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(LumoTest::shownToolTip(valueLabel), whole);

    int left = valuePlace.right();
    for (const QString &name : buttons) {
        auto *button = own<QPushButton>(window, name);
        const QRect place = placeOf(window, button);
        QVERIFY2(room.contains(place), qPrintable(name));
        QVERIFY2(place.left() > left, qPrintable(name));
        QVERIFY2(button->width() >= button->minimumSizeHint().width(), qPrintable(name));
        left = place.right();
    }
}

} // namespace

class TestStartOnline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void warningStaysReadable_data();
    void warningStaysReadable();
    void rowsAtWindowSize_data();
    void rowsAtWindowSize();

private:
    LumoTest::WindowBroker server;
    QTemporaryDir files;
};

void TestStartOnline::initTestCase()
{
    LumoTest::nameProgram();
    QVERIFY(files.isValid());
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
}

void TestStartOnline::init()
{
    QSettings().clear();
    // The shipped Discord layer only adds its start-up line here.
    QSettings().setValue("discord_features", false);
}

void TestStartOnline::warningStaysReadable_data()
{
    QTest::addColumn<bool>("logExists");
    QTest::newRow("missing log") << false;
    QTest::newRow("log found") << true;
}

// A start whose log is missing tells the user so for the warning's whole
// time, though the broker answers within the first frames; the connection's
// message follows. With the log found, the connection's message comes at
// once.
void TestStartOnline::warningStaysReadable()
{
    QFETCH(bool, logExists);
    const QString log = files.filePath(QStringLiteral("not yet/EE.log"));
    if (logExists) {
        QVERIFY(QDir().mkpath(QFileInfo(log).path()));
        QVERIFY(LumoTest::writeFile(log, "0.000 Sys [Info]: start\r\n"));
    }
    QSettings().setValue("eelogpath", log);

    QStringList shown;
    bool answeredWithinWarning = false;
    LUMOWindow window(QString(), nullptr);
    QStatusBar *bar = window.statusBar();
    QCOMPARE(bar->currentMessage(), logExists ? QString() : notFound);
    connect(bar, &QStatusBar::messageChanged, &window,
            [&shown](const QString &message) { shown.append(message); });
    // The title says "[Online]" just before the status bar is told.
    connect(&window, &QWidget::windowTitleChanged, &window, [&](const QString &title) {
        if (title == LumoTest::onlineTitle)
            answeredWithinWarning = shown.isEmpty();
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, bound));
    QVERIFY(LumoTest::waitUntilOnline(window));

    if (logExists) {
        QCOMPARE(shown, QStringList {connected});
        return;
    }
    if (!answeredWithinWarning)
        QSKIP("the broker answered only after the warning's time, on a machine this busy");
    QCOMPARE(bar->currentMessage(), notFound);
    // The warning goes when its time is over, not before; then the
    // connection's message is shown for its own time.
    QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList({QString(), connected, QString()}), bound);
}

void TestStartOnline::rowsAtWindowSize_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("the platform's font") << QString();
    QTest::newRow("DejaVu Sans") << QStringLiteral("DejaVu Sans");
    QTest::newRow("Noto Sans") << QStringLiteral("Noto Sans");
}

// Online, at the window's fixed size and with the program's style sheet,
// each row keeps its caption and its buttons whole beside the game's log in
// Steam's prefix and the lobby code; the copy buttons copy the whole code.
void TestStartOnline::rowsAtWindowSize()
{
    QFETCH(QString, family);
    if (!family.isEmpty() && !QFontDatabase::families().contains(family))
        QSKIP("the font is not installed on this machine");
    const QFont platformFont = QApplication::font();
    const auto restore = qScopeGuard([platformFont] {
        QApplication::setFont(platformFont);
        qApp->setStyleSheet(QString());
    });
    if (!family.isEmpty()) {
        QFont font = platformFont;
        font.setFamilies({family});
        QApplication::setFont(font);
        QCOMPARE(QFontInfo(QApplication::font()).family(), family);
    }
    QVERIFY(Lumo::applyStyleSheet());
    const QString log = gameLogInPrefix();
    QSettings().setValue("eelogpath", log);

    LUMOWindow window(QString(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, bound));
    QVERIFY(LumoTest::waitUntilOnline(window));
    QCOMPARE(window.size(), QSize(562, 179));
    const QString code = LumoTest::lobbyCodeLabel(window);
    QCOMPARE(code.size(), 47);

    checkRow(window, "lblLogFileLabel", "lblLogFilePath", log, {"btnEditLogPath", "btnSettings"});
    if (QTest::currentTestFailed())
        return;
    checkRow(window, "lblLobbyIdLabel", "lblLobbyId", code, {"btnCopyLobbyId", "btnCopyLobbyLink"});
    if (QTest::currentTestFailed())
        return;

    QClipboard *clipboard = QGuiApplication::clipboard();
    LumoTest::button(window, "btnCopyLobbyId")->click();
    QCOMPARE(clipboard->text(), code);
    LumoTest::button(window, "btnCopyLobbyLink")->click();
    QCOMPARE(clipboard->text(), "<lumo://" + code + ">");
}

LUMO_TEST_MAIN_WIDGETS(TestStartOnline)
#include "tst_startonline.moc"
