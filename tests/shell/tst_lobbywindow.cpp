/*
 * Drives a real LUMOWindow against the test broker to check its lobby link: the title and status
 * bar as the link goes connecting, online and offline, the lobby code and its copy buttons, the VS
 * join question and its refusals, a code given at construction, and how client and host runs react
 * when the broker stops. Questions and message boxes are answered and recorded by WindowPrompts
 * attached to each window; one case instead answers the real modal dialogs from a timer. init
 * clears the settings and restarts a broker a case left stopped, and cleanup ends any run before
 * the window is destroyed, so each case starts from a new window. heldUp checks the cases it names
 * again with the lobby link's thread held up after each signal.
 */
#include "runagain.h"
#include "testenv.h"

#include "filetree.h"
#include "lumowindow.h"
#include "messagelog.h"
#include "windowharness.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

using Lumo::LUMOWindow;
using LumoTest::button;
using LumoTest::lobbyCodeLabel;
using LumoTest::WindowPrompts;
using LumoTest::WindowTrace;

namespace {

// Titles and a host code shared from the test environment, so the cases compare against the same
// strings as the harness that waits for them.
const QString &connecting = LumoTest::connectingTitle;
const QString &online = LumoTest::onlineTitle;
const QString &offline = LumoTest::offlineTitle;
const QString &someHost = LumoTest::someHostCode;

} // namespace

class TestLobbyWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectionStatusAndCode();
    void vsCode_data();
    void vsCode();
    void vsCodeThroughRealDialogs();
    void vsWithNetworkingOff();
    void pendingCode_data();
    void pendingCode();
    void brokerDropEndsOnlyAClientRun();
    void lockedClientRunStaysInLobby();
    void failedVsConnectionAndBusyUpdater();
    void closingEndsTheLobbyLink();
    void withTheLobbyLinkHeldUp();

private:
    // A window with its boxes answered by prompts, once it is online.
    bool openWindow(const QString &pendingCode = QString());
    bool restartBroker();
    // The broker goes away, and the window has handled everything that
    // followed from it.
    bool dropBroker();
    // The broker is back and the window reconnected by its button.
    bool bringBrokerBack();

    // Started once in initTestCase; cases may stop its broker, and init starts it again.
    LumoTest::WindowBroker server;
    // Holds the EE.log that init writes empty before each case.
    QTemporaryDir files;
    // Reset in cleanup only after stopFeedback, so no run outlives its window.
    std::unique_ptr<LUMOWindow> window;
    // Replaced in init so answers, questions and boxes of one case never reach the next;
    // openWindow attaches it to the new window.
    WindowPrompts prompts;
    // The names of the cases to check again with the lobby link held up, and how long it is held.
    LumoTest::LobbyLinkHeldUp heldUp {{"connectionStatusAndCode", "vsCode", "pendingCode",
                                       "brokerDropEndsOnlyAClientRun",
                                       "lockedClientRunStaysInLobby"},
                                      LUMO_SLOW_WAKEUP};
};

// The broker must be up before heldUp starts, since heldUp is started with this server.
void TestLobbyWindow::initTestCase()
{
    LumoTest::nameProgram();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    heldUp.startWith(*this, server);
}

void TestLobbyWindow::init()
{
    // Clearing drops settings a case set, such as discord_networking turned off.
    QSettings().clear();
    // The shipped Discord layer only adds its start-up line here.
    QSettings().setValue("discord_features", false);
    // A start that finds its log: the connection's messages are shown at
    // once, with no warning before them.
    const QString log = files.filePath("EE.log");
    QVERIFY(LumoTest::writeFile(log, QByteArray()));
    QSettings().setValue("eelogpath", log);
    // A fresh prompts object: no answers are left over to answer this case's questions.
    prompts = WindowPrompts();
    // A case that ended with dropBroker leaves the broker stopped; the next case needs it running.
    if (!server.broker().isRunning()) {
        QString error;
        QVERIFY2(server.broker().start(&error), qPrintable(error));
    }
}

void TestLobbyWindow::cleanup()
{
    if (window)
        window->stopFeedback();
    window.reset();
}

