// The PNG that an export writes and a copy hands to the clipboard decodes
// to the very pixels of the image: the reports of real nights, tiny and huge
// images, images with transparency and in other formats; in a file not much
// larger than Qt's own writer makes. An image that PNG cannot hold is
// refused with the words the player reads, and a copy of it goes on the
// clipboard without a PNG.
#include "../../bench/generatednights.h"
#include "filetree.h"
#include "huntrecords.h"
#include "reportjobs.h"
#include "testenv.h"

#include "pngencoder.h"
#include "reportimage.h"
#include "reportimagejob.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace Lumo;
using ReportsTest::jobFor;
using ReportsTest::Report;
using ReportsTest::Summary;
using ReportsTest::Timeline;

namespace {

QImage decoded(const QByteArray &png)
{
    return QImage::fromData(png, "png");
}

// The same pixels: colour and transparency of each, whatever the format.
bool samePixels(const QImage &a, const QImage &b)
{
    return a.size() == b.size()
            && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

QByteArray encoded(const QImage &image, PngEncoder::Result *result = nullptr)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const PngEncoder::Result done = PngEncoder::encode(image, &buffer);
    if (result)
        *result = done;
    return bytes;
}

QByteArray qtPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

QImage filled(int width, int height, QImage::Format format, const QColor &colour)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// Every channel varies, so that a colour put in the wrong order shows.
QImage gradient(int width, int height, QImage::Format format, bool transparent)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgba((x * 37) % 256, (y * 59) % 256, (x * y + 11) % 256,
                                 transparent ? (x + 3 * y) % 256 : 255));
    }
    return image.convertToFormat(format);
}

// A job whose image is taller than PNG holds, white, without a night.
class TallImageJob final : public ReportImageJob
{
public:
    explicit TallImageJob(const QString &path)
        : ReportImageJob(path, NightInfo(), QString(), {}, nullptr)
    { }

    QImage *generateImage() override
    {
        auto *image = new QImage(3, PngEncoder::largestSide + 1, QImage::Format_RGB32);
        image->fill(Qt::white);
        return image;
    }
};

} // namespace

class TestReportPng : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reports_data();
    void reports();
    void images_data();
    void images();
    void tooLargeForPng();
};

void TestReportPng::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    // Read back whatever the size: Qt's reader refuses more than 128 MiB of
    // pixels by default.
    QImageReader::setAllocationLimit(0);
}

void TestReportPng::reports_data()
{
    QTest::addColumn<Report>("report");
    QTest::addColumn<NightInfo>("night");
    // Whether the file is to be no more than half as large again as Qt's own
    // PNG of the image, which takes seconds for a large one.
    QTest::addColumn<bool>("sizeToo");
    const NightInfo fixture =
            ReportsTest::nightFromJson(LumoTest::fixturePath("reports_night.json"));
    const NightInfo tricaps = ReportsTest::ordinaryTricaps();
    const NightInfo generated = LumoBench::analysedNights(3, 1).constFirst();
    QTest::newRow("summary, the fixture night") << Summary << fixture << true;
    QTest::newRow("timeline, the fixture night") << Timeline << fixture << true;
    QTest::newRow("summary, a generated night") << Summary << generated << true;
    QTest::newRow("timeline, a generated night") << Timeline << generated << false;
    QTest::newRow("summary, ordinary tricaps") << Summary << tricaps << false;
    QTest::newRow("timeline, ordinary tricaps") << Timeline << tricaps << false;
    QTest::newRow("summary, no run") << Summary << NightInfo() << true;
}

