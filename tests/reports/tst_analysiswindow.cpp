/*
 * Drives the analysis window through its buttons and tree view without real dialogs.
 * SaveDialogAnswer answers the save dialog with a prepared path, MessageBoxAnswers records and
 * answers each message box, and the fixture's OpenedFiles, registered for file URLs, records what
 * an export would open. Images are made by jobs on another thread. Copies are therefore awaited
 * through the clipboard's dataChanged signal, and exports through opened paths or the buttons
 * unlocking again. Each test starts with no remembered folder and no opened paths, and ends with
 * the clipboard cleared. Summary image heights tell which night was drawn.
 */
#include "filemodeshold.h"
#include "filetree.h"
#include "testenv.h"

#include "analysiswindow.h"
#include "dialoganswers.h"
#include "exportpaths.h"
#include "huntrecords.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTreeView>

#include <unistd.h>

using namespace Lumo;
using ReportsTest::MessageBoxAnswers;
using ReportsTest::run;
using ReportsTest::SaveDialogAnswer;

namespace {

// A bound for waits that only a fault can exceed: each wait ends as soon as
// what it waits for has come.
constexpr int bound = 30000;

// The four buttons that make an image from the chosen night; they enable and disable together, so
// verifyImageButtons checks all four.
const char *const imageButtons[] = {"btnExport", "btnCopyImg", "btnExportTimeline",
                                    "btnCopyTimeline"};

// A night whose runs have the given number of counted runs, so the height
// of its summary image (89 + 233 n) tells which night was drawn.
NightInfo nightWithCountedRuns(int counted)
{
    NightInfo night;
    night.setHost(QStringLiteral("Kestrel"));
    for (int i = 0; i < counted; ++i) {
        // Every counted run is the same tricap of 180 s with three events. So one counted run
        // gives 89 + 233 = 322 rows and two give 555.
        RunInfo r = run({Captured, Captured, Captured}, 180.0f);
        r.setStartTime(100.0f);
        ReportsTest::addEvents(r, 3);
        night.addRun(r);
    }
    // A run that only spawned is not counted, so with counted 0 the night has no capture or kill
    // and nothing to draw.
    night.addRun(run({Spawned}));
    return night;
}

// Threads of the process that run a plain QThread: Qt names each such
// thread after its class. The global pool's workers, which image scaling may
// borrow and keep for a while, carry a name of their own.
int plainQThreadCount()
{
    // Reads each thread's comm file under /proc, so the count relies on Linux's proc filesystem; a
    // file that cannot be opened is skipped.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "QThread")
            ++count;
    }
    return count;
}

QString settingsFolder()
{
    // The remembered export folder; an absent key reads as an empty string.
    return QSettings().value(QStringLiteral("img_save_dir")).toString();
}

} // namespace

class TestAnalysisWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void noJobThreadLeftRunning();
    void form();
    void emptyAndSingleNight();
    void clickSelectsTopLevelNight();
    void busyLockAcrossJob();
    void copyPutsImageOnClipboard_data();
    void copyPutsImageOnClipboard();
    void exportSuffix_data();
    void exportSuffix();
    void replaceQuestion_data();
    void replaceQuestion();
    void replaceAfterSuffix_data();
    void replaceAfterSuffix();
    void defaultFileName_data();
    void defaultFileName();
    void proposalAndSavedFolder();
    void cancelledDialog();
    void exportToMissingFolder();
    void failedExportSaysWhy_data();
    void failedExportSaysWhy();

private:
    QPushButton *button(AnalysisWindow &window, const char *name)
    {
        return window.findChild<QPushButton *>(QLatin1String(name));
    }
    void verifyImageButtons(AnalysisWindow &window, bool enabled);
    void clickRow(AnalysisWindow &window, const QModelIndex &index);

    QTemporaryDir dir;
    ReportsTest::OpenedFiles opened;
};

