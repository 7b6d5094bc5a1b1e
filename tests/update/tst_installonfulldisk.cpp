// An install onto a program folder whose file system is full: it either puts
// every byte of every packaged file into the folder, or it fails and leaves
// the folder exactly as it was, stale backups included. The program folder
// is a file system of its own, the temporary folder lies on another; the
// test preloads a library that makes the program folder so (a budget of
// bytes, renames that cannot leave it, a rename for which there is no room),
// and where it may mount a file system of its own it runs a few cases on a
// real full tmpfs as well.
#include "filetree.h"
#include "fullfolder.h"
#include "messagelog.h"
#include "preload.h"
#include "testenv.h"
#include "zipfiles.h"

#include "packageinstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/sendfile.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace Lumo;
using LumoTest::FullFolder;
using LumoTest::stateOf;
using LumoTest::writeFile;

namespace {

const QString website = QStringLiteral("https://lumo.example/");
const QString redownload = " Update failed, you may need to redownload the tool from " + website;

// Text that tells which file and which part of it a byte came from.
QByteArray contentOf(const QString &name, qsizetype size)
{
    QByteArray content;
    for (int line = 0; content.size() < size; ++line)
        content += name.toUtf8() + ':' + QByteArray::number(line) + '\n';
    content.truncate(size);
    return content;
}

struct File
{
    QString name;
    QByteArray content;
    int mode = 0644;
};

// The package, in the order its entries are unpacked, which is also the
// order the install moves them in.
const QList<File> package = {
        {"a.txt", contentOf("new a.txt", 40000)},
        {"b.dll", contentOf("new b.dll", 90000)},
        {"data.txt", "new data"},
        {"lumo", contentOf("new lumo", 60000)},
        {"m.dat", contentOf("new m.dat", 60000)},
        {"z.txt", contentOf("new z.txt", 60000)},
};

// The program folder before the install; b.dll is new to it. With stale
// backups, left by an earlier install whose restart could not delete them,
// m.dat is missing and its stale backup is the only copy there is.
QList<File> folderBefore(bool staleBackups)
{
    QList<File> files = {{"a.txt", "old a", 0640},
                         {"data.txt", "old data", 0600},
                         {"lumo", "old program", 0750},
                         {"readme", "stays", 0644},
                         {"z.txt", "old z", 0444}};
    if (staleBackups)
        files += {{"data.txt~", "older data", 0600},
                  {"lumo~", "older program", 0755},
                  {"m.dat~", "the only m.dat", 0640}};
    else
        files += {{"m.dat", "old m", 0664}};
    return files;
}

// The folder's state as stateOf() gives it.
QStringList stateOfFiles(const QList<File> &files)
{
    QMap<QString, QString> lines;
    for (const File &file : files)
        lines.insert(file.name,
                     file.name + ' ' + QString::number(file.mode, 8) + ' '
                             + QString::fromUtf8(file.content));
    return lines.values();
}

// After a complete install: every packaged file with the mode of the file
// it replaced (a new one with the mode of a new file), each replaced file as
// its backup, and no stale backup.
QList<File> folderAfter(bool staleBackups, QStringList *backups)
{
    QMap<QString, File> before;
    for (const File &file : folderBefore(staleBackups))
        if (!file.name.endsWith('~'))
            before.insert(file.name, file);
    QList<File> after;
    for (const File &entry : package) {
        const auto old = before.constFind(entry.name);
        after += {entry.name, entry.content, old == before.cend() ? 0644 : old->mode};
        if (old != before.cend()) {
            after += {entry.name + '~', old->content, old->mode};
            backups->append(entry.name + '~');
        }
    }
    after += before.value("readme");
    return after;
}

// Where the budget runs out: after every entry before shortAt and that many
// bytes of shortAt; every entry when shortAt is empty.
qint64 budgetFor(const QString &shortAt, qint64 fits, qint64 (*cost)(qint64))
{
    qint64 budget = 0;
    for (const File &entry : package) {
        if (entry.name == shortAt)
            return budget + cost(fits);
        budget += cost(entry.content.size());
    }
    return budget;
}

qint64 bytes(qint64 size)
{
    return size;
}

// A tmpfs stores a file in whole pages.
qint64 pages(qint64 size)
{
    return (size + 4095) / 4096 * 4096;
}

// Why no file system of the test's own can be mounted; empty when it can.
QString &mountRefusal()
{
    static QString why;
    return why;
}

// Mounts made from now on stay this process's own and vanish with it. Done
// first thing, before any thread exists, so that every later thread shares
// the namespace.
void enterPrivateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0)
        mountRefusal() = QStringLiteral("unshare(CLONE_NEWNS) failed: ")
                + QString::fromLocal8Bit(std::strerror(errno));
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        mountRefusal() = QStringLiteral("making the mounts private failed: ")
                + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

class TestInstallOnFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void standInIsAFullFileSystem_data();
    void standInIsAFullFileSystem();
    void shortOfSpace_data();
    void shortOfSpace();
    void undoThatCannotPutEverythingBack_data();
    void undoThatCannotPutEverythingBack();
    void onARealFullTmpfs_data();
    void onARealFullTmpfs();

private:
    void writeFolder(bool staleBackups);
    QString zipped();
    // Installs package and compares the outcome and the folder with what
    // error promises: every byte, or the folder as it was.
    void installAndCheck(const QString &package, const QString &error, bool staleBackups);

    const QString systemTemp = QDir::tempPath();
    std::unique_ptr<QTemporaryDir> folder; // the program folder
    std::unique_ptr<QTemporaryDir> temp; // the system's temporary folder
    std::unique_ptr<QTemporaryDir> downloads;
    QString programFolder; // folder's path as the file system names it
    bool mounted = false;
    PackageInstaller installer;
};

void TestInstallOnFullDisk::initTestCase()
{
    QVERIFY2(FullFolder::liftHere(), "the full folder library is not preloaded");
}

void TestInstallOnFullDisk::init()
{
    const QString pattern = systemTemp + "/lumo-test-XXXXXX";
    folder = std::make_unique<QTemporaryDir>(pattern);
    downloads = std::make_unique<QTemporaryDir>(pattern);
    temp = std::make_unique<QTemporaryDir>(pattern);
    QVERIFY(folder->isValid() && downloads->isValid() && temp->isValid());
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
    programFolder = QFileInfo(folder->path()).canonicalFilePath();
    installer.programFile = programFolder + "/lumo";
    installer.programFolder = programFolder;
    installer.website = website;
}

void TestInstallOnFullDisk::cleanup()
{
    QVERIFY(FullFolder::liftHere());
    if (mounted)
        QCOMPARE(::umount2(QFile::encodeName(programFolder).constData(), MNT_DETACH), 0);
    mounted = false;
}

void TestInstallOnFullDisk::standInIsAFullFileSystem_data()
{
    QTest::addColumn<QString>("call");
    for (const char *call :
         {"write", "pwrite", "writev", "pwritev", "pwritev2", "sendfile", "copy_file_range"})
        QTest::newRow(call) << call;
}

