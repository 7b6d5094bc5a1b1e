#include "testenv.h"

#include "filewatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

using Lumo::FileWatcher;

namespace {

void write(const QString &path, const QByteArray &bytes = "x\r\n")
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A watcher in a thread of its own, started by the thread's started signal;
// the thread ends when start() returns.
struct Watch
{
    QThread thread;
    FileWatcher watcher;
    QList<bool> seen;
    explicit Watch(const QString &path)
        : watcher(nullptr, path)
    {
        watcher.moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, &watcher, &FileWatcher::start);
        QObject::connect(&thread, &QThread::started, &thread, &QThread::quit, Qt::DirectConnection);
        QObject::connect(
                &watcher, &FileWatcher::fileChanged, &thread,
                [this](bool exist) { seen.append(exist); }, Qt::QueuedConnection);
    }
    // Started once the watch is in place: the loop sets the flag just before
    // it adds its watch, so a first change made at once may come too early;
    // writing a probe file until anything is seen avoids that race.
    bool start(const QString &probe)
    {
        thread.start();
        if (!QTest::qWaitFor([&] { return watcher.isRunning(); }, 5000))
            return false;
        for (int i = 0; i < 100 && seen.isEmpty(); ++i) {
            QFile::remove(probe);
            write(probe);
            QFile::rename(probe, probe + QStringLiteral(".moved"));
            QFile::remove(probe + QStringLiteral(".moved"));
            (void)QTest::qWaitFor([&] { return !seen.isEmpty(); }, 50);
        }
        const bool ok = !seen.isEmpty();
        // Let the probe's last records arrive, then forget them.
        const bool marked = seenMarker(probe);
        seen.clear();
        return ok && marked;
    }
    // Makes a change whose report is known (a rename of another file reports
    // whether the log exists) and waits until it arrived; everything seen
    // before it came from earlier changes.
    bool seenMarker(const QString &probe)
    {
        const int before = seen.size();
        write(probe);
        QFile::rename(probe, probe + QStringLiteral(".moved"));
        QFile::remove(probe + QStringLiteral(".moved"));
        return QTest::qWaitFor([&] { return seen.size() >= before + 2; }, 5000);
    }
    ~Watch()
    {
        watcher.stop();
        thread.wait(5000);
    }
};

} // namespace

class TestFileWatcher final : public QObject
{
    Q_OBJECT

private slots:
    void pathIsTrimmed();
    void logChanges();
    void otherFilesChangeNothing_data();
    void otherFilesChangeNothing();
    void renamesReportWhetherLogExists_data();
    void renamesReportWhetherLogExists();
    void stopEndsWaitAtOnce();
    void stopBeforeStart();
    void unwatchableFolderEndsAtOnce_data();
    void unwatchableFolderEndsAtOnce();
};

void TestFileWatcher::pathIsTrimmed()
{
    FileWatcher w(nullptr, QStringLiteral("  /games/EE.log \n"));
    QCOMPARE(w.path(), QStringLiteral("/games/EE.log"));
    w.setPath(QStringLiteral("   "));
    QCOMPARE(w.path(), QStringLiteral("/games/EE.log"));
    w.setPath(QStringLiteral("\t/other/EE.log"));
    QCOMPARE(w.path(), QStringLiteral("/other/EE.log"));
    QVERIFY(FileWatcher(nullptr, QStringLiteral(" \t ")).path().isEmpty());
    QVERIFY(!w.isRunning());
}

