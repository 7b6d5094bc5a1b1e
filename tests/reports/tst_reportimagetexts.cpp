// No text over text in either report image. Every text that the summary or
// the timeline draws keeps to its room: apart from every other text (a
// blank at least between two on one line), off every rule, inside the
// image and its margins, and no smaller than three fifths of its size; a
// line where the texts fit as the reports have always placed them is drawn
// exactly so, pixel for pixel. Each text's box is measured as it is drawn.
// The nights are those a player exports: real nights of generated logs as
// the analysis reads them, ordinary tricaps of a squad of four, one whose
// texts all fit as they stand, a night of one run, the fixture night, names
// in other scripts. They
// are drawn with the machine's fonts, and again by a child of the test with
// DejaVu alone, as another machine has them.
#include "../../bench/generatednights.h"
#include "drawntexts.h"
#include "filetree.h"
#include "huntrecords.h"
#include "reportjobs.h"
#include "imagecheck.h"
#include "testenv.h"
#include "watchedchild.h"

#include "huntstats.h"
#include "reportimage.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLineF>

#include <algorithm>
#include <memory>

using namespace Lumo;
using ReportsTest::jobFor;
using ReportsTest::Report;
using ReportsTest::Summary;
using ReportsTest::Timeline;
using namespace ImageCheck;
using LumoTest::DrawnText;