void TestAnalysisWindow::initTestCase()
{
    // Fixed organization and application names give QSettings() a fixed store, so init and the
    // tests read and clear the same key.
    QCoreApplication::setOrganizationName(QStringLiteral("brindlewick"));
    QCoreApplication::setApplicationName(QStringLiteral("lumo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    QVERIFY(dir.isValid());
    // Every file URL the window opens after an export goes to the open slot of opened instead of a
    // viewer, and the tests read its paths from there.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
}

void TestAnalysisWindow::cleanupTestCase()
{
    // Restores the default handling of file URLs once all tests are done.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestAnalysisWindow::init()
{
    // Each test starts with no remembered folder, so proposals carry no folder unless the test
    // sets one.
    QSettings().remove(QStringLiteral("img_save_dir"));
    opened.paths.clear();
}

void TestAnalysisWindow::cleanup()
{
    // Clearing the clipboard after each test keeps one test's image from being read by the next.
    QGuiApplication::clipboard()->clear();
}

void TestAnalysisWindow::verifyImageButtons(AnalysisWindow &window, bool enabled)
{
    // The button's name is the failure message, so a failure tells which of the four differs.
    for (const char *name : imageButtons)
        QVERIFY2(button(window, name)->isEnabled() == enabled, name);
}

void TestAnalysisWindow::clickRow(AnalysisWindow &window, const QModelIndex &index)
{
    auto *view = window.findChild<QTreeView *>(QStringLiteral("treAnalysisView"));
    // Scrolling first makes the row visible, so its visual rectangle is valid and the click lands
    // on it in the viewport.
    view->scrollTo(index);
    const QRect rect = view->visualRect(index);
    QVERIFY(rect.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

void TestAnalysisWindow::noJobThreadLeftRunning()
{
    const QList<NightInfo> nights {nightWithCountedRuns(2)};
    AnalysisWindow window;
    window.setNights(&nights);
    // There is no plain QThread before the first job, so any found at the end belongs to the
    // window's jobs.
    QCOMPARE(plainQThreadCount(), 0);
    QSignalSpy clipboard(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    for (int i = 0; i < 4; ++i) {
        // Alternates summary and timeline copies, two of each, and waits for each result before
        // the next click.
        QPushButton *copy = button(window, i % 2 ? "btnCopyTimeline" : "btnCopyImg");
        QVERIFY(copy->isEnabled());
        copy->click();
        QVERIFY(clipboard.wait(bound));
        // One clipboard change per copy: after copy i the count is i + 1.
        QCOMPARE(clipboard.count(), i + 1);
    }
    // A job's thread may still be ending as its image arrives, so the count is polled until it
    // reaches zero.
    QTRY_COMPARE_WITH_TIMEOUT(plainQThreadCount(), 0, bound);
}

void TestAnalysisWindow::form()
{
    AnalysisWindow window;
    QCOMPARE(window.objectName(), "AnalysisWindow");
    QCOMPARE(window.windowTitle(), "Stats Analysis");
    QCOMPARE(window.size(), QSize(688, 556));
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("centralwidget")));
    QVERIFY(window.findChild<QTreeView *>(QStringLiteral("treAnalysisView")));
    const struct
    {
        const char *name;
        const char *caption;
        const char *tooltip;
        const char *icon;
    } buttons[] = {
            {"btnCopyTimeline", "Copy Timeline Image",
             "Select a night analysis to generate timeline.", ":/tl.svg"},
            {"btnExportTimeline", "Export Timeline Image",
             "Select a night analysis to generate timeline.", ":/tl.svg"},
            {"btnCopyImg", "Copy Summary Image", "Select a night analysis to copy.", ":/png.svg"},
            {"btnExport", "Export Summary Image", "Select a night analysis to export.",
             ":/png.svg"},
    };
    for (const auto &b : buttons) {
        QPushButton *pushButton = button(window, b.name);
        QVERIFY2(pushButton, b.name);
        QCOMPARE(pushButton->text(), b.caption);
        QCOMPARE(pushButton->toolTip(), b.tooltip);
        // With no nights set, every image button starts disabled, with its hint as tooltip.
        QVERIFY(!pushButton->isEnabled());
        // QIcon has no equality, so each icon is compared as a 16x16 rendering against the
        // resource it should come from.
        const QImage shown = pushButton->icon().pixmap(16, 16).toImage();
        QVERIFY2(!shown.isNull(), b.icon);
        QCOMPARE(shown, QIcon(b.icon).pixmap(16, 16).toImage());
    }
    QVERIFY(button(window, "btnClose")->isEnabled());
    QCOMPARE(button(window, "btnClose")->text(), "Close");

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, bound));
    // Close hides the window.
    QTest::mouseClick(button(window, "btnClose"), Qt::LeftButton);
    QVERIFY(!window.isVisible());
}

void TestAnalysisWindow::emptyAndSingleNight()
{
    AnalysisWindow window;
    const QList<NightInfo> none;
    window.setNights(&none);
    auto *view = window.findChild<QTreeView *>(QStringLiteral("treAnalysisView"));
    QCOMPARE(view->model()->rowCount(), 0);
    // An empty list gives an empty tree and disabled buttons.
    verifyImageButtons(window, false);

    const QList<NightInfo> one {nightWithCountedRuns(1)};
    window.setNights(&one);
    // A single night needs no selection: the buttons enable and their hints go.
    verifyImageButtons(window, true);
    for (const char *name : imageButtons)
        QVERIFY(button(window, name)->toolTip().isEmpty());
    // The single night is expanded to show its runs, but the runs stay closed.
    QVERIFY(view->isExpanded(view->model()->index(0, 0)));
    QVERIFY(!view->isExpanded(view->model()->index(0, 0, view->model()->index(0, 0))));

    const QList<NightInfo> two {nightWithCountedRuns(1), nightWithCountedRuns(2)};
    window.setNights(&two);
    // With two nights, nothing is chosen until a row is clicked, so the buttons disable and the
    // hints return.
    verifyImageButtons(window, false);
    QCOMPARE(button(window, "btnExport")->toolTip(), "Select a night analysis to export.");
    QCOMPARE(view->model()->rowCount(), 2);

    // The shared form keeps the list alive after its owner let it go.
    auto kept = QSharedPointer<QList<NightInfo>>::create(one);
    window.setNights(kept);
    kept.reset();
    verifyImageButtons(window, true);
    QSignalSpy clipboard(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    button(window, "btnCopyImg")->click();
    QVERIFY(clipboard.wait(bound));
    const QImage image =
            qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
    // One counted run gives 89 + 233 = 322 rows, drawn from the list the shared pointer kept.
    QCOMPARE(image.height(), 89 + 233);
}

void TestAnalysisWindow::clickSelectsTopLevelNight()
{
    const QList<NightInfo> nights {nightWithCountedRuns(1), nightWithCountedRuns(2)};
    AnalysisWindow window;
    window.setNights(&nights);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, bound));
    auto *view = window.findChild<QTreeView *>(QStringLiteral("treAnalysisView"));
    QAbstractItemModel *model = view->model();

    // An attribute row three levels down, in its value column.
    const QModelIndex run = model->index(1, 0, model->index(1, 0));
    const QModelIndex slot = model->index(2, 0, run);
    // Both levels are expanded, so the attribute row is on screen and has a rectangle to click.
    view->expand(run);
    view->expand(slot);
    const QModelIndex row = model->index(0, 1, slot);
    QCOMPARE(model->index(0, 0, slot).data().toString(), "Watershield");
    clickRow(window, row);
    // Clicking a value cell deep under the second night chooses that night.
    verifyImageButtons(window, true);

    QSignalSpy clipboard(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    button(window, "btnCopyImg")->click();
    QVERIFY(clipboard.wait(bound));
    const QImage image =
            qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
    // 89 + 2 * 233 = 555 rows: the second night, with two counted runs, was drawn.
    QCOMPARE(image.height(), 89 + 2 * 233);

    // Clicking the first night's row switches the next image back to 89 + 233 = 322 rows; the
    // spy's wait looks for the next change, whatever it already counted.
    clickRow(window, model->index(0, 0));
    button(window, "btnCopyImg")->click();
    QVERIFY(clipboard.wait(bound));
    QCOMPARE(qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData()).height(),
             89 + 233);
}

void TestAnalysisWindow::busyLockAcrossJob()
{
    const QList<NightInfo> nights {nightWithCountedRuns(1), nightWithCountedRuns(2)};
    AnalysisWindow window;
    window.setNights(&nights);
    auto *view = window.findChild<QTreeView *>(QStringLiteral("treAnalysisView"));
    const auto click = [view](const QModelIndex &index) {
        // Emitted directly, so no event runs in between and the job's
        // result cannot arrive before the checks.
        QMetaObject::invokeMethod(view, "clicked", Qt::DirectConnection, Q_ARG(QModelIndex, index));
    };
    QSignalSpy clipboard(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    click(view->model()->index(0, 0));
    // One night chosen and no job running: the buttons are open.
    verifyImageButtons(window, true);
    button(window, "btnCopyTimeline")->click();
    // Starting a copy locks all four at once.
    verifyImageButtons(window, false);
    click(view->model()->index(1, 0));
    // Choosing another night during the job keeps the lock, though the tooltip already shows that
    // a night is chosen.
    verifyImageButtons(window, false);
    QVERIFY(button(window, "btnExport")->toolTip().isEmpty());
    QVERIFY(clipboard.wait(bound));
    // The job's end unlocks them, since a night is chosen.
    verifyImageButtons(window, true);

    // A job that ends with no night selected leaves the buttons disabled.
    button(window, "btnCopyImg")->click();
    verifyImageButtons(window, false);
    click(QModelIndex());
    // Clearing the selection restores the hint at once, while the lock still holds.
    QCOMPARE(button(window, "btnCopyImg")->toolTip(), "Select a night analysis to copy.");
    QVERIFY(clipboard.wait(bound));
    verifyImageButtons(window, false);

    // Loading nights while a job runs does not unlock the buttons either.
    click(view->model()->index(1, 0));
    button(window, "btnCopyImg")->click();
    const QList<NightInfo> one {nightWithCountedRuns(3)};
    // One night needs no selection, so the buttons open after the job, and not before.
    window.setNights(&one);
    verifyImageButtons(window, false);
    QVERIFY(clipboard.wait(bound));
    verifyImageButtons(window, true);
}

void TestAnalysisWindow::copyPutsImageOnClipboard_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QSize>("size");
    // Both sizes are for a night of two counted runs; the summary is 1200 by 89 + 2 * 233 = 555.
    QTest::newRow("summary") << "btnCopyImg" << QSize(1200, 89 + 2 * 233);
    QTest::newRow("timeline") << "btnCopyTimeline" << QSize(1360, 200 * 3 + 240);
}

void TestAnalysisWindow::copyPutsImageOnClipboard()
{
    QFETCH(QString, button);
    QFETCH(QSize, size);
    const QList<NightInfo> nights {nightWithCountedRuns(2)};
    AnalysisWindow window;
    window.setNights(&nights);
    QSignalSpy clipboard(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    this->button(window, qPrintable(button))->click();
    QVERIFY(clipboard.wait(bound));
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data->hasImage());
    // The clipboard holds an image and no text.
    QVERIFY(!data->hasText());
    const QImage image = qvariant_cast<QImage>(data->imageData());
    QCOMPARE(image.size(), size);
    // Copying opens nothing.
    QVERIFY(opened.paths.isEmpty());

    // The PNG is there as the copy ends, of the very same pixels, so that a
    // paste has nothing to encode; other programs are offered it alone.
    QCOMPARE(data->formats(), QStringList {"image/png"});
    const QByteArray png = data->data(QStringLiteral("image/png"));
    // Both are converted to one format, since the decoded PNG may come back in another pixel
    // format than the image.
    QCOMPARE(QImage::fromData(png, "png").convertToFormat(QImage::Format_ARGB32),
             image.convertToFormat(QImage::Format_ARGB32));
    // Asked for the image as bytes, as a clipboard serving another Qt
    // program asks, it gives that PNG.
    QCOMPARE(data->data(QStringLiteral("application/x-qt-image")), png);
}

void TestAnalysisWindow::exportSuffix_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("written");
    // A lower-case .png is kept, and a bare trailing dot is followed by png. Any other name gets
    // .png added; the check is case-sensitive, so report.PNG becomes report.PNG.png.
    QTest::newRow("no suffix") << "report"
                               << "report.png";
    QTest::newRow("bare dot") << "report."
                              << "report.png";
    QTest::newRow("png") << "report.png"
                         << "report.png";
    QTest::newRow("upper case PNG") << "report.PNG"
                                    << "report.PNG.png";
}