void TestFileWatcher::logChanges()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("EE.log"));
    const QString probe = dir.filePath(QStringLiteral("probe"));
    Watch w(log);
    QVERIFY(w.start(probe));

    write(log); // created, written, closed: all for the log, all "true"
    QTRY_VERIFY_WITH_TIMEOUT(w.seen.size() >= 2, 5000);
    QVERIFY(w.seenMarker(probe));
    QVERIFY(!w.seen.isEmpty());
    for (int i = 0; i < w.seen.size(); ++i)
        QVERIFY(w.seen.at(i));
    w.seen.clear();

    QVERIFY(QFile::remove(log));
    QTRY_COMPARE_WITH_TIMEOUT(w.seen, QList<bool> {false}, 5000);
    w.seen.clear();

    // Moved in: added, then the new name of a rename with the log present.
    const QString outside = dir.filePath(QStringLiteral("sub"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    write(outside + QStringLiteral("/EE.log"));
    QVERIFY(w.seenMarker(probe));
    w.seen.clear();
    QVERIFY(QFile::rename(outside + QStringLiteral("/EE.log"), log));
    QTRY_COMPARE_WITH_TIMEOUT(w.seen, (QList<bool> {true, true}), 5000);
}

void TestFileWatcher::otherFilesChangeNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("another file") << "other.log";
    QTest::newRow("letter case differs") << "ee.log";
    QTest::newRow("longer name") << "EE.log.1";
}

void TestFileWatcher::otherFilesChangeNothing()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("EE.log"));
    const QString probe = dir.filePath(QStringLiteral("probe"));
    Watch w(log);
    QVERIFY(w.start(probe));
    const QString other = dir.filePath(name);
    write(other);
    write(other);
    QVERIFY(QFile::remove(other));
    // The only reports are the marker's two renames (log absent).
    QVERIFY(w.seenMarker(probe));
    QCOMPARE(w.seen, (QList<bool> {false, false}));
}

void TestFileWatcher::renamesReportWhetherLogExists_data()
{
    QTest::addColumn<bool>("logExists");
    QTest::newRow("log present") << true;
    QTest::newRow("log absent") << false;
}

void TestFileWatcher::renamesReportWhetherLogExists()
{
    QFETCH(bool, logExists);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("EE.log"));
    if (logExists)
        write(log);
    const QString a = dir.filePath(QStringLiteral("a.txt"));
    write(a);
    Watch w(log);
    QVERIFY(w.start(dir.filePath(QStringLiteral("probe"))));
    QVERIFY(QFile::rename(a, dir.filePath(QStringLiteral("b.txt"))));
    // Old name, then new name of the rename.
    QTRY_COMPARE_WITH_TIMEOUT(w.seen, (QList<bool> {logExists, logExists}), 5000);
}

void TestFileWatcher::stopEndsWaitAtOnce()
{
    QTemporaryDir dir;
    Watch w(dir.filePath(QStringLiteral("EE.log")));
    QVERIFY(w.start(dir.filePath(QStringLiteral("probe"))));
    QVERIFY(w.thread.isRunning());
    // Nothing changes in the folder: only stop can end the wait.
    QSignalSpy finished(&w.thread, &QThread::finished);
    w.watcher.stop();
    QVERIFY(w.thread.wait(2000));
    QVERIFY(!w.watcher.isRunning());
    QCOMPARE(finished.size(), 1);
}

void TestFileWatcher::stopBeforeStart()
{
    QTemporaryDir dir;
    Watch w(dir.filePath(QStringLiteral("EE.log")));
    w.watcher.stop();
    w.thread.start();
    QVERIFY(w.thread.wait(2000));
    QVERIFY(w.seen.isEmpty());
}

void TestFileWatcher::unwatchableFolderEndsAtOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing folder") << "/nonexistent-folder-of-lumo/EE.log";
    QTest::newRow("empty path") << "";
    QTest::newRow("no folder part") << "EE.log";
    QTest::newRow("folder is a file") << "/etc/hostname/EE.log";
}

void TestFileWatcher::unwatchableFolderEndsAtOnce()
{
    QFETCH(QString, path);
    Watch w(path);
    w.thread.start();
    QVERIFY(w.thread.wait(2000));
    QVERIFY(!w.watcher.isRunning());
    QCoreApplication::processEvents();
    QVERIFY(w.seen.isEmpty());
}

LUMO_TEST_MAIN_CORE(TestFileWatcher)
#include "tst_filewatcher.moc"
