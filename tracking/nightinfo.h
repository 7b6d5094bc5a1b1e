#pragma once

#include "runinfo.h"

#include <QList>
#include <QSet>
#include <QString>

namespace Lumo {

class TreeItem;

// One night of hunting. The squad never holds the host: addSquadMember
// refuses the host's name, and the state machine sets the host first.
class NightInfo final
{
public:
    NightInfo() = default;

    QList<RunInfo> &runs() { return runs_; }
    const QList<RunInfo> &runs() const { return runs_; }
    RunInfo &run(int i) { return runs_[i]; }
    const RunInfo &run(int i) const { return runs_.at(i); }
    void addRun(const RunInfo &run) { runs_.append(run); }
    void setRuns(const QList<RunInfo> &runs) { runs_ = runs; }
    void removeRun(int i) { runs_.removeAt(i); }
    void clearRuns() { runs_.clear(); }

    float startTime() const { return startTime_; }
    void setStartTime(float time) { startTime_ = time; }

    const QString &host() const { return host_; }
    void setHost(const QString &host) { host_ = host; }

    const QSet<QString> &squad() const { return squad_; }
    void setSquad(const QSet<QString> &squad) { squad_ = squad; }
    void addSquadMember(const QString &name);
    void addSquadMembers(const QSet<QString> &names);
    void removeSquadMember(const QString &name) { squad_.remove(name); }

    // The squad line: the host when known, then the squad, joined by ", ".
    QString squadString() const;

    // The night's node of the analysis tree; built by the reports library.
    TreeItem *toTreeItem(int number) const;

private:
    // Trailing underscores only because the getters carry the field names.
    QList<RunInfo> runs_;
    float startTime_ = 0.0f;
    QString host_;
    QSet<QString> squad_;
};

} // namespace Lumo
