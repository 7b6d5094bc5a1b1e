#include "huntinfogenerator.h"

#include "huntstats.h"

#include <QSettings>
#include <QStringBuilder>

namespace Lumo {

namespace {

// The game's own delays between the last blow and what the log reports: a
// limb's line comes this long after the limb broke, a capture's or kill's
// line this long after the shot.
constexpr double limbOffset = 17.186;
constexpr double shotOffset = 48.109;

// A NightBegin this close to the previous event belongs to the run that just
// started; later, the squad was already out and the run starts with the night.
constexpr float nightBeginGrace = 6.0f;

// A level torn down this long after its night began ends the night.
constexpr float nightLength = 4800.0f;

QString seconds(float value)
{
    return secondsString(value);
}

} // namespace

QString huntPhaseName(int phase)
{
    switch (HuntPhase(phase)) {
    case HuntPhase::Initial:
        return QStringLiteral("Initial");
    case HuntPhase::Spawned:
        return QStringLiteral("Spawned");
    case HuntPhase::Limbs:
        return QStringLiteral("Limbs");
    case HuntPhase::Healing:
        return QStringLiteral("Healing");
    case HuntPhase::Capped:
        return QStringLiteral("Capped");
    case HuntPhase::Killed:
        return QStringLiteral("Killed");
    case HuntPhase::LootDropped:
        return QStringLiteral("LootDropped");
    case HuntPhase::ShrineEnabled:
        return QStringLiteral("ShrineEnabled");
    case HuntPhase::ShardsInserting:
        break;
    }
    return QString();
}

HuntInfoGenerator::HuntInfoGenerator(QObject *parent)
    : QObject(parent)
    , settings(new QSettings(this))
{
    // Compared with the text "true" rather than converted: that is how the
    // settings dialog stores them.
    showLimbs = settings->value(QStringLiteral("show_limbs"), QStringLiteral("true")).toString()
            == QLatin1String("true");
    showLimbsAfterLast =
            settings->value(QStringLiteral("show_limbs_after_last"), QStringLiteral("false"))
                    .toString()
            == QLatin1String("true");
    limbsPrecision = storedInt(*settings, QStringLiteral("limbs_precision"), defaultLimbsPrecision,
                               limbsPrecisionRange);
    resetHuntInfo();
}

HuntInfoGenerator::~HuntInfoGenerator() = default;

void HuntInfoGenerator::resetHuntInfo()
{
    // The old list goes once nobody else holds it; a borrower that took
    // shared ownership keeps it.
    nightsList = QSharedPointer<QList<NightInfo>>::create();
    phase = HuntPhase::Initial;
    limbIndex = 0;
    eidolonType = Teralyst;
    pendingSquad.clear();
    lastEventTime = 0.0f;
    doorOpeningTime = 0.0f;
    eidolonIndex = -1;
    runIndex = -1;
    nightIndex = -1;
    nightEnded = false;
    emit onHuntStateChanged(placeholderText());
    emit onLimbsChanged(QString());
}

void HuntInfoGenerator::onLogEvent(LogEvent &e)
{
    const float t = e.time();
    switch (e.type()) {
    case DoorOpening:
        doorOpeningTime = t;
        return;
    case DoorOpened:
        // Each DoorOpened measures from the last DoorOpening; only a reset
        // forgets it.
        if (doorOpeningTime != 0.0f)
            emit onHuntStateChanged(QStringLiteral("Door time: ") % seconds(t - doorOpeningTime));
        return;
    case ShardRemove:
    case ShrineDisable:
    case EidolonTeleported:
        // Recorded for the timeline, but no step: intervals skip them.
        addToRun(e);
        return;
    case NightBegin:
        onNightBegin(e);
        return;
    case DayBegin:
        nightEnded = true;
        addToRun(e);
        return;
    case HostUnload:
        onHostUnload(e);
        return;
    case HostJoin:
        pendingHost = e.name();
        closingStep(e);
        return;
    case SquadJoin:
        onSquadJoin(e);
        return;
    case EidolonDespawn:
        onEidolonDespawn(e);
        return;
    default:
        break;
    }
    if (step(e)) {
        closingStep(e);
        return;
    }
    // Not accepted: the hunt goes on from the same phase, but later intervals
    // are measured from this event.
    emit onHuntStateChanged(errorLine(e));
    lastEventTime = t;
}

bool HuntInfoGenerator::step(const LogEvent &e)
{
    const float t = e.time();
    const float d = t - lastEventTime;
    const LogEventType type = e.type();
    if (phase == HuntPhase::Initial) {
        if (type != TeralystSpawn)
            return false;
        runStart(t);
        return true;
    }
    // Every other phase is entered only with a current slot; the check keeps
    // a broken order of events from reading a record that is not there.
    EidolonInfo *slot = currentSlot();
    if (!slot)
        return false;
    switch (phase) {
    case HuntPhase::Spawned:
        if (type == LimbBreak) {
            watershieldBreak(*slot, t);
            return true;
        }
        if (type == ShardInsert && !slot->isLateShard()) {
            // The last shard's line came after the spawn: fold it into the
            // shard times and let the spawn delay go negative.
            slot->addShardTime(slot->spawnDelay() + d);
            slot->setLateShard(true);
            slot->setSpawnDelay(-d);
            return true;
        }
        return false;
    case HuntPhase::Limbs:
        if (type != LimbBreak)
            return false;
        limbBreak(*slot, t, d);
        return true;
    case HuntPhase::Healing:
        if (type != EidolonCapture && type != EidolonKill)
            return false;
        shot(*slot, t, d, type == EidolonCapture);
        return true;
    case HuntPhase::Capped:
    case HuntPhase::Killed:
        if (type != LootDrop)
            return false;
        lootDrop(*slot, t, d);
        return true;
    case HuntPhase::LootDropped:
        if (type != ShrineEnable)
            return false;
        shrineEnable(*slot, d);
        return true;
    case HuntPhase::ShrineEnabled:
        return type == ShardInsert && nextSlot(d);
    case HuntPhase::ShardsInserting:
        if (type == ShardInsert) {
            slot->addShardTime(d);
            return true;
        }
        if (type == EidolonSpawn) {
            spawn(*slot, t, d);
            return true;
        }
        return false;
    case HuntPhase::Initial:
        break;
    }
    return false;
}

void HuntInfoGenerator::runStart(float t)
{
    if (nightIndex == -1 || nightEnded)
        openNight(t);
    openRun(t);
    if (runIndex == 0)
        return;
    // The load time runs from the last loot drop of the previous run; its
    // last valid slot decides, and without a loot drop there is none.
    NightInfo &night = *currentNight();
    const RunInfo &previous = night.run(runIndex - 1);
    for (int i = 2; i >= 0; --i) {
        const EidolonInfo &last = previous.eidolon(i);
        if (!last.isValid())
            continue;
        if (last.lootDropTime() != 0.0f)
            night.run(runIndex).setLoadTime(t - last.lootDropTime());
        return;
    }
}

void HuntInfoGenerator::watershieldBreak(EidolonInfo &slot, float t)
{
    slot.setWatershield(t - slot.spawnTime());
    // The limb count starts afresh with every water shield, so a slot that
    // is fought again (a NightBegin after the host's level unloaded) never
    // holds more limb times than it has limbs after the first.
    slot.clearLimbTimes();
    phase = HuntPhase::Limbs;
    limbIndex = 0;
    emit onHuntStateChanged(watershieldText(slot));
    emitLimbs();
}

void HuntInfoGenerator::limbBreak(EidolonInfo &slot, float t, float d)
{
    const float limbTime = float(double(d) - limbOffset);
    slot.addLimbTime(limbTime);
    ++limbIndex;
    const float runClock = t - currentRun()->startTime();
    emit onHuntStateChanged(runPrefix() % eidolonName(eidolonType, true) % tr(" Limb ")
                            % QString::number(limbIndex + 1) % QStringLiteral(": ")
                            % seconds(limbTime) % QStringLiteral(" [") % clockString(runClock)
                            % QLatin1Char(']'));
    if (limbIndex == slot.limbCount() - 1) {
        slot.setLastLimbClock(runClock);
        phase = HuntPhase::Healing;
    }
    emitLimbs();
}

void HuntInfoGenerator::shot(EidolonInfo &slot, float t, float d, bool captured)
{
    const float shotTime = float(double(d) - shotOffset);
    slot.setCapshot(shotTime);
    slot.setResult(captured ? Captured : Killed);
    slot.setCapshotClock(t - currentRun()->startTime());
    phase = captured ? HuntPhase::Capped : HuntPhase::Killed;
    emit onHuntStateChanged(runPrefix() % eidolonName(eidolonType, true)
                            % (captured ? tr(" Capshot") : tr(" Killshot")) % QStringLiteral(": ")
                            % seconds(shotTime) % QStringLiteral(" [")
                            % clockString(slot.capshotClock()) % QLatin1Char(']'));
}

void HuntInfoGenerator::lootDrop(EidolonInfo &slot, float t, float d)
{
    slot.setLootDropTime(t);
    slot.setLootDrop(d);
    // The Hydrolyst ends the chain of three.
    phase = slot.type() == Hydrolyst ? HuntPhase::Initial : HuntPhase::LootDropped;
}

void HuntInfoGenerator::shrineEnable(const EidolonInfo &slot, float d)
{
    pendingShrineDelay = d;
    // A killed Eidolon ends the chain: the next one will not come.
    phase = slot.result() == Killed ? HuntPhase::Initial : HuntPhase::ShrineEnabled;
    emit onHuntStateChanged(runPrefix() % QStringLiteral("Shrine Delay: ") % seconds(d));
}

bool HuntInfoGenerator::nextSlot(float d)
{
    // A run has three slots; the phases never lead past the Hydrolyst, and
    // this keeps it so.
    if (eidolonIndex >= 2)
        return false;
    RunInfo &run = *currentRun();
    const int previousType = run.eidolon(eidolonIndex).type();
    ++eidolonIndex;
    EidolonInfo &slot = run.eidolon(eidolonIndex);
    slot.setValid(true);
    slot.addShardTime(d);
    slot.setType(previousType == Gantulyst ? Hydrolyst : Gantulyst);
    slot.setShrineDelay(pendingShrineDelay);
    phase = HuntPhase::ShardsInserting;
    return true;
}

void HuntInfoGenerator::spawn(EidolonInfo &slot, float t, float d)
{
    slot.setSpawnDelay(d);
    slot.setSpawnTime(t);
    slot.setResult(Spawned);
    // lastEventTime still holds the event before the spawn, as a rule the
    // last shard.
    const float previousLootDrop = currentRun()->eidolon(eidolonIndex - 1).lootDropTime();
    slot.setShrineTime(lastEventTime - previousLootDrop);
    ++eidolonType;
    phase = HuntPhase::Spawned;
    emit onHuntStateChanged(spawnText(false));
    emit onLimbsChanged(QString());
}

void HuntInfoGenerator::onNightBegin(const LogEvent &e)
{
    const float t = e.time();
    if (nightIndex == -1) {
        openNight(t);
        openRun(t);
    }
    RunInfo *run = currentRun();
    if (run && t - lastEventTime > nightBeginGrace) {
        run->eidolon(eidolonIndex).setSpawnTime(t);
        run->setStartTime(t);
    }
    phase = HuntPhase::Spawned;
    emit onHuntStateChanged(spawnText(run && run->hasLoadTime()));
    emit onLimbsChanged(QString());
    closingStep(e);
}

void HuntInfoGenerator::onHostUnload(const LogEvent &e)
{
    const float t = e.time();
    if (nightIndex != -1 && t - currentNight()->startTime() > nightLength)
        nightEnded = true;
    phase = HuntPhase::Initial;
    eidolonType = Teralyst;
    emit onHuntStateChanged(placeholderText());
    emit onLimbsChanged(QString());
    closingStep(e);
}

void HuntInfoGenerator::onSquadJoin(const LogEvent &e)
{
    if (nightIndex == -1) {
        if (e.name() != pendingHost)
            pendingSquad.insert(e.name());
    } else {
        NightInfo &night = *currentNight();
        night.addSquadMember(e.name());
        emit onSquadChanged(night.squad());
        emit onHostOrSquadChanged(night.squadString());
    }
    closingStep(e);
}

void HuntInfoGenerator::onEidolonDespawn(const LogEvent &e)
{
    // Without a night there is no slot, and a slot still waiting for its
    // spawn holds no outcome yet: neither is read.
    const bool hasOutcome = nightIndex != -1 && phase != HuntPhase::ShardsInserting;
    phase = HuntPhase::Initial;
    if (const EidolonInfo *slot = hasOutcome ? currentSlot() : nullptr) {
        switch (slot->result()) {
        case Spawned:
            emit onHuntStateChanged(runPrefix() % eidolonName(eidolonType, false)
                                    % tr(" despawned"));
            eidolonType = Teralyst;
            break;
        case Captured:
            phase = HuntPhase::Capped;
            break;
        case Killed:
            phase = HuntPhase::Killed;
            break;
        default:
            break;
        }
    }
    closingStep(e);
}

void HuntInfoGenerator::openNight(float t)
{
    ++nightIndex;
    nightsList->append(NightInfo());
    NightInfo &night = *currentNight();
    night.setStartTime(t);
    night.setHost(pendingHost);
    emit onHostChanged(pendingHost);
    // Names seen before the first night belong to it, and to it only.
    if (!pendingSquad.isEmpty() && nightIndex == 0) {
        night.addSquadMembers(pendingSquad);
        emit onSquadChanged(night.squad());
    }
    emit onHostOrSquadChanged(night.squadString());
    nightEnded = false;
    runIndex = -1;
}

void HuntInfoGenerator::openRun(float t)
{
    NightInfo &night = *currentNight();
    ++runIndex;
    night.addRun(RunInfo());
    eidolonIndex = 0;
    RunInfo &run = night.run(runIndex);
    EidolonInfo &slot = run.eidolon0();
    slot.setValid(true);
    slot.setType(Teralyst);
    slot.setSpawnDelay(0.0f);
    slot.setResult(Spawned);
    slot.setSpawnTime(t);
    run.setStartTime(t);
    eidolonType = Teralyst;
}

void HuntInfoGenerator::addToRun(const LogEvent &e)
{
    if (RunInfo *run = currentRun())
        run->addEvent(e);
}

void HuntInfoGenerator::closingStep(const LogEvent &e)
{
    addToRun(e);
    lastEventTime = e.time();
}

NightInfo *HuntInfoGenerator::currentNight()
{
    if (nightIndex < 0 || nightIndex >= nightsList->size())
        return nullptr;
    return &(*nightsList)[nightIndex];
}

RunInfo *HuntInfoGenerator::currentRun()
{
    NightInfo *night = currentNight();
    if (!night || runIndex < 0 || runIndex >= night->runs().size())
        return nullptr;
    return &night->run(runIndex);
}

EidolonInfo *HuntInfoGenerator::currentSlot()
{
    RunInfo *run = currentRun();
    return run ? &run->eidolon(eidolonIndex) : nullptr;
}

void HuntInfoGenerator::emitLimbs()
{
    if (!showLimbs)
        return;
    const EidolonInfo *slot = currentSlot();
    if (!slot)
        return;
    QString text = QLatin1Char(' ') % QObject::tr("Limbs") % QStringLiteral(": ");
    int items = 0;
    if (slot->watershield() != 0.0f) {
        // The Gantulyst's and Hydrolyst's first limb counts from their last
        // shard, whatever form the watershield text takes.
        const float first = eidolonType != Teralyst ? slot->watershield() + slot->spawnDelay()
                                                    : slot->watershield();
        text += secondsString(first, limbsPrecision);
        ++items;
    }
    for (const float limb : slot->limbTimes()) {
        if (items > 0)
            text += QStringLiteral(", ");
        text += secondsString(limb, limbsPrecision);
        ++items;
    }
    if (items == slot->limbCount()) {
        text += QStringLiteral(" [") % clockString(slot->lastLimbClock()) % QLatin1Char(']');
        emit onLimbsChanged(text);
    } else if (!showLimbsAfterLast) {
        emit onLimbsChanged(text);
    }
}

QString HuntInfoGenerator::runPrefix() const
{
    return QStringLiteral(" [#") % QString::number(runIndex + 1) % QStringLiteral("] ");
}

QString HuntInfoGenerator::spawnText(bool withLoad)
{
    QString text = runPrefix() % eidolonName(eidolonType, false) % tr(" spawned");
    if (withLoad)
        text += tr(" (Load: ") % seconds(currentRun()->loadTime()) % tr(")");
    return text;
}

QString HuntInfoGenerator::watershieldText(const EidolonInfo &slot) const
{
    const float ws = slot.watershield();
    const QString head = runPrefix() % QObject::tr("Watershield") % QStringLiteral(": ");
    if (eidolonType == Teralyst)
        return head % seconds(ws);
    // Read at every break, so a change in the settings dialog applies from
    // the next water shield.
    const QString format =
            settings->value(QStringLiteral("watershield_format"), QStringLiteral("breakdown"))
                    .toString();
    const float delay = slot.spawnDelay();
    const float total = ws + delay;
    if (format == QLatin1String("shield"))
        return head % seconds(ws);
    if (format == QLatin1String("total"))
        return head % seconds(total);
    return head % seconds(ws) % QStringLiteral(" (")
            % (delay >= 0.0f ? QStringLiteral("+") : QString()) % seconds(delay)
            % QStringLiteral(" = ") % seconds(total) % QLatin1Char(')');
}

QString HuntInfoGenerator::errorLine(const LogEvent &e) const
{
    return QStringLiteral(" [#") % QString::number(runIndex + 1)
            % QStringLiteral("] Error: at phase ") % huntPhaseName(int(phase))
            % QStringLiteral(" received ") % e.typeName();
}

QString HuntInfoGenerator::placeholderText()
{
    return QObject::tr(" [Live Feedback will show here]");
}

} // namespace Lumo
