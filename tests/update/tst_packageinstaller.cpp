#include "filetree.h"
#include "messagelog.h"
#include "testenv.h"
#include "zipfiles.h"

#include "packageinstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

using namespace Lumo;
using LumoTest::contentOf;
using LumoTest::everythingUnder;
using LumoTest::writeFile;
using LumoTest::ZipEntry;

namespace {

const QString website = QStringLiteral("https://lumo.example/");
constexpr QFile::Permissions programPermissions =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

} // namespace

class TestPackageInstaller : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void newFileMovesInWithoutBackup();
    void replacedFileKeepsBackupAndPermissions();
    void staleBackupIsDeletedFirst();
    void entriesInFoldersLandFlatAndTheLaterWins();
    void foldersOnlyMoveNothing();
    void filesMoveInCaseInsensitiveOrder();
    void packageThatCannotBeUnpacked_data();
    void packageThatCannotBeUnpacked();
    void failedInstallPutsTheFolderBack_data();
    void failedInstallPutsTheFolderBack();
    void programFileCannotTakeItsBackupName();
    void unpackedFileCannotBeMovedIn();
    void restartArguments();

private:
    QString package(const QList<ZipEntry> &entries);
    QString program(const QString &name) const { return folder->filePath(name); }
    QStringList unpackFolders() const;

    const QString systemTemp = QDir::tempPath();
    std::unique_ptr<QTemporaryDir> folder; // the program folder
    std::unique_ptr<QTemporaryDir> temp; // the system's temporary folder
    std::unique_ptr<QTemporaryDir> downloads;
    PackageInstaller installer;
};

void TestPackageInstaller::init()
{
    // Made under the real temporary folder: TMPDIR points into the previous
    // test's folders, which are going.
    const QString pattern = systemTemp + "/lumo-test-XXXXXX";
    folder = std::make_unique<QTemporaryDir>(pattern);
    downloads = std::make_unique<QTemporaryDir>(pattern);
    temp = std::make_unique<QTemporaryDir>(pattern);
    QVERIFY(folder->isValid() && downloads->isValid() && temp->isValid());
    qputenv("TMPDIR", QFile::encodeName(temp->path()));

    installer.programFile = program("lumo");
    installer.programFolder = folder->path();
    installer.website = website;
    QVERIFY(writeFile(program("lumo"), "old program"));
    QVERIFY(QFile::setPermissions(program("lumo"), programPermissions));
}

QString TestPackageInstaller::package(const QList<ZipEntry> &entries)
{
    const QString path = downloads->filePath("XXXXXX_LUMO.zip");
    if (!LumoTest::writeZip(path, entries))
        qWarning("cannot write the package");
    return path;
}

QStringList TestPackageInstaller::unpackFolders() const
{
    return LumoTest::foldersIn(temp->path());
}

