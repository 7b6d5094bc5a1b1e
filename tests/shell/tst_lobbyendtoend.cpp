#include "runagain.h"
#include "testenv.h"

#include "analysiswindow.h"
#include "lumowindow.h"
#include "recordingclient.h"
#include "windowharness.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <memory>

using Lumo::LiveFeedbackOverlay;
using Lumo::LUMOWindow;
using LumoTest::feedbackText;
using LumoTest::lobbyCodeLabel;

namespace {

const QByteArray doorOpening = "EidolonMP.lua: EIDOLONMP: TownTriggerFirstTouched";
const QByteArray doorOpened = "EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)";
const QByteArray nightBegin = "TeralystEncounter.lua: It's nighttime!";

// The messages of one flush leave the host back to back; two flushes are a
// second apart. Arrivals closer than this belong to one flush.
constexpr qint64 sameFlushMs = 300;

// What a second subscriber on the host's topic saw: every message with the
// time it arrived.
struct TopicWatch
{
    struct Arrival
    {
        qint64 atMs;
        QString channel;
        QString message;
    };

    explicit TopicWatch(LumoTest::TestBroker &broker)
        : recorder(broker)
    {
        clock.start();
        QObject::connect(&recorder.client, &Lumo::MqttClient::messageReceived, &recorder.client,
                         [this](const QByteArray &payload, const QString &) {
                             const QJsonObject envelope = QJsonDocument::fromJson(payload).object();
                             arrivals.append({clock.elapsed(), envelope["channel"].toString(),
                                              envelope["message"].toString()});
                         });
    }

    bool sawMessage(const QString &message) const
    {
        return std::any_of(arrivals.cbegin(), arrivals.cend(),
                           [&](const Arrival &a) { return a.message == message; });
    }

    // The sizes of the groups of arrivals that came within sameFlushMs of
    // the one before.
    QList<int> flushGroups() const
    {
        QList<int> groups;
        for (int i = 0; i < arrivals.size(); ++i) {
            if (i == 0 || arrivals[i].atMs - arrivals[i - 1].atMs > sameFlushMs)
                groups.append(0);
            ++groups.last();
        }
        return groups;
    }

    LumoTest::RecordingClient recorder;
    QElapsedTimer clock;
    QList<Arrival> arrivals;
};

} // namespace

class TestLobbyEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostTextsReachVsOverlay();
    void withTheLobbyLinkHeldUp();
    void stoppedRunsSendNothing_data();
    void stoppedRunsSendNothing();
    void cleanup();

private:
    bool gameWrites(const QList<QByteArray> &messages)
    {
        return LumoTest::appendGameLines(logPath, gameTime, messages);
    }

    LumoTest::WindowBroker server;
    QTemporaryDir folder;
    QString logPath;
    double gameTime = 100.0;
    std::unique_ptr<LUMOWindow> host;
    std::unique_ptr<LUMOWindow> vs;
    LumoTest::LobbyLinkHeldUp heldUp {{"hostTextsReachVsOverlay"}, LUMO_SLOW_WAKEUP};
};

void TestLobbyEndToEnd::initTestCase()
{
    LumoTest::nameProgram();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(folder.isValid());
    heldUp.startWith(*this, server);
}

void TestLobbyEndToEnd::cleanup()
{
    for (LUMOWindow *window : {host.get(), vs.get()}) {
        if (window)
            window->stopFeedback();
    }
    host.reset();
    vs.reset();
}