bool TestLobbyWindow::openWindow(const QString &pendingCode)
{
    // A non-empty pendingCode is the code the window joins at construction.
    window = std::make_unique<LUMOWindow>(pendingCode, nullptr);
    prompts.attach(*window);
    window->show();
    // Online is only waited for once the window is shown, so every title change lands after show.
    return QTest::qWaitForWindowExposed(window.get()) && LumoTest::waitUntilOnline(*window);
}

bool TestLobbyWindow::restartBroker()
{
    QString error;
    if (!server.broker().start(&error)) {
        qWarning() << error;
        return false;
    }
    return true;
}

bool TestLobbyWindow::dropBroker()
{
    server.broker().stop();
    // Waiting for the window to catch up as well as for the offline title lets a case check
    // effects that follow the title, such as an ended client run.
    return LumoTest::waitForTitle(*window, offline) && LumoTest::windowCaughtUp(*window);
}

bool TestLobbyWindow::bringBrokerBack()
{
    if (!restartBroker())
        return false;
    // The window is asked to reconnect by its button before the online title is awaited.
    button(*window, "btnReconnect")->click();
    return LumoTest::waitForTitle(*window, online);
}

void TestLobbyWindow::connectionStatusAndCode()
{
    // A marker text: the copy buttons must leave it alone while no code is known.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText("left alone");

    window = std::make_unique<LUMOWindow>(QString(), nullptr);
    // Records each title and each change of the reconnect button, as "reconnect on" or "reconnect
    // off", in the order they happen.
    WindowTrace trace(*window);
    // Nothing is known before the lobby link reports its first state.
    QCOMPARE(window->windowTitle(), QString("LUMO"));
    QVERIFY(!button(*window, "btnReconnect")->isEnabled());
    QCOMPARE(lobbyCodeLabel(*window), QString());
    button(*window, "btnCopyLobbyId")->click();
    button(*window, "btnCopyLobbyLink")->click();
    QCOMPARE(clipboard->text(), QString("left alone"));

    QVERIFY(LumoTest::waitUntilOnline(*window));
    QCOMPARE(trace.take(), QStringList({connecting, online}));
    QCOMPARE(window->statusBar()->currentMessage(), QString("Connected to LUMO server"));
    const QString code = lobbyCodeLabel(*window);
    // 47 characters: the prefix qv4k9w (6), 20 hex digits, the colon and 20 more hex digits, as
    // the pattern below requires.
    QCOMPARE(code.size(), 47);
    QVERIFY2(QRegularExpression("^qv4k9w[0-9a-f]{20}:[0-9a-f]{20}$").match(code).hasMatch(),
             qPrintable(code));

    button(*window, "btnCopyLobbyId")->click();
    QCOMPARE(clipboard->text(), code);
    button(*window, "btnCopyLobbyLink")->click();
    QCOMPARE(clipboard->text(), "<lumo://" + code + ">");

    QVERIFY(dropBroker());
    QCOMPARE(trace.take(), QStringList({offline, "reconnect on"}));
    QCOMPARE(window->statusBar()->currentMessage(), QString("Disconnected from LUMO server"));
    // The code stays shown while offline, so it can still be copied and shared.
    QCOMPARE(lobbyCodeLabel(*window), code);

    // With the broker still away the attempt fails, and the button is
    // offered again.
    button(*window, "btnReconnect")->click();
    // A failed attempt passes through four states: connecting, button off, offline, button on.
    QVERIFY(QTest::qWaitFor([&] { return trace.seen().size() >= 4; }, 30000));
    QCOMPARE(trace.take(), QStringList({connecting, "reconnect off", offline, "reconnect on"}));

    QVERIFY(bringBrokerBack());
    QCOMPARE(trace.take(), QStringList({connecting, "reconnect off", online}));
    // The reconnected window keeps the lobby code it had before the drop.
    QCOMPARE(lobbyCodeLabel(*window), code);
}

