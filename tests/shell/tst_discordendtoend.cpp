// The real program's Discord presence and joins, end to end: each player is
// the program in a child of the test, with a home and a runtime folder of its
// own, and its own Discord there, a stand-in that this test serves; the
// players meet on the test's TLS broker. Nothing is set beyond what a user
// sets: the application id, the broker and the settings.
#include "discordstandin.h"
#include "programchild.h"
#include "testenv.h"
#include "watchedchild.h"
#include "windowharness.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>

#include <memory>

using LumoTest::DiscordStandIn;

namespace {

constexpr const char programChild[] = "--program-until-closed";
const QString applicationId = QStringLiteral("1234567890123456789");
const QByteArray nightBegin = "TeralystEncounter.lua: It's nighttime!";
const QRegularExpression lobbyCode("^qv4k9w[0-9a-f]{20}:[0-9a-f]{20}$");

// In the child: online, then, for a host, the host run started as a user
// starts it; closed as a user closes it once the test closes its input.
int runProgramChild(char *programFile)
{
    const bool host = qEnvironmentVariable("LUMO_TEST_RUN") == QLatin1String("host");
    return LumoTest::runProgram(programFile, [host](Lumo::LUMOWindow *window) {
        QMetaObject::invokeMethod(
                window,
                [window, host] {
                    // Whatever Discord says in the title, the lobby link's
                    // state ends it.
                    if (!QTest::qWaitFor(
                                [window] {
                                    return window->windowTitle().endsWith(" [Online]")
                                            && !LumoTest::lobbyCodeLabel(*window).isEmpty();
                                },
                                30000))
                        return;
                    LumoTest::childSays("online");
                    if (!host)
                        return;
                    LumoTest::button(*window, "btnLiveFeedback")->click();
                    LumoTest::childSays("hosting");
                },
                Qt::QueuedConnection);
        LumoTest::whenInputEnds(window, [window] { window->close(); });
    });
}

// One player: the program in a child, its folders, its log and its Discord.
struct Player
{
    explicit Player(const QString &root)
        : root(root)
        , runtime(root + "/runtime")
        , logPath(root + "/EE.log")
        , discord(runtime)
    {
        discord.clientId = applicationId;
        // As a session's runtime folder is: the user's alone.
        QDir().mkpath(runtime);
        QFile::setPermissions(
                runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    bool start(const QString &run, bool acceptJoins = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!LumoTest::homeInto(root, environment) || !QFileInfo(runtime).isDir())
            return false;
        QFile log(logPath);
        if (!log.open(QIODevice::WriteOnly))
            return false;
        log.close();
        if (!LumoTest::appendGameLines(logPath, gameTime, {"Sys [Info]: Main.lua: starting"}))
            return false;
        {
            QSettings settings(root + "/.config/brindlewick/lumo.conf", QSettings::IniFormat);
            settings.setValue("eelogpath", logPath);
            settings.setValue("update_on_start", false);
            settings.setValue("discord_activity_join", acceptJoins);
            settings.sync();
            if (settings.status() != QSettings::NoError)
                return false;
        }
        environment.insert("XDG_RUNTIME_DIR", runtime);
        environment.insert("LUMO_DISCORD_APP_ID", applicationId);
        environment.insert("LUMO_TEST_RUN", run);
        environment.remove("LUMO_UPDATE_HOST");
        return child.start(QCoreApplication::applicationFilePath(), {programChild}, environment);
    }

    bool gameWrites(const QList<QByteArray> &messages)
    {
        return LumoTest::appendGameLines(logPath, gameTime, messages);
    }

    // The activity Discord shows once it holds what done asks for.
    bool showsSoon(const std::function<bool(const QJsonObject &)> &done)
    {
        return DiscordStandIn::waitFor([&] {
            const QJsonValue shown = discord.shown(discord.readyConnection());
            return shown.isObject() && done(shown.toObject());
        });
    }
    QJsonObject shown() const { return discord.shown(discord.readyConnection()).toObject(); }

    QByteArray report() { return child.report() + "\nDiscord's frames:\n" + discord.lines(); }

    QString root;
    QString runtime;
    QString logPath;
    double gameTime = 100.0;
    DiscordStandIn discord;
    LumoTest::WatchedChild child;
};

bool offersJoin(const QJsonObject &activity)
{
    return lobbyCode.match(activity["secrets"].toObject()["join"].toString()).hasMatch();
}

} // namespace

class TestDiscordEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostPresence();
    void joinRequestAnswered_data();
    void joinRequestAnswered();
    void joinThroughDiscord();

private:
    QString playerRoot();