namespace {

// A bound for the child's run of every check, which only a fault can
// exceed.
constexpr int childBound = 240000;

// The child's mark: the run with DejaVu alone.
constexpr const char dejaVuAlone[] = "LUMO_TEST_DEJAVU_ALONE";

// These are the families the references draw with: regular texts in the first, and the summary's
// result texts in the second, bold.
const QString mono = QStringLiteral("Roboto Mono");
const QString medium = QStringLiteral("Roboto Mono Medium");

// Copies the night's runs under another host and squad, so only the header's names change.
NightInfo withNames(NightInfo night, const QString &host, const QStringList &members)
{
    NightInfo named;
    named.setHost(host);
    for (const QString &member : members)
        named.addSquadMember(member);
    for (const RunInfo &run : night.runs())
        named.addRun(run);
    return named;
}

QList<std::pair<QString, NightInfo>> nights()
{
    // Two nights of one seed and one of another, as the analysis reads generated logs.
    const QList<NightInfo> seedOne = LumoBench::analysedNights(1, 2);
    const QList<NightInfo> seedSeven = LumoBench::analysedNights(7, 1);
    return {
            {QStringLiteral("generated night 1 of seed 1"), seedOne.at(0)},
            {QStringLiteral("generated night 2 of seed 1"), seedOne.at(1)},
            {QStringLiteral("generated night 1 of seed 7"), seedSeven.at(0)},
            {QStringLiteral("ordinary tricaps"), ReportsTest::ordinaryTricaps()},
            {QStringLiteral("short texts"), ReportsTest::nightOfShortTexts()},
            {QStringLiteral("one run"), ReportsTest::ordinaryTricaps(1)},
            {QStringLiteral("the fixture night"),
             ReportsTest::nightFromJson(LumoTest::fixturePath("reports_night.json"))},
            // Drawn in other fonts than the monospaced one, as the platform
            // finds them, colour emoji included.
            {QStringLiteral("names in other scripts"),
             withNames(ReportsTest::ordinaryTricaps(2), QStringLiteral("夜鷹の狩人"),
                       {QStringLiteral("Λύκος"), QStringLiteral("Tenno✨🐺")})},
    };
}

// The texts the report draws, each box as drawn, and the image.
struct Drawn
{
    // Owns the drawn image, next to the texts the recording saw while the image was drawn.
    std::unique_ptr<QImage> image;
    QList<DrawnText> texts;
};

Drawn draw(Report report, const NightInfo &night)
{
    // The job gets no path, since only its image is wanted.
    const std::unique_ptr<ReportImageJob> job = jobFor(report, QString(), night);
    // The recording must exist before generateImage, as it notes each text as that text is drawn;
    // it is read once the image is done.
    const LumoTest::DrawnTexts recording;
    Drawn drawn;
    drawn.image.reset(job->generateImage());
    drawn.texts = recording.texts();
    return drawn;
}

// Only counted runs get a block or column, so these runs set the rules and texts expected. The
// pointers point into the night's list and stay valid only while that list lives unchanged.
QList<const RunInfo *> drawnRuns(const NightInfo &night)
{
    QList<const RunInfo *> runs;
    for (const RunInfo &run : night.runs()) {
        if (isCountedRun(run))
            runs.append(&run);
    }
    return runs;
}

// The sizes of the lines' font and of the footer's.
int textSize(Report report)
{
    // The timeline's lines are larger, at 30 pt against the summary's 20.
    return report == Summary ? 20 : 30;
}

int footerSize(Report report)
{
    return report == Summary ? 14 : 20;
}

// Measured on an image, as the reports measure theirs.
QFontMetricsF metricsOf(const QString &family, int pointSize, bool bold = false)
{
    // A 1×1 image serves as the device so that the metrics follow the image's resolution, not a
    // screen's; it is static, so it is made once.
    static const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    QFont font(family);
    font.setPointSize(pointSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return QFontMetricsF(font, &device);
}

// A rule of the image as the area its pen covers.
QList<QRectF> rulesOf(Report report, const NightInfo &night, const QSize &size)
{
    QList<QRectF> rules;
    // A horizontal rule becomes a band of its pen's width centred on y across the whole image;
    // e.g. the 3 px rule at 51 covers 49.5 to 52.5.
    const auto across = [&rules, &size](qreal y, qreal width) {
        rules.append(QRectF(0, y - width / 2, size.width(), width));
    };
    const qsizetype runs = drawnRuns(night).size();
    // Summary: the header's rule, then per block thin rules 77 and 154 below its top and a thick
    // one at 231; block 1 gives 359, 436 and 513.
    if (report == Summary) {
        across(51, 3);
        for (qsizetype b = 0; b < runs; ++b) {
            across(51 + 231 * b + 77, 1);
            across(51 + 231 * b + 154, 1);
            across(51 + 231 * b + 231, 3);
        }
    } else {
        // Timeline: a thick rule under the header at 100, a 2 px rule 60 above the bottom, and 3
        // px upright separators between the 680 px columns, from the second column on.
        const int bottom = size.height() - 60;
        across(100, 3);
        across(bottom, 2);
        for (qsizetype k = 1; k < runs; ++k)
            rules.append(QRectF(680 * k - 1.5, 100, 3, bottom - 100));
    }
    return rules;
}

// How many texts the report draws: the header's four, and per row.
qsizetype textCount(Report report, const NightInfo &night)
{
    // Counts the header's four texts plus the footer. A timeline column adds its title and a time
    // and a name per event; a summary block adds three per valid slot, e.g. nine for a run with
    // three valid slots.
    qsizetype count = 4 + 1;
    for (const RunInfo *run : drawnRuns(night)) {
        if (report == Timeline) {
            count += 1 + 2 * run->events().size();
            continue;
        }
        for (int k = 0; k < 3; ++k)
            count += run->eidolon(k).isValid() ? 3 : 0;
    }
    return count;
}

QString where(const DrawnText &text)
{
    return QStringLiteral("\"%1\" at %2, %3 (%4 pt, %5 px wide)")
            .arg(text.text)
            .arg(text.baseline.x())
            .arg(text.baseline.y())
            .arg(text.font.pointSizeF())
            .arg(text.box.width());
}

bool overlap(const QRectF &a, const QRectF &b)
{
    // Boxes that only touch, or meet by rounding, share less than 0.01 px and do not count as
    // overlapping.
    const QRectF both = a.intersected(b);
    return both.width() > 0.01 && both.height() > 0.01;
}

// The Part's own texts of a slot's row, as the summary has always drawn them.
QString timesText(const EidolonInfo &slot)
{
    // The watershield is padded to six characters, then each limb follows after two blanks: 3.5
    // with limbs 3 and 3.25 gives "3.500   3.000  3.250".
    QString text = secondsString(slot.watershield()).leftJustified(6, QLatin1Char(' '));
    for (float limb : slot.limbTimes())
        text += QStringLiteral("  ") + secondsString(limb);
    return text;
}

QString resultText(const EidolonInfo &slot)
{
    // Slots neither captured nor killed read Incomplete; others show the clock, the capshot in
    // brackets and the result in parentheses.
    if (slot.result() != Captured && slot.result() != Killed)
        return QStringLiteral("Incomplete");
    return QStringLiteral("%1 [%2] (%3)")
            .arg(clockString(slot.lastLimbClock()), secondsString(slot.capshot()),
                 slot.result() == Captured ? QStringLiteral("Captured") : QStringLiteral("Killed"));
}

Text at(const QString &text, const QString &family, int pointSize, bool bold, const QColor &colour,
        const QPointF &point)
{
    // A reference text at a fixed baseline point, which needs no metrics.
    return {text, family, pointSize, bold, colour, [point](const QFontMetrics &) { return point; }};
}

} // namespace

class TestReportImageTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachTextInItsRoom_data();
    void eachTextInItsRoom();
    void fittingLinesUnchanged_data();
    void fittingLinesUnchanged();
    void withDejaVuAlone();

private:
    void nightsByReport();
    // Where the header's texts fit as they stand.
    void verifyHeader(const QImage &image, Report report, const NightInfo &night, int *compared);
};

