// Undoing an install when something stands in the way: what cannot be undone
// is logged and left as it is, and no backup is deleted or renamed away
// while its file has not come back.
#include "filetree.h"
#include "messagelog.h"
#include "testenv.h"

#include "installjournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using Lumo::InstallJournal;
using LumoTest::stateOf;
using LumoTest::writeFile;

class TestInstallJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void undo_data();
    void undo();

private:
    QString program(const QString &name) const { return folder->filePath(name); }

    std::unique_ptr<QTemporaryDir> folder; // the program folder
    std::unique_ptr<QTemporaryDir> unpacked;
};

void TestInstallJournal::init()
{
    folder = std::make_unique<QTemporaryDir>();
    unpacked = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid() && unpacked->isValid());
    QVERIFY(writeFile(program("a"), "old a"));
    QVERIFY(QFile::setPermissions(program("a"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(writeFile(program("b"), "old b"));
    QVERIFY(QFile::setPermissions(program("b"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadGroup | QFile::ExeGroup));
}

void TestInstallJournal::undo_data()
{
    QTest::addColumn<QStringList>("package"); // moved in in this order
    QTest::addColumn<QString>("inTheWay"); // a file that becomes a folder before the undo
    QTest::addColumn<QStringList>("after"); // "D/" stands for the program folder
    QTest::addColumn<QStringList>("logged");

    const QStringList abc = {"a", "b", "c"};
    const QStringList before = {"a 640 old a", "b 750 old b"};
    QTest::newRow("nothing in the way") << abc << QString() << before << QStringList();
    QTest::newRow("added file in the way")
            << abc << "c" << before + QStringList {"c/ 700", "c/x/ 700"}
            << QStringList {"Install undo: cannot remove D/c"};
    QTest::newRow("replaced file in the way")
            << abc << "b" << QStringList {"a 640 old a", "b/ 700", "b/x/ 700", "b~ 750 old b"}
            << QStringList {"Install undo: cannot remove D/b - its backup stays: D/b~"};
    // The package's "a~" moves the backup of "a" aside once more, to "a~~".
    QTest::newRow("backup moved aside twice")
            << QStringList {"a", "a~"} << QString() << before << QStringList();
    QTest::newRow("backup moved aside twice, its new file in the way")
            << QStringList {"a", "a~"} << "a~"
            << QStringList {"a 640 new a", "a~/ 700", "a~/x/ 700", "a~~ 640 old a", "b 750 old b"}
            << QStringList {"Install undo: cannot remove D/a~ - its backup stays: D/a~~",
                            "Install undo: left D/a as it is, and its backup D/a~"};
}

void TestInstallJournal::undo()
{
    QFETCH(QStringList, package);
    QFETCH(QString, inTheWay);
    QFETCH(QStringList, after);
    QFETCH(QStringList, logged);

    // As the install does it: each file there is moved aside, then the new
    // one moved in.
    InstallJournal journal;
    for (const QString &name : std::as_const(package)) {
        QVERIFY(writeFile(unpacked->filePath(name), "new " + name.toUtf8()));
        if (QFile::exists(program(name)))
            QVERIFY(journal.moveAside(program(name), program(name + "~")));
        QVERIFY(journal.moveIn(unpacked->filePath(name), program(name)));
    }
    if (!inTheWay.isEmpty()) {
        // Something else took the file's place: a folder with something in
        // it cannot be removed like a file (also not by root).
        QVERIFY(QFile::remove(program(inTheWay)));
        QVERIFY(QDir().mkpath(program(inTheWay + "/x")));
        for (const QString &made : {program(inTheWay), program(inTheWay + "/x")})
            QVERIFY(QFile::setPermissions(made,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    LumoTest::MessageLog log;
    QCOMPARE(journal.undo(), logged.isEmpty());
    QCOMPARE(stateOf(folder->path()), after);
    logged.replaceInStrings("D/", folder->path() + "/");
    QCOMPARE(log.texts(QtCriticalMsg), logged);
}

LUMO_TEST_MAIN_CORE(TestInstallJournal)
#include "tst_installjournal.moc"
