#pragma once

#include "huntinfogenerator.h"

#include <QList>
#include <QSettings>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <memory>

namespace LumoTest {

// Everything a generator emits, in order, one entry per signal:
// "S:" hunt state line, "L:" limbs line, "H:" host, "Q:" squad set (sorted,
// joined by "|"), "O:" squad line.
class HuntRecorder final
{
public:
    explicit HuntRecorder(Lumo::HuntInfoGenerator &gen)
    {
        QObject::connect(&gen, &Lumo::HuntInfoGenerator::onHuntStateChanged,
                         [this](const QString &s) { texts << "S:" + s; });
        QObject::connect(&gen, &Lumo::HuntInfoGenerator::onLimbsChanged,
                         [this](const QString &s) { texts << "L:" + s; });
        QObject::connect(&gen, &Lumo::HuntInfoGenerator::onHostChanged,
                         [this](const QString &s) { texts << "H:" + s; });
        QObject::connect(&gen, &Lumo::HuntInfoGenerator::onSquadChanged,
                         [this](const QSet<QString> &squad) {
                             QStringList names(squad.cbegin(), squad.cend());
                             std::sort(names.begin(), names.end());
                             texts << "Q:" + names.join('|');
                         });
        QObject::connect(&gen, &Lumo::HuntInfoGenerator::onHostOrSquadChanged,
                         [this](const QString &s) { texts << "O:" + s; });
    }

    // The entries since the last take.
    QStringList take() { return std::exchange(texts, {}); }
    // Only the entries of one kind since the last take ("S", "L", ...).
    QStringList take(const QString &kind)
    {
        QStringList out;
        for (const QString &t : std::exchange(texts, {})) {
            if (t.startsWith(kind + ':'))
                out << t.mid(kind.size() + 1);
        }
        return out;
    }

    QStringList texts;
};

// Feeds events to a generator with running ids, as a parser would.
class HuntFeeder final
{
public:
    explicit HuntFeeder(Lumo::HuntInfoGenerator &gen)
        : gen(gen)
    { }

    HuntFeeder &operator()(Lumo::LogEventType type, float time, int value = -1,
                           const QString &name = {})
    {
        Lumo::LogEvent e(nextId++, type, time, value, name);
        gen.onLogEvent(e);
        return *this;
    }
    HuntFeeder &join(Lumo::LogEventType type, float time, const QString &name)
    {
        return (*this)(type, time, -1, name);
    }

    Lumo::HuntInfoGenerator &gen;
    int nextId = 0;
};

// The limb and shot times as the machine must compute them: the difference
// in single precision, the offset taken off in double, stored in single.
inline float limbTime(float d)
{
    return float(double(d) - 17.186);
}

inline float shotTime(float d)
{
    return float(double(d) - 48.109);
}

inline QList<Lumo::LogEventType> eventTypes(const Lumo::RunInfo &run)
{
    QList<Lumo::LogEventType> types;
    for (const Lumo::LogEvent &e : run.events())
        types << e.type();
    return types;
}

inline const QString placeholder = QStringLiteral(" [Live Feedback will show here]");

// A whole Teralyst of a run in its first night phase: run start at t0,
// NightBegin 1 s later, water shield 30 s after the start, then limbs 20 s
// apart, the shot 50 s after the last limb and the loot 5 s after the shot.
// Gives the loot drop's time, t0 + 145.
inline float fightTeralyst(HuntFeeder &feed, float t0,
                           Lumo::LogEventType shot = Lumo::EidolonCapture)
{
    feed(Lumo::TeralystSpawn, t0)(Lumo::NightBegin, t0 + 1)(Lumo::LimbBreak, t0 + 30);
    feed(Lumo::LimbBreak, t0 + 50)(Lumo::LimbBreak, t0 + 70)(Lumo::LimbBreak, t0 + 90);
    feed(shot, t0 + 140)(Lumo::LootDrop, t0 + 145);
    return t0 + 145;
}

// Exact float comparison: QCOMPARE on floats is fuzzy, and the hunt's
// precision rules differ in the last bits.
#define LUMO_COMPARE_EXACT(actual, expected) \
    do { \
        const float a_ = (actual); \
        const float e_ = (expected); \
        QVERIFY2(a_ == e_, \
                 qPrintable(QStringLiteral("%1 is %2, expected %3") \
                                    .arg(QStringLiteral(#actual)) \
                                    .arg(double(a_), 0, 'g', 9) \
                                    .arg(double(e_), 0, 'g', 9))); \
    } while (false)

// The phase as the error line names it, found with an Invalid event. This
// moves lastEventTime, so use it where no further interval is measured.
inline QString probePhase(Lumo::HuntInfoGenerator &gen, float time)
{
    QString line;
    const auto c = QObject::connect(&gen, &Lumo::HuntInfoGenerator::onHuntStateChanged,
                                    [&line](const QString &s) { line = s; });
    Lumo::LogEvent e(-1, Lumo::Invalid, time);
    gen.onLogEvent(e);
    QObject::disconnect(c);
    const QString head = QStringLiteral("Error: at phase ");
    const int from = line.indexOf(head);
    const int to = line.indexOf(QStringLiteral(" received "));
    if (from < 0 || to < 0)
        return QStringLiteral("?") + line;
    return line.mid(from + head.size(), to - from - head.size());
}

inline void clearSettings()
{
    QSettings().clear();
    QSettings().sync();
}

} // namespace LumoTest