void TestReportImageTexts::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    // The substitutes of the reports' families, for the test's own texts.
    ReportImage::useFontSubstitutes();
    // In the child, this checks that the fontconfig file took effect: no Noto family may be left.
    if (qEnvironmentVariableIsSet(dejaVuAlone)) {
        const QStringList families = QFontDatabase::families();
        for (const QString &family : families)
            QVERIFY2(!family.startsWith(QLatin1String("Noto")), qPrintable(family));
    }
}

void TestReportImageTexts::nightsByReport()
{
    QTest::addColumn<Report>("report");
    QTest::addColumn<NightInfo>("night");
    // Every night is drawn in both reports, each as a data row of its own.
    for (const auto &[name, night] : nights()) {
        QTest::addRow("summary, %s", qPrintable(name)) << Summary << night;
        QTest::addRow("timeline, %s", qPrintable(name)) << Timeline << night;
    }
}

void TestReportImageTexts::eachTextInItsRoom_data()
{
    nightsByReport();
}

void TestReportImageTexts::eachTextInItsRoom()
{
    QFETCH(Report, report);
    QFETCH(NightInfo, night);
    const Drawn drawn = draw(report, night);
    QVERIFY(!drawn.image->isNull());
    const QSize size = drawn.image->size();
    // The recording must have seen every text the night calls for, so that none escapes the checks
    // below.
    QCOMPARE(drawn.texts.size(), textCount(report, night));
    if (!qEnvironmentVariableIsEmpty("LUMO_REPORTS_IMAGE_DIR"))
        drawn.image->save(qEnvironmentVariable("LUMO_REPORTS_IMAGE_DIR") + '/'
                          + QString::fromUtf8(QTest::currentDataTag()).replace(", ", "-") + ".png");

    const QList<QRectF> rules = rulesOf(report, night, size);
    // This is the lowest rule; any text whose top lies below it is the footer.
    const qreal lastRule = std::max_element(rules.cbegin(), rules.cend(), [](auto a, auto b) {
                               return a.bottom() < b.bottom();
                           })->bottom();
    // The width of one blank in the lines' font is the least room two texts of a line must keep
    // between them.
    const qreal blank = metricsOf(mono, textSize(report)).horizontalAdvance(QLatin1Char(' '));
    QList<DrawnText> shown;
    for (const DrawnText &text : drawn.texts) {
        // A text cut down to nothing takes no room.
        if (text.box.width() <= 0)
            continue;
        shown.append(text);
        const QRectF &box = text.box;
        // Within the margins that the header keeps from the image's edges.
        QVERIFY2(box.left() >= 5 - 0.5 && box.right() <= size.width() - 5 + 0.5 && box.top() >= 0
                         && box.bottom() <= size.height(),
                 qPrintable("outside the image: " + where(text)));
        for (const QRectF &rule : rules)
            QVERIFY2(!overlap(box, rule), qPrintable("over a rule: " + where(text)));
        // Still readable where it had to be drawn smaller.
        const int nominal = box.top() > lastRule ? footerSize(report) : textSize(report);
        QVERIFY2(text.font.pointSizeF() >= nominal * 3 / 5.0 - 0.01,
                 qPrintable("too small: " + where(text)));
    }
    // Each pair of shown texts is checked once.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            const DrawnText &a = shown.at(i);
            const DrawnText &b = shown.at(j);
            QVERIFY2(!overlap(a.box, b.box), qPrintable(where(a) + " over " + where(b)));
            // Two texts of a line, whichever comes first, with no rule
            // between them.
            if (qAbs(a.baseline.y() - b.baseline.y()) > 0.01)
                continue;
            const QRectF &first = a.box.left() < b.box.left() ? a.box : b.box;
            const QRectF &second = a.box.left() < b.box.left() ? b.box : a.box;
            // The band runs from the first text's right edge to the second's left, at the first's
            // height; a rule within it, as between timeline columns, makes the blank unneeded.
            const QRectF between(first.right(), first.top(), second.left() - first.right(),
                                 first.height());
            if (std::any_of(rules.cbegin(), rules.cend(),
                            [&between](const QRectF &rule) { return overlap(between, rule); }))
                continue;
            const qreal gap = second.left() - first.right();
            // One pixel of slack below a blank allows for rounding.
            QVERIFY2(gap >= blank - 1,
                     qPrintable(QStringLiteral("%1 px between %2 and %3")
                                        .arg(gap)
                                        .arg(where(a), where(b))));
        }
    }
}

