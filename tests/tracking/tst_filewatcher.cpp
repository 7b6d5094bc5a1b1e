#include "testenv.h"

#include "filewatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

using Lumo::FileWatcher;

namespace {

constexpr int bound = 30000;

void write(const QString &path, const QByteArray &bytes = "x\r\n")
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A watcher of <root>/w/EE.log in a thread of its own, started by the
// thread's started signal; the thread ends when start() returns. <root>/e is
// another folder, for moves into and out of the watched one.
struct Watch
{
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("w"));
    QString log = folder + QStringLiteral("/EE.log");
    QThread thread;
    FileWatcher watcher {nullptr, log};
    QList<bool> seen;

    Watch()
    {
        QDir().mkpath(folder);
        QDir().mkpath(root.filePath(QStringLiteral("e")));
        watcher.moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, &watcher, &FileWatcher::start);
        QObject::connect(&thread, &QThread::started, &thread, &QThread::quit, Qt::DirectConnection);
        QObject::connect(
                &watcher, &FileWatcher::fileChanged, &thread,
                [this](bool exist) { seen.append(exist); }, Qt::QueuedConnection);
    }
    QString path(const QString &relative) const { return root.filePath(relative); }
    // Waits for the reports a test expects, then removes the folder, which
    // ends the loop by itself after every record queued before the removal:
    // once the thread has ended and its queued reports are delivered, seen
    // holds all that was reported, also any report too many. A log still
    // there is removed with the folder and reports false last. A rename
    // reports whether the log exists when it is read, so the folder stays
    // until the expected reports are in.
    bool finish(qsizetype expected)
    {
        if (!QTest::qWaitFor([&] { return seen.size() >= expected; }, bound))
            return false;
        if (!QDir(folder).removeRecursively() || !thread.wait(bound))
            return false;
        QCoreApplication::sendPostedEvents();
        return true;
    }
    ~Watch()
    {
        watcher.stop();
        thread.wait(bound);
    }
};

// Runs one change of the folder, written as "write P", "touch P", "remove P"
// or "move P Q", with paths below the watch's root.
bool apply(const Watch &w, const QString &step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QString op = words.at(0);
    const QString a = w.path(words.at(1));
    if (op == QLatin1String("write")) {
        write(a);
        return true;
    }
    if (op == QLatin1String("touch"))
        return QFile::setPermissions(a, QFile::permissions(a) ^ QFileDevice::ExeOther);
    if (op == QLatin1String("remove"))
        return QFile::remove(a);
    // rename(2) itself: QFile::rename would not replace an existing target.
    return op == QLatin1String("move")
            && ::rename(QFile::encodeName(a).constData(),
                        QFile::encodeName(w.path(words.at(2))).constData())
            == 0;
}

} // namespace

class TestFileWatcher final : public QObject
{
    Q_OBJECT

private slots:
    void pathIsTrimmed();
    void changes_data();
    void changes();
    void followsChangesAsTheyCome();
    void renameSplitBetweenReads();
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

// Files listed in "present" exist before the watch is armed; the steps are
// made once it is armed and before its loop runs, so all their records wait
// in one queue and the reports do not depend on when the loop reads.
void TestFileWatcher::changes_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<bool>>("reported");

    using S = QStringList;
    using R = QList<bool>;
    QTest::newRow("log created and written")
            << S {} << S {"write w/EE.log"} << R {true, true, true};
    QTest::newRow("log written again") << S {"w/EE.log"} << S {"write w/EE.log"} << R {true, true};
    QTest::newRow("log touched") << S {"w/EE.log"} << S {"touch w/EE.log"} << R {true};
    QTest::newRow("log removed") << S {"w/EE.log"} << S {"remove w/EE.log"} << R {false};
    QTest::newRow("another file") << S {} << S {"write w/other.log", "remove w/other.log"} << R {};
    QTest::newRow("letter case differs") << S {} << S {"write w/ee.log", "remove w/ee.log"} << R {};
    QTest::newRow("longer name") << S {} << S {"write w/EE.log.1", "touch w/EE.log.1"} << R {};
    QTest::newRow("file moved in") << S {"e/a", "w/EE.log"} << S {"move e/a w/a"} << R {};
    QTest::newRow("file moved out") << S {"w/a"} << S {"move w/a e/a"} << R {};
    QTest::newRow("log moved in") << S {"e/EE.log"} << S {"move e/EE.log w/EE.log"} << R {true};
    QTest::newRow("log moved out") << S {"w/EE.log"} << S {"move w/EE.log e/EE.log"} << R {false};
    QTest::newRow("rename of another file, log present")
            << S {"w/EE.log", "w/a"} << S {"move w/a w/b"} << R {true, true};
    QTest::newRow("rename of another file, log missing")
            << S {"w/a"} << S {"move w/a w/b"} << R {false, false};
    QTest::newRow("rename onto the log's name")
            << S {"w/a"} << S {"move w/a w/EE.log"} << R {true, true};
    QTest::newRow("rename replacing the log")
            << S {"w/EE.log", "w/a"} << S {"move w/a w/EE.log"} << R {true, true};
    QTest::newRow("log renamed") << S {"w/EE.log"} << S {"move w/EE.log w/EE.old"}
                                 << R {false, false};
    QTest::newRow("moves both ways, then a rename")
            << S {"e/EE.log", "w/a"}
            << S {"move w/a e/a", "move e/EE.log w/EE.log", "move e/a w/a", "move w/a w/b"}
            << R {true, true, true};
}

