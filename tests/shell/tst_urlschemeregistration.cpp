/*
 * Tests a registration that writes three files, an icon and a desktop entry into a data folder and
 * mimeapps.list into a config folder, in that order. Each test gets fresh temporary folders from
 * init, and cleanup lifts any byte limit that FullFolder set on a folder. shortOfSpace gives one
 * folder just enough room to fail partway through a chosen file. It then checks that every file
 * ends either as a registration with room writes it or as it was, and that nothing else is left
 * behind. The other tests check exactly how mimeapps.list is edited, and that an unreadable one is
 * not touched.
 */
#include "filemodeshold.h"
#include "filetree.h"
#include "fullfolder.h"
#include "preload.h"
#include "testenv.h"

#include "urlschemeregistration.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Lumo::UrlSchemeRegistration;
using LumoTest::FileModesHold;
using LumoTest::FullFolder;

namespace {

const QString program = QStringLiteral("/opt/lumo/lumo");
// A second program path, so that the desktop entry of the older registration differs from the one
// written for program.
const QString olderProgram = QStringLiteral("/opt/lumo-1.9/lumo");
const QByteArray ourLine = QByteArrayLiteral("x-scheme-handler/lumo=lumo.desktop");
// Icon bytes that differ from what registerScheme writes, so a kept old icon can be told apart
// from a rewritten one.
const QByteArray olderIcon = QByteArrayLiteral("\x89PNG\r\n\x1a\nan icon of an older version");
// Lines of other programs only, without ourLine, so a registration always has to change this file.
const QByteArray olderMimeApps = QByteArrayLiteral("[Added Associations]\n"
                                                   "text/plain=gedit.desktop;\n\n"
                                                   "[Default Applications]\n"
                                                   "text/html=firefox.desktop\n");

// The registration's files by short name, in the order it writes them.
const QStringList fileNames = {"icon", "entry", "mimeapps"};

// What the files hold; a file that is not there has no entry.
using Files = QMap<QString, QByteArray>;

// How much of the file whose write runs out of room fits.
enum Fit { NoRoom, FewBytes, AllButOne };

// Bytes of the cut file that still fit; for a 120-byte entry, AllButOne gives 119, so the write
// falls short by a single byte.
qint64 fitted(int fit, qint64 size)
{
    return fit == NoRoom ? 0 : fit == FewBytes ? 5 : size - 1;
}

// The folder too, as a fresh home may lack it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Short-circuits: if the folder cannot be made, nothing is written and false is returned.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && LumoTest::writeFile(path, bytes);
}

} // namespace

class TestUrlSchemeRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void shortOfSpace_data();
    void shortOfSpace();
    void mimeAppsKeepsOtherLines_data();
    void mimeAppsKeepsOtherLines();
    void unreadableMimeAppsIsLeftAlone();

private:
    // Every registration in these tests uses the per-test temporary folders, so the real data and
    // config folders are never written.
    UrlSchemeRegistration registration(const QString &programPath) const
    {
        return UrlSchemeRegistration(programPath, dataPath, configPath);
    }
    QString pathOf(const QString &name) const;
    Files read() const;
    bool put(const Files &files) const;
    QStringList onDisk() const;
    QStringList described(const Files &files, const Files &right, const Files &previous) const;

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<QTemporaryDir> config;
    // As the file system names them, as the full folder library takes them.
    QString dataPath;
    QString configPath;
};

// Any name other than icon or entry falls through to the mimeapps.list path.
QString TestUrlSchemeRegistration::pathOf(const QString &name) const
{
    const UrlSchemeRegistration paths = registration(program);
    return name == "icon"     ? paths.iconPath()
            : name == "entry" ? paths.desktopEntryPath()
                              : paths.mimeAppsPath();
}

// Missing files get no key, so comparing keys shows which files exist.
Files TestUrlSchemeRegistration::read() const
{
    Files files;
    for (const QString &name : fileNames)
        if (QFileInfo::exists(pathOf(name)))
            files[name] = LumoTest::contentOf(pathOf(name));
    return files;
}

// Makes the files hold what files says, and removes the others.
bool TestUrlSchemeRegistration::put(const Files &files) const
{
    // Stops at the first write or removal that fails; an empty Files removes all three.
    for (const QString &name : fileNames) {
        if (files.contains(name)) {
            if (!writeFile(pathOf(name), files[name]))
                return false;
        } else if (QFile::exists(pathOf(name)) && !QFile::remove(pathOf(name))) {
            return false;
        }
    }
    return true;
}

// Every file in the two folders, so also a temporary one left behind.
QStringList TestUrlSchemeRegistration::onDisk() const
{
    QStringList paths;
    for (const QString &folder : {dataPath, configPath}) {
        // Hidden and system files are included so that a leftover temporary file, whatever its
        // name, shows up; sorting makes the list comparable.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
    }
    paths.sort();
    return paths;
}