void TestAnalysisWindow::exportSuffix()
{
    QFETCH(QString, answer);
    QFETCH(QString, written);
    // Each row gets a folder of its own under the fixture's folder, so no row sees another's file.
    QTemporaryDir folder(dir.filePath("suffixXXXXXX"));
    const QList<NightInfo> nights {nightWithCountedRuns(1)};
    AnalysisWindow window;
    window.setNights(&nights);
    SaveDialogAnswer dialog(folder.filePath(answer));
    QTest::mouseClick(button(window, "btnExport"), Qt::LeftButton);
    QVERIFY(dialog.shown);
    QCOMPARE(dialog.caption, "Export Hunt Summary");
    // The handler records the path once the job has written the file, so the wait polls until it
    // comes.
    QTRY_COMPARE_WITH_TIMEOUT(opened.paths.size(), 1, bound);
    QCOMPARE(opened.paths.first(), folder.filePath(written));
    // The written file is the summary of one counted run: 1200 by 322.
    QCOMPARE(QImage(folder.filePath(written)).size(), QSize(1200, 89 + 233));
    verifyImageButtons(window, true);
}

void TestAnalysisWindow::replaceQuestion_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("there");
    QTest::addColumn<bool>("asks");
    // The window asks only when the name it added .png to exists, since the dialog already asked
    // about the typed name. So keep with keep.png there asks, keep with only keep there does not,
    // and keep.PNG asks only when keep.PNG.png is there.
    QTest::newRow("suffix added, that file there") << "keep" << QStringList {"keep.png"} << true;
    QTest::newRow("suffix added, no such file") << "keep" << QStringList {"keep"} << false;
    QTest::newRow("after a bare dot") << "keep." << QStringList {"keep.png"} << true;
    QTest::newRow("suffix typed: the dialog's own question")
            << "keep.png" << QStringList {"keep.png"} << false;
    QTest::newRow("upper case suffix, the added one there")
            << "keep.PNG" << QStringList {"keep.PNG", "keep.PNG.png"} << true;
    QTest::newRow("upper case suffix, only the typed one there")
            << "keep.PNG" << QStringList {"keep.PNG"} << false;
}

