#include "testenv.h"

#include "logevent.h"

#include <QMetaType>
#include <QObject>
#include <QThread>

using Lumo::LogEvent;
using Lumo::LogEventType;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// Emits from its own thread, like the parser does, and reuses one event
// object so a queued copy that aliased it would show the next event's fields.
class Emitter final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void emitTwo()
    {
        LogEvent e(7, Lumo::HostJoin, 1234.567f, 42, QStringLiteral("Ünïcode_Name"));
        emit logEvent(e);
        e.setId(8);
        e.setType(Lumo::ShardInsert);
        e.setTime(2.5f);
        e.setValue(3);
        e.setName(QStringLiteral("other"));
        emit logEvent(e);
    }

signals:
    void logEvent(Lumo::LogEvent &e);
};

class Receiver final : public QObject
{
    Q_OBJECT
public:
    QList<LogEvent> got;
    QList<QThread *> threads;

public slots:
    void onLogEvent(Lumo::LogEvent &e)
    {
        got.append(e);
        threads.append(QThread::currentThread());
    }
};

} // namespace

class TestLogEvent final : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void typeNames_data();
    void typeNames();
    void metaTypeIsRegisteredByName();
    void queuedCopyArrivesIntact();
};

void TestLogEvent::defaults()
{
    const LogEvent e;
    QCOMPARE(e.id(), -1);
    QCOMPARE(int(e.type()), 14);
    QCOMPARE(e.time(), -1.0f);
    QCOMPARE(e.value(), -1);
    QVERIFY(e.name().isEmpty());

    // The meta-type's default construction must give the same event.
    const QMetaType mt = QMetaType::fromName("Lumo::LogEvent");
    QVERIFY(mt.isValid());
    void *p = mt.create();
    const auto *made = static_cast<const LogEvent *>(p);
    QCOMPARE(made->id(), -1);
    QCOMPARE(made->type(), Lumo::Invalid);
    QCOMPARE(made->time(), -1.0f);
    QCOMPARE(made->value(), -1);
    QVERIFY(made->name().isEmpty());
    mt.destroy(p);
}

void TestLogEvent::typeNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    const char *names[] = {"NightBegin",        "TeralystSpawn",  "DayBegin",      "LimbBreak",
                           "EidolonCapture",    "EidolonKill",    "LootDrop",      "ShrineEnable",
                           "ShardInsert",       "ShardRemove",    "ShrineDisable", "EidolonSpawn",
                           "EidolonTeleported", "HostUnload",     "Invalid",       "HostJoin",
                           "SquadJoin",         "EidolonDespawn", "DoorOpening",   "DoorOpened"};
    for (int i = 0; i < 20; ++i)
        QTest::addRow("%d", i) << i << QString::fromLatin1(names[i]);
    QTest::newRow("below") << -1 << "Invalid";
    QTest::newRow("above") << 20 << "Invalid";
    QTest::newRow("far") << 1000000 << "Invalid";
}

void TestLogEvent::typeNames()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(Lumo::logEventTypeName(type), name);
    const LogEvent e(0, static_cast<LogEventType>(type));
    QCOMPARE(e.typeName(), name);
}

void TestLogEvent::metaTypeIsRegisteredByName()
{
    // Nobody has called the register function in this program: the name must
    // still resolve, as a queued connection needs it.
    const QMetaType mt = QMetaType::fromName("Lumo::LogEvent");
    QVERIFY(mt.isValid());
    QCOMPARE(mt.id(), QMetaType::fromType<LogEvent>().id());
    QCOMPARE(Lumo::registerLogEventMetaType(), mt.id());
}

void TestLogEvent::queuedCopyArrivesIntact()
{
    QThread thread;
    Emitter emitter;
    emitter.moveToThread(&thread);
    Receiver receiver;
    connect(&emitter, &Emitter::logEvent, &receiver, &Receiver::onLogEvent, Qt::QueuedConnection);
    // The string-based form resolves the argument by its registered name.
    Receiver byName;
    QVERIFY(connect(&emitter, SIGNAL(logEvent(Lumo::LogEvent &)), &byName,
                    SLOT(onLogEvent(Lumo::LogEvent &)), Qt::QueuedConnection));
    connect(&thread, &QThread::started, &emitter, &Emitter::emitTwo);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(receiver.got.size(), 2, bound);
    QTRY_COMPARE_WITH_TIMEOUT(byName.got.size(), 2, bound);
    thread.quit();
    QVERIFY(thread.wait(bound));

    for (const Receiver *r : {&receiver, &byName}) {
        const LogEvent &a = r->got.at(0);
        QCOMPARE(a.id(), 7);
        QCOMPARE(a.type(), Lumo::HostJoin);
        QCOMPARE(a.time(), 1234.567f);
        QCOMPARE(a.value(), 42);
        QCOMPARE(a.name(), QStringLiteral("Ünïcode_Name"));
        const LogEvent &b = r->got.at(1);
        QCOMPARE(b.id(), 8);
        QCOMPARE(b.type(), Lumo::ShardInsert);
        QCOMPARE(b.time(), 2.5f);
        QCOMPARE(b.value(), 3);
        QCOMPARE(b.name(), QStringLiteral("other"));
        QCOMPARE(r->threads.at(0), QThread::currentThread());
    }
}

LUMO_TEST_MAIN_CORE(TestLogEvent)
#include "tst_logevent.moc"