// Which version each file is, so that a failure shows which one it is.
QStringList TestUrlSchemeRegistration::described(const Files &files, const Files &right,
                                                 const Files &previous) const
{
    // Checks run in order, so a file equal to both the right and the previous version is reported
    // as right.
    QStringList lines;
    for (const QString &name : fileNames) {
        if (!files.contains(name))
            lines << name + " absent";
        else if (files[name] == right.value(name))
            lines << name + " right";
        else if (previous.contains(name) && files[name] == previous[name])
            lines << name + " as before";
        else
            lines << name + QStringLiteral(" other, %1 bytes").arg(files[name].size());
    }
    return lines;
}

void TestUrlSchemeRegistration::initTestCase()
{
    // Fails the whole run early when lifting is not possible, instead of letting every row fail
    // later.
    QVERIFY2(FullFolder::liftHere(), "the full folder library is not preloaded");
}

void TestUrlSchemeRegistration::init()
{
    data = std::make_unique<QTemporaryDir>();
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(data->isValid() && config->isValid());
    // Canonical paths resolve symbolic links in the temporary location, so the folder given to
    // FullFolder matches the one the files really land in.
    dataPath = QFileInfo(data->path()).canonicalFilePath();
    configPath = QFileInfo(config->path()).canonicalFilePath();
}

void TestUrlSchemeRegistration::cleanup()
{
    // Runs after failing rows too, so a limit left by a failed QVERIFY does not carry into the
    // next test.
    QVERIFY(FullFolder::liftHere());
}

void TestUrlSchemeRegistration::shortOfSpace_data()
{
    QTest::addColumn<QString>("full"); // the folder that is nearly full: data or config
    QTest::addColumn<QString>("cutIn"); // the file whose write runs out of room; none: enough
    QTest::addColumn<int>("fit"); // how much of it fits
    QTest::addColumn<QString>("before"); // the files there before: older, none or current
    QTest::addColumn<QStringList>("renewed"); // the files that end right, the others as before

    const QStringList all = fileNames;
    const struct
    {
        const char *name;
        Fit fit;
    } fits[] = {{"no room", NoRoom}, {"a few bytes", FewBytes}, {"all but one byte", AllButOne}};
    // The current rows are added separately below, as they need no cut file.
    for (const char *before : {"older", "none"}) {
        const char *files = QByteArray(before) == "older" ? "older files" : "no files before";
        for (const auto &fit : fits) {
            // renewed follows the write order: cutting the icon leaves only mimeapps.list, in the
            // other folder, to be rewritten; cutting the entry leaves the icon already written,
            // and mimeapps.list too.
            QTest::addRow("icon, %s, %s", fit.name, files)
                    << "data"
                    << "icon" << int(fit.fit) << before << QStringList {"mimeapps"};
            QTest::addRow("desktop entry, %s, %s", fit.name, files)
                    << "data"
                    << "entry" << int(fit.fit) << before << QStringList {"icon", "mimeapps"};
            QTest::addRow("mimeapps.list, %s, %s", fit.name, files)
                    << "config"
                    << "mimeapps" << int(fit.fit) << before << QStringList {"icon", "entry"};
        }
        // An empty cutIn with fit 0 gives a budget of exactly the bytes of the changed files in
        // that folder.
        QTest::addRow("data folder with just enough room, %s", files)
                << "data" << QString() << 0 << before << all;
        QTest::addRow("config folder with just enough room, %s", files)
                << "config" << QString() << 0 << before << all;
    }
    // Nothing is written where nothing changes, so no room is needed.
    QTest::newRow("nothing to change, data folder without room")
            << "data" << QString() << 0 << "current" << all;
    QTest::newRow("nothing to change, config folder without room")
            << "config" << QString() << 0 << "current" << all;
}