// Without a screen: whether an answer of the save dialog leads to a file
// that exists although the dialog asked about another name, or none.
void TestAnalysisWindow::replaceQuestion()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, there);
    QFETCH(bool, asks);
    QTemporaryDir folder(dir.filePath("questionXXXXXX"));
    QVERIFY(folder.isValid());
    for (const QString &name : there)
        QVERIFY(LumoTest::writeFile(folder.filePath(name), "old"));
    // A plain function of the path and the folder's files, so no window or dialog is needed.
    QCOMPARE(ExportPaths::needsReplaceQuestion(folder.filePath(typed)), asks);
}

void TestAnalysisWindow::replaceAfterSuffix_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("there");
    QTest::addColumn<int>("answer"); // to every question
    QTest::addColumn<QStringList>("asked"); // who asked about which name, in turn
    QTest::addColumn<bool>("exported"); // to keep.png

    // Askers are class names; each question line is the asker, a blank, then the name asked about.
    const QString window = "Lumo::AnalysisWindow ";
    const QString dialog = "QFileDialog ";
    QTest::newRow("suffix added, that file there, replaced")
            << "keep" << QStringList {"keep.png"} << int(QMessageBox::Yes)
            << QStringList {window + "keep.png"} << true;
    // Answering No keeps the old file and starts no export.
    QTest::newRow("suffix added, that file there, kept")
            << "keep" << QStringList {"keep.png"} << int(QMessageBox::No)
            << QStringList {window + "keep.png"} << false;
    QTest::newRow("suffix added, no such file")
            << "keep" << QStringList() << int(QMessageBox::Yes) << QStringList() << true;
    // The dialog asks about keep, the name it was given; the window asks nothing, since keep.png
    // is free.
    QTest::newRow("suffix added, only the typed name there")
            << "keep" << QStringList {"keep"} << int(QMessageBox::Yes)
            << QStringList {dialog + "keep"} << true;
    // The dialog asks about a name it was given itself; the window asks
    // nothing after it.
    QTest::newRow("suffix typed, that file there")
            << "keep.png" << QStringList {"keep.png"} << int(QMessageBox::Yes)
            << QStringList {dialog + "keep.png"} << true;
}

