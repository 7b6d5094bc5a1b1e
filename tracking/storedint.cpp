#include "storedint.h"

#include <QSettings>

#include <algorithm>

namespace Lumo {

int storedInt(const QSettings &settings, const QString &key, int defaultValue, IntRange range)
{
    // Read wider than an int: QVariant's own conversion to int wraps a text
    // such as "2147483648" around to int's smallest value.
    const qlonglong value = settings.value(key, defaultValue).toLongLong();
    return int(std::clamp<qlonglong>(value, range.min, range.max));
}

} // namespace Lumo