void TestUrlSchemeRegistration::shortOfSpace()
{
    QFETCH(QString, full);
    QFETCH(QString, cutIn);
    QFETCH(int, fit);
    QFETCH(QString, before);
    QFETCH(QStringList, renewed);

    Files previous;
    // Gives older files that all differ from the right ones: an older entry, plus the replaced
    // icon and mimeapps.list.
    if (before == "older") {
        QVERIFY(registration(olderProgram).registerScheme());
        previous = read();
        previous["icon"] = olderIcon;
        previous["mimeapps"] = olderMimeApps;
    }
    // What a registration with room writes over them.
    QVERIFY(put(previous));
    // Run without a limit, so right is what a successful registration writes over previous.
    QVERIFY(registration(program).registerScheme());
    const Files right = read();
    // QMap keys come out sorted, hence this order rather than the write order.
    QCOMPARE(right.keys(), QStringList({"entry", "icon", "mimeapps"}));
    QVERIFY(right["entry"].contains("Exec=\"" + program.toUtf8() + "\" %u\n"));
    QVERIFY(right["mimeapps"].contains(ourLine + '\n'));
    // With previous equal to right, every file is unchanged, so the budget below stays 0.
    if (before == "current")
        previous = right;
    // Puts the starting files back, since the registration above overwrote them.
    QVERIFY(put(previous));

    // Room for what has to be written before the cut file, and some of it.
    const QStringList inFolder =
            full == "data" ? QStringList {"icon", "entry"} : QStringList {"mimeapps"};
    // Example: data folder, older files, entry cut with AllButOne. The icon differs, so it adds
    // its full size; the entry adds its size minus one, and the loop stops.
    qint64 budget = 0;
    for (const QString &name : inFolder) {
        if (name == cutIn) {
            budget += fitted(fit, right[name].size());
            break;
        }
        // An unchanged file needs no room, as nothing is written for it; with no previous file,
        // value() is empty and so always differs.
        if (previous.value(name) != right[name])
            budget += right[name].size();
    }
    FullFolder fullFolder;
    fullFolder.folder = full == "data" ? dataPath : configPath;
    fullFolder.bytes = budget;
    QVERIFY(fullFolder.applyHere());
    const bool registered = registration(program).registerScheme();
    // Lifted at once, so that read and put below are not limited.
    QVERIFY(FullFolder::liftHere());

    Files expected;
    for (const QString &name : fileNames) {
        const Files &from = renewed.contains(name) ? right : previous;
        if (from.contains(name))
            expected[name] = from[name];
    }
    // Comparing descriptions instead of bytes makes a failure name the version each file is in.
    QCOMPARE(described(read(), right, previous), described(expected, right, previous));
    QStringList paths;
    for (const QString &name : expected.keys())
        paths << pathOf(name);
    paths.sort();
    // Catches any extra file, such as a temporary one left after the failed write.
    QCOMPARE(onDisk(), paths);
    // registerScheme must report failure exactly when a write ran out of room.
    QCOMPARE(registered, cutIn.isEmpty());
}

