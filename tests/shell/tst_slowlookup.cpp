// The broker's name takes as long to look up as the test likes: the lookup
// waits at a gate of the test's (a preloaded resolver), so everything the
// window shows during a slow lookup can be seen while the lookup is still
// under way, and a lookup that never ends can be left hanging.
#include "lookupgate.h"
#include "programchild.h"
#include "testenv.h"
#include "windowharness.h"

#include "lumowindow.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstdlib>
#include <unistd.h>

using Lumo::LUMOWindow;
using LumoTest::button;
using LumoTest::LookupGate;

namespace {

const QString brokerName = QStringLiteral("broker.lumo.test");
const QString &connecting = LumoTest::connectingTitle;
const QString &online = LumoTest::onlineTitle;
const QString &offline = LumoTest::offlineTitle;
const QString &someHost = LumoTest::someHostCode;
constexpr const char closeWhileConnecting[] = "--close-while-connecting";

// Answers a gate once, from the test or, when the test is stuck in a call
// that waits behind the lookup, by itself after a while: a fault then fails
// the test instead of hanging it.
class GateKeeper final
{
public:
    GateKeeper(const LookupGate &gate, const QByteArray &lateAnswer)
        : gate(gate)
        , keeper([this, lateAnswer] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!wake.wait_for(lock, std::chrono::seconds(20), [this] { return done; }))
                answer(lateAnswer);
        })
    { }
    ~GateKeeper()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        keeper.join();
    }

    bool answer(const QByteArray &address)
    {
        return !answered.exchange(true) && gate.answer(address);
    }

private:
    const LookupGate &gate;
    std::atomic<bool> answered {false};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread keeper;
};

} // namespace

class TestSlowLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectingWhileTheNameIsLookedUp();
    void lookupThatFailsEndsOfflineOnce();
    void closingDuringAHangingLookup();

private:
    LumoTest::WindowBroker server;
    std::unique_ptr<LUMOWindow> window;
    LumoTest::WindowPrompts prompts;
};

void TestSlowLookup::initTestCase()
{
    LumoTest::nameProgram();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Known only to the gated resolver; the broker's certificate names it.
    qputenv("LUMO_BROKER_HOST", brokerName.toUtf8());
}

void TestSlowLookup::init()
{
    QSettings().clear();
    QSettings().setValue("discord_features", false);
    prompts = LumoTest::WindowPrompts();
}

void TestSlowLookup::cleanup()
{
    window.reset();
}

void TestSlowLookup::connectingWhileTheNameIsLookedUp()
{
    LookupGate gate(brokerName);
    QVERIFY(gate.isOpen());
    GateKeeper keeper(gate, "127.0.0.1");
    const int connectionsBefore = server.broker().connections();

    window = std::make_unique<LUMOWindow>(QString(), nullptr);
    LumoTest::WindowTrace trace(*window);
    prompts.attach(*window);
    window->show();
    // Nothing has answered the lookup yet: this is all during it.
    QVERIFY(LumoTest::waitForTitle(*window, connecting));
    QVERIFY(!button(*window, "btnReconnect")->isEnabled());

    // A join asks the lobby link's thread and waits for its answer.
    prompts.answers = {someHost};
    QElapsedTimer answeredIn;
    answeredIn.start();
    button(*window, "btnLiveFeedbackVS")->click();
    const qint64 joinMs = answeredIn.elapsed();
    qInfo("a join during the lookup was answered in %lld ms", joinMs);
    QCOMPARE(prompts.boxTexts(),
             QStringList {"Error / Failed to establish connection to lobby: Still connecting to "
                          "the server, try again in few seconds."});
    // The gate opens by itself after 20 s.
    QVERIFY2(joinMs < 10000, qPrintable(QString::number(joinMs)));
    QVERIFY(!LumoTest::inLiveRun(*window));

    QVERIFY(keeper.answer("127.0.0.1"));
    QVERIFY(LumoTest::waitForTitle(*window, online));
    QCOMPARE(trace.seen(), QStringList({connecting, online}));
    QVERIFY2(server.broker().waitForConnections(connectionsBefore + 1),
             qPrintable(server.broker().log()));
}

void TestSlowLookup::lookupThatFailsEndsOfflineOnce()
{
    LookupGate gate(brokerName);
    QVERIFY(gate.isOpen());
    GateKeeper keeper(gate, "fail");

    window = std::make_unique<LUMOWindow>(QString(), nullptr);
    LumoTest::WindowTrace trace(*window);
    prompts.attach(*window);
    window->show();
    QVERIFY(LumoTest::waitForTitle(*window, connecting));
    QVERIFY(keeper.answer("fail"));
    QVERIFY(LumoTest::waitForTitle(*window, offline));
    QTRY_VERIFY_WITH_TIMEOUT(button(*window, "btnReconnect")->isEnabled(), 30000);
    QCOMPARE(trace.take(), QStringList({connecting, offline, "reconnect on"}));

    // Asked again, the name is looked up again.
    QVERIFY(gate.answer("127.0.0.1"));
    button(*window, "btnReconnect")->click();
    QVERIFY(LumoTest::waitForTitle(*window, online));
    QCOMPARE(trace.take(), QStringList({connecting, "reconnect off", online}));
}

void TestSlowLookup::closingDuringAHangingLookup()
{
    // Never answered while the program runs.
    const QString hanging = QStringLiteral("hanging.lumo.test");
    LookupGate gate(hanging);
    QVERIFY(gate.isOpen());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMO_BROKER_HOST"), hanging);
    environment.remove(QStringLiteral("LUMO_UPDATE_HOST"));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(closeWhileConnecting)});
    QVERIFY(child.waitForStarted(30000));
    QByteArray output;
    const bool ended = QTest::qWaitFor(
            [&] {
                output += child.readAll();
                return child.state() == QProcess::NotRunning;
            },
            60000);
    const qint64 endedAt = QDeadlineTimer::current().deadline();
    output += child.readAll();
    QVERIFY2(ended, output.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, output.constData());

    // The child says when it closed its window, on the same clock.
    const qsizetype at = output.indexOf("child: closing at ");
    QVERIFY2(at >= 0, output.constData());
    const qint64 closedAt = output.mid(at + 18, output.indexOf('\n', at) - at - 18).toLongLong();
    const qint64 endMs = endedAt - closedAt;
    qInfo("the program ended %lld ms after its window was closed during the lookup", endMs);
    QVERIFY2(!output.contains("did not end within"), output.constData());
    QVERIFY2(endMs < LUMOWindow::lobbyShutdownMs, output.constData());
}

// The program closes its window as soon as its lobby link is connecting.
int closeWhenConnecting(char *programFile)
{
    return LumoTest::runProgram(programFile, [](LUMOWindow *window) {
        QObject::connect(window, &QWidget::windowTitleChanged, window, [window](const QString &t) {
            if (!t.contains(QStringLiteral("[Connecting]")))
                return;
            LumoTest::childSays(qPrintable(
                    QStringLiteral("closing at %1").arg(QDeadlineTimer::current().deadline())));
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        });
        QTimer::singleShot(30000, window, [window] {
            LumoTest::childSays("gave up waiting");
            window->close();
        });
    });
}

int main(int argc, char **argv)
{
    // The resolver of this program has to be the gated one.
    if (!LumoTest::useGatedLookup(LUMO_GATED_LOOKUP, argv))
        return 1;
    if (argc == 2 && qstrcmp(argv[1], closeWhileConnecting) == 0)
        return closeWhenConnecting(argv[0]);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSlowLookup tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_slowlookup.moc"
