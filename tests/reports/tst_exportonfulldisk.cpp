// Image exports onto a folder whose file system is full: the summary or
// timeline ends as the complete PNG, reported true, or the export reports
// false and the folder is exactly as it was, an image already there byte
// for byte, with no cut file and no temporary file left. The test preloads
// a library that makes the folder a small, nearly full file system of its
// own, whose budget of bytes it sets per case from the PNG's own size.
#include "dialoganswers.h"
#include "filetree.h"
#include "fullfolder.h"
#include "preload.h"
#include "testenv.h"

#include "analysiswindow.h"
#include "huntimagegenerator.h"
#include "huntrecords.h"
#include "reportjobs.h"
#include "pngencoder.h"
#include "reportimage.h"
#include "timelineimagegenerator.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace Lumo;
using LumoTest::FullFolder;
using ReportsTest::jobFor;
using ReportsTest::Report;
using ReportsTest::Summary;
using ReportsTest::Timeline;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// What the folder may still take, from the size of the whole PNG.
enum Budget {
    HalfOfIt, // runs out in the middle of the image data
    OneByteShort, // runs out in the last buffered block, which fails only at the close
    NoRoom,
    JustEnough,
};

// The PNG that an export writes of the image.
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (PngEncoder::encode(image, &buffer) != PngEncoder::Written)
        qWarning("cannot encode the image");
    return bytes;
}

// The night with each run cut to its first events. The timeline of the whole
// fixture is 8040 pixels high and takes seconds to encode, and every row
// encodes it; the budgets need only a PNG of many write blocks, which a few
// events a run still give. The summary does not draw single events.
NightInfo withFirstEvents(NightInfo night, qsizetype most)
{
    for (RunInfo &run : night.runs()) {
        if (run.events().size() > most)
            run.events().remove(most, run.events().size() - most);
    }
    return night;
}

// What a file buffers before it writes (QFileDevice's buffer). Half of the
// whole PNG must lie well before its last such block, or a row that cuts the
// image data would cut only the block that fails at the close.
constexpr qsizetype writeBlock = 16384;

// What the analysis window tells the player when the folder's disk is full.
QString diskFull(const QString &folder)
{
    return QStringLiteral("The image was not saved: the disk that holds %1 is full. Make room on "
                          "it, or choose a folder on another disk.")
            .arg(folder);
}

// A valid image of another size and colour than any report.
QByteArray oldImage()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return pngOf(image);
}

} // namespace

class TestExportOnFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void exportImage_data();
    void exportImage();
    void failedExportThroughWindow();

private:
    // Every file in the folder with its bytes; a mismatch names the file.
    void verifyFolder(const QMap<QString, QByteArray> &expected);
    // The PNG that an export of the report writes when there is room, on the
    // day whose footer is given: encoded once for each report and day, as
    // every row of a report needs the same bytes.
    QByteArray wholePng(Report report, const QString &footer);

    struct Png
    {
        QString footer;
        QByteArray bytes;
    };
    Png wholePngs[2]; // by Report

    NightInfo night;
    std::unique_ptr<QTemporaryDir> dir;
    QString folder; // dir's path as the file system names it
    ReportsTest::OpenedFiles opened;
};

