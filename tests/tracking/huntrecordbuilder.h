#pragma once

#include "runinfo.h"

#include <QString>

namespace LumoTest {

// A run from a short description, one letter per slot: C captured, K killed,
// S spawned, N no spawn, '-' a slot that is not valid but whose result says
// Captured (readers must ignore it), '.' an untouched slot. Slot 2's last-limb
// clock is set to the given value.
inline Lumo::RunInfo runFromSlots(const QString &outcomes, float lastLimbClock2 = 0.0f)
{
    Lumo::RunInfo run;
    for (int i = 0; i < outcomes.size() && i < 3; ++i) {
        Lumo::EidolonInfo &slot = run.eidolon(i);
        slot.setType(i);
        switch (outcomes.at(i).toLatin1()) {
        case 'C':
            slot.setValid(true);
            slot.setResult(Lumo::Captured);
            break;
        case 'K':
            slot.setValid(true);
            slot.setResult(Lumo::Killed);
            break;
        case 'S':
            slot.setValid(true);
            slot.setResult(Lumo::Spawned);
            break;
        case 'N':
            slot.setValid(true);
            slot.setResult(Lumo::NoSpawn);
            break;
        case '-':
            slot.setResult(Lumo::Captured);
            break;
        default:
            break;
        }
    }
    run.eidolon2().setLastLimbClock(lastLimbClock2);
    return run;
}

} // namespace LumoTest
