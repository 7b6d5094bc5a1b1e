#pragma once

#include <QList>
#include <QString>

namespace Lumo {

class TreeItem;

enum EidolonType : int {
    Teralyst = 0,
    Gantulyst = 1,
    Hydrolyst = 2,
};

enum EidolonResult : int {
    Captured = 0,
    Killed = 1,
    Spawned = 2,
    NoSpawn = 3,
};

// One Eidolon slot of a run. Times are float seconds: spawnTime and
// lootDropTime are absolute game times, the clocks count from the run's start,
// everything else is an interval.
class EidolonInfo final
{
public:
    EidolonInfo() = default;

    bool isValid() const { return valid_; }
    void setValid(bool valid) { valid_ = valid; }
    bool isLateShard() const { return lateShard_; }
    void setLateShard(bool lateShard) { lateShard_ = lateShard; }

    float shrineTime() const { return shrineTime_; }
    void setShrineTime(float v) { shrineTime_ = v; }
    float spawnDelay() const { return spawnDelay_; }
    void setSpawnDelay(float v) { spawnDelay_ = v; }
    float watershield() const { return watershield_; }
    void setWatershield(float v) { watershield_ = v; }
    float shrineDelay() const { return shrineDelay_; }
    void setShrineDelay(float v) { shrineDelay_ = v; }
    float capshot() const { return capshot_; }
    void setCapshot(float v) { capshot_ = v; }
    float lastLimbClock() const { return lastLimbClock_; }
    void setLastLimbClock(float v) { lastLimbClock_ = v; }
    float spareTime() const { return spareTime_; }
    void setSpareTime(float v) { spareTime_ = v; }
    float lootDrop() const { return lootDrop_; }
    void setLootDrop(float v) { lootDrop_ = v; }
    float lootDropTime() const { return lootDropTime_; }
    void setLootDropTime(float v) { lootDropTime_ = v; }
    float spawnTime() const { return spawnTime_; }
    void setSpawnTime(float v) { spawnTime_ = v; }
    float capshotClock() const { return capshotClock_; }
    void setCapshotClock(float v) { capshotClock_ = v; }

    int limbCount() const { return limbCount_; }
    void setLimbCount(int count) { limbCount_ = count; }
    int result() const { return result_; }
    void setResult(int result) { result_ = result; }
    int type() const { return type_; }
    // Keeps limbCount in step: only the Teralyst has four limbs.
    void setType(int type);

    QList<float> &shardTimes() { return shardTimes_; }
    const QList<float> &shardTimes() const { return shardTimes_; }
    void addShardTime(float v) { shardTimes_.append(v); }
    void setShardTimes(const QList<float> &times) { shardTimes_ = times; }
    float shardTime(int i) const { return shardTimes_.at(i); }
    void clearShardTimes() { shardTimes_.clear(); }

    QList<float> &limbTimes() { return limbTimes_; }
    const QList<float> &limbTimes() const { return limbTimes_; }
    void addLimbTime(float v) { limbTimes_.append(v); }
    void setLimbTimes(const QList<float> &times) { limbTimes_ = times; }
    float limbTime(int i) const { return limbTimes_.at(i); }
    void clearLimbTimes() { limbTimes_.clear(); }

    // The slot's node of the analysis tree; built by the reports library.
    TreeItem *toTreeItem(const QString &loadTime) const;

private:
    // Trailing underscores only because the getters carry the field names.
    bool valid_ = false;
    float shrineTime_ = 0.0f;
    QList<float> shardTimes_;
    QList<float> limbTimes_;
    float spawnDelay_ = 0.0f;
    float watershield_ = 0.0f;
    float shrineDelay_ = 0.0f;
    float capshot_ = 0.0f;
    float lastLimbClock_ = 0.0f;
    float spareTime_ = 0.0f;
    float lootDrop_ = 0.0f;
    float lootDropTime_ = 0.0f;
    float spawnTime_ = 0.0f;
    float capshotClock_ = 0.0f;
    // An unused slot reads as a Teralyst with its four limbs, so type and
    // limbCount agree from the start.
    int limbCount_ = 4;
    bool lateShard_ = false;
    // A slot that got its first shard but whose Eidolon never spawned keeps
    // this: it never counts as Captured or Killed and reads "No Spawn".
    int result_ = NoSpawn;
    int type_ = Teralyst;
};

} // namespace Lumo
