#include "caughtup.h"
#include "runagain.h"
#include "testenv.h"

#include "../tracking/huntharness.h"
#include "eeparser.h"
#include "livefeedbackoverlay.h"
#include "logevent.h"
#include "settingsdialog.h"
#include "settingsdialogharness.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <unistd.h>

using Lumo::EEParser;
using Lumo::SettingsDialog;
using LumoTest::control;
using LumoTest::setChecked;

namespace {

QByteArray squad(const QByteArray &name)
{
    return "12.5 Net [Info]: Starting load for " + name + "\r\n";
}
const QByteArray door = "1.0 Script [Info]: EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)\r\n";

void append(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(bytes) != bytes.size())
        qFatal("cannot append to %s", qPrintable(path));
}

// A live parse in its own thread, as the main window runs one. It counts the
// passes of the parser's one-second timer, so a test can wait until a whole
// pass has run after a write.
class LiveRun final : public QObject
{
    Q_OBJECT
public:
    explicit LiveRun(const QString &path)
        : parser(new EEParser(path, false))
    {
        parser->moveToThread(&thread);
        connect(&thread, &QThread::started, parser, &EEParser::startLive);
        // Direct: the destructor waits for the thread in this (the GUI) thread.
        connect(parser, &EEParser::parsingFinished, &thread, &QThread::quit, Qt::DirectConnection);
        connect(&thread, &QThread::finished, parser, &QObject::deleteLater);
        connect(parser, &EEParser::logEvent, this, &LiveRun::onLogEvent, Qt::QueuedConnection);
        // The timer exists once the live start has begun reading, which is
        // where its first event comes from; both run in the parser's thread.
        connect(
                parser, &EEParser::logEvent, parser,
                [this] {
                    if (std::exchange(timerFound, true))
                        return;
                    auto *timer = parser->findChild<QTimer *>();
                    connect(
                            timer, &QTimer::timeout, parser, [this] { ++passes; },
                            Qt::DirectConnection);
                },
                Qt::DirectConnection);
        thread.start();
    }
    ~LiveRun() override
    {
        QMetaObject::invokeMethod(parser, &EEParser::stopParsing, Qt::QueuedConnection);
        thread.wait();
    }

    // Waits for a pass of the timer that began after the call.
    bool waitForFreshPass()
    {
        // The pass under way may have begun before the call: wait for the one
        // after it.
        const int now = passes.load();
        if (!QTest::qWaitFor([&] { return passes.load() >= now + 2; }, 30000))
            return false;
        // Its events were queued before the count went up.
        QCoreApplication::sendPostedEvents(this);
        return true;
    }

    // Waits until the first pass has read the log to its end, not only as
    // far as the events that came so far.
    bool waitForFirstPass() { return LumoTest::threadCaughtUp(parser); }

    QStringList names;

public slots:
    void onLogEvent(Lumo::LogEvent &e) { names << e.name(); }

private:
    QThread thread;
    EEParser *parser;
    bool timerFound = false; // the parser's thread only
    std::atomic<int> passes {0};
};

} // namespace

// A setting saved in the dialog reaches its reader when the reader next reads
// it: the next overlay, the next live start, the next hunt state machine.
class TestSettingsEffects : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fontSizeInNextOverlay();
    void forceLogsAtNextLiveStart_data();
    void forceLogsAtNextLiveStart();
    void forceLogsWithTheParserHeldUp();
    void limbsSwitchesInNextHuntStateMachine_data();
    void limbsSwitchesInNextHuntStateMachine();
};

void TestSettingsEffects::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
}

void TestSettingsEffects::init()
{
    QSettings().clear();
}

void TestSettingsEffects::fontSizeInNextOverlay()
{
    SettingsDialog dialog(nullptr);
    control<QSpinBox>(dialog, "spnFeedbackFont")->setValue(20);
    LumoTest::click(dialog, "btnSave");

    Lumo::LiveFeedbackOverlay overlay(nullptr, false);
    overlay.onUpdateMessage("Teralyst spawned");
    QCOMPARE(overlay.findChild<QLabel *>("lblFeedback")->font().pointSize(), 20);
    QCOMPARE(overlay.findChild<QLabel *>("lblLimbs")->font().pointSize(), 20);
    QCOMPARE(overlay.findChild<QPushButton *>("btnLockFeedback")->iconSize(), QSize(40, 40));
}