// What the cases below rely on: with 10 bytes left, a write of 16 bytes to a
// file in the program folder writes 10 and the next one fails for lack of
// space, whichever call writes; elsewhere there is room. A rename out of the
// folder fails as between file systems, one for which there is no room as
// in a full folder.
void TestInstallOnFullDisk::standInIsAFullFileSystem()
{
    QFETCH(QString, call);

    const QByteArray sourcePath = QFile::encodeName(temp->filePath("source"));
    QVERIFY(writeFile(temp->filePath("source"), QByteArray(64, 's')));
    const int source = ::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(source >= 0);
    const auto writeTo = [&](int fd) -> ssize_t {
        const QByteArray bytes(16, 'x');
        const iovec halves[] = {{const_cast<char *>(bytes.data()), 8},
                                {const_cast<char *>(bytes.data()) + 8, 8}};
        const off_t at = ::lseek(fd, 0, SEEK_END);
        if (call == "write")
            return ::write(fd, bytes.constData(), 16);
        if (call == "pwrite")
            return ::pwrite(fd, bytes.constData(), 16, at);
        if (call == "writev")
            return ::writev(fd, halves, 2);
        if (call == "pwritev")
            return ::pwritev(fd, halves, 2, at);
        if (call == "pwritev2")
            return ::pwritev2(fd, halves, 2, at, 0);
        if (call == "sendfile")
            return ::sendfile(fd, source, nullptr, 16);
        return ::copy_file_range(source, nullptr, fd, nullptr, 16, 0);
    };

    FullFolder full;
    full.folder = programFolder;
    full.bytes = 10;
    full.noRoomFor = "moved";
    full.noRoomTimes = 1;
    QVERIFY(full.applyHere());
    const QString inside = programFolder + "/file";
    const int fd = ::open(QFile::encodeName(inside).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(writeTo(fd), ssize_t(10));
    errno = 0;
    QCOMPARE(writeTo(fd), ssize_t(-1));
    QCOMPARE(errno, ENOSPC);
    ::close(fd);
    QCOMPARE(QFileInfo(inside).size(), qint64(10));

    const QString outside = temp->filePath("file");
    const int elsewhere = ::open(QFile::encodeName(outside).constData(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(elsewhere >= 0);
    QCOMPARE(writeTo(elsewhere), ssize_t(16));
    ::close(elsewhere);
    ::close(source);

    const QByteArray in = QFile::encodeName(inside);
    QCOMPARE(::rename(in.constData(), QFile::encodeName(outside + "2").constData()), -1);
    QCOMPARE(errno, EXDEV);
    const QByteArray moved = QFile::encodeName(programFolder + "/moved");
    QCOMPARE(::renameat2(AT_FDCWD, in.constData(), AT_FDCWD, moved.constData(), RENAME_NOREPLACE),
             -1);
    QCOMPARE(errno, ENOSPC);
    QCOMPARE(::renameat(AT_FDCWD, in.constData(), AT_FDCWD, moved.constData()), 0);
}

void TestInstallOnFullDisk::writeFolder(bool staleBackups)
{
    for (const File &file : folderBefore(staleBackups)) {
        const QString path = programFolder + '/' + file.name;
        QVERIFY(writeFile(path, file.content));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(file.mode)), 0);
    }
}

QString TestInstallOnFullDisk::zipped()
{
    QList<LumoTest::ZipEntry> entries;
    for (const File &entry : package)
        entries += {entry.name, entry.content};
    const QString path = downloads->filePath("XXXXXX_LUMO.zip");
    if (!LumoTest::writeZip(path, entries))
        qWarning("cannot write the package");
    return path;
}

void TestInstallOnFullDisk::installAndCheck(const QString &path, const QString &error,
                                            bool staleBackups)
{
    const QStringList before = stateOf(programFolder);
    QCOMPARE(before, stateOfFiles(folderBefore(staleBackups)));

    LumoTest::MessageLog log;
    const PackageInstaller::Outcome outcome = installer.install(path);
    QVERIFY(FullFolder::liftHere());
    QCOMPARE(outcome.error, error);
    if (!error.isEmpty()) {
        // For lack of space, not for anything else.
        const QStringList said = log.texts(QtWarningMsg) + log.texts(QtCriticalMsg);
        QVERIFY2(!said.filter(LumoTest::systemText(ENOSPC)).isEmpty(), qPrintable(said.join('\n')));
        QCOMPARE(outcome.backups, QStringList());
        QCOMPARE(stateOf(programFolder), before);
        return;
    }
    QStringList backups;
    const QList<File> after = folderAfter(staleBackups, &backups);
    QCOMPARE(stateOf(programFolder), stateOfFiles(after));
    for (QString &backup : backups)
        backup.prepend(programFolder + '/');
    QCOMPARE(outcome.backups, backups);
}

void TestInstallOnFullDisk::shortOfSpace_data()
{
    QTest::addColumn<QString>("shortAt"); // the entry the budget runs out in; none: enough
    QTest::addColumn<qint64>("fits"); // of it
    QTest::addColumn<QString>("noRoomFor"); // renames to this path fail
    QTest::addColumn<int>("noRoomTimes"); // so many of them; 0: every one
    QTest::addColumn<bool>("staleBackups");
    QTest::addColumn<QString>("error");

    const QString failed = "Update failed.";
    for (const bool stale : {false, true}) {
        const char *with = stale ? ", stale backups there" : "";
        QTest::addRow("short at the end of the last file%s", with)
                << "z.txt" << qint64(53248) << QString() << 0 << stale << failed;
        QTest::addRow("short in the middle of a replaced file%s", with)
                << "m.dat" << qint64(30000) << QString() << 0 << stale << failed;
        QTest::addRow("short in an added file%s", with)
                << "b.dll" << qint64(61440) << QString() << 0 << stale << failed;
        QTest::addRow("short at the first entry%s", with)
                << "a.txt" << qint64(10000) << QString() << 0 << stale << failed;
        QTest::addRow("just enough%s", with)
                << QString() << qint64(0) << QString() << 0 << stale << "";
    }
    QTest::newRow("no room for the program file's backup")
            << QString() << qint64(0) << "lumo~" << 0 << false << "[1]" + redownload;
    // In the work folder, whose name has a random part.
    QTest::newRow("no room to set a stale backup aside")
            << QString() << qint64(0) << "*/stale/data.txt~" << 0 << true << failed;
    // Once the undo has moved the backup away there is room for its name.
    QTest::newRow("no room for the last file, until the undo")
            << QString() << qint64(0) << "z.txt" << 1 << true << "[2]" + redownload;
}

void TestInstallOnFullDisk::shortOfSpace()
{
    QFETCH(QString, shortAt);
    QFETCH(qint64, fits);
    QFETCH(QString, noRoomFor);
    QFETCH(int, noRoomTimes);
    QFETCH(bool, staleBackups);
    QFETCH(QString, error);

    writeFolder(staleBackups);
    const QString path = zipped();
    if (QTest::currentTestFailed())
        return;
    FullFolder full;
    full.folder = programFolder;
    full.bytes = budgetFor(shortAt, fits, bytes);
    full.noRoomFor = noRoomFor;
    full.noRoomTimes = noRoomTimes;
    QVERIFY(full.applyHere());
    installAndCheck(path, error, staleBackups);
}

void TestInstallOnFullDisk::undoThatCannotPutEverythingBack_data()
{
    QTest::addColumn<QString>("noRoomFor"); // every rename to it fails, the undo's too
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("gone"); // from the folder
    QTest::addColumn<QStringList>("added"); // to it, "W" for the work folder
    QTest::addColumn<bool>("workFolderStays"); // after the next install

    const auto newFile = [](const QString &name) {
        for (const File &entry : package)
            if (entry.name == name)
                return "W/unpacked/" + name + " 644 " + QString::fromUtf8(entry.content);
        return QString();
    };
    // What could not be unpacked goes; its backup stays.
    QTest::newRow("the replaced last file cannot come back")
            << "z.txt"
            << "[2]" + redownload << QStringList {"z.txt"}
            << QStringList {"z.txt~ 444 old z", "W/ 700", "W/stale/ 755", "W/unpacked/ 755",
                            newFile("z.txt")}
            << false;
    // The stale backup is the only copy there is of what it holds.
    QTest::newRow("a stale backup cannot come back")
            << "lumo~"
            << "[1]" + redownload << QStringList {"lumo~"}
            << QStringList {"W/ 700",          "W/stale/ 755",  "W/stale/lumo~ 755 older program",
                            "W/unpacked/ 755", newFile("lumo"), newFile("m.dat"),
                            newFile("z.txt")}
            << true;
}

// What the undo cannot put back stays where it is, the work folder with it,
// and is logged; the next install, with room, removes the work folder but
// for a stale backup that only it still holds.
void TestInstallOnFullDisk::undoThatCannotPutEverythingBack()
{
    QFETCH(QString, noRoomFor);
    QFETCH(QString, error);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, added);
    QFETCH(bool, workFolderStays);

    writeFolder(true);
    const QString path = zipped();
    if (QTest::currentTestFailed())
        return;
    QStringList expected = stateOf(programFolder);
    expected.removeIf(
            [&gone](const QString &line) { return gone.contains(line.section(' ', 0, 0)); });
    expected += added;
    expected.sort();

    FullFolder full;
    full.folder = programFolder;
    full.noRoomFor = noRoomFor;
    QVERIFY(full.applyHere());
    LumoTest::MessageLog log;
    const PackageInstaller::Outcome outcome = installer.install(path);
    QVERIFY(FullFolder::liftHere());
    QCOMPARE(outcome.error, error);
    const QStringList left = LumoTest::workFoldersIn(programFolder);
    QCOMPARE(left.size(), 1);
    const QString work = programFolder + '/' + left.first();
    QStringList state =
            stateOf(programFolder)
                    .replaceInStrings(
                            QRegularExpression("^" + QRegularExpression::escape(left.first())),
                            "W");
    state.sort();
    QCOMPARE(state, expected);
    QVERIFY(log.texts(QtCriticalMsg)
                    .contains("Install undo: the work folder " + work
                              + " stays, with what could not be put back"));

    const PackageInstaller::Outcome next = installer.install(path);
    QVERIFY2(next.ok(), qPrintable(next.error));
    QCOMPARE(LumoTest::workFoldersIn(programFolder), workFolderStays ? left : QStringList());
    if (workFolderStays)
        QCOMPARE(stateOf(work), QStringList({"stale/ 755", "stale/lumo~ 755 older program"}));
}

