#pragma once

#include "eidoloninfo.h"
#include "logevent.h"

#include <QList>

namespace Lumo {

class TreeItem;

// One run: a trip onto the plains with up to three Eidolons, slot 0 the
// Teralyst, slot 1 the Gantulyst, slot 2 the Hydrolyst.
class RunInfo final
{
public:
    RunInfo() = default;

    EidolonInfo &eidolon0() { return eidolon0_; }
    const EidolonInfo &eidolon0() const { return eidolon0_; }
    void setEidolon0(const EidolonInfo &slot) { eidolon0_ = slot; }
    EidolonInfo &eidolon1() { return eidolon1_; }
    const EidolonInfo &eidolon1() const { return eidolon1_; }
    void setEidolon1(const EidolonInfo &slot) { eidolon1_ = slot; }
    EidolonInfo &eidolon2() { return eidolon2_; }
    const EidolonInfo &eidolon2() const { return eidolon2_; }
    void setEidolon2(const EidolonInfo &slot) { eidolon2_ = slot; }

    // Any index is accepted: 1 and 2 choose those slots, everything else slot 0.
    EidolonInfo &eidolon(int i);
    const EidolonInfo &eidolon(int i) const;
    void resetEidolons();

    // Only valid slots count, whatever an unused slot's result holds.
    int capturedCount() const;
    int killedCount() const;

    float startTime() const { return startTime_; }
    void setStartTime(float time) { startTime_ = time; }
    float loadTime() const { return loadTime_; }
    bool hasLoadTime() const { return hasLoadTime_; }
    void setLoadTime(float time);

    QList<LogEvent> &events() { return events_; }
    const QList<LogEvent> &events() const { return events_; }
    void addEvent(const LogEvent &event) { events_.append(event); }

    // The run's node of the analysis tree; built by the reports library.
    TreeItem *toTreeItem(int number) const;

private:
    // Trailing underscores only because the getters carry the field names.
    EidolonInfo eidolon0_;
    EidolonInfo eidolon1_;
    EidolonInfo eidolon2_;
    float startTime_ = 0.0f;
    float loadTime_ = 0.0f;
    bool hasLoadTime_ = false;
    QList<LogEvent> events_;
};

} // namespace Lumo
