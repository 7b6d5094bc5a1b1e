/*
 * Turns the parsed nights into the analysis window's tree of attribute and value rows. A night
 * becomes one item numbered from 1, whose children are its counted runs; a run's children are its
 * valid eidolon slots; a slot's children are its timing rows. The three toTreeItem methods call
 * down this chain, each creating its item with new and appending the level below before returning
 * it. Labels are translated under the context of the class they describe.
 */
#include "treebuilders.h"

#include "eidoloninfo.h"
#include "huntstats.h"
#include "nightinfo.h"
#include "runinfo.h"
#include "treeitem.h"

#include <QCoreApplication>
#include <QStringList>

namespace Lumo {

namespace {

TreeItem *newItem(const QString &attribute, const QString &value)
{
    return new TreeItem({attribute, value});
}

// Each time goes through secondsString in list order; an empty list gives an empty string.
QString joinedTimes(const QList<float> &times, const QString &separator)
{
    QStringList parts;
    parts.reserve(times.size());
    for (float time : times)
        parts.append(secondsString(time));
    return parts.join(separator);
}

// A type outside the three eidolons reads "N/A", left untranslated.
QString slotName(int type)
{
    switch (type) {
    case Teralyst:
        return QCoreApplication::translate("Lumo::EidolonInfo", "Teralyst");
    case Gantulyst:
        return QCoreApplication::translate("Lumo::EidolonInfo", "Gantulyst");
    case Hydrolyst:
        return QCoreApplication::translate("Lumo::EidolonInfo", "Hydrolyst");
    default:
        return QStringLiteral("N/A");
    }
}

QString resultName(int result)
{
    switch (result) {
    case Captured:
        return QCoreApplication::translate("Lumo::EidolonInfo", "Captured");
    case Killed:
        return QCoreApplication::translate("Lumo::EidolonInfo", "Killed");
    case Spawned:
        return QCoreApplication::translate("Lumo::EidolonInfo", "Spawned");
    case NoSpawn:
        return QCoreApplication::translate("Lumo::EidolonInfo", "No Spawn");
    default:
        return QStringLiteral("N/A");
    }
}

} // namespace

// Every night gets an item, even one without counted runs, numbered by its place in the list from
// 1.
QList<TreeItem *> buildAnalysisTree(const QList<NightInfo> &nights)
{
    QList<TreeItem *> items;
    items.reserve(nights.size());
    for (qsizetype i = 0; i < nights.size(); ++i)
        items.append(nights.at(i).toTreeItem(int(i + 1)));
    return items;
}

TreeItem *NightInfo::toTreeItem(int number) const
{
    QString value = runsSummary(runs_);
    // A night without a three-capture run shows only its runs summary, with no average appended.
    if (tricapCount(runs_) > 0)
        value += QStringLiteral(" (Average: ") + averageTricapClock(runs_) + QLatin1Char(')');
    TreeItem *item = newItem(QCoreApplication::translate("Lumo::NightInfo", "Night #")
                                     + QString::number(number),
                             value);
    // A run keeps the number of its place in the night, so runs without a
    // capture or kill leave gaps in the numbering.
    for (qsizetype i = 0; i < runs_.size(); ++i) {
        if (isCountedRun(runs_.at(i)))
            item->appendChild(runs_.at(i).toTreeItem(int(i + 1)));
    }
    return item;
}

TreeItem *RunInfo::toTreeItem(int number) const
{
    QString value = captureNotation(*this);
    // A run with all three eidolons captured also shows the third slot's last limb clock.
    if (capturedCount() == 3)
        value += QStringLiteral(" (") + clockString(eidolon2_.lastLimbClock()) + QLatin1Char(')');
    TreeItem *item = newItem(
            QCoreApplication::translate("Lumo::RunInfo", "Run #") + QString::number(number), value);
    // Only the first slot can carry the load time; an empty string tells EidolonInfo::toTreeItem
    // to leave out its Load Time row.
    if (eidolon0_.isValid())
        item->appendChild(
                eidolon0_.toTreeItem(hasLoadTime_ ? secondsString(loadTime_) : QString()));
    if (eidolon1_.isValid())
        item->appendChild(eidolon1_.toTreeItem(QString()));
    if (eidolon2_.isValid())
        item->appendChild(eidolon2_.toTreeItem(QString()));
    return item;
}

TreeItem *EidolonInfo::toTreeItem(const QString &loadTime) const
{
    TreeItem *item = newItem(slotName(type_), resultName(result_));
    // Each label is marked with QT_TRANSLATE_NOOP at its call so the translation tools find it,
    // and translated here under the same context.
    const auto row = [item](const char *label, const QString &value) {
        item->appendChild(newItem(QCoreApplication::translate("Lumo::EidolonInfo", label), value));
    };

    if (!loadTime.isEmpty())
        row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Load Time"), loadTime);
    // A slot with no spawn shows at most its load time.
    if (result_ == NoSpawn)
        return item;

    // A shrineTime_ of zero or less leaves out all four shrine rows and the sum added to the
    // watershield row.
    const bool hasShrine = shrineTime_ > 0.0f;
    if (hasShrine) {
        row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Shrine Delay"), secondsString(shrineDelay_));
        row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Shrine Time"), secondsString(shrineTime_));
        if (!shardTimes_.isEmpty())
            row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Time Between Shards"),
                joinedTimes(shardTimes_, QStringLiteral(", ")));
        row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Spawn Delay"), secondsString(spawnDelay_));
    }

    // Gantulyst and Hydrolyst also show their first limb as the time since
    // their last shard.
    QString watershieldText = secondsString(watershield_);
    if (hasShrine && type_ != Teralyst) {
        // A non-negative delay gets an explicit plus; for a watershield of 12 and a delay of 3,
        // the sum shown is 15.
        watershieldText += QStringLiteral(" (") + (spawnDelay_ >= 0.0f ? "+" : "")
                + secondsString(spawnDelay_) + QStringLiteral(" = ")
                + secondsString(watershield_ + spawnDelay_) + QLatin1Char(')');
    }
    row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Watershield"), watershieldText);
    row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Limbs"),
        joinedTimes(limbTimes_, QStringLiteral("  ")));
    // A slot that only spawned stops after its limbs; only captured and killed slots reach the
    // capshot rows.
    if (result_ == Spawned)
        return item;

    row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Capshot"), secondsString(capshot_));
    row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Capshot Clock"), clockString(capshotClock_));
    row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Loot Drop"), secondsString(lootDrop_));
    // Only a slot whose result was never set can end without limb times; an
    // average of nothing reads as unknown rather than as a number.
    QString average = QStringLiteral("N/A");
    if (!limbTimes_.isEmpty()) {
        float sum = 0.0f;
        for (float time : limbTimes_)
            sum += time;
        // For limb times 2, 3 and 4 the sum is 9 and the average 3.
        average = secondsString(sum / float(limbTimes_.size()));
    }
    row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Limbs Average"), average);
    row(QT_TRANSLATE_NOOP("Lumo::EidolonInfo", "Last Limb Clock"), clockString(lastLimbClock_));
    return item;
}

} // namespace Lumo
