#include "filetree.h"
#include "messagelog.h"
#include "testenv.h"
#include "zipfiles.h"

#include "installexitguard.h"
#include "packageinstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace Lumo;
using LumoTest::contentOf;
using LumoTest::everythingUnder;
using LumoTest::writeFile;
using LumoTest::ZipEntry;

namespace {

const QString website = QStringLiteral("https://lumo.example/");
constexpr QFile::Permissions programPermissions =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

class TestPackageInstaller : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void newFileMovesInWithoutBackup();
    void replacedFileKeepsBackupAndPermissions();
    void staleBackupGoesOnceInstalled();
    void entriesInFoldersLandFlatAndTheLaterWins();
    void foldersOnlyMoveNothing();
    void filesMoveInCaseInsensitiveOrder();
    void packageThatCannotBeUnpacked_data();
    void packageThatCannotBeUnpacked();
    void failedInstallPutsTheFolderBack_data();
    void failedInstallPutsTheFolderBack();
    void replacedLinkGivesAModeThatCanBeRead_data();
    void replacedLinkGivesAModeThatCanBeRead();
    void leftWorkFolders_data();
    void leftWorkFolders();
    void programFileCannotTakeItsBackupName();
    void programFolderGone();
    void noMoveOnceTheExitHasBegun();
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
    installer.exitGuard = &InstallExitGuard::forProcess();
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
    return LumoTest::foldersIn(temp->path()) + LumoTest::workFoldersIn(installer.programFolder);
}

