#include "huntstats.h"

#include <QObject>
#include <QStringBuilder>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Lumo {

QString eidolonName(int type, bool nickname)
{
    switch (type) {
    case Teralyst:
        return nickname ? QObject::tr("Terry") : QObject::tr("Teralyst");
    case Gantulyst:
        return nickname ? QObject::tr("Garry") : QObject::tr("Gantulyst");
    case Hydrolyst:
        return nickname ? QObject::tr("Harry") : QObject::tr("Hydrolyst");
    default:
        return QStringLiteral("N/A");
    }
}

QString secondsString(float seconds, int precision)
{
    return QString::number(double(seconds), 'f', precision);
}

QString clockString(float seconds)
{
    // Not a time at all (NaN, infinity) reads like a negative one.
    if (seconds < 0.0f || !std::isfinite(seconds))
        return QStringLiteral("N/A");
    // The remainder is taken in single precision, as the times themselves
    // are; the minutes come from the widened value. They are kept in a double
    // so that a time beyond an int's range of minutes is still written, not
    // overflowed; within that range the result is the same.
    const double minutes = std::trunc(double(seconds) / 60.0);
    const float rest = seconds - float(minutes * 60.0);
    return QString::number(minutes, 'f', 0) % QLatin1Char(':') % secondsString(rest);
}

QString captureNotation(const RunInfo &run)
{
    const int captured = run.capturedCount();
    if (captured == 0)
        return QStringLiteral("0x0");
    return QStringLiteral("1x") + QString::number(captured);
}

bool isCountedRun(const RunInfo &run)
{
    return run.capturedCount() + run.killedCount() > 0;
}

static bool isTricap(const RunInfo &run)
{
    return run.capturedCount() == 3;
}

int countedRuns(const QList<RunInfo> &runs)
{
    return int(std::count_if(runs.cbegin(), runs.cend(), isCountedRun));
}

int tricapCount(const QList<RunInfo> &runs)
{
    return int(std::count_if(runs.cbegin(), runs.cend(), isTricap));
}

QString averageTricapClock(const QList<RunInfo> &runs)
{
    float sum = 0.0f;
    int count = 0;
    for (const RunInfo &run : runs) {
        if (!isTricap(run))
            continue;
        sum += run.eidolon2().lastLimbClock();
        ++count;
    }
    if (count == 0 || sum == 0.0f)
        return QStringLiteral("N/A");
    return clockString(float(double(sum) / count));
}

QString runsSummary(const QList<RunInfo> &runs)
{
    int byCaptures[4] = {0, 0, 0, 0};
    for (const RunInfo &run : runs)
        ++byCaptures[run.capturedCount()];
    QStringList parts;
    for (int n = 3; n >= 1; --n) {
        if (byCaptures[n] > 0)
            parts.append(QString::number(byCaptures[n]) + QLatin1Char('x') + QString::number(n));
    }
    return parts.join(QLatin1Char('+'));
}

} // namespace Lumo