void TestFileWatcher::changes()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, reported);

    Watch w;
    for (const QString &file : present)
        write(w.path(file));
    QVERIFY(w.watcher.arm());
    for (const QString &step : steps)
        QVERIFY2(apply(w, step), qPrintable(step));
    const bool logThere = QFileInfo::exists(w.log);
    w.thread.start();
    QVERIFY(w.finish(reported.size()));
    QCOMPARE(w.seen, reported + (logThere ? QList<bool> {false} : QList<bool> {}));
}

// The loop wakes for each change as it comes, long after it began to wait.
void TestFileWatcher::followsChangesAsTheyCome()
{
    Watch w;
    w.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.watcher.isRunning(), bound);
    // The watch is armed before the flag is set, so this write is seen
    // wherever the loop is by now.
    write(w.log);
    QTRY_COMPARE_WITH_TIMEOUT(w.seen, (QList<bool> {true, true, true}), bound);
    QVERIFY(QFile::remove(w.log));
    QTRY_COMPARE_WITH_TIMEOUT(w.seen, (QList<bool> {true, true, true, false}), bound);
    write(w.path(QStringLiteral("w/other")));
    write(w.log);
    QVERIFY(w.finish(7));
    QCOMPARE(w.seen, (QList<bool> {true, true, true, false, true, true, true, false}));
}

// A read of the watcher takes 16384 bytes of records. Every record here is
// 32 bytes (both names fit one 16-byte slot), and one record comes before the
// renames, so each full read ends between the two halves of a rename.
void TestFileWatcher::renameSplitBetweenReads()
{
    Watch w;
    write(w.log);
    QVERIFY(w.watcher.arm());
    QVERIFY(apply(w, QStringLiteral("touch w/EE.log")));
    const int renames = 2000;
    for (int i = 0; i < renames; ++i)
        QVERIFY(apply(w,
                      i % 2 ? QStringLiteral("move w/x w/EE.log")
                            : QStringLiteral("move w/EE.log w/x")));
    w.thread.start();
    QVERIFY(w.finish(1 + 2 * renames));
    // The touch, two reports per rename (the log is there again by the time
    // they are read), the folder's removal.
    QList<bool> expected(1 + 2 * renames, true);
    expected.append(false);
    QCOMPARE(w.seen.size(), expected.size());
    QCOMPARE(w.seen, expected);
}

void TestFileWatcher::stopEndsWaitAtOnce()
{
    Watch w;
    w.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.watcher.isRunning(), bound);
    // Nothing changes in the folder: only stop can end the wait.
    QSignalSpy finished(&w.thread, &QThread::finished);
    w.watcher.stop();
    QVERIFY(w.thread.wait(bound));
    QVERIFY(!w.watcher.isRunning());
    QCOMPARE(finished.size(), 1);
}

void TestFileWatcher::stopBeforeStart()
{
    Watch w;
    QVERIFY(w.watcher.arm());
    write(w.log);
    w.watcher.stop();
    w.thread.start();
    QVERIFY(w.thread.wait(bound));
    QCoreApplication::sendPostedEvents();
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
    QThread thread;
    FileWatcher watcher(nullptr, path);
    QVERIFY(!watcher.arm());
    watcher.moveToThread(&thread);
    connect(&thread, &QThread::started, &watcher, &FileWatcher::start);
    connect(&thread, &QThread::started, &thread, &QThread::quit, Qt::DirectConnection);
    QSignalSpy changed(&watcher, &FileWatcher::fileChanged);
    thread.start();
    QVERIFY(thread.wait(bound));
    QVERIFY(!watcher.isRunning());
    QVERIFY(changed.isEmpty());
}

LUMO_TEST_MAIN_CORE(TestFileWatcher)
#include "tst_filewatcher.moc"