void TestPackageInstaller::newFileMovesInWithoutBackup()
{
    const PackageInstaller::Outcome outcome = installer.install(package({{"new.dll", "new"}}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QVERIFY(outcome.backups.isEmpty());
    QCOMPARE(everythingUnder(folder->path()), QStringList({"lumo", "new.dll"}));
    QCOMPARE(contentOf(program("new.dll")), QByteArray("new"));
    QCOMPARE(contentOf(program("lumo")), QByteArray("old program"));

    // Unpacked into a sub-folder of a work folder in the program folder,
    // hidden and named after the application, which is removed again.
    const QFileInfo work(outcome.workFolder);
    QCOMPARE(work.absolutePath(), folder->path());
    QVERIFY2(QRegularExpression("^\\." + QCoreApplication::applicationName() + "-update-.{6}$")
                     .match(work.fileName())
                     .hasMatch(),
             qPrintable(work.fileName()));
    QCOMPARE(QFileInfo(outcome.unpackFolder).absolutePath(), work.absoluteFilePath());
    QVERIFY(!work.exists());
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

void TestPackageInstaller::staleBackupGoesOnceInstalled()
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
    QTest::newRow("no work folder") << "no work folder";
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
    } else if (kind == "no work folder") {
        // A program folder so deep that the path of a work folder in it is
        // longer than a path may be (4096 bytes with the end), while its
        // files' paths are not.
        QString dir = folder->path();
        while (dir.size() < 4080)
            dir += '/' + QString(std::clamp<qsizetype>(4080 - dir.size() - 1, 1, 200), 'd');
        QVERIFY(QDir().mkpath(dir));
        installer.programFolder = dir;
        installer.programFile = dir + "/lumo";
        QVERIFY(writeFile(installer.programFile, "old program"));
    }
    const QStringList before = everythingUnder(folder->path());

    LumoTest::MessageLog log;
    const PackageInstaller::Outcome outcome = installer.install(path);
    QCOMPARE(outcome.error, QString("Update failed."));
    QVERIFY(outcome.backups.isEmpty());
    // The running program stays as it was.
    QCOMPARE(everythingUnder(folder->path()), before);
    QCOMPARE(contentOf(installer.programFile), QByteArray("old program"));
    if (kind != "no work folder")
        QVERIFY(!log.texts(QtCriticalMsg).isEmpty());
    QCOMPARE(unpackFolders(), QStringList());
}

void TestPackageInstaller::failedInstallPutsTheFolderBack_data()
{
    QTest::addColumn<QString>("lastFile"); // what makes it fail
    QTest::addColumn<bool>("staleBackups"); // of the program file and of the added file
    QTest::addColumn<QString>("error");

    const QString redownload =
            " Update failed, you may need to redownload the tool from " + website;
    for (const bool stale : {false, true}) {
        const char *with = stale ? ", stale backups there" : "";
        QTest::addRow("its old backup cannot be deleted%s", with)
                << "backup is a folder" << stale << "Update failed.";
        QTest::addRow("it cannot take its backup name%s", with)
                << "name too long" << stale << "[1]" + redownload;
        // Unpacked in the program folder, its path is longer still: the
        // install fails before it moves anything.
        QTest::addRow("its unpacked path is too long%s", with)
                << "path too long" << stale << "Update failed.";
    }
}

// The last file fails after two files were replaced and one was added (or,
// with a path too long, at its unpacking): the folder then holds exactly
// what it held before, byte for byte and mode for mode, the stale backups of
// an earlier install included (of the added file the only copy there is);
// nothing is restarted and nothing of the package stays in the temporary
// folder or the work folder.
void TestPackageInstaller::failedInstallPutsTheFolderBack()
{
    QFETCH(QString, lastFile);
    QFETCH(bool, staleBackups);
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
    if (staleBackups) {
        QVERIFY(writeFile(at("lumo~"), "stale backup"));
        QVERIFY(QFile::setPermissions(at("lumo~"), programPermissions));
        QVERIFY(writeFile(at("b.dll~"), "the only b.dll"));
    }
    const QStringList expected = LumoTest::stateOf(dir);

    LumoTest::MessageLog log;
    const PackageInstaller::Outcome outcome = installer.install(package(
            {{"a.txt", "new a"}, {"b.dll", "added"}, {"lumo", "new program"}, {last, "new last"}}));
    QCOMPARE(outcome.error, error);
    QVERIFY(outcome.backups.isEmpty());
    // It got as far as the last file.
    if (lastFile == "path too long")
        QVERIFY(log.texts(QtCriticalMsg).contains("mz_zip_reader_extract_file_to_file() failed!"));
    else
        QCOMPARE(log.texts(QtWarningMsg).filter("Install failed at"),
                 QStringList {"Install failed at " + at(last)
                              + " - putting the program folder back as it was"});
    QCOMPARE(LumoTest::stateOf(dir), expected);
    // Qt itself complains of the long names; every undo step succeeded.
    QCOMPARE(log.texts(QtCriticalMsg).filter("Install undo"), QStringList());
    QCOMPARE(unpackFolders(), QStringList());
}

void TestPackageInstaller::replacedLinkGivesAModeThatCanBeRead_data()
{
    QTest::addColumn<QString>("target"); // of the link that the package replaces
    QTest::addColumn<bool>("targetsMode"); // the new file gets it; else a new file's

    QTest::newRow("to a file there") << "there.so" << true;
    QTest::newRow("whose target is gone") << "gone.so" << false;
    QTest::newRow("to itself") << "lib.so" << false;
}

// A replaced link passes on the mode of what it points to; one whose mode
// cannot be read leaves the new file the mode a new file of the package
// gets, never none at all.
void TestPackageInstaller::replacedLinkGivesAModeThatCanBeRead()
{
    QFETCH(QString, target);
    QFETCH(bool, targetsMode);

    QVERIFY(writeFile(program("there.so"), "there"));
    QVERIFY(QFile::setPermissions(program("there.so"), programPermissions));
    QVERIFY(QFile::link(target, program("lib.so")));
    const PackageInstaller::Outcome outcome =
            installer.install(package({{"added.so", "added"}, {"lib.so", "new lib"}}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.backups, QStringList {program("lib.so~")});
    QCOMPARE(QFileInfo(program("lib.so~")).symLinkTarget(), program(target));
    QVERIFY(!QFileInfo(program("lib.so")).isSymLink());
    QCOMPARE(contentOf(program("lib.so")), QByteArray("new lib"));
    QCOMPARE(modeOf(program("lib.so")),
             targetsMode ? modeOf(program("there.so")) : modeOf(program("added.so")));
}

void TestPackageInstaller::leftWorkFolders_data()
{
    QTest::addColumn<QStringList>("left"); // "D/" stands for the folder, "->" makes a link
    QTest::addColumn<QStringList>("stays"); // of it, after the next install

    const QString work = "." + QCoreApplication::applicationName() + "-update-Ab12Cd";
    QTest::newRow("cut off while unpacking")
            << QStringList {work + "/unpacked/lumo", work + "/unpacked/a.dll", work + "/stale/"}
            << QStringList();
    QTest::newRow("cut off before unpacking")
            << QStringList {work + "/unpacked/", work + "/stale/"} << QStringList();
    const QString other = "." + QCoreApplication::applicationName() + "-update-Zz99Yy";
    QTest::newRow("two of them") << QStringList {work + "/unpacked/lumo", other + "/unpacked/a"}
                                 << QStringList();
    // An undo that could not put a stale backup back left it there: it is
    // the only copy there is.
    QTest::newRow("holding what an undo could not put back")
            << QStringList {work + "/unpacked/lumo", work + "/stale/lumo~"}
            << QStringList {work + "/", work + "/stale/", work + "/stale/lumo~"};
    QTest::newRow("a name that only looks like one")
            << QStringList {work + "more/unpacked/lumo", "lumo-update-Ab12Cd/unpacked/lumo"}
            << QStringList {work + "more/",
                            work + "more/unpacked/",
                            work + "more/unpacked/lumo",
                            "lumo-update-Ab12Cd/",
                            "lumo-update-Ab12Cd/unpacked/",
                            "lumo-update-Ab12Cd/unpacked/lumo"};
    QTest::newRow("a file of that name") << QStringList {work} << QStringList {work};
    QTest::newRow("a link to a folder")
            << QStringList {"elsewhere/unpacked/lumo", work + "->elsewhere"}
            << QStringList {work, "elsewhere/", "elsewhere/unpacked/", "elsewhere/unpacked/lumo"};
}

// What an install that was cut off left in the program folder is removed by
// the next install, unless it holds what nothing else holds any more;
// nothing but such a folder is touched.
void TestPackageInstaller::leftWorkFolders()
{
    QFETCH(QStringList, left);
    QFETCH(QStringList, stays);

    for (const QString &entry : std::as_const(left)) {
        const qsizetype arrow = entry.indexOf("->");
        if (arrow > 0) {
            QVERIFY(QFile::link(entry.mid(arrow + 2), program(entry.left(arrow))));
        } else if (entry.endsWith('/')) {
            QVERIFY(QDir().mkpath(program(entry)));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(program(entry)).absolutePath()));
            QVERIFY(writeFile(program(entry), "left"));
        }
    }
    const PackageInstaller::Outcome outcome = installer.install(package({{"lumo", "new"}}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QStringList expected = QStringList({"lumo", "lumo~"}) + stays;
    expected.sort();
    QCOMPARE(everythingUnder(folder->path()), expected);
    QCOMPARE(contentOf(program("lumo")), QByteArray("new"));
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

void TestPackageInstaller::programFolderGone()
{
    // No work folder can be made there, so the install fails before it
    // unpacks anything.
    installer.programFolder = folder->filePath("gone");
    const PackageInstaller::Outcome outcome = installer.install(package({{"lumo", "new"}}));
    QCOMPARE(outcome.error, QString("Update failed."));
    QVERIFY(outcome.backups.isEmpty());
    QCOMPARE(everythingUnder(folder->path()), QStringList {"lumo"});
}

void TestPackageInstaller::noMoveOnceTheExitHasBegun()
{
    InstallExitGuard exit;
    installer.exitGuard = &exit;
    exit.exitBegins();
    QVERIFY(writeFile(program("lumo~"), "stale backup"));
    const QStringList before = LumoTest::stateOf(folder->path());

    LumoTest::MessageLog log;
    const PackageInstaller::Outcome outcome =
            installer.install(package({{"b.dll", "added"}, {"lumo", "new program"}}));
    QCOMPARE(outcome.error, QString("Update failed."));
    QVERIFY(outcome.backups.isEmpty());
    QCOMPARE(LumoTest::stateOf(folder->path()), before);
    QCOMPARE(log.texts(QtWarningMsg),
             QStringList {"Install: the program is ending - no file was moved"});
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