void TestPackageInstaller::newFileMovesInWithoutBackup()
{
    const PackageInstaller::Outcome outcome = installer.install(package({{"new.dll", "new"}}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QVERIFY(outcome.backups.isEmpty());
    QCOMPARE(everythingUnder(folder->path()), QStringList({"lumo", "new.dll"}));
    QCOMPARE(contentOf(program("new.dll")), QByteArray("new"));
    QCOMPARE(contentOf(program("lumo")), QByteArray("old program"));

    // Made in the temporary folder, named after the application, and
    // removed again.
    const QFileInfo unpacked(outcome.unpackFolder);
    QCOMPARE(unpacked.absolutePath(), temp->path());
    QVERIFY2(QRegularExpression("^" + QCoreApplication::applicationName() + "-.{6}$")
                     .match(unpacked.fileName())
                     .hasMatch(),
             qPrintable(unpacked.fileName()));
    QVERIFY(!unpacked.exists());
    QCOMPARE(unpackFolders(), QStringList());
}

void TestPackageInstaller::replacedFileKeepsBackupAndPermissions()
{
    const PackageInstaller::Outcome outcome = installer.install(package({{"lumo", "new program"}}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.backups, QStringList {folder->path() + "/lumo~"});
    QCOMPARE(everythingUnder(folder->path()), QStringList({"lumo", "lumo~"}));
    QCOMPARE(contentOf(program("lumo")), QByteArray("new program"));
    QCOMPARE(contentOf(program("lumo~")), QByteArray("old program"));
    // The unpacked file had the default permissions: the program file has
    // to stay executable.
    const QFile::Permissions userBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    QCOMPARE(QFile::permissions(program("lumo")) & ~userBits, programPermissions);
}

void TestPackageInstaller::staleBackupIsDeletedFirst()
{
    QVERIFY(writeFile(program("lumo~"), "stale backup"));
    const PackageInstaller::Outcome outcome = installer.install(package({{"lumo", "new program"}}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.backups, QStringList {folder->path() + "/lumo~"});
    QCOMPARE(contentOf(program("lumo~")), QByteArray("old program"));
    QCOMPARE(contentOf(program("lumo")), QByteArray("new program"));
}

void TestPackageInstaller::entriesInFoldersLandFlatAndTheLaterWins()
{
    const PackageInstaller::Outcome outcome =
            installer.install(package({{"bin/", {}, true},
                                       {"bin/lumo", "new program"},
                                       {"docs/a/readme", "first"},
                                       {"docs/b/readme", "second"}}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(everythingUnder(folder->path()), QStringList({"lumo", "lumo~", "readme"}));
    QCOMPARE(contentOf(program("lumo")), QByteArray("new program"));
    QCOMPARE(contentOf(program("readme")), QByteArray("second"));
}

void TestPackageInstaller::foldersOnlyMoveNothing()
{
    const PackageInstaller::Outcome outcome =
            installer.install(package({{"a/", {}, true}, {"a/b/", {}, true}}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QVERIFY(outcome.backups.isEmpty());
    QCOMPARE(everythingUnder(folder->path()), QStringList {"lumo"});
}

void TestPackageInstaller::filesMoveInCaseInsensitiveOrder()
{
    for (const char *name : {"B.txt", "a.txt", "c.txt"})
        QVERIFY(writeFile(program(name), "old"));
    const PackageInstaller::Outcome outcome =
            installer.install(package({{"c.txt", "3"}, {"B.txt", "2"}, {"a.txt", "1"}}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.backups,
             QStringList({program("a.txt~"), program("B.txt~"), program("c.txt~")}));
}

void TestPackageInstaller::packageThatCannotBeUnpacked_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("truncated archive") << "truncated";
    QTest::newRow("not a zip file") << "text";
    QTest::newRow("unsafe entry name") << "unsafe";
    QTest::newRow("no temporary folder") << "no temp";
}

void TestPackageInstaller::packageThatCannotBeUnpacked()
{
    QFETCH(QString, kind);
    QString path =
            package({{"a.txt", "1"}, {kind == "unsafe" ? "x/.." : "lumo", QByteArray(70000, 'n')}});
    if (kind == "truncated") {
        QFile file(path);
        QVERIFY(file.resize(file.size() - 30));
    } else if (kind == "text") {
        QVERIFY(writeFile(path, "<html>Not Found</html>"));
    } else if (kind == "no temp") {
        // A file where the temporary folder should be.
        QVERIFY(writeFile(temp->filePath("file"), "x"));
        qputenv("TMPDIR", QFile::encodeName(temp->filePath("file")));
    }
    const QStringList before = everythingUnder(folder->path());

    LumoTest::MessageLog log;
    const PackageInstaller::Outcome outcome = installer.install(path);
    QCOMPARE(outcome.error, QString("Update failed."));
    QVERIFY(outcome.backups.isEmpty());
    // The running program stays as it was.
    QCOMPARE(everythingUnder(folder->path()), before);
    QCOMPARE(contentOf(program("lumo")), QByteArray("old program"));
    if (kind != "no temp")
        QVERIFY(!log.texts(QtCriticalMsg).isEmpty());
    QCOMPARE(unpackFolders(), QStringList());
}

void TestPackageInstaller::failedInstallPutsTheFolderBack_data()
{
    QTest::addColumn<QString>("lastFile"); // what makes it fail
    QTest::addColumn<bool>("staleBackup"); // of the program file, which the install deletes
    QTest::addColumn<QString>("error");

    const QString redownload =
            " Update failed, you may need to redownload the tool from " + website;
    QTest::newRow("its old backup cannot be deleted")
            << "backup is a folder" << false << "Update failed.";
    QTest::newRow("its old backup cannot be deleted, another one was")
            << "backup is a folder" << true << "Update failed.";
    QTest::newRow("it cannot take its backup name")
            << "name too long" << false << "[1]" + redownload;
    QTest::newRow("it cannot be moved in") << "path too long" << false << "[2]" + redownload;
}

// The last file fails after two files were replaced and one was added: the
// folder then holds exactly what it held before, byte for byte and mode for
// mode, but for a stale backup that the install deleted on its way; nothing
// is restarted and nothing of the package stays in the temporary folder.
void TestPackageInstaller::failedInstallPutsTheFolderBack()
{
    QFETCH(QString, lastFile);
    QFETCH(bool, staleBackup);
    QFETCH(QString, error);

    QString dir = folder->path();
    if (lastFile == "path too long") {
        // Deep enough that only the last file's long name takes its path
        // beyond the longest path there may be (4096 bytes with the end).
        while (dir.size() < 3840)
            dir += '/' + QString(std::clamp<qsizetype>(3840 - dir.size(), 1, 200), 'd');
        QVERIFY(QDir().mkpath(dir));
    }
    installer.programFolder = dir;
    installer.programFile = dir + "/lumo";
    const auto at = [&dir](const QString &name) { return dir + '/' + name; };
    const QString last = lastFile == "backup is a folder" ? "zz.txt" : QString(255, 'z');

    QVERIFY(writeFile(at("a.txt"), "old a"));
    QVERIFY(QFile::setPermissions(at("a.txt"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(writeFile(at("lumo"), "old program"));
    QVERIFY(QFile::setPermissions(at("lumo"), programPermissions));
    QVERIFY(writeFile(at("readme"), "stays"));
    if (lastFile != "path too long")
        QVERIFY(writeFile(at(last), "old last"));
    if (lastFile == "backup is a folder")
        // A backup name that holds a folder with something in it cannot be
        // deleted (also not by root).
        QVERIFY(QDir().mkpath(at(last + "~/inside")));
    if (staleBackup)
        QVERIFY(writeFile(at("lumo~"), "stale backup"));
    QStringList expected = LumoTest::stateOf(dir);
    if (staleBackup)
        expected.removeIf([](const QString &entry) { return entry.startsWith("lumo~ "); });

    LumoTest::MessageLog log;
    const PackageInstaller::Outcome outcome = installer.install(package(
            {{"a.txt", "new a"}, {"b.dll", "added"}, {"lumo", "new program"}, {last, "new last"}}));
    QCOMPARE(outcome.error, error);
    QVERIFY(outcome.backups.isEmpty());
    // It got as far as the last file.
    QCOMPARE(log.texts(QtWarningMsg),
             QStringList {"Install failed at " + at(last)
                          + " - putting the program folder back as it was"});
    QCOMPARE(LumoTest::stateOf(dir), expected);
    // Qt itself complains of the long names; every undo step succeeded.
    QCOMPARE(log.texts(QtCriticalMsg).filter("Install undo"), QStringList());
    QCOMPARE(unpackFolders(), QStringList());
}

void TestPackageInstaller::programFileCannotTakeItsBackupName()
{
    // With "~" added the name is one byte longer than a file name may be.
    const QString longName(255, 'l');
    QVERIFY(writeFile(program(longName), "old"));
    const PackageInstaller::Outcome outcome = installer.install(package({{longName, "new"}}));
    QCOMPARE(outcome.error,
             "[1] Update failed, you may need to redownload the tool from " + website);
    QVERIFY(outcome.backups.isEmpty());
    QCOMPARE(contentOf(program(longName)), QByteArray("old"));
}

void TestPackageInstaller::unpackedFileCannotBeMovedIn()
{
    installer.programFolder = folder->filePath("gone");
    const PackageInstaller::Outcome outcome = installer.install(package({{"lumo", "new"}}));
    QCOMPARE(outcome.error,
             "[2] Update failed, you may need to redownload the tool from " + website);
    QVERIFY(outcome.backups.isEmpty());
    QVERIFY(!QFileInfo::exists(outcome.unpackFolder));
}

void TestPackageInstaller::restartArguments()
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QCOMPARE(PackageInstaller::restartArguments("2.1.0", {}),
             QStringList({"update", pid, "2.1.0"}));
    QCOMPARE(PackageInstaller::restartArguments("2.1.0", {"/p/lumo~", "/p/a~"}),
             QStringList({"update", pid, "2.1.0", "/p/lumo~", "/p/a~"}));
}

LUMO_TEST_MAIN_CORE(TestPackageInstaller)
#include "tst_packageinstaller.moc"
