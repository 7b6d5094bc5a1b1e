/*
 * Maps an index to one of a run's three Eidolon slots, counts captured or killed Eidolons among
 * valid slots, and flags when a load time was set.
 */
#include "runinfo.h"

namespace Lumo {

EidolonInfo &RunInfo::eidolon(int i)
{
    switch (i) {
    case 1:
        return eidolon1_;
    case 2:
        return eidolon2_;
    default:
        return eidolon0_;
    }
}

const EidolonInfo &RunInfo::eidolon(int i) const
{
    // Reuses the non-const lookup so both overloads keep one index rule; the slot is only read
    // here.
    return const_cast<RunInfo *>(this)->eidolon(i);
}

void RunInfo::resetEidolons()
{
    eidolon0_ = EidolonInfo();
    eidolon1_ = EidolonInfo();
    eidolon2_ = EidolonInfo();
}

static int countResult(const RunInfo &run, int result)
{
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        const EidolonInfo &slot = run.eidolon(i);
        if (slot.isValid() && slot.result() == result)
            ++n;
    }
    return n;
}

int RunInfo::capturedCount() const
{
    return countResult(*this, Captured);
}

int RunInfo::killedCount() const
{
    return countResult(*this, Killed);
}

void RunInfo::setLoadTime(float time)
{
    loadTime_ = time;
    hasLoadTime_ = true;
}

} // namespace Lumo
