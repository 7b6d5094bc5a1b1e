// A copied report pasted into another program over a real X11 clipboard:
// the program that copied serves the very PNG its image job encoded, so a
// paste costs its window no encoding, and offers it alone (no format that
// the window would have to encode first, as a clipboard manager asks for
// every offered one when the program ends); the other program reads the
// image's own pixels from it. The program that copied then quits at once.
// Both programs are children of the test on an X server of its own (Xvfb);
// without one the test is skipped.
#include "filetree.h"
#include "huntrecords.h"
#include "testenv.h"
#include "watchedchild.h"

#include "analysiswindow.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>

using namespace Lumo;

namespace {

constexpr const char ownerChild[] = "--copy-and-serve";
constexpr const char pasterChild[] = "--paste";
// The folder where the children leave what they copied and pasted.
constexpr const char folderVariable[] = "LUMO_TEST_PASTE_FOLDER";

QString inFolder(const char *name)
{
    return qEnvironmentVariable(folderVariable) + QLatin1Char('/') + QLatin1String(name);
}

// Copies a night's timeline from the analysis window, leaves what its
// clipboard holds in the folder, then serves pastes until its input ends.
int copyAndServe(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    const QList<NightInfo> nights {ReportsTest::ordinaryTricaps(2)};
    AnalysisWindow window;
    window.setNights(&nights);
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &window, [] {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull() || !image.save(inFolder("copied image.png"))
            || !LumoTest::writeFile(inFolder("copied.png"),
                                    data->data(QStringLiteral("image/png"))))
            LumoTest::childSays("the copy could not be kept");
        else
            LumoTest::childSays("copied");
    });
    LumoTest::whenInputEnds(&window, [] { QCoreApplication::quit(); });
    window.findChild<QPushButton *>(QStringLiteral("btnCopyTimeline"))->click();
    return app.exec();
}

// Pastes as another Qt program does: what is offered, the PNG, the image.
int paste(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    const QStringList offered = data->formats();
    LumoTest::childSays(qPrintable(QStringLiteral("offered: ") + offered.join(QLatin1Char(' '))));
    const QImage image = QGuiApplication::clipboard()->image();
    if (!LumoTest::writeFile(inFolder("pasted.png"), data->data(QStringLiteral("image/png")))
        || image.isNull() || !image.save(inFolder("pasted image.png")))
        return 3;
    return 0;
}

// An X server of the test's own on the display it picked.
class Xvfb final
{
public:
    bool start(QString *display, QString *error)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1280x1024x24")});
        if (!process.waitForStarted(LumoTest::WatchedChild::waitMs)) {
            *error = process.errorString();
            return false;
        }
        QByteArray said;
        const bool ready = QTest::qWaitFor(
                [&] {
                    said += process.readAllStandardOutput();
                    return said.contains('\n') || process.state() == QProcess::NotRunning;
                },
                LumoTest::WatchedChild::waitMs);
        if (!ready || !said.contains('\n')) {
            *error = QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        *display = QLatin1Char(':') + QString::fromLatin1(said.trimmed());
        return true;
    }
    ~Xvfb()
    {
        process.terminate();
        if (!process.waitForFinished(LumoTest::WatchedChild::waitMs))
            process.kill();
    }

private:
    QProcess process;
};

} // namespace

class TestClipboardPaste : public QObject
{
    Q_OBJECT

private slots:
    void pasteServesTheReadyPng();
};

void TestClipboardPaste::pasteServesTheReadyPng()
{
    Xvfb server;
    QString display;
    QString error;
    if (!server.start(&display, &error))
        QSKIP(qPrintable("Xvfb cannot start: " + error));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QString::fromLatin1(folderVariable), folder.path());

    LumoTest::WatchedChild owner;
    QVERIFY(owner.start(QCoreApplication::applicationFilePath(), {ownerChild}, environment));
    QVERIFY2(owner.waitFor("child: copied"), owner.report().constData());

    LumoTest::WatchedChild paster;
    QVERIFY(paster.start(QCoreApplication::applicationFilePath(), {pasterChild}, environment));
    QVERIFY2(paster.waitForEnd() && paster.endedCleanly(), paster.report().constData());

    // Of images, only the PNG is offered (a Qt program lists the image
    // besides, which it reads from the PNG), and what the paste got is the
    // PNG that the job encoded, byte for byte: the window encoded nothing
    // for it.
    const QByteArray said = paster.output;
    const qsizetype at = said.indexOf("child: offered: ");
    QVERIFY2(at >= 0, said.constData());
    const QStringList offered =
            QString::fromUtf8(said.mid(at + 16, said.indexOf('\n', at) - at - 16))
                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVERIFY2(offered.contains(QStringLiteral("image/png")), said.constData());
    for (const QString &format : offered)
        QVERIFY2(format == QStringLiteral("image/png")
                         || !format.startsWith(QLatin1String("image/")),
                 qPrintable("also offered: " + format));
    const QByteArray copied = LumoTest::contentOf(folder.filePath("copied.png"));
    QVERIFY(!copied.isEmpty());
    QCOMPARE(LumoTest::contentOf(folder.filePath("pasted.png")), copied);
    const QImage image(folder.filePath("copied image.png"));
    QCOMPARE(QImage::fromData(copied, "png").convertToFormat(QImage::Format_ARGB32),
             image.convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(QImage(folder.filePath("pasted image.png")).convertToFormat(QImage::Format_ARGB32),
             image.convertToFormat(QImage::Format_ARGB32));

    // Quit as its user closes it: at once, with nothing left to encode.
    owner.process.closeWriteChannel();
    QVERIFY2(owner.waitForEnd() && owner.endedCleanly(), owner.report().constData());
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], ownerChild) == 0)
        return copyAndServe(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], pasterChild) == 0)
        return paste(argc, argv);
    LumoTest::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestClipboardPaste tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_clipboardpaste.moc"
