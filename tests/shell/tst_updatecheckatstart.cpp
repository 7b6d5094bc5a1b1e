#include "testenv.h"

#include "lumowindow.h"
#include "settingsdialog.h"
#include "settingsdialogharness.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

using Lumo::LUMOWindow;
using Lumo::SettingsDialog;

// With an update service configured, the window asks for one check at start
// unless the user switched that off. The service is a local listener that
// never answers, so no check can end before the test does.
class TestUpdateCheckAtStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void checkAtStart_data();
    void checkAtStart();

private:
    QTcpServer service;
};

void TestUpdateCheckAtStart::initTestCase()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));
    // Read once, by the first window.
    qputenv("LUMO_UPDATE_HOST",
            QByteArray("127.0.0.1:") + QByteArray::number(service.serverPort()));
}

void TestUpdateCheckAtStart::init()
{
    QSettings().clear();
}

void TestUpdateCheckAtStart::checkAtStart_data()
{
    QTest::addColumn<QVariant>("updateOnStart");
    QTest::addColumn<int>("checks");
    QTest::newRow("absent: on") << QVariant() << 1;
    QTest::newRow("on") << QVariant(true) << 1;
    QTest::newRow("off") << QVariant(false) << 0;
}

void TestUpdateCheckAtStart::checkAtStart()
{
    QFETCH(QVariant, updateOnStart);
    QFETCH(int, checks);
    if (updateOnStart.isValid())
        QSettings().setValue("update_on_start", updateOnStart);

    LUMOWindow window(QString(), nullptr);
    // Whatever the check reports later must not open a box in the test.
    SettingsDialog *dialog = LumoTest::dialogOf(window);
    dialog->setCriticalBox([](QWidget *, const QString &, const QString &) {});
    dialog->setQuestionBox([](QWidget *, const QString &, const QString &,
                              QMessageBox::StandardButtons) { return QMessageBox::No; });
    QSignalSpy asked(&window, &LUMOWindow::checkForUpdate);
    QCOMPARE(LumoTest::checksAtStart(window, asked), checks);
}

LUMO_TEST_MAIN_WIDGETS(TestUpdateCheckAtStart)
#include "tst_updatecheckatstart.moc"