void TestReportImageTexts::fittingLinesUnchanged_data()
{
    nightsByReport();
}

void TestReportImageTexts::verifyHeader(const QImage &image, Report report, const NightInfo &night,
                                        int *compared)
{
    const int pointSize = textSize(report);
    // The header baseline is 29 in the summary and 54 in the timeline; the right margin is 5 px in
    // from the image's edge.
    const int baseline = report == Summary ? 29 : 54;
    const int right = image.width() - 5;
    const QFontMetricsF bold = metricsOf(mono, pointSize, true);
    const int blank = qRound(metricsOf(mono, pointSize).horizontalAdvance(QLatin1Char(' ')));
    QString names = ReportImage::squadList(night.host(), night.squad());
    if (!runsSummary(night.runs()).isEmpty())
        names += " (" + runsSummary(night.runs()) + ")";
    const QString average = averageTricapClock(night.runs());
    // Lays out the header as it is placed: names two blanks after the bold Squad label, and the
    // average right-aligned at the margin with its Average label a blank before it.
    const qreal namesX = 5 + qRound(bold.horizontalAdvance("Squad")) + 2 * blank;
    const qreal averageLabelX = right - qRound(bold.horizontalAdvance(average)) - blank
            - qRound(bold.horizontalAdvance("Average"));
    // Names that reach within a blank of the Average label do not fit as they stand, so this
    // header is not compared.
    if (namesX + bold.horizontalAdvance(names) > averageLabelX - blank)
        return;
    ++*compared;
    // Only the header's band, down to 18 below the baseline, is compared.
    QVERIFY2(sameTextsIn(image, QRect(0, 0, image.width(), baseline + 18),
                         headerTexts(pointSize, baseline, right, names, average)),
             "the header");
}