void TestLobbyWindow::vsCode_data()
{
    // answer is what the question gets, brokerAway stops the broker first, box is the expected
    // "title / text" of the message box or empty for none, offeredNext is the text the next
    // question is prefilled with, and joined says whether a client run starts.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("brokerAway");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("offeredNext");
    QTest::addColumn<bool>("joined");

    const QString error = QStringLiteral("Error / ");
    const QString failed = error + "Failed to establish connection to lobby: ";
    QTest::newRow("cancelled") << "" << false << ""
                               << "" << false;
    // Blanks alone are taken like a cancel: no box and nothing offered next.
    QTest::newRow("blank") << "   " << false << ""
                           << "" << false;
    QTest::newRow("no colon") << "abc" << false << error + "Invalid code format."
                              << "" << false;
    QTest::newRow("two colons") << "a:b:c" << false << error + "Invalid code format."
                                << "" << false;
    // "own" is replaced by the window's own code in vsCode.
    QTest::newRow("own code") << "own" << false << error + "Cannot to connect to self-lobby."
                              << "" << false;
    QTest::newRow("other version")
            << "xyz:123" << false
            << error + "The requested session uses an incompatible LUMO version."
            << "" << false;
    // A code that reads as a wildcard never becomes a subscription.
    QTest::newRow("wildcard") << "qv4k9w#:1" << false << failed + "Failed to connect to the lobby"
                              << "qv4k9w#:1" << false;
    // The code passes the window's checks, so it is offered next even though the join fails with
    // the broker away.
    QTest::newRow("broker away") << someHost << true << failed + "Failed to connect to the server"
                                 << someHost << false;
    // Blanks around the code are trimmed before it is checked, joined and offered next.
    QTest::newRow("another host, with blanks")
            << "  " + someHost + " " << false << "" << someHost << true;
}

void TestLobbyWindow::vsCode()
{
    QFETCH(QString, answer);
    QFETCH(bool, brokerAway);
    QFETCH(QString, box);
    QFETCH(QString, offeredNext);
    QFETCH(bool, joined);

    QVERIFY(openWindow());
    // The own code is only known once the window is online, so the row cannot carry it.
    if (answer == "own")
        answer = lobbyCodeLabel(*window);
    if (brokerAway)
        QVERIFY(dropBroker());
    LumoTest::MessageLog log;
    // Counted before the join so the wait below can ask for exactly one more SUBSCRIBE.
    const int subscriptionsBefore = server.subscriptions();

    prompts.answers = {answer};
    button(*window, "btnLiveFeedbackVS")->click();
    QCOMPARE(prompts.questions.size(), 1);
    QCOMPARE(prompts.questions[0].title, QString("Host Lobby Code"));
    QCOMPARE(prompts.questions[0].label, QString("Enter the host's lobby code"));
    QCOMPARE(prompts.questions[0].text, QString());
    QCOMPARE(prompts.boxTexts(), box.isEmpty() ? QStringList() : QStringList {box});
    // Only the rows whose box says "Failed to establish" also log the critical line; refusals by
    // the window's checks log nothing critical.
    const bool joinFailed = box.contains("Failed to establish");
    QCOMPARE(log.texts(QtCriticalMsg),
             joinFailed ? QStringList {"Failed at initial connection to Lobby"} : QStringList());

    QCOMPARE(LumoTest::inLiveRun(*window), joined);
    QCOMPARE(LumoTest::visibleOverlays().size(), joined ? 1 : 0);
    if (joined) {
        QCOMPARE(LumoTest::feedbackText(), QString(" [Live Feedback will show here]"));
        QVERIFY(server.broker().waitForLog("Received SUBSCRIBE from", subscriptionsBefore + 1));
        // The topic is the code with its colon replaced by a slash.
        QVERIFY(server.broker().log().contains(QString(someHost).replace(':', '/')));
        // The run is ended here so the second question below is asked from a window back at rest.
        window->stopFeedback();
        QVERIFY(LumoTest::restoredAfterRun(*window));
    }

    // The dialog offers the last code that passed the window's checks.
    prompts.answers.clear();
    // With no answers left the second question brings no box, so the box count below only counts
    // the first one.
    button(*window, "btnLiveFeedbackVS")->click();
    QCOMPARE(prompts.questions.size(), 2);
    QCOMPARE(prompts.questions[1].text, offeredNext);
    QCOMPARE(prompts.boxes.size(), box.isEmpty() ? 0 : 1);
}