    LumoTest::WindowBroker server;
    QTemporaryDir folder;
    int players = 0;
};

void TestDiscordEndToEnd::initTestCase()
{
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(folder.isValid());
}

QString TestDiscordEndToEnd::playerRoot()
{
    return folder.filePath(QString::number(players++));
}

// A host's presence: there once Discord is, with the hunt's texts, the party
// and the join secret; back by itself after Discord was killed and started
// again; cleared when the program quits.
void TestDiscordEndToEnd::hostPresence()
{
    Player host(playerRoot());
    QVERIFY(host.start("host"));
    QVERIFY2(host.child.waitFor("child: hosting"), host.report().constData());

    // Discord started after the program: found at the next look.
    QVERIFY(host.discord.listen());
    QVERIFY2(host.showsSoon(offersJoin), host.report().constData());
    QVERIFY(host.gameWrites({nightBegin}));
    QVERIFY2(host.showsSoon([](const QJsonObject &a) {
        return a["details"].toString() == " [#1] Teralyst spawned";
    }),
             host.report().constData());
    const QJsonObject hunting = host.shown();
    const QString code = hunting["secrets"].toObject()["join"].toString();
    QCOMPARE(hunting["party"].toObject(),
             QJsonObject({{"id", code.section(':', 0, 0)}, {"size", QJsonArray {1, 30}}}));
    QCOMPARE(hunting["assets"].toObject()["large_image"].toString(), QString("logo"));
    QCOMPARE(hunting["instance"], QJsonValue(false));
    // An empty limbs line is two blanks, which Discord takes.
    QCOMPARE(hunting["state"].toString(), QString("  "));
    const QJsonObject handshake = host.discord.fromClient().first().json();
    QCOMPARE(handshake, QJsonObject({{"v", 1}, {"client_id", applicationId}}));

    // Killed during the run and started again: the same presence, with no
    // action of the user.
    host.discord.kill();
    QVERIFY(host.discord.listen());
    QVERIFY2(DiscordStandIn::waitFor([&] { return host.discord.readyConnection() == 1; }),
             host.report().constData());
    QVERIFY2(host.showsSoon([&](const QJsonObject &a) { return a == hunting; }),
             host.report().constData());
    QCOMPARE(host.discord.subscriptions(1).size(), 3);

    // Quitting takes the presence along.
    host.child.process.closeWriteChannel();
    QVERIFY2(host.child.waitForEnd() && host.child.endedCleanly(), host.report().constData());
    QVERIFY(DiscordStandIn::waitFor([&] { return !host.discord.isOpen(1); }));
    const QJsonObject last = host.discord.fromClient("SET_ACTIVITY", 1).last().json();
    QVERIFY2(!last["args"].toObject().contains("activity"), host.report().constData());
}

void TestDiscordEndToEnd::joinRequestAnswered_data()
{
    QTest::addColumn<bool>("acceptJoins");
    QTest::addColumn<QString>("answer");
    QTest::newRow("joins accepted") << true << "SEND_ACTIVITY_JOIN_INVITE";
    QTest::newRow("joins not accepted") << false << "CLOSE_ACTIVITY_JOIN_REQUEST";
}