void TestUrlSchemeRegistration::mimeAppsKeepsOtherLines_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    const QByteArray ours = ourLine;
    QTest::newRow("other lines not UTF-8, our line absent")
            << QByteArray("[Added Associations]\ntext/plain=caf\xe9.desktop;\n\n"
                          "[Default Applications]\ntext/html=\xff.desktop\n")
            << "[Added Associations]\ntext/plain=caf\xe9.desktop;\n\n"
               "[Default Applications]\ntext/html=\xff.desktop\n"
                    + ours + "\n";
    QTest::newRow("other lines not UTF-8, our line there")
            << "[Default Applications]\n" + ours + "\nimage/png=vi\xe9wer.desktop\n"
            << "[Default Applications]\n" + ours + "\nimage/png=vi\xe9wer.desktop\n";
    QTest::newRow("other lines not UTF-8, our key with another value")
            << QByteArray("[Default Applications]\nx-scheme-handler/lumo=old.desktop\n"
                          "text/html=caf\xe9.desktop\n")
            << "[Default Applications]\n" + ours + "\ntext/html=caf\xe9.desktop\n";
    // Both earlier entries for our key go, including the one with spaces around the equals sign,
    // and ours is added once after the section's last line.
    QTest::newRow("other lines not UTF-8, our key twice")
            << QByteArray(
                       "[Default Applications]\nx-scheme-handler/lumo=a.desktop\ntext/html=\xff\n"
                       "x-scheme-handler/lumo = b.desktop\n")
            << "[Default Applications]\ntext/html=\xff\n" + ours + "\n";
    // Our key under another section stays; ours is still added to Default Applications.
    QTest::newRow("other lines not UTF-8, our key in another section")
            << QByteArray("[Added Associations]\nx-scheme-handler/lumo=other.desktop;\n\n"
                          "[Default Applications]\ntext/html=\xe9.desktop\n")
            << "[Added Associations]\nx-scheme-handler/lumo=other.desktop;\n\n"
               "[Default Applications]\ntext/html=\xe9.desktop\n"
                    + ours + "\n";
    // A missing section is added at the end, after a blank line, with the file's own line break.
    QTest::newRow("other lines not UTF-8, section absent")
            << QByteArray("[Added Associations]\ntext/plain=caf\xe9.desktop;\n")
            << "[Added Associations]\ntext/plain=caf\xe9.desktop;\n\n"
               "[Default Applications]\n"
                    + ours + "\n";
    QTest::newRow("CR LF, our line absent")
            << QByteArray("[Added Associations]\r\ntext/plain=gedit.desktop;\r\n\r\n"
                          "[Default Applications]\r\ntext/html=firefox.desktop\r\n")
            << "[Added Associations]\r\ntext/plain=gedit.desktop;\r\n\r\n"
               "[Default Applications]\r\ntext/html=firefox.desktop\r\n"
                    + ours + "\r\n";
    QTest::newRow("CR LF, our line there")
            << "[Default Applications]\r\n" + ours + "\r\ntext/html=firefox.desktop\r\n"
            << "[Default Applications]\r\n" + ours + "\r\ntext/html=firefox.desktop\r\n";
    QTest::newRow("CR LF, our key with another value")
            << QByteArray("[Default Applications]\r\nx-scheme-handler/lumo=old.desktop\r\n"
                          "text/html=firefox.desktop\r\n")
            << "[Default Applications]\r\n" + ours + "\r\ntext/html=firefox.desktop\r\n";
    QTest::newRow("CR LF, section absent")
            << QByteArray("[Added Associations]\r\ntext/plain=gedit.desktop;\r\n")
            << "[Added Associations]\r\ntext/plain=gedit.desktop;\r\n\r\n"
               "[Default Applications]\r\n"
                    + ours + "\r\n";
    // The line break that a last line gets before ours is the file's own.
    QTest::newRow("no final line break, in our section, CR LF")
            << QByteArray("[Default Applications]\r\ntext/html=firefox.desktop")
            << "[Default Applications]\r\ntext/html=firefox.desktop\r\n" + ours + "\r\n";
    // Ours goes after the last key line of its section, ahead of the blank line that separates it
    // from the next one.
    QTest::newRow("no final line break, in another section")
            << QByteArray("[Default Applications]\ntext/html=firefox.desktop\n\n"
                          "[Added Associations]\ntext/plain=gedit.desktop;")
            << "[Default Applications]\ntext/html=firefox.desktop\n" + ours
                    + "\n\n[Added Associations]\ntext/plain=gedit.desktop;";
    QTest::newRow("no final line break, our key with another value")
            << QByteArray("[Default Applications]\nx-scheme-handler/lumo=old.desktop")
            << "[Default Applications]\n" + ours;
    // Without a final break and without the section, a break is still added before the new
    // section, as in the cases with a final break.
    QTest::newRow("no final line break, section absent, not UTF-8")
            << QByteArray("[Added Associations]\ntext/plain=caf\xe9.desktop;")
            << "[Added Associations]\ntext/plain=caf\xe9.desktop;\n\n[Default Applications]\n"
                    + ours + "\n";
    // Trailing blank lines stay after ours rather than before it.
    QTest::newRow("blank lines at the end")
            << QByteArray("[Default Applications]\ntext/html=firefox.desktop\n\n\n")
            << "[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n\n\n";
}

void TestUrlSchemeRegistration::mimeAppsKeepsOtherLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    const UrlSchemeRegistration registration = this->registration(program);
    QVERIFY(writeFile(registration.mimeAppsPath(), before));
    QVERIFY(registration.registerScheme());
    QCOMPARE(LumoTest::contentOf(registration.mimeAppsPath()), after);
    // Once there, our line stays as it is.
    QVERIFY(registration.registerScheme());
    QCOMPARE(LumoTest::contentOf(registration.mimeAppsPath()), after);
}

// Taking it for a missing file would replace every other program's line with
// ours alone.
void TestUrlSchemeRegistration::unreadableMimeAppsIsLeftAlone()
{
    const UrlSchemeRegistration registration = this->registration(program);
    const QString path = registration.mimeAppsPath();
    QVERIFY(writeFile(path, olderMimeApps));
    // Write-only mode 0200, so reading fails while writing would still succeed.
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    bool registered = true;
    {
        // Held only for the block, so the file modes bind for this check and for the registration;
        // dropped is reported if the test can still read.
        FileModesHold modes;
        QVERIFY2(!QFile(path).open(QIODevice::ReadOnly),
                 qPrintable(QStringLiteral("the test can read a file of mode 0200 (capabilities "
                                           "to override file modes dropped: %1)")
                                    .arg(modes.dropped)));
        registered = registration.registerScheme();
    }
    // Read permission comes back so that contentOf below can read the file.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(LumoTest::contentOf(path), olderMimeApps);
    // Only the original file may remain, so no replacement or temporary file was written beside
    // it.
    QCOMPARE(QDir(configPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList {"mimeapps.list"});
    QVERIFY(!registered);
}

// QGuiApplication is the application type; LUMO_FULL_FOLDER is the library the run preloads, which
// initTestCase checks for.
LUMO_TEST_MAIN_PRELOADING(TestUrlSchemeRegistration, QGuiApplication, LUMO_FULL_FOLDER)

#include "tst_urlschemeregistration.moc"