void TestLobbyWindow::vsCodeThroughRealDialogs()
{
    window = std::make_unique<LUMOWindow>(QString(), nullptr);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The window's own question and box, answered from inside their modal
    // loops as a user would.
    QStringList seen;
    // The dialogs run their own modal loops, so a timer polling every 10 ms finds and answers them
    // from inside those loops.
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, &tick, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *question = qobject_cast<QInputDialog *>(modal);
            question && question->isVisible()) {
            seen << question->windowTitle() << question->labelText() << question->textValue();
            // "abc" has no colon, so the window refuses it with its format box.
            question->setTextValue("abc");
            question->accept();
        } else if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->isVisible()) {
            seen << box->windowTitle() << box->text();
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
            QCOMPARE(box->parentWidget(), window.get());
            box->accept();
        }
    });
    tick.start();
    // Queued, so the click and the modal loops it opens run inside the event processing of
    // qWaitFor below.
    QTimer::singleShot(0, button(*window, "btnLiveFeedbackVS"), &QPushButton::click);
    // Five entries: title, label and empty prefill of the question, then title and text of the
    // box; the wait also needs every modal gone.
    QVERIFY(QTest::qWaitFor([&] { return seen.size() == 5 && !QApplication::activeModalWidget(); },
                            30000));
    QCOMPARE(seen,
             QStringList({"Host Lobby Code", "Enter the host's lobby code", "", "Error",
                          "Invalid code format."}));
}

void TestLobbyWindow::vsWithNetworkingOff()
{
    // With VS networking off, the button asks no question at all.
    QSettings().setValue("discord_networking", false);
    QVERIFY(openWindow());
    // Declared beforehand, the critical line is expected; if it is not logged the case fails.
    QTest::ignoreMessage(QtCriticalMsg,
                         "VS connection feature is not enabled for client live feedback");
    button(*window, "btnLiveFeedbackVS")->click();
    QVERIFY(prompts.questions.isEmpty());
    QCOMPARE(prompts.boxTexts(),
             QStringList {"VS connections disabled / You must enable VS client connection feature "
                          "from the settings to use this feature."});
    QVERIFY(!LumoTest::inLiveRun(*window));
}

void TestLobbyWindow::pendingCode_data()
{
    // code is passed to the window's constructor, networking sets discord_networking, box is the
    // expected box or empty for a join, and critical is a critical line that must be logged.
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("networking");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("critical");

    QTest::newRow("joined") << someHost << true << ""
                            << "";
    QTest::newRow("refused") << "xyz:123" << true
                             << "Error / The requested session uses an incompatible LUMO version."
                             << "";
    QTest::newRow("networking off")
            << someHost << false
            << "VS connections disabled / You must enable VS client connection feature from the "
               "settings to use this feature."
            << "VS connection feature is not enabled for client live feedback";
}

void TestLobbyWindow::pendingCode()
{
    QFETCH(QString, code);
    QFETCH(bool, networking);
    QFETCH(QString, box);
    QFETCH(QString, critical);

    QSettings().setValue("discord_networking", networking);
    LumoTest::MessageLog log;
    const int subscriptionsBefore = server.subscriptions();
    // The pending code is acted on as the window first comes online, so it is settled once
    // openWindow returns.
    QVERIFY(openWindow(code));

    // Taken at the first connection, in the same step that showed it.
    const bool joined = box.isEmpty();
    QCOMPARE(prompts.boxTexts(), joined ? QStringList() : QStringList {box});
    QCOMPARE(LumoTest::inLiveRun(*window), joined);
    if (!critical.isEmpty())
        QVERIFY(log.texts(QtCriticalMsg).contains(critical));
    if (joined)
        QVERIFY(server.broker().waitForLog("Received SUBSCRIBE from", subscriptionsBefore + 1));

    // Once: a later connection joins nothing. The client run ends with the
    // broker.
    QVERIFY(dropBroker());
    QTRY_VERIFY_WITH_TIMEOUT(LumoTest::restoredAfterRun(*window), 30000);
    QVERIFY(bringBrokerBack());
    QVERIFY(!LumoTest::inLiveRun(*window));
    QVERIFY(LumoTest::visibleOverlays().isEmpty());
    // The reconnection adds no box, so the pending code was not tried again.
    QCOMPARE(prompts.boxes.size(), joined ? 0 : 1);
}