// A name that gets its suffix after the save dialog is asked about before
// it replaces a file, as the dialog asks about any other name.
void TestAnalysisWindow::replaceAfterSuffix()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, there);
    QFETCH(int, answer);
    QFETCH(QStringList, asked);
    QFETCH(bool, exported);
    QTemporaryDir folder(dir.filePath("replaceXXXXXX"));
    QVERIFY(folder.isValid());
    for (const QString &name : there)
        QVERIFY(LumoTest::writeFile(folder.filePath(name), "old " + name.toUtf8()));
    const QList<NightInfo> nights {nightWithCountedRuns(1)};
    AnalysisWindow window;
    window.setNights(&nights);

    SaveDialogAnswer dialog(folder.filePath(typed));
    // The same answer goes to every box, so one No is enough to stop the export.
    MessageBoxAnswers boxes {QMessageBox::StandardButton(answer)};
    QTest::mouseClick(button(window, "btnExport"), Qt::LeftButton);
    QVERIFY(dialog.shown);
    QStringList questions;
    for (const MessageBoxAnswers::Question &question : boxes.questions) {
        // Every question, whoever asks, has this title, a warning icon, Yes and No, and No as
        // default.
        QCOMPARE(question.title, "Export Hunt Summary");
        QCOMPARE(question.icon, QMessageBox::Warning);
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(question.defaultButton, QMessageBox::No);
        questions.append(question.asker + ' ' + question.text);
    }
    QStringList expected;
    // Each expected text is the name followed by the fixed question about replacing it.
    for (const QString &line : asked)
        expected.append(line + " already exists.\nDo you want to replace it?");
    QCOMPARE(questions, expected);
    // The folder was chosen whatever the answer: the next proposal is there.
    QCOMPARE(settingsFolder(), folder.path());

    const QString written = folder.filePath("keep.png");
    if (!exported) {
        // A job would have locked the buttons at once.
        verifyImageButtons(window, true);
        QVERIFY(opened.paths.isEmpty());
    } else {
        // An export opens exactly one path, the written one.
        QTRY_COMPARE_WITH_TIMEOUT(opened.paths, QStringList {written}, bound);
        QCOMPARE(QImage(written).size(), QSize(1200, 89 + 233));
        verifyImageButtons(window, true);
    }
    // The folder then holds what was there, plus keep.png when exported, and every old file other
    // than a replaced keep.png keeps its content.
    QStringList names = there;
    if (exported && !names.contains("keep.png"))
        names.append("keep.png");
    names.sort();
    QCOMPARE(LumoTest::everythingUnder(folder.path()), names);
    for (const QString &name : there) {
        if (!exported || name != "keep.png")
            QCOMPARE(LumoTest::contentOf(folder.filePath(name)), "old " + name.toUtf8());
    }
}