void TestSettingsEffects::forceLogsAtNextLiveStart_data()
{
    QTest::addColumn<bool>("force");
    QTest::addColumn<QStringList>("read");
    QTest::newRow("off: the timer reads the log") << false << QStringList {"", "Seen", "h1", "h2"};
    QTest::newRow("on: the timer leaves it to the watcher") << true << QStringList {"", "Seen"};
}

// A write through a second name of the log, in another folder, reaches no
// folder watcher: only the timer's pass can read it.
void TestSettingsEffects::forceLogsAtNextLiveStart()
{
    QFETCH(bool, force);
    QFETCH(QStringList, read);
    SettingsDialog dialog(nullptr);
    setChecked(dialog, "chkForceLogs", force);
    LumoTest::click(dialog, "btnSave");

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("game"));
    const QString path = dir.filePath("game/EE.log");
    const QString link = dir.filePath("link.log");
    append(path, door + squad("Seen") + squad("h1") + squad("h2"));
    QCOMPARE(::link(qPrintable(path), qPrintable(link)), 0);

    LiveRun run(path);
    QTRY_COMPARE_WITH_TIMEOUT(run.names, (QStringList {"", "Seen"}), 30000);
    QVERIFY(run.waitForFirstPass());
    append(link, squad("Quiet") + squad("x"));
    QVERIFY(run.waitForFreshPass());
    QCOMPARE(run.names, read);
}

void TestSettingsEffects::limbsSwitchesInNextHuntStateMachine_data()
{
    QTest::addColumn<bool>("showLimbs");
    QTest::addColumn<bool>("afterLast");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QStringList>("lines");

    const QString complete = " Limbs: 30.000, 2.814, 2.814, 2.814 [1:30.000]";
    QTest::newRow("as the form starts")
            << true << false << 3
            << QStringList {"", " Limbs: 30.000", " Limbs: 30.000, 2.814",
                            " Limbs: 30.000, 2.814, 2.814", complete};
    QTest::newRow("off") << false << false << 3 << QStringList {""};
    QTest::newRow("after the last limb only") << true << true << 3 << QStringList {"", complete};
    QTest::newRow("one decimal") << true << true << 1
                                 << QStringList {"", " Limbs: 30.0, 2.8, 2.8, 2.8 [1:30.000]"};
}

void TestSettingsEffects::limbsSwitchesInNextHuntStateMachine()
{
    QFETCH(bool, showLimbs);
    QFETCH(bool, afterLast);
    QFETCH(int, precision);
    QFETCH(QStringList, lines);

    SettingsDialog dialog(nullptr);
    setChecked(dialog, "chkShowLimbsAfterLast", afterLast);
    control<QSpinBox>(dialog, "spnLimbsPrec")->setValue(precision);
    setChecked(dialog, "chkShowLimbs", showLimbs);
    LumoTest::click(dialog, "btnSave");

    Lumo::HuntInfoGenerator hunt;
    LumoTest::HuntRecorder recorder(hunt);
    LumoTest::HuntFeeder feed(hunt);
    feed(Lumo::TeralystSpawn, 100)(Lumo::NightBegin, 101)(Lumo::LimbBreak, 130);
    feed(Lumo::LimbBreak, 150)(Lumo::LimbBreak, 170)(Lumo::LimbBreak, 190);
    QCOMPARE(recorder.take("L"), lines);
}

// The parser's thread held up after each event it sends: the test has the
// first events of the first pass while that pass still reads.
void TestSettingsEffects::forceLogsWithTheParserHeldUp()
{
    QByteArray output;
    QVERIFY2(LumoTest::passesWithThreadHeldUp({"forceLogsAtNextLiveStart"}, "QThread",
                                              LUMO_SLOW_WAKEUP, &output),
             output.constData());
}

LUMO_TEST_MAIN_WIDGETS(TestSettingsEffects)
#include "tst_settingseffects.moc"