void TestDiscordEndToEnd::joinRequestAnswered()
{
    QFETCH(bool, acceptJoins);
    QFETCH(QString, answer);

    Player host(playerRoot());
    QVERIFY(host.discord.listen());
    QVERIFY(host.start("host", acceptJoins));
    QVERIFY2(host.showsSoon(offersJoin), host.report().constData());
    QVERIFY2(DiscordStandIn::waitFor([&] {
                 return host.discord.subscriptions(host.discord.readyConnection())
                         .contains("ACTIVITY_JOIN_REQUEST");
             }),
             host.report().constData());

    QVERIFY(host.discord.dispatchJoinRequest("18446744073709551615", "friend"));
    QVERIFY2(DiscordStandIn::waitFor([&] {
                 return !host.discord.fromClient("SEND_ACTIVITY_JOIN_INVITE").isEmpty()
                         || !host.discord.fromClient("CLOSE_ACTIVITY_JOIN_REQUEST").isEmpty();
             }),
             host.report().constData());
    const QList<DiscordStandIn::Frame> replies = host.discord.fromClient(answer);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().json()["args"].toObject(),
             QJsonObject({{"user_id", "18446744073709551615"}}));

    host.child.process.closeWriteChannel();
    QVERIFY2(host.child.waitForEnd() && host.child.endedCleanly(), host.report().constData());
}

// A friend joins the host through Discord: the join secret that the host's
// presence offers reaches the friend's program as Discord's ACTIVITY_JOIN,
// which joins the host's lobby on the broker; the friend's presence then
// shows the host's party and, by way of the broker, the host's hunt.
void TestDiscordEndToEnd::joinThroughDiscord()
{
    Player host(playerRoot());
    Player friendly(playerRoot());
    QVERIFY(host.discord.listen());
    QVERIFY(friendly.discord.listen());
    QVERIFY(host.start("host"));
    QVERIFY(friendly.start(QString()));
    QVERIFY2(host.showsSoon(offersJoin), host.report().constData());
    const QString code = host.shown()["secrets"].toObject()["join"].toString();
    QVERIFY2(friendly.child.waitFor("child: online"), friendly.report().constData());
    QVERIFY2(DiscordStandIn::waitFor([&] {
                 return friendly.discord.subscriptions(friendly.discord.readyConnection())
                         .contains("ACTIVITY_JOIN");
             }),
             friendly.report().constData());

    const int subscriptions = server.subscriptions();
    QVERIFY(friendly.discord.dispatchJoin(code));
    QVERIFY2(server.broker().waitForLog("Received SUBSCRIBE from", subscriptions + 1),
             friendly.report().constData());
    QVERIFY(server.broker().log().contains(QString(code).replace(':', '/')));
    QVERIFY2(friendly.showsSoon([&](const QJsonObject &a) {
        return a["party"].toObject()["id"].toString() == code;
    }),
             friendly.report().constData());
    QVERIFY(!friendly.shown().contains("secrets"));

    // The host's hunt, in the friend's presence.
    QVERIFY(host.gameWrites({nightBegin}));
    QVERIFY2(friendly.showsSoon([](const QJsonObject &a) {
        return a["details"].toString() == " [#1] Teralyst spawned";
    }),
             friendly.report().constData());

    for (Player *player : {&friendly, &host}) {
        player->child.process.closeWriteChannel();
        QVERIFY2(player->child.waitForEnd() && player->child.endedCleanly(),
                 player->report().constData());
    }
}

int main(int argc, char **argv)
{
    // The child keeps the folders that its environment names.
    if (argc == 2 && qstrcmp(argv[1], programChild) == 0) {
        LumoTest::exitUnlessPreloaded();
        return runProgramChild(argv[0]);
    }
    LumoTest::isolateEnvironment();
    QApplication app(argc, argv);
    TestDiscordEndToEnd tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_discordendtoend.moc"
