/*
 * Checks that the program's bundled icons load and draw something, and that its dark style sheet
 * names only images that exist and visibly styles widgets once applied. The icon paths run through
 * one data-driven check. The sheet is first read as text for its url() entries, then applied
 * through the program and judged by how two check boxes render.
 */
#include "testenv.h"

#include "programentry.h"

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QSvgRenderer>

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void iconsRender_data();
    void iconsRender();
    void styleSheetImagesExist();
    void styleSheetApplied();
};

void TestResources::iconsRender_data()
{
    QTest::addColumn<QString>("path");
    for (const char *path :
         {":/lumo.ico", ":/lock.png", ":/png.svg", ":/tl.svg", ":/reconnect.svg"})
        QTest::newRow(path) << QString(path);
}

void TestResources::iconsRender()
{
    QFETCH(QString, path);
    // An SVG must also parse on its own; other formats are judged only by the rendered pixmap.
    if (path.endsWith(".svg"))
        QVERIFY(QSvgRenderer(path).isValid());
    const QImage image = QIcon(path).pixmap(32, 32).toImage();
    QVERIFY(!image.isNull());
    // Something is drawn: not every pixel is fully transparent.
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) > 0;
    }
    QVERIFY(drawn);
}

void TestResources::styleSheetImagesExist()
{
    QFile file(":/MaterialDark.qss");
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString sheet = QString::fromUtf8(file.readAll());
    // Captures everything between "url(" and the first ")", so "url( :/dark/a.svg )" yields "
    // :/dark/a.svg ", trimmed below.
    static const QRegularExpression url(R"(url\(([^)]+)\))");
    int images = 0;
    for (const QRegularExpressionMatch &m : url.globalMatch(sheet)) {
        const QString path = m.captured(1).trimmed();
        QVERIFY2(path.startsWith(":/dark/"), qPrintable(path));
        QVERIFY2(QSvgRenderer(path).isValid(), qPrintable(path));
        ++images;
    }
    // Without this, a sheet with no url() entries would pass the loop vacuously.
    QVERIFY(images > 0);
    for (const char *indicator : {":/dark/checkbox_checked.svg", ":/dark/checkbox_unchecked.svg",
                                  ":/dark/radio_checked.svg", ":/dark/radio_unchecked.svg"})
        QVERIFY2(sheet.contains(QString(indicator)), indicator);
}

void TestResources::styleSheetApplied()
{
    QVERIFY(Lumo::applyStyleSheet());
    QVERIFY(qApp->styleSheet().contains("QPushButton"));
    // The indicators come from the sheet's images: a checked box looks
    // different from an unchecked one, both drawn.
    QCheckBox on("x");
    on.setChecked(true);
    QCheckBox off("x");
    // Polishing applies the style sheet before the size hint is read and the boxes are grabbed.
    on.ensurePolished();
    off.ensurePolished();
    on.resize(on.sizeHint());
    // Both boxes take the checked box's size, so the images can differ only in what is drawn.
    off.resize(on.sizeHint());
    QVERIFY(on.grab().toImage() != off.grab().toImage());
}

LUMO_TEST_MAIN_WIDGETS(TestResources)
#include "tst_resources.moc"