void TestInstallOnFullDisk::onARealFullTmpfs_data()
{
    QTest::addColumn<QString>("shortAt");
    QTest::addColumn<qint64>("fits");
    QTest::addColumn<bool>("staleBackups");
    QTest::addColumn<QString>("error");

    QTest::newRow("short at the end of the last file")
            << "z.txt" << qint64(53248) << false << "Update failed.";
    QTest::newRow("short in the middle of a replaced file, stale backups there")
            << "m.dat" << qint64(30000) << true << "Update failed.";
    QTest::newRow("just enough, stale backups there") << QString() << qint64(0) << true << "";
}

void TestInstallOnFullDisk::onARealFullTmpfs()
{
    QFETCH(QString, shortAt);
    QFETCH(qint64, fits);
    QFETCH(bool, staleBackups);
    QFETCH(QString, error);

    const QString standIn = "; the preloaded budget stands in for it (shortOfSpace)";
    if (!mountRefusal().isEmpty())
        QSKIP(qPrintable("No tmpfs of the test's own: " + mountRefusal() + standIn));
    const QByteArray at = QFile::encodeName(programFolder);
    if (::mount("lumo-test", at.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700")
        != 0)
        QSKIP(qPrintable("No tmpfs of the test's own: mounting one failed: "
                         + QString::fromLocal8Bit(std::strerror(errno)) + standIn));
    mounted = true;

    writeFolder(staleBackups);
    const QString path = zipped();
    if (QTest::currentTestFailed())
        return;
    struct statfs space;
    QCOMPARE(::statfs(at.constData(), &space), 0);
    const qint64 used = qint64(space.f_blocks - space.f_bfree) * qint64(space.f_bsize);
    const QByteArray size = "size=" + QByteArray::number(used + budgetFor(shortAt, fits, pages));
    QCOMPARE(::mount("lumo-test", at.constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                     size.constData()),
             0);
    installAndCheck(path, error, staleBackups);
}

int main(int argc, char **argv)
{
    if (!LumoTest::startAgainPreloading(LUMO_FULL_FOLDER, argv))
        return 1;
    enterPrivateMounts();
    // The mode of a new file is the test's, not the user's.
    ::umask(022);
    LumoTest::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestInstallOnFullDisk tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_installonfulldisk.moc"