void TestLobbyEndToEnd::hostTextsReachVsOverlay()
{
    QSettings().clear();
    QSettings().setValue("discord_features", false);
    logPath = folder.filePath("EE.log");
    QVERIFY(gameWrites({"Sys [Info]: Main.lua: starting"}));
    QSettings().setValue("eelogpath", logPath);

    // Two players on one machine: the host follows the game's log, the VS
    // client joins its lobby through the broker.
    host = std::make_unique<LUMOWindow>(QString(), nullptr);
    vs = std::make_unique<LUMOWindow>(QString(), nullptr);
    LumoTest::WindowPrompts prompts;
    prompts.attach(*host);
    prompts.attach(*vs);
    host->show();
    vs->show();
    QVERIFY(LumoTest::waitUntilOnline(*host));
    QVERIFY(LumoTest::waitUntilOnline(*vs));
    const QString hostCode = lobbyCodeLabel(*host);
    QCOMPARE(hostCode.size(), 47);

    TopicWatch watch(server.broker());
    QVERIFY(watch.recorder.connectAndWait(server.caFile()));
    QVERIFY(watch.recorder.subscribeAndWait(server.broker(), QString(hostCode).replace(':', '/')));

    LumoTest::button(*host, "btnLiveFeedback")->click();
    QPointer<LiveFeedbackOverlay> hostOverlay = LumoTest::visibleOverlay();
    QVERIFY(hostOverlay);

    const int subscriptions = server.subscriptions();
    prompts.answers = {hostCode};
    LumoTest::button(*vs, "btnLiveFeedbackVS")->click();
    QCOMPARE(prompts.boxTexts(), QStringList());
    QVERIFY(LumoTest::inLiveRun(*vs));
    QPointer<LiveFeedbackOverlay> vsOverlay;
    for (LiveFeedbackOverlay *overlay : LumoTest::visibleOverlays()) {
        if (overlay != hostOverlay)
            vsOverlay = overlay;
    }
    QVERIFY(vsOverlay);
    // Only what the host sends after the broker took the subscription can
    // arrive.
    QVERIFY(server.broker().waitForLog("Received SUBSCRIBE from", subscriptions + 1));

    // Each door line gives a new hunt state line: the time since the door
    // began to open.
    gameTime = 500.0;
    QVERIFY(gameWrites({doorOpening}));
    QList<qint64> delays;
    QString previous = feedbackText(hostOverlay);
    for (int i = 0; i < 20; ++i) {
        gameTime = 501.0 + i;
        QElapsedTimer sinceWrite;
        sinceWrite.start();
        QVERIFY(gameWrites({doorOpened}));
        QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const QString shown = feedbackText(hostOverlay);
                             return shown != previous && feedbackText(vsOverlay) == shown;
                         },
                         30000),
                 qPrintable(QString("line %1: host %2, VS %3")
                                    .arg(i)
                                    .arg(feedbackText(hostOverlay), feedbackText(vsOverlay))));
        delays.append(sinceWrite.elapsed());
        previous = feedbackText(hostOverlay);
        QVERIFY2(previous.startsWith("Door time: "), qPrintable(previous));
    }
    std::sort(delays.begin(), delays.end());
    const qint64 median = (delays[9] + delays[10]) / 2;
    qInfo().noquote() << QString("host log line to VS overlay: median %1 ms, fastest %2 ms, "
                                 "slowest %3 ms over %4 lines")
                                 .arg(median)
                                 .arg(delays.first())
                                 .arg(delays.last())
                                 .arg(delays.size());
    // The one-second flush bounds it; far beyond that something holds the
    // texts back.
    QVERIFY2(median < 5000, qPrintable(QString::number(median)));

    // A burst of texts within one flush: the host sends only the last one.
    gameTime = 700.0;
    QList<QByteArray> burst = {doorOpening};
    for (int i = 0; i < 20; ++i)
        burst.append(doorOpened);
    QVERIFY(gameWrites(burst));
    QVERIFY(QTest::qWaitFor(
            [&] {
                const QString shown = feedbackText(hostOverlay);
                return shown != previous && shown == feedbackText(vsOverlay)
                        && watch.sawMessage(shown);
            },
            30000));

    const QList<int> groups = watch.flushGroups();
    qInfo().noquote() << QString("broker carried %1 messages from the host in %2 flushes, at most "
                                 "%3 in one")
                                 .arg(watch.arrivals.size())
                                 .arg(groups.size())
                                 .arg(*std::max_element(groups.cbegin(), groups.cend()));
    for (int size : groups)
        QVERIFY2(size <= 3, qPrintable(QString::number(size)));

    // Without the broker the VS client's run ends; the host goes on.
    server.broker().stop();
    QTRY_VERIFY_WITH_TIMEOUT(vsOverlay.isNull(), 30000);
    QVERIFY(LumoTest::restoredAfterRun(*vs));
    QVERIFY(hostOverlay);
    QVERIFY(LumoTest::inLiveRun(*host));
}

// The lobby link's threads held up after each signal they send their
// windows: a window has the one that says it is connected before the one
// with its lobby code.
void TestLobbyEndToEnd::withTheLobbyLinkHeldUp()
{
    QByteArray output;
    QVERIFY2(heldUp.passed(server, &output), output.constData());
}

