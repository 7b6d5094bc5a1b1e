#include "timelineimagegenerator.h"

#include "fittedtext.h"
#include "huntstats.h"
#include "logevent.h"
#include "reportimage.h"

#include <QFontMetrics>
#include <QHash>
#include <QLine>
#include <QPainter>

#include <algorithm>
#include <limits>
#include <memory>

namespace Lumo {

namespace {

constexpr int columnWidth = 680;
constexpr int rowHeight = 200;
constexpr int iconSize = 140;
// What a column's texts keep from its rules, and the first and last column's
// from the image's edges, as the header keeps from the edges.
constexpr int margin = 5;

struct EventRow
{
    QString label;
    QString icon;
};

// Built once, by whichever thread draws the first timeline (a function-local
// static is initialised exactly once), and only read afterwards.
const QHash<int, EventRow> &eventTable()
{
    static const QHash<int, EventRow> table {
            {NightBegin, {"Night Started", ":/timeline/NightBegin.png"}},
            {TeralystSpawn, {"Teralyst Emerging", ":/timeline/EidolonSpawn.png"}},
            {DayBegin, {"Day Started", ":/timeline/DayBegin.png"}},
            {LimbBreak, {"Limb Break", ":/timeline/LimbBreak.png"}},
            {EidolonCapture, {"Eidolon Captured", ":/timeline/EidolonCapture.png"}},
            {EidolonKill, {"Eidolon Killed", ":/timeline/EidolonKill.png"}},
            {LootDrop, {"Loot Dropped", ":/timeline/LootDrop.png"}},
            {ShrineEnable, {"Shrine Enabled", ":/timeline/ShrineEnable.png"}},
            {ShardInsert, {"Shard Inserted", ":/timeline/ShardInsert.png"}},
            {ShardRemove, {"Shard Removed", ":/timeline/ShardRemove.png"}},
            {ShrineDisable, {"Shrine Disabled", ":/timeline/ShrineDisable.png"}},
            {EidolonSpawn, {"Eidolon Spawned", ":/timeline/EidolonSpawn.png"}},
            {EidolonTeleported, {"Eidolon Teleported", ":/timeline/EidolonTeleport.png"}},
            {HostUnload, {"Host Exit", ":/timeline/HostUnload.png"}},
            {Invalid, {"Invalid", ":/timeline/Invalid.png"}},
            {HostJoin, {"Host Joinned", ":/timeline/HostJoin.png"}},
            {SquadJoin, {"Member Joined", ":/timeline/SquadJoin.png"}},
            {EidolonDespawn, {"Eidolons Despawning", ":/timeline/EidolonDespawn.png"}},
    };
    return table;
}

// The door events never reach a run; should any other type without a row
// turn up, it gets the Invalid icon and its own type name.
EventRow rowFor(int type)
{
    const QHash<int, EventRow> &table = eventTable();
    const auto found = table.constFind(type);
    if (found != table.constEnd())
        return *found;
    return {logEventTypeName(type), table.value(Invalid).icon};
}

} // namespace

TimelineImageGenerator::TimelineImageGenerator(const QString &filePath, const NightInfo &night,
                                               const QString &host, const QSet<QString> &squad,
                                               QObject *parent)
    : ReportImageJob(filePath, night, host, squad, parent)
{ }

QImage *TimelineImageGenerator::generateImage()
{
    QList<const RunInfo *> drawn;
    qsizetype mostEvents = 0;
    for (const RunInfo &run : night.runs()) {
        if (!isCountedRun(run))
            continue;
        drawn.append(&run);
        mostEvents = std::max(mostEvents, run.events().size());
    }
    // Sizes in 64 bits first: a night too large for an image gives a null
    // image instead of a wrapped size.
    const qint64 wide = qint64(columnWidth) * drawn.size();
    const qint64 high = qint64(rowHeight) * mostEvents + 240;
    if (wide > std::numeric_limits<int>::max() || high > std::numeric_limits<int>::max())
        return new QImage;
    const int width = int(wide);
    const int height = int(high);
    const int bottom = height - 60;
    auto image = blankImage(width, height);
    if (image->isNull())
        return image.release();

    const QPen textPen = ReportImage::pen("#283D3B", 2);
    const QPen thickRule = ReportImage::pen("#283D3B", 3);
    const QPen runLine = ReportImage::pen("#05aeef", 6);

    // Ends before the image goes, should a stop return early.
    QPainter painter(image.get());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(ReportImage::pen("#C44536", 3));
    painter.setBrush(QBrush(QColor(QStringLiteral("#C44536"))));
    QFont font = painter.font();
    font.setFamily(QStringLiteral("Roboto Mono"));
    font.setPointSize(30);
    painter.setFont(font);
    const int blank = painter.fontMetrics().horizontalAdvance(QLatin1Char(' '));

    ReportImage::drawHeader(painter, font, 54, width - margin, blank, host, squad, night.runs());
    painter.setPen(thickRule);
    painter.drawLine(QLine(0, 100, width, 100));

    // Every event of a type shares one scaled icon.
    QHash<QString, QImage> icons;
    // A long night takes seconds to draw: a stop is looked at before every
    // run and every event row, and leaves no image.
    for (qsizetype k = 0; k < drawn.size(); ++k) {
        if (isStopRequested())
            return new QImage;
        const RunInfo &run = *drawn.at(k);
        const int left = columnWidth * int(k);
        const double centre = left + columnWidth / 2.0;
        const int eventCount = int(run.events().size());

        painter.setPen(thickRule);
        if (k > 0)
            painter.drawLine(QLine(left, 100, left, bottom));
        // Centred over the run line, 70 pixels left of the column's centre.
        const qreal titleCentre = centre - 70;
        const FittedText title(QStringLiteral("Run #") + QString::number(k + 1), font,
                               2
                                       * std::min(titleCentre - left - margin,
                                                  left + columnWidth - margin - titleCentre),
                               image.get());
        ReportImage::drawText(painter, title,
                              QPointF(int(titleCentre - qRound(title.width) / 2.0), 155));
        // The line joins the first icon's centre to the last icon's top; a
        // run without events has no icons to join.
        if (eventCount > 0) {
            const int lineX = int(centre - 70);
            painter.setPen(runLine);
            painter.drawLine(QLine(lineX, 250, lineX, rowHeight * (eventCount - 1) + 180));
        }
        painter.setPen(thickRule);

        for (int j = 0; j < eventCount; ++j) {
            if (isStopRequested())
                return new QImage;
            const LogEvent &event = run.events().at(j);
            const int top = 180 + rowHeight * j;
            const EventRow row = rowFor(int(event.type()));
            auto icon = icons.constFind(row.icon);
            if (icon == icons.constEnd()) {
                icon = icons.insert(row.icon,
                                    QImage(row.icon).scaled(iconSize, iconSize,
                                                            Qt::IgnoreAspectRatio,
                                                            Qt::FastTransformation));
            }
            const int iconWidth = icon->width();
            const int iconX = int(centre - iconWidth / 2.0 - 70);
            if (!icon->isNull())
                painter.drawImage(QPoint(iconX, top), *icon);
            const int baseline = int(icon->height() / 2.0 + top + 15);
            // The time ends 15 pixels left of the icon and the label begins
            // 15 pixels right of it; neither reaches over the column's rules.
            const int timeEnd = iconX - 15;
            const FittedText time(clockString(event.time() - run.startTime()), font,
                                  timeEnd - left - margin, image.get());
            ReportImage::drawText(painter, time, QPointF(timeEnd - qRound(time.width), baseline));
            const int labelX = iconX + iconWidth + 15;
            const FittedText label(row.label, font, left + columnWidth - margin - labelX,
                                   image.get());
            ReportImage::drawText(painter, label, QPointF(labelX, baseline));
        }
    }

    painter.setPen(textPen);
    font.setPointSize(20);
    painter.setFont(font);
    painter.drawLine(QLine(0, bottom, width, bottom));
    const FittedText footer(ReportImage::footerText(), font, width - 2 * margin, image.get());
    ReportImage::drawText(painter, footer,
                          QPointF(width / 2 - qRound(footer.width) / 2,
                                  height - painter.fontMetrics().height() / 2));
    painter.end();
    return image.release();
}

} // namespace Lumo
