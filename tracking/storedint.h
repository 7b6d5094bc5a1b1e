#pragma once

#include <QString>

class QSettings;

namespace Lumo {

struct IntRange
{
    int min = 0;
    int max = 0;
};

// A whole number from the settings store, which users edit by hand: the
// default when the key is absent, and brought into range otherwise, so that
// no value in the file can reach code that would crash, hang or overflow on
// it. A number beyond an int's range still counts as the large or small
// number it is; a text that is no whole number counts as 0, as Qt's own
// conversion takes it, and so comes to the range's nearer end.
int storedInt(const QSettings &settings, const QString &key, int defaultValue, IntRange range);

} // namespace Lumo