void TestReportImageTexts::fittingLinesUnchanged()
{
    QFETCH(Report, report);
    QFETCH(NightInfo, night);
    const Drawn drawn = draw(report, night);
    const QImage &image = *drawn.image;
    const int width = image.width();
    const int pointSize = textSize(report);
    const QFontMetricsF regular = metricsOf(mono, pointSize);
    const int blank = qRound(regular.horizontalAdvance(QLatin1Char(' ')));
    // compared counts the lines checked pixel for pixel, and lines counts all the texts' lines,
    // the header being the first.
    int compared = 0;
    int lines = 1;
    verifyHeader(image, report, night, &compared);

    const QList<const RunInfo *> runs = drawnRuns(night);
    // Summary: the footer's area starts at the last block's closing rule, 51 + 231 per counted
    // run.
    int bottom = 51 + 231 * int(runs.size());
    if (report == Summary) {
        const QFontMetricsF result = metricsOf(medium, pointSize, true);
        for (qsizetype b = 0; b < runs.size(); ++b) {
            for (int k = 0; k < 3; ++k) {
                const EidolonInfo &slot = runs.at(b)->eidolon(k);
                if (!slot.isValid())
                    continue;
                ++lines;
                // Row top, e.g. block 1, slot 2 at 51 + 231 + 154 = 436.
                const int top = 51 + 231 * int(b) + 77 * k;
                const QString nickname = eidolonName(k, true);
                const QString times = timesText(slot);
                const QString shot = resultText(slot);
                // The times start two blanks after the nickname; the result is right-aligned on
                // 1195 in bold medium.
                const int timesX = 5 + qRound(regular.horizontalAdvance(nickname)) + 2 * blank;
                const int resultX = 1195 - qRound(result.horizontalAdvance(shot));
                // Times that run within a blank of the result mean the row was fitted another way,
                // so it is left out.
                if (timesX + regular.horizontalAdvance(times) > resultX - blank)
                    continue;
                ++compared;
                QVERIFY2(
                        sameTextsIn(
                                image, QRect(0, top + 2, width, 73),
                                {at(nickname, mono, pointSize, false, label, QPointF(5, top + 48)),
                                 at(times, mono, pointSize, false, dark, QPointF(timesX, top + 48)),
                                 at(shot, medium, pointSize, true, dark,
                                    QPointF(resultX, top + 48))}),
                        qPrintable(QStringLiteral("run %1, %2").arg(b + 1).arg(nickname)));
            }
        }
    } else {
        // Timeline: the footer lies below the rule 60 above the bottom.
        bottom = image.height() - 60;
        for (qsizetype k = 0; k < runs.size(); ++k) {
            // Each run gets a 680 px column; its title is centred 70 px left of the column's
            // middle at baseline 155, truncated to a whole pixel.
            const int left = 680 * int(k);
            const QString title = "Run #" + QString::number(k + 1);
            ++lines;
            ++compared;
            QVERIFY2(sameTextsIn(
                             image, QRect(left + 3, 102, 674, 76),
                             {at(title, mono, pointSize, false, dark,
                                 QPointF(int(left + 340
                                             - qRound(regular.horizontalAdvance(title)) / 2.0 - 70),
                                         155))}),
                     qPrintable(title));
            const int iconX = left + 200;
            for (qsizetype j = 0; j < runs.at(k)->events().size(); ++j) {
                const LogEvent &event = runs.at(k)->events().at(j);
                // Event rows are 200 px apart, starting at 180; each text's baseline is 85 below
                // the row's top.
                const int top = 180 + 200 * int(j);
                // The time is counted from the run's start.
                const QString time = clockString(event.time() - runs.at(k)->startTime());
                const QString name = ReportsTest::eventLabel(event.type());
                // The time is right-aligned 15 px before the icon, which sits 200 into the column;
                // it is compared only when it starts inside the column's 5 px margin.
                const int timeX = iconX - 15 - qRound(regular.horizontalAdvance(time));
                const QString row = QStringLiteral("run %1, row %2").arg(k + 1).arg(j + 1);
                lines += 2;
                if (timeX >= left + 5) {
                    ++compared;
                    QVERIFY2(sameTextsIn(image, QRect(left + 3, top, iconX - left - 4, 196),
                                         {at(time, mono, pointSize, false, dark,
                                             QPointF(timeX, top + 85))}),
                             qPrintable(row + ", " + time));
                }
                // The name starts 155 px after the icon's x; it is compared only when it ends
                // within 675 px of the column's left edge.
                if (iconX + 155 + regular.horizontalAdvance(name) <= left + 675) {
                    ++compared;
                    QVERIFY2(sameTextsIn(image,
                                         QRect(iconX + 141, top, left + 677 - iconX - 141, 196),
                                         {at(name, mono, pointSize, false, dark,
                                             QPointF(iconX + 155, top + 85))}),
                             qPrintable(row + ", " + name));
                }
            }
        }
    }
    // The footer always fits.
    const QFontMetricsF footer = metricsOf(mono, footerSize(report));
    const QString text = ReportImage::footerText();
    // In the summary the footer's baseline sits half the font's height above a point 38 below the
    // last rule; in the timeline, half its height above the image's bottom.
    const int footerBaseline = report == Summary ? bottom + 38 - qRound(footer.height()) / 2
                                                 : image.height() - qRound(footer.height()) / 2;
    // The footer is centred on the middle of the image.
    QVERIFY2(sameTextsIn(image, QRect(0, bottom + 3, width, image.height() - bottom - 3),
                         {at(text, mono, footerSize(report), false, dark,
                             QPointF(width / 2 - qRound(footer.horizontalAdvance(text)) / 2,
                                     footerBaseline))}),
             "the footer");
    // Reports how many lines stood as placed, which the checks above do not require.
    qDebug("%d of %d lines' texts as they stand", compared, lines);
}

void TestReportImageTexts::withDejaVuAlone()
{
    // The child runs with the mark; skipping here keeps it from starting a child of its own.
    if (qEnvironmentVariableIsSet(dejaVuAlone))
        QSKIP("This is the run with DejaVu alone.");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("fonts.conf"));
    // The file keeps the system's fontconfig setup but rejects every font under the noto folders
    // of the system's font directory.
    QVERIFY(LumoTest::writeFile(config, R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><glob>/usr/share/fonts/*/noto/*</glob></rejectfont></selectfont>
</fontconfig>
)"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // FONTCONFIG_FILE points fontconfig at that file for the child only.
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), config);
    environment.insert(QString::fromLatin1(dejaVuAlone), QStringLiteral("1"));
    LumoTest::WatchedChild child;
    // Runs this same test binary with only the two checks, each over every night.
    QVERIFY(child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("eachTextInItsRoom"), QStringLiteral("fittingLinesUnchanged")},
            environment));
    // On a timeout or a failure, the child's report is shown.
    QVERIFY2(QTest::qWaitFor([&child] { return !child.isRunning(); }, childBound),
             child.report().constData());
    QVERIFY2(child.endedCleanly(), child.report().constData());
}

LUMO_TEST_MAIN_GUI(TestReportImageTexts)
#include "tst_reportimagetexts.moc"