void TestLobbyWindow::brokerDropEndsOnlyAClientRun()
{
    QVERIFY(openWindow());
    prompts.answers = {someHost};
    button(*window, "btnLiveFeedbackVS")->click();
    QVERIFY(LumoTest::inLiveRun(*window));

    QVERIFY(dropBroker());
    // Losing the broker ends a client run and closes its overlay.
    QTRY_VERIFY_WITH_TIMEOUT(LumoTest::restoredAfterRun(*window), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(LumoTest::visibleOverlays().isEmpty(), 30000);
    QVERIFY(bringBrokerBack());

    // A host run has nothing to do with the broker's state: an earlier client
    // run must not leave it ending with the broker.
    button(*window, "btnLiveFeedback")->click();
    QVERIFY(LumoTest::inLiveRun(*window));
    QVERIFY(dropBroker());
    QVERIFY(LumoTest::inLiveRun(*window));
    QCOMPARE(LumoTest::visibleOverlays().size(), 1);
}

void TestLobbyWindow::lockedClientRunStaysInLobby()
{
    QVERIFY(openWindow());
    prompts.answers = {someHost};
    button(*window, "btnLiveFeedbackVS")->click();
    // Stands in for the host of someHost's lobby, which the window joined just above.
    LumoTest::StandInHost host(server.broker(), someHost);
    QVERIFY(host.connect(server.caFile()));
    QVERIFY(host.sendUntil(1, " [#1] Teralyst spawned",
                           [] { return LumoTest::feedbackText() == " [#1] Teralyst spawned"; }));

    QPointer<Lumo::LiveFeedbackOverlay> unlocked = LumoTest::visibleOverlay();
    // Locking replaces the overlay: the unlocked one is destroyed, and a new one lets mouse events
    // through.
    QTest::mouseClick(unlocked->findChild<QPushButton *>("btnLockFeedback"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(unlocked.isNull(), 30000);
    Lumo::LiveFeedbackOverlay *locked = LumoTest::visibleOverlay();
    QVERIFY(locked);
    QVERIFY(locked->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Locking keeps the client run going; it does not end it.
    QVERIFY(LumoTest::inLiveRun(*window));

    // Still in the host's lobby, and still ended by a lost broker.
    QVERIFY(host.sendUntil(2, " Limbs: 30.000",
                           [&] { return LumoTest::limbsText(locked) == " Limbs: 30.000 "; }));
    QVERIFY(dropBroker());
    QTRY_VERIFY_WITH_TIMEOUT(LumoTest::restoredAfterRun(*window), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(LumoTest::visibleOverlays().isEmpty(), 30000);
}

void TestLobbyWindow::failedVsConnectionAndBusyUpdater()
{
    QVERIFY(openWindow());
    // While the updater is busy the whole window is disabled, and enabled again after.
    window->onUpdaterBusy(true);
    QVERIFY(!window->isEnabled());
    window->onUpdaterBusy(false);
    QVERIFY(window->isEnabled());

    prompts.answers = {someHost};
    button(*window, "btnLiveFeedbackVS")->click();
    QVERIFY(LumoTest::inLiveRun(*window));
    // Called directly, as when the client's connection to the lobby fails: the run ends and one
    // error box is shown.
    window->onVSConnectionFailed();
    QVERIFY(LumoTest::restoredAfterRun(*window));
    QCOMPARE(prompts.boxTexts(),
             QStringList {"Error / Failed to establish connection to the given lobby"});
}

void TestLobbyWindow::closingEndsTheLobbyLink()
{
    QVERIFY(openWindow());
    // Every window before this one took its lobby link along.
    QTRY_COMPARE_WITH_TIMEOUT(LumoTest::threadsNamed("MQTT"), 1, 30000);
    // Counted beforehand so the wait below asks for one more disconnect line.
    const int leftBefore = server.broker().count(" disconnected.");
    LumoTest::MessageLog log;

    window.reset();
    // Destroying the window while its link is up must log no warning.
    QVERIFY(log.texts(QtWarningMsg).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(LumoTest::threadsNamed("MQTT"), 0, 30000);
    // It said goodbye to the broker instead of dropping the connection.
    QVERIFY(server.broker().waitForLog(" disconnected.", leftBefore + 1));
}

// The lobby link's thread held up after each signal it sends the window:
// the window has the one that says it is connected before the one with the
// lobby code, and the one that ends the title's "[Online]" before the one
// that ends a client run.
void TestLobbyWindow::withTheLobbyLinkHeldUp()
{
    // The output of the held-up check is shown as the failure message.
    QByteArray output;
    QVERIFY2(heldUp.passed(server, &output), output.constData());
}

LUMO_TEST_MAIN_WIDGETS(TestLobbyWindow)
#include "tst_lobbywindow.moc"