void TestExportOnFullDisk::initTestCase()
{
    QVERIFY2(FullFolder::liftHere(), "the full folder library is not preloaded");
    QCoreApplication::setOrganizationName(QStringLiteral("brindlewick"));
    QCoreApplication::setApplicationName(QStringLiteral("lumo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    // Four events a run: a timeline of 1040 pixels' height, a PNG of many blocks.
    night = withFirstEvents(ReportsTest::nightFromJson(LumoTest::fixturePath("reports_night.json")),
                            4);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
}

void TestExportOnFullDisk::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestExportOnFullDisk::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    folder = QFileInfo(dir->path()).canonicalFilePath();
    opened.paths.clear();
}

void TestExportOnFullDisk::cleanup()
{
    QVERIFY(FullFolder::liftHere());
}

QByteArray TestExportOnFullDisk::wholePng(Report report, const QString &footer)
{
    Png &png = wholePngs[report];
    if (png.bytes.isEmpty() || png.footer != footer) {
        const std::unique_ptr<QImage> image(jobFor(report, QString(), night)->generateImage());
        png = {footer, pngOf(*image)};
    }
    return png.bytes;
}

void TestExportOnFullDisk::verifyFolder(const QMap<QString, QByteArray> &expected)
{
    QCOMPARE(LumoTest::everythingUnder(folder), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QByteArray found = LumoTest::contentOf(folder + '/' + it.key());
        QVERIFY2(found == it.value(),
                 qPrintable(
                         QStringLiteral("%1: %2 bytes, expected %3 bytes, %4")
                                 .arg(it.key())
                                 .arg(found.size())
                                 .arg(it.value().size())
                                 .arg(found.size() == it.value().size() ? "not the same" : "cut")));
    }
}

void TestExportOnFullDisk::exportImage_data()
{
    QTest::addColumn<int>("report");
    QTest::addColumn<int>("budget");
    QTest::addColumn<bool>("oldThere"); // a valid image at the path before
    QTest::addColumn<bool>("ok");

    const struct
    {
        Budget budget;
        const char *name;
    } budgets[] = {{HalfOfIt, "cut in the image data"},
                   {OneByteShort, "cut in the last buffered block"},
                   {NoRoom, "no room at all"},
                   {JustEnough, "just enough"}};
    for (const Report report : {Summary, Timeline}) {
        for (const auto &b : budgets) {
            for (const bool oldThere : {false, true})
                QTest::addRow("%s, %s%s", report == Summary ? "summary" : "timeline", b.name,
                              oldThere ? ", an image there before" : "")
                        << int(report) << int(b.budget) << oldThere << (b.budget == JustEnough);
        }
    }
}

void TestExportOnFullDisk::exportImage()
{
    QFETCH(int, report);
    QFETCH(int, budget);
    QFETCH(bool, oldThere);
    QFETCH(bool, ok);

    // The footer carries today's date, so the image is the same only within a day.
    const QString footer = ReportImage::footerText();
    const QByteArray whole = wholePng(Report(report), footer);
    QVERIFY2(whole.size() > 4 * writeBlock,
             qPrintable(QStringLiteral("a PNG of %1 bytes").arg(whole.size())));
    QMap<QString, QByteArray> before;
    const QString path = folder + "/report.png";
    if (oldThere) {
        before.insert("report.png", oldImage());
        QVERIFY(LumoTest::writeFile(path, before.value("report.png")));
    }

    FullFolder full;
    full.folder = folder;
    full.bytes = budget == HalfOfIt  ? whole.size() / 2
            : budget == OneByteShort ? whole.size() - 1
            : budget == NoRoom       ? 0
                                     : whole.size();
    QVERIFY(full.applyHere());
    const std::unique_ptr<ReportImageJob> job = jobFor(Report(report), path, night);
    QSignalSpy finished(job.get(), &ReportImageJob::exportFinished);
    job->exportImage();
    QVERIFY(FullFolder::liftHere());
    if (ReportImage::footerText() != footer)
        QSKIP("The date changed during the export, and with it the image's size");

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), ok);
    QCOMPARE(finished.at(0).at(1).toString(), ok ? QString() : diskFull(folder));
    QMap<QString, QByteArray> after = before;
    if (ok)
        after.insert("report.png", whole);
    verifyFolder(after);
}

// Through the window: the dialog's answer replaces an image that is there,
// the folder has no room for the last block of the new one, and the old one
// stays; nothing is opened, the window says that the disk is full, and the
// buttons are usable again.
void TestExportOnFullDisk::failedExportThroughWindow()
{
    const QString footer = ReportImage::footerText();
    const QByteArray whole = wholePng(Summary, footer);
    const QString path = folder + "/summary.png";
    const QByteArray old = oldImage();
    QVERIFY(LumoTest::writeFile(path, old));

    const QList<NightInfo> nights {night};
    AnalysisWindow window;
    window.setNights(&nights);
    auto *exportButton = window.findChild<QPushButton *>(QStringLiteral("btnExport"));
    QVERIFY(exportButton->isEnabled());
    FullFolder full;
    full.folder = folder;
    full.bytes = whole.size() - 1;
    QVERIFY(full.applyHere());
    ReportsTest::SaveDialogAnswer dialog(path);
    // The dialog's own question about the existing name.
    ReportsTest::MessageBoxAnswers boxes(QMessageBox::Yes);
    QTest::mouseClick(exportButton, Qt::LeftButton);
    QVERIFY(dialog.shown);
    QCOMPARE(boxes.askers(), QStringList {"QFileDialog"});
    QVERIFY(!exportButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(exportButton->isEnabled(), bound);
    QVERIFY(FullFolder::liftHere());
    if (ReportImage::footerText() != footer)
        QSKIP("The date changed during the export, and with it the image's size");

    QCOMPARE(opened.paths, QStringList());
    verifyFolder({{"summary.png", old}});
    QTRY_COMPARE_WITH_TIMEOUT(boxes.questions.size(), 2, bound);
    QCOMPARE(boxes.askers(), (QStringList {"QFileDialog", "Lumo::AnalysisWindow"}));
    QCOMPARE(boxes.questions.last().text, diskFull(folder));
    QCOMPARE(boxes.questions.last().icon, QMessageBox::Warning);
}

LUMO_TEST_MAIN_PRELOADING(TestExportOnFullDisk, QApplication, LUMO_FULL_FOLDER)

#include "tst_exportonfulldisk.moc"
#include "moc_dialoganswers.cpp"