void TestAnalysisWindow::defaultFileName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");
    // Names are the prefix, then month, day, two-digit year and two-digit hour of the given time,
    // then .png. Minutes never appear, so 9:59 gives 09 and midnight gives 00.
    QTest::newRow("afternoon") << ""
                               << "Timeline_" << QDateTime(QDate(2024, 3, 7), QTime(14, 5))
                               << "Timeline_03_07_24_14.png";
    QTest::newRow("morning, two digits")
            << ""
            << "Hunt_" << QDateTime(QDate(2031, 11, 9), QTime(9, 59)) << "Hunt_11_09_31_09.png";
    QTest::newRow("midnight") << ""
                              << "Hunt_" << QDateTime(QDate(2025, 12, 31), QTime(0, 0))
                              << "Hunt_12_31_25_00.png";
    // A folder is put in front of the name with a slash.
    QTest::newRow("folder") << "/data/hunts"
                            << "Hunt_" << QDateTime(QDate(2024, 3, 7), QTime(23, 1))
                            << "/data/hunts/Hunt_03_07_24_23.png";
}

void TestAnalysisWindow::defaultFileName()
{
    QFETCH(QString, folder);
    QFETCH(QString, prefix);
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);
    // Digits and hours 0 to 23 whatever the user's locale.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QString name = ExportPaths::defaultFileName(folder, prefix, now);
    // The C locale is restored before the compare, which returns from the test on failure and
    // would otherwise leave this locale as the default for later tests.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(name, expected);
}