void TestLobbyEndToEnd::stoppedRunsSendNothing_data()
{
    QTest::addColumn<QString>("secondStart");
    QTest::newRow("Live Feedback (Host) again") << QStringLiteral("btnLiveFeedback");
    QTest::newRow("Stats Analysis") << QStringLiteral("btnShrineWater");
}

// A second start during a host run, then the end of the run: none of the
// runs this window had sends a text to the lobby any more, whatever the game
// writes on.
void TestLobbyEndToEnd::stoppedRunsSendNothing()
{
    QFETCH(QString, secondStart);
    // The end-to-end case before ends with the broker gone.
    if (!server.broker().isRunning()) {
        QString error;
        QVERIFY2(server.broker().start(&error), qPrintable(error));
    }
    QSettings().clear();
    QSettings().setValue("discord_features", false);
    logPath = folder.filePath(QStringLiteral("EE-%1.log").arg(secondStart));
    gameTime = 100.0;
    QVERIFY(gameWrites({"Sys [Info]: Main.lua: starting", nightBegin}));
    QSettings().setValue("eelogpath", logPath);

    host = std::make_unique<LUMOWindow>(QString(), nullptr);
    LumoTest::WindowPrompts prompts;
    prompts.attach(*host);
    host->show();
    QVERIFY(LumoTest::waitUntilOnline(*host));
    const QString hostCode = lobbyCodeLabel(*host);
    TopicWatch watch(server.broker());
    QVERIFY(watch.recorder.connectAndWait(server.caFile()));
    QVERIFY(watch.recorder.subscribeAndWait(server.broker(), QString(hostCode).replace(':', '/')));

    LumoTest::button(*host, "btnLiveFeedback")->click();
    QVERIFY(QTest::qWaitFor([&] { return watch.sawMessage(" [#1] Teralyst spawned"); }, 30000));
    // Where the window stays usable during the run.
    LumoTest::button(*host, secondStart.toLatin1().constData())->click();
    if (secondStart == "btnShrineWater") {
        auto *analysis = host->findChild<Lumo::AnalysisWindow *>();
        QTRY_VERIFY_WITH_TIMEOUT(analysis->isVisible(), 30000);
    }
    // The user ends the run that is up, by its overlay where one shows.
    if (LumoTest::visibleOverlay())
        LumoTest::endRunAs(*host, QStringLiteral("overlay double click"));
    QVERIFY(LumoTest::windowCaughtUp(*host));
    QVERIFY(LumoTest::button(*host, "btnLiveFeedback")->isEnabled());
    const qsizetype atStop = watch.arrivals.size();

    // The game goes on: a player joins, which a run still at work would
    // send on the squad channel.
    gameTime = 200.0;
    QVERIFY(gameWrites({"Starting load for Stale"}));
    QVERIFY(LumoTest::windowCaughtUp(*host));
    // A run on another log sends texts of its own, which come after anything
    // a stopped run could still have handed over; it uses no squad line.
    logPath = folder.filePath(QStringLiteral("EE-%1-after.log").arg(secondStart));
    gameTime = 500.0;
    QVERIFY(gameWrites({doorOpening, doorOpened}));
    host->setLogFilePath(logPath);
    LumoTest::button(*host, "btnLiveFeedback")->click();
    const auto doorTimeFrom = [&](qsizetype from) {
        return QTest::qWaitFor(
                [&] {
                    return std::any_of(watch.arrivals.cbegin() + from, watch.arrivals.cend(),
                                       [](const TopicWatch::Arrival &a) {
                                           return a.message.startsWith("Door time: ");
                                       });
                },
                30000);
    };
    QVERIFY(doorTimeFrom(atStop));
    // The squad channel goes out after the state line of the same flush:
    // a door time of a later flush comes after all of that one.
    const qsizetype firstFlush = watch.arrivals.size();
    QVERIFY(gameWrites({doorOpened}));
    QVERIFY(doorTimeFrom(firstFlush));
    for (qsizetype i = atStop; i < watch.arrivals.size(); ++i)
        QVERIFY2(!watch.arrivals.at(i).message.contains("Stale"),
                 qPrintable(watch.arrivals.at(i).channel + ": " + watch.arrivals.at(i).message));
}

LUMO_TEST_MAIN_WIDGETS(TestLobbyEndToEnd)
#include "tst_lobbyendtoend.moc"
