#pragma once

#include "runinfo.h"

#include <QList>
#include <QString>

namespace Lumo {

// The Eidolon's name ("Teralyst") or nickname ("Terry"); "N/A" for a type
// outside 0 to 2.
QString eidolonName(int type, bool nickname);

// Whole minutes, ":", then the seconds left over with three decimals and no
// leading zeros ("1:5.500"); minutes grow past 59. The remainder is rounded
// only after the minutes are taken, so 59.9996 reads "0:60.000". A negative
// time, and a value that is no time (NaN, infinity), reads "N/A".
QString clockString(float seconds);

// Text of a time in seconds: three decimals, "." whatever the locale.
QString secondsString(float seconds, int precision = 3);

// "1x" and the number of captured slots, or "0x0"; kills do not count.
QString captureNotation(const RunInfo &run);

// Runs with at least one captured or killed slot.
int countedRuns(const QList<RunInfo> &runs);

// A run counts once one of its valid slots was captured or killed.
bool isCountedRun(const RunInfo &run);

// Runs whose three slots are all captured.
int tricapCount(const QList<RunInfo> &runs);

// Clock text of the mean last-limb clock of the Hydrolysts of the tricaps;
// "N/A" without a tricap or when every such clock is 0.
QString averageTricapClock(const QList<RunInfo> &runs);

// "2x3+1x2+1x1": how many runs captured three, two and one Eidolons, leaving
// out a count of 0; the empty text when no run captured anything.
QString runsSummary(const QList<RunInfo> &runs);

} // namespace Lumo