void TestAnalysisWindow::proposalAndSavedFolder()
{
    const QList<NightInfo> nights {nightWithCountedRuns(1)};
    AnalysisWindow window;
    window.setNights(&nights);
    const auto dateText = [] {
        // The same pattern as the proposal, taken from the current time.
        return QDateTime::currentDateTime().toString(QStringLiteral("MM_dd_yy_hh"));
    };

    // Unset: the proposal carries no folder, and the key stays absent
    // until the dialog is answered.
    const QString sub = dir.filePath("chosen");
    QVERIFY(QDir().mkpath(sub));
    {
        // Read before the click: if the hour changes while the dialog is shown, the proposal may
        // match this value or the later one.
        const QString before = dateText();
        SaveDialogAnswer dialog(sub + "/timeline.png");
        QTest::mouseClick(button(window, "btnExportTimeline"), Qt::LeftButton);
        QVERIFY(dialog.shown);
        const QString name = QFileInfo(dialog.proposed).fileName();
        QVERIFY2(name == "Timeline_" + before + ".png" || name == "Timeline_" + dateText() + ".png",
                 qPrintable(name));
        // A proposal without a folder resolves to the working directory.
        QCOMPARE(QFileInfo(dialog.proposed).absolutePath(), QDir::currentPath());
        // The folder is stored as an absolute path as soon as the dialog is answered.
        QCOMPARE(settingsFolder(), QFileInfo(sub).absoluteFilePath());
        // Waiting for the export lets the job end, so the buttons are unlocked for the next click.
        QTRY_COMPARE_WITH_TIMEOUT(opened.paths.size(), 1, bound);
    }
    // Remembered: the next proposal starts with that folder.
    {
        SaveDialogAnswer dialog(sub + "/summary.png");
        QTest::mouseClick(button(window, "btnExport"), Qt::LeftButton);
        QVERIFY(dialog.shown);
        QCOMPARE(QFileInfo(dialog.proposed).absolutePath(), QFileInfo(sub).absoluteFilePath());
        QVERIFY(QFileInfo(dialog.proposed).fileName().startsWith("Hunt_"));
        QTRY_COMPARE_WITH_TIMEOUT(opened.paths.size(), 2, bound);
    }
    // Deleted since: the key goes, and the proposal has no folder.
    QVERIFY(QDir(sub).removeRecursively());
    {
        // An empty answer cancels; only the proposal matters here.
        SaveDialogAnswer dialog {QString()};
        QTest::mouseClick(button(window, "btnExport"), Qt::LeftButton);
        QVERIFY(dialog.shown);
        QCOMPARE(QFileInfo(dialog.proposed).absolutePath(), QDir::currentPath());
        // Making the proposal found the stored folder gone and removed the key.
        QVERIFY(!QSettings().contains(QStringLiteral("img_save_dir")));
    }
    // A key that names a file is no folder either.
    QFile file(dir.filePath("plain-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The key now names a file that exists.
    QSettings().setValue(QStringLiteral("img_save_dir"), file.fileName());
    {
        SaveDialogAnswer dialog {QString()};
        QTest::mouseClick(button(window, "btnExport"), Qt::LeftButton);
        QVERIFY(dialog.shown);
        QVERIFY(!QSettings().contains(QStringLiteral("img_save_dir")));
    }
}

void TestAnalysisWindow::cancelledDialog()
{
    const QList<NightInfo> nights {nightWithCountedRuns(1)};
    AnalysisWindow window;
    window.setNights(&nights);
    // The empty answer cancels the dialog.
    SaveDialogAnswer dialog {QString()};
    QTest::mouseClick(button(window, "btnExportTimeline"), Qt::LeftButton);
    QVERIFY(dialog.shown);
    // No job starts, so the buttons never lock, no folder is stored and nothing opens.
    verifyImageButtons(window, true);
    QVERIFY(!QSettings().contains(QStringLiteral("img_save_dir")));
    QVERIFY(opened.paths.isEmpty());
}

void TestAnalysisWindow::exportToMissingFolder()
{
    const QList<NightInfo> nights {nightWithCountedRuns(1)};
    AnalysisWindow window;
    window.setNights(&nights);
    const QString missing = dir.filePath("missing/deeper");
    SaveDialogAnswer dialog(missing + "/report.png");
    QTest::mouseClick(button(window, "btnExport"), Qt::LeftButton);
    QVERIFY(dialog.shown);
    // The job starts and locks the buttons; it cannot write into a folder that does not exist.
    verifyImageButtons(window, false);
    QTRY_VERIFY_WITH_TIMEOUT(button(window, "btnExport")->isEnabled(), bound);
    verifyImageButtons(window, true);
    QVERIFY(opened.paths.isEmpty());
    // Neither the folder nor the file was created.
    QVERIFY(!QFileInfo::exists(missing + "/report.png"));
    // The folder is remembered as soon as the dialog is answered; the next
    // export finds it missing and forgets it.
    QCOMPARE(settingsFolder(), missing);
}

void TestAnalysisWindow::failedExportSaysWhy_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("kind");
    const QString summary = QStringLiteral("btnExport");
    const QString timeline = QStringLiteral("btnExportTimeline");
    QTest::newRow("summary, folder missing") << summary << "folder missing";
    QTest::newRow("timeline, folder missing") << timeline << "folder missing";
    QTest::newRow("summary, folder read-only") << summary << "folder read-only";
    QTest::newRow("timeline, folder read-only") << timeline << "folder read-only";
    QTest::newRow("summary, file read-only") << summary << "file read-only";
    // Only the timeline is tried with a night that has nothing to draw.
    QTest::newRow("timeline of a night without a capture or kill") << timeline << "nothing to draw";
}

// An export that writes no file tells the player that the image was not
// saved and why, and leaves the files as they were: an image there before
// stays, byte for byte, and nothing is opened.
void TestAnalysisWindow::failedExportSaysWhy()
{
    QFETCH(QString, button);
    QFETCH(QString, kind);
    // Run as root, the write over a read-only file would succeed, so that row cannot fail and is
    // skipped.
    if (kind == "file read-only" && geteuid() == 0)
        QSKIP("root replaces a read-only file in a folder it may write to");
    QTemporaryDir folder(dir.filePath("failedXXXXXX"));
    QVERIFY(folder.isValid());
    const QByteArray old = "an older image";
    QString target = folder.filePath("report.png");
    QString why;
    if (kind == "folder missing") {
        // The file's folder is never created.
        target = folder.filePath("missing/report.png");
        why = "the folder " + folder.filePath("missing") + " does not exist.";
    } else if (kind == "folder read-only") {
        QVERIFY(LumoTest::writeFile(target, old));
        // Read and execute only: the old file can be listed and read, but nothing in the folder
        // can be created or renamed.
        QVERIFY(QFile::setPermissions(folder.path(),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        why = "the folder " + folder.path() + " cannot be written to. Choose another folder.";
    } else if (kind == "file read-only") {
        QVERIFY(LumoTest::writeFile(target, old));
        // The owner may only read the old file, while the folder stays writable.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner));
        why = target + " is read-only, so it cannot be replaced.";
    } else {
        why = "no run of this night captured or killed an Eidolon, so it has nothing to show.";
    }
    // The folder's listing before the export, to compare with afterwards.
    const QStringList before = LumoTest::everythingUnder(folder.path());

    // Zero counted runs leave only a spawned run, so there is nothing to draw.
    const QList<NightInfo> nights {nightWithCountedRuns(kind == "nothing to draw" ? 0 : 1)};
    AnalysisWindow window;
    window.setNights(&nights);
    SaveDialogAnswer dialog(target);
    // The save dialog asks before it replaces the old image; the window's
    // box has no such button and is closed.
    MessageBoxAnswers boxes(QMessageBox::Yes);
    {
        // Root would write into the read-only folder all the same; the job's
        // thread starts without the capabilities that let it.
        LumoTest::FileModesHold modes;
        // Only this row depends on the drop; the other rows fail for root as well.
        if (kind == "folder read-only" && !modes.dropped)
            QSKIP("the capabilities that override file modes cannot be dropped");
        QTest::mouseClick(this->button(window, qPrintable(button)), Qt::LeftButton);
        QVERIFY(dialog.shown);
        // Waiting inside the scope keeps the capabilities dropped until the job has ended.
        QTRY_VERIFY_WITH_TIMEOUT(this->button(window, qPrintable(button))->isEnabled(), bound);
    }
    // Write permission comes back before the checks, so the temporary folder can be removed
    // whatever they find.
    QVERIFY(QFile::setPermissions(folder.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner));
    // The window's message may come only after the buttons unlock, so it is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(boxes.askers().contains("Lumo::AnalysisWindow"), bound);
    // Any replace question from the dialog came earlier; the last question is the window's.
    const MessageBoxAnswers::Question &told = boxes.questions.last();
    QCOMPARE(told.asker, "Lumo::AnalysisWindow");
    QCOMPARE(told.title, "Export Hunt Summary");
    QCOMPARE(told.icon, QMessageBox::Warning);
    // Every failure message opens the same way, then says why.
    QCOMPARE(told.text, "The image was not saved: " + why);
    QVERIFY(opened.paths.isEmpty());
    QCOMPARE(LumoTest::everythingUnder(folder.path()), before);
    // Where an old image was there, it is still there, unchanged.
    if (before.contains("report.png"))
        QCOMPARE(LumoTest::contentOf(target), old);
    // The buttons are unlocked again after a failed job.
    verifyImageButtons(window, true);
}

LUMO_TEST_MAIN_WIDGETS(TestAnalysisWindow)
#include "tst_analysiswindow.moc"
#include "moc_dialoganswers.cpp"
