/*
 * Draws one night's hunt summary: a header, then three 77-pixel rows per counted run, one for each
 * Eidolon slot, then a centred footer. In each row the result, nickname and times are fitted from
 * right to left into what remains of the width. A stop request is checked before every row.
 */
#include "huntimagegenerator.h"

#include "fittedtext.h"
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
    // The watershield time is padded to six characters so the limb times after it start in one
    // column; the parts are joined by two spaces.
    QStringList parts {secondsString(slot.watershield()).leftJustified(6, QLatin1Char(' '))};
    for (float limb : slot.limbTimes())
        parts.append(secondsString(limb));
    return parts.join(QStringLiteral("  "));
}

// The same times with one blank between them: a Gantulyst's or Hydrolyst's
// six times of two-digit seconds reach into the result text otherwise.
QString tighterTimesText(const EidolonInfo &slot)
{
    QStringList parts {secondsString(slot.watershield())};
    for (float limb : slot.limbTimes())
        parts.append(secondsString(limb));
    return parts.join(QLatin1Char(' '));
}

QString resultText(const EidolonInfo &slot)
{
    // Any result other than Captured or Killed shows only the word Incomplete.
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
    // The height is 89 plus 233 per counted run; for example, four runs give 1021 pixels.
    auto image = blankImage(width, headerHeight + blockHeight * countedRuns(runs));
    // A null image is handed back as it is, and no painter ever opens on it.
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
    // The width of one blank in this 20-point font is the gap unit between a row's texts.
    const int blank = painter.fontMetrics().horizontalAdvance(QLatin1Char(' '));

    ReportImage::drawHeader(painter, font, 29, rightEdge, blank, host, squad, runs);
    // The pen is set again because drawHeader draws with the same painter.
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
            // An invalid slot leaves its row empty, but the row still takes its height and its
            // rule.
            if (slot.isValid()) {
                const int baseline = y + 48;
                // The result ends at the right edge; the nickname and the
                // times end a blank before it begins.
                QFont resultFont = font;
                resultFont.setFamily(QStringLiteral("Roboto Mono Medium"));
                resultFont.setWeight(QFont::Bold);
                // The result is fitted first, into the whole width less the 5-pixel margin. For
                // example, a 400-pixel result starts at 795, and the nickname must end by 795 less
                // one blank.
                const FittedText result(resultText(slot), resultFont, rightEdge - 5, image.get());
                const int resultX = rightEdge - qRound(result.width);
                const int end = resultX - blank;
                const FittedText nickname(eidolonName(k, true), font, end - 5, image.get());
                const int timesX = 5 + qRound(nickname.width) + 2 * blank;
                // The two-space form is kept if it fits; otherwise the one-space form is tried,
                // then a smaller font.
                const FittedText times({timesText(slot), tighterTimesText(slot)}, font,
                                       end - timesX, image.get());

                painter.setPen(labelPen);
                ReportImage::drawText(painter, nickname, QPointF(5, baseline));
                painter.setPen(textPen);
                ReportImage::drawText(painter, times, QPointF(timesX, baseline));
                painter.setFont(resultFont);
                ReportImage::drawText(painter, result, QPointF(resultX, baseline));
                painter.setFont(font);
            }
            y += rowHeight;
            // Thin rules separate the three rows of a run; the thick rule after the third row
            // closes the block.
            painter.setPen(k < 2 ? thinRule : thickRule);
            painter.drawLine(QLine(0, y, width, y));
        }
    }

    painter.setPen(textPen);
    // The footer uses the same family at 14 points, fitted into the width less 5 pixels on each
    // side, and centred.
    font.setPointSize(14);
    painter.setFont(font);
    const FittedText footer(ReportImage::footerText(), font, width - 10, image.get());
    ReportImage::drawText(painter, footer,
                          QPointF(width / 2 - qRound(footer.width) / 2,
                                  y + 38 - painter.fontMetrics().height() / 2));
    // Painting ends before the image is released to the caller.
    painter.end();
    return image.release();
}

} // namespace Lumo
