#include "testenv.h"

#include "statusmessages.h"

#include <QStatusBar>
#include <QStringList>

using Lumo::StatusMessages;

namespace {

// A bound for waits that only a fault can exceed.
constexpr int bound = 30000;
// Longer than any test runs: such a message stays until another replaces it.
constexpr int forLong = 600000;

} // namespace

class TestStatusMessages : public QObject
{
    Q_OBJECT

private slots:
    void reportsWhileWarningShows_data();
    void reportsWhileWarningShows();
    void messageTakingTheWarningsPlaceWins();
};

void TestStatusMessages::reportsWhileWarningShows_data()
{
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("seen");
    QTest::newRow("none") << QStringList() << QStringList({"warning", ""});
    QTest::newRow("one") << QStringList({"connected"})
                         << QStringList({"warning", "", "connected", ""});
    QTest::newRow("the latest of several")
            << QStringList({"connected", "disconnected", "logged in"})
            << QStringList({"warning", "", "logged in", ""});
}

// Whatever is reported while the warning shows waits for the warning's time
// to end; only the latest report is shown then, for its own time.
void TestStatusMessages::reportsWhileWarningShows()
{
    QFETCH(QStringList, reports);
    QFETCH(QStringList, seen);
    QStatusBar bar;
    StatusMessages messages(&bar);
    QStringList shown;
    connect(&bar, &QStatusBar::messageChanged, this,
            [&shown](const QString &message) { shown.append(message); });

    messages.warn("warning", 50);
    for (const QString &report : reports)
        messages.inform(report, 50);
    QCOMPARE(bar.currentMessage(), QString("warning"));
    QTRY_COMPARE_WITH_TIMEOUT(shown, seen, bound);

    // With no warning on show, a report is shown at once.
    messages.inform("later", forLong);
    QCOMPARE(bar.currentMessage(), QString("later"));
    // A warning replaces a report at once.
    messages.warn("again", forLong);
    QCOMPARE(bar.currentMessage(), QString("again"));
}

// A message shown on the bar by other means is newer than the report that
// waits: the report is dropped.
void TestStatusMessages::messageTakingTheWarningsPlaceWins()
{
    QStatusBar bar;
    StatusMessages messages(&bar);
    messages.warn("warning", forLong);
    messages.inform("connected", forLong);
    bar.showMessage("tip", 50);
    QTRY_COMPARE_WITH_TIMEOUT(bar.currentMessage(), QString(), bound);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(bar.currentMessage(), QString());
}

LUMO_TEST_MAIN_WIDGETS(TestStatusMessages)
#include "tst_statusmessages.moc"
