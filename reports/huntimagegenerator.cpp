#include "huntimagegenerator.h"

#include "huntstats.h"
#include "reportimage.h"

#include <QFontMetrics>
#include <QLine>
#include <QPainter>
#include <QStringList>

#include <memory>

namespace Lumo {

namespace {

constexpr int width = 1200;
constexpr int headerHeight = 89;
// Each block draws three rows of 77 pixels but takes 233, so every counted
// run leaves two pixels of background at the bottom.
constexpr int blockHeight = 233;
constexpr int rowHeight = 77;
constexpr int rightEdge = 1195;

QString timesText(const EidolonInfo &slot)
{
    QStringList parts {secondsString(slot.watershield()).leftJustified(6, QLatin1Char(' '))};
    for (float limb : slot.limbTimes())
        parts.append(secondsString(limb));
    return parts.join(QStringLiteral("  "));
}

QString resultText(const EidolonInfo &slot)
{
    if (slot.result() != Captured && slot.result() != Killed)
        return QStringLiteral("Incomplete");
    return clockString(slot.lastLimbClock()) + QStringLiteral(" [") + secondsString(slot.capshot())
            + QStringLiteral("] (")
            + (slot.result() == Captured ? QStringLiteral("Captured") : QStringLiteral("Killed"))
            + QLatin1Char(')');
}

} // namespace

HuntImageGenerator::HuntImageGenerator(const QString &filePath, const NightInfo &night,
                                       const QString &host, const QSet<QString> &squad,
                                       QObject *parent)
    : ReportImageJob(filePath, night, host, squad, parent)
{ }

QImage *HuntImageGenerator::generateImage()
{
    const QList<RunInfo> &runs = night.runs();
    auto image = blankImage(width, headerHeight + blockHeight * countedRuns(runs));
    if (image->isNull())
        return image.release();

    const QPen labelPen = ReportImage::pen("#C44536", 2);
    const QPen textPen = ReportImage::pen("#283D3B", 2);
    const QPen thickRule = ReportImage::pen("#283D3B", 3);
    const QPen thinRule = ReportImage::pen("#283D3B", 1);

    // Ends before the image goes, should a stop return early.
    QPainter painter(image.get());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(thickRule);
    painter.setBrush(QBrush(QColor(QStringLiteral("#283D3B"))));
    QFont font = painter.font();
    font.setFamily(QStringLiteral("Roboto Mono"));
    font.setPointSize(20);
    painter.setFont(font);
    const int blank = painter.fontMetrics().horizontalAdvance(QLatin1Char(' '));

    ReportImage::drawHeader(painter, font, 29, rightEdge, blank, host, squad, runs);
    painter.setPen(thickRule);
    painter.drawLine(QLine(0, 51, width, 51));

    // A stop is looked at before every slot's row, and leaves no image.
    int y = 51;
    for (const RunInfo &run : runs) {
        if (!isCountedRun(run))
            continue;
        for (int k = 0; k < 3; ++k) {
            if (isStopRequested())
                return new QImage;
            const EidolonInfo &slot = run.eidolon(k);
            if (slot.isValid()) {
                const int baseline = y + 48;
                const QString nickname = eidolonName(k, true);
                painter.setPen(labelPen);
                painter.drawText(QPointF(5, baseline), nickname);
                painter.setPen(textPen);
                painter.drawText(
                        QPointF(5 + painter.fontMetrics().horizontalAdvance(nickname) + 2 * blank,
                                baseline),
                        timesText(slot));

                font.setFamily(QStringLiteral("Roboto Mono Medium"));
                font.setWeight(QFont::Bold);
                painter.setFont(font);
                const QString result = resultText(slot);
                painter.drawText(
                        QPointF(rightEdge - painter.fontMetrics().horizontalAdvance(result),
                                baseline),
                        result);
                font.setFamily(QStringLiteral("Roboto Mono"));
                font.setWeight(QFont::Normal);
                painter.setFont(font);
            }
            y += rowHeight;
            painter.setPen(k < 2 ? thinRule : thickRule);
            painter.drawLine(QLine(0, y, width, y));
        }
    }

    painter.setPen(textPen);
    font.setPointSize(14);
    painter.setFont(font);
    const QString footer = ReportImage::footerText();
    const QFontMetrics metrics = painter.fontMetrics();
    painter.drawText(QPointF(width / 2 - metrics.horizontalAdvance(footer) / 2,
                             y + 38 - metrics.height() / 2),
                     footer);
    painter.end();
    return image.release();
}

} // namespace Lumo
