#pragma once

#include "logevent.h"
#include "nightinfo.h"
#include "storedint.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

class QSettings;

namespace Lumo {

// Phases of the hunt; 1 is never entered, and 1 and 9 have no name in the
// error line.
enum class HuntPhase : int {
    Initial = 0,
    Spawned = 2,
    Limbs = 3,
    Healing = 4,
    Capped = 5,
    Killed = 6,
    LootDropped = 7,
    ShrineEnabled = 8,
    ShardsInserting = 9,
};

// Name of a phase in the error line; the empty text for 1, 9 and any value
// outside the table.
QString huntPhaseName(int phase);

// The hunt state machine: follows the log events of one parse run, fills the
// nights list and emits the three live texts. Lives in the GUI thread.
class HuntInfoGenerator final : public QObject
{
    Q_OBJECT

public:
    explicit HuntInfoGenerator(QObject *parent = nullptr);
    ~HuntInfoGenerator() override;

    // Decimals of the limbs line ("limbs_precision"), also the settings
    // dialog's range. A far larger count makes each number's text take
    // gigabytes and a long while, or aborts in Qt; a negative one is no count.
    static constexpr int defaultLimbsPrecision = 3;
    static constexpr IntRange limbsPrecisionRange {1, 3};

    // The list is held by shared ownership. nights() lends it without
    // ownership: it stays valid while this generator holds it. Whoever keeps
    // the list beyond the generator's life or beyond the next reset (the
    // analysis window after an offline run) takes sharedNights(), which keeps
    // it alive until the last holder lets go.
    QList<NightInfo> *nights() const { return nightsList.data(); }
    QSharedPointer<QList<NightInfo>> sharedNights() const { return nightsList; }

public slots:
    void onLogEvent(Lumo::LogEvent &e);
    void resetHuntInfo();

signals:
    void onHuntStateChanged(const QString &text);
    void onLimbsChanged(const QString &text);
    void onHostChanged(const QString &host);
    void onSquadChanged(const QSet<QString> &squad);
    void onHostOrSquadChanged(const QString &text);

private:
    bool step(const LogEvent &e);
    void onNightBegin(const LogEvent &e);
    void onHostUnload(const LogEvent &e);
    void onSquadJoin(const LogEvent &e);
    void onEidolonDespawn(const LogEvent &e);

    void runStart(float t);
    void watershieldBreak(EidolonInfo &slot, float t);
    void limbBreak(EidolonInfo &slot, float t, float d);
    void shot(EidolonInfo &slot, float t, float d, bool captured);
    void lootDrop(EidolonInfo &slot, float t, float d);
    void shrineEnable(const EidolonInfo &slot, float d);
    bool nextSlot(float d);
    void spawn(EidolonInfo &slot, float t, float d);

    void openNight(float t);
    void openRun(float t);
    void addToRun(const LogEvent &e);
    void closingStep(const LogEvent &e);

    NightInfo *currentNight();
    RunInfo *currentRun();
    EidolonInfo *currentSlot();

    void emitLimbs();
    QString runPrefix() const;
    QString spawnText(bool withLoad);
    QString watershieldText(const EidolonInfo &slot) const;
    QString errorLine(const LogEvent &e) const;
    static QString placeholderText();

    QSharedPointer<QList<NightInfo>> nightsList;
    QSettings *settings = nullptr;
    HuntPhase phase = HuntPhase::Initial;
    int limbIndex = -1;
    int eidolonType = Teralyst;
    float lastEventTime = 0.0f;
    int eidolonIndex = -1;
    int runIndex = -1;
    int nightIndex = -1;
    bool nightEnded = false;
    float pendingShrineDelay = 0.0f;
    float doorOpeningTime = 0.0f;
    bool showLimbs = true;
    bool showLimbsAfterLast = false;
    int limbsPrecision = defaultLimbsPrecision;
    QString pendingHost;
    QSet<QString> pendingSquad;
};

} // namespace Lumo