// Exported to a file and copied, each report as a job makes it.
void TestReportPng::reports()
{
    QFETCH(Report, report);
    QFETCH(NightInfo, night);
    QFETCH(bool, sizeToo);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.png"));
    const QString day = ReportImage::footerText();

    const std::unique_ptr<ReportImageJob> copy = jobFor(report, QString(), night);
    QSignalSpy copied(copy.get(), &ReportImageJob::generateFinished);
    copy->generateAndEmit();
    QCOMPARE(copied.count(), 1);
    const QImage image = copied.at(0).at(0).value<QImage>();
    const QByteArray png = copied.at(0).at(1).toByteArray();
    QVERIFY(!image.isNull());
    QVERIFY(samePixels(decoded(png), image));

    const std::unique_ptr<ReportImageJob> exporter = jobFor(report, path, night);
    QSignalSpy exported(exporter.get(), &ReportImageJob::exportFinished);
    exporter->exportImage();
    QCOMPARE(exported.count(), 1);
    QCOMPARE(exported.at(0).at(0).toBool(), true);
    QCOMPARE(exported.at(0).at(1).toString(), QString());
    const QByteArray file = LumoTest::contentOf(path);
    if (ReportImage::footerText() != day)
        QSKIP("the day changed while the images were drawn, and with it their footers");
    QVERIFY(samePixels(decoded(file), image));
    if (sizeToo)
        QVERIFY2(file.size() <= qtPng(image).size() * 3 / 2,
                 qPrintable(QStringLiteral("%1 bytes, Qt's PNG %2")
                                    .arg(file.size())
                                    .arg(qtPng(image).size())));
}

void TestReportPng::images_data()
{
    QTest::addColumn<QImage>("image");
    const QImage::Format premultiplied = QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("one white pixel") << filled(1, 1, premultiplied, Qt::white);
    QTest::newRow("one dark pixel") << filled(1, 1, premultiplied, QColor(0x28, 0x3D, 0x3B));
    QTest::newRow("one transparent pixel") << filled(1, 1, premultiplied, Qt::transparent);
    QTest::newRow("opaque colours") << gradient(37, 23, premultiplied, false);
    QTest::newRow("colours with transparency") << gradient(37, 23, premultiplied, true);
    QTest::newRow("straight alpha") << gradient(37, 23, QImage::Format_ARGB32, true);
    QTest::newRow("no alpha channel") << gradient(37, 23, QImage::Format_RGB32, false);
    QTest::newRow("24 bits") << gradient(37, 23, QImage::Format_RGB888, false);
    QTest::newRow("grey") << gradient(37, 23, QImage::Format_Grayscale8, false);
    QTest::newRow("the tallest PNG")
            << filled(2, PngEncoder::largestSide, QImage::Format_RGB32, Qt::white);
    QTest::newRow("the widest PNG")
            << filled(PngEncoder::largestSide, 2, QImage::Format_RGB32, QColor(0x05, 0xAE, 0xEF));
    // A report's icon, drawn with its transparency.
    QImage icon(":/timeline/ShardInsert.png");
    QTest::newRow("an icon") << icon;
}

void TestReportPng::images()
{
    QFETCH(QImage, image);
    QVERIFY(!image.isNull());
    PngEncoder::Result result = PngEncoder::Failed;
    const QByteArray png = encoded(image, &result);
    QCOMPARE(result, PngEncoder::Written);
    QVERIFY(samePixels(decoded(png), image));
}

void TestReportPng::tooLargeForPng()
{
    PngEncoder::Result result = PngEncoder::Written;
    QVERIFY(encoded(filled(PngEncoder::largestSide + 1, 1, QImage::Format_RGB32, Qt::white),
                    &result)
                    .isEmpty());
    QCOMPARE(result, PngEncoder::TooLarge);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tall.png"));
    TallImageJob exporter(path);
    QSignalSpy exported(&exporter, &ReportImageJob::exportFinished);
    exporter.exportImage();
    QCOMPARE(exported.count(), 1);
    QCOMPARE(exported.at(0).at(0).toBool(), false);
    QCOMPARE(exported.at(0).at(1).toString(),
             "The image was not saved: it is 3 x 1000001 pixels, and a PNG file holds at most "
             "1000000 pixels across and down.");
    QVERIFY(!QFileInfo::exists(path));

    // Copied, it goes on the clipboard as the image alone.
    TallImageJob copy {QString()};
    QSignalSpy copied(&copy, &ReportImageJob::generateFinished);
    copy.generateAndEmit();
    QCOMPARE(copied.count(), 1);
    QCOMPARE(copied.at(0).at(0).value<QImage>().height(), PngEncoder::largestSide + 1);
    QVERIFY(copied.at(0).at(1).toByteArray().isEmpty());
}

LUMO_TEST_MAIN_GUI(TestReportPng)
#include "tst_reportpng.moc"
