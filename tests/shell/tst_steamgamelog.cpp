/*
 * Checks how the game's log is found below the library folders reachable from a home folder:
 * SteamGameLog::find and SteamGameLog::libraries are run on fake homes,
 * SteamLibraryFile::libraryPaths on library file text, and the window's first start on a tree in
 * the test program's real home. FakeHome builds each case's folders, links, logs and library files
 * inside one temporary folder, and libraryText writes library files in the layout the parser
 * expects. find_data builds every home while it adds its rows, before find runs on any of them, so
 * each row keeps its own numbered home. The last two cases build their tree in the real home, and
 * cleanup removes it after each test function.
 */
#include "testenv.h"

#include "elidedlabel.h"
#include "filetree.h"
#include "lumowindow.h"
#include "settingsdialog.h"
#include "settingsdialogharness.h"
#include "steamgamelog.h"
#include "steamlibraryfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include <sys/stat.h>

using Lumo::SteamGameLog;
using Lumo::SteamLibraryFile;

namespace {

// Where the game's compatibility layer keeps its Windows user's local
// application data folder, below a Steam library.
const QString gameFolder = QStringLiteral(
        "steamapps/compatdata/230410/pfx/drive_c/users/steamuser/AppData/Local/Warframe");

// Steam's own escapes in its text files.
QByteArray escaped(const QString &path)
{
    // Backslashes are doubled before quotes are escaped; in the other order the backslash put
    // before each quote would be doubled too, so a path such as a"b would come out as a\\"b, and
    // the file's string would end at that quote.
    QByteArray text = QFile::encodeName(path);
    text.replace('\\', "\\\\").replace('"', "\\\"");
    return text;
}

// A library file as Steam writes it, listing the libraries in order.
QByteArray libraryText(const QStringList &libraries)
{
    // Every block lists the same apps, yet "Steam without the game" expects nothing: the listing
    // alone does not make the game found, only the game's folder on disk does.
    QByteArray text = "\"libraryfolders\"\n{\n";
    for (qsizetype i = 0; i < libraries.size(); ++i) {
        text += "\t\"" + QByteArray::number(i) + "\"\n\t{\n";
        text += "\t\t\"path\"\t\t\"" + escaped(libraries.at(i)) + "\"\n";
        text += "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"4715093413813262514\"\n";
        text += "\t\t\"totalsize\"\t\t\"0\"\n";
        text += "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"247371882\"\n";
        text += "\t\t\t\"230410\"\t\t\"48522567119\"\n\t\t}\n\t}\n";
    }
    // The "cut short" cases truncate this text at chosen points, so the closing braces matter to
    // them.
    return text + "}\n";
}

// A home folder of one case, with Steam's folders made in it as the case
// needs. Paths are relative to the home.
class FakeHome final
{
public:
    explicit FakeHome(const QString &root)
        : root(root)
    {
        // The result is not checked; the "no Steam" row relies on the root existing, with nothing
        // in it.
        QDir().mkpath(root);
    }

    QString path(const QString &relative = QString()) const
    {
        // An empty relative path gives the root itself, which is what the rows pass to find as the
        // home.
        return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    }

    // QDir::mkpath also returns true when the folder already exists, so repeating a folder is
    // harmless.
    bool folder(const QString &relative) const { return QDir().mkpath(path(relative)); }

    // The game's folder in a library; its log written ageSeconds ago, or
    // none yet when ageSeconds is negative.
    bool game(const QString &library, int ageSeconds = -1) const
    {
        // gameFolder is relative, so it is joined below the library.
        const QString folder = QDir(path(library)).filePath(gameFolder);
        // With a negative age only the folders are made, and the result just tells whether they
        // exist.
        if (!QDir().mkpath(folder) || ageSeconds < 0)
            return QDir(folder).exists();
        // An age of 60 sets the modification time a minute back; the rows that use 10 and 3600
        // make one log clearly the newer.
        QFile log(folder + QStringLiteral("/EE.log"));
        // Written through before its time is set, or the close would write
        // it again now.
        return log.open(QIODevice::WriteOnly) && log.write("0.000 Sys [Info]: start\r\n") > 0
                && log.flush()
                && log.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                   QFileDevice::FileModificationTime);
    }

    // The library file of an installation, in steamapps/ or config/.
    bool libraryFile(const QString &installation, const QByteArray &content,
                     const QString &where = QStringLiteral("steamapps")) const
    {
        // where is "steamapps" by default; the "config" row puts the file in the installation's
        // config folder instead.
        const QString folder = path(installation) + QLatin1Char('/') + where;
        return QDir().mkpath(folder)
                && LumoTest::writeFile(folder + QStringLiteral("/libraryfolders.vdf"), content);
    }

    bool link(const QString &relative, const QString &target) const
    {
        // Makes the link's parent folder, ignoring the result, because QFile::link does not make
        // folders.
        QDir().mkpath(QFileInfo(path(relative)).path());
        // A symbolic link may point at a path that does not exist yet, which the loop rows rely on
        // when the first link is made.
        return QFile::link(target, path(relative));
    }

    // The log the look-up gives for the game in that library.
    QString log(const QString &library) const
    {
        // canonicalFilePath resolves links but returns an empty string for a missing path, so this
        // is only called after the library's folder has been made; the look-up is expected to give
        // canonical paths.
        return QFileInfo(path(library)).canonicalFilePath() + QLatin1Char('/') + gameFolder
                + QStringLiteral("/EE.log");
    }

private:
    QString root;
};

// The window's own label: the settings dialog, a child of the window, has
// one of the same name.
QString windowPathLabel(Lumo::LUMOWindow &window)
{
    // The search starts at the central widget, so it cannot reach the dialog's label of the same
    // name.
    return window.centralWidget()->findChild<Lumo::ElidedLabel *>("lblLogFilePath")->wholeText();
}

// Two installation roots relative to a home: the native one and the one kept in the Flatpak
// sandbox's data.
const QString native = QStringLiteral(".local/share/Steam");
const QString flatpak = QStringLiteral(".var/app/com.valvesoftware.Steam/.local/share/Steam");

} // namespace

// init clears the stored log path before each function, so every window starts as on a first
// start.
class TestSteamGameLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void find_data();
    void find();
    void eachLibraryOnce();
    void libraryPaths_data();
    void libraryPaths();
    void windowStartsOnTheGamesLog();
    void storedPathLeftAlone();

private:
    // A fresh home for the next case of find_data.
    FakeHome newHome();
    // The libraries of a Steam tree in the test program's own home, which
    // the window looks at.
    void makeTreeInOwnHome();

    // Holds one numbered subfolder per FakeHome; it and everything in it go when the test object
    // is destroyed.
    QTemporaryDir homes;
    int homeCount = 0;
};

void TestSteamGameLog::initTestCase()
{
    // These names pick the settings store that the default QSettings here and the window both
    // open.
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    QVERIFY(homes.isValid());
    // Discord's layer only adds its start-up line here.
    QSettings().setValue("discord_features", false);
}

void TestSteamGameLog::init()
{
    QSettings settings;
    // Only the log path is removed; the setting made in initTestCase stays.
    settings.remove("eelogpath");
}

void TestSteamGameLog::cleanup()
{
    // The program's own home holds a Steam tree only for the case that made it.
    for (const QString &folder : {QStringLiteral(".local/share/Steam"), QStringLiteral(".steam"),
                                  QStringLiteral(".var"), QStringLiteral("games")})
        QDir(QDir::home().filePath(folder)).removeRecursively();
}

FakeHome TestSteamGameLog::newHome()
{
    // Pre-increment, so the first home is "1" and no two rows share a folder.
    return FakeHome(homes.filePath(QString::number(++homeCount)));
}

void TestSteamGameLog::find_data()
{
    // An empty expected path means nothing should be found.
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");

    {
        const FakeHome home = newHome();
        QTest::newRow("no Steam") << home.path() << QString();
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.folder(native));
        // The library file lists only the installation itself, and no game folder exists anywhere.
        QVERIFY(home.libraryFile(native, libraryText({home.path(native)})));
        QTest::newRow("Steam without the game") << home.path() << QString();
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.libraryFile(native, libraryText({home.path(native)})));
        // Only the game's folder is made, so the path found may name a log that has not been
        // written yet.
        QVERIFY(home.game(native));
        QTest::newRow("one installation with the game, no log yet")
                << home.path() << home.log(native);
    }
    {
        const FakeHome home = newHome();
        // With no library file, the installation folder itself is searched.
        QVERIFY(home.game(native, 60));
        QTest::newRow("no library file: the installation is a library")
                << home.path() << home.log(native);
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.libraryFile(native, libraryText({home.path(native), home.path("games/SL")})));
        QVERIFY(home.game("games/SL"));
        QTest::newRow("the game in a second library only") << home.path() << home.log("games/SL");
    }
    {
        const FakeHome home = newHome();
        // The file in config lists games/SL alone, not the installation.
        QVERIFY(home.libraryFile(native, libraryText({home.path("games/SL")}), "config"));
        QVERIFY(home.game("games/SL"));
        QTest::newRow("the library file in config") << home.path() << home.log("games/SL");
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.libraryFile(flatpak, libraryText({home.path(flatpak)})));
        QVERIFY(home.game(flatpak));
        QTest::newRow("Flatpak only") << home.path() << home.log(flatpak);
    }
    {
        const FakeHome home = newHome();
        // No library file: the game is reached through .steam/steam inside the sandbox's data.
        const QString steam = ".var/app/com.valvesoftware.Steam/.steam/steam";
        QVERIFY(home.game(steam));
        QTest::newRow("Flatpak's .steam/steam") << home.path() << home.log(steam);
    }
    // Without newerFirst, A's log is an hour old and B's ten seconds, so B is expected; with it
    // the ages swap and A is expected, whatever the listed order.
    for (const bool newerFirst : {false, true}) {
        const FakeHome home = newHome();
        QVERIFY(home.libraryFile(native,
                                 libraryText({home.path("games/A"), home.path("games/B")})));
        QVERIFY(home.game("games/A", newerFirst ? 10 : 3600));
        QVERIFY(home.game("games/B", newerFirst ? 3600 : 10));
        QTest::addRow("two libraries with the game, the newer log %s",
                      newerFirst ? "first" : "second")
                << home.path() << home.log(newerFirst ? "games/A" : "games/B");
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.libraryFile(native,
                                 libraryText({home.path("games/A"), home.path("games/B")})));
        QVERIFY(home.game("games/A"));
        // A has only the folder and B an hour-old log: the library with a log wins over the first
        // one listed.
        QVERIFY(home.game("games/B", 3600));
        QTest::newRow("two libraries with the game, only the second with a log")
                << home.path() << home.log("games/B");
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.libraryFile(native,
                                 libraryText({home.path("games/A"), home.path("games/B")})));
        QVERIFY(home.game("games/A"));
        QVERIFY(home.game("games/B"));
        // Neither library has a log, so the order of the file decides.
        QTest::newRow("two libraries with the game, no log yet: the first")
                << home.path() << home.log("games/A");
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.game(native));
        QVERIFY(home.link(".steam/steam", home.path(native)));
        // A chain of two links ends at the installation; the expected log is its canonical path.
        QVERIFY(home.link(".steam/root", home.path(".steam/steam")));
        QTest::newRow("links between the installation folders") << home.path() << home.log(native);
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.game("games/SL"));
        // The two links point at each other, so neither resolves, but the library file in native
        // still leads to games/SL.
        QVERIFY(home.link(".steam/steam", home.path(".steam/root")));
        QVERIFY(home.link(".steam/root", home.path(".steam/steam")));
        QVERIFY(home.libraryFile(native, libraryText({home.path("games/SL")})));
        QTest::newRow("a loop of links between installation folders")
                << home.path() << home.log("games/SL");
    }

    // The library file is Steam's: whatever it holds, no library is taken
    // from a part of it that is not whole. Where the installation holds the
    // game, it is found all the same.
    {
        const FakeHome home = newHome();
        // An empty file gives no library, yet the installation is still searched.
        QVERIFY(home.libraryFile(native, QByteArray()));
        QVERIFY(home.game(native));
        QTest::newRow("empty library file") << home.path() << home.log(native);
    }
    {
        const FakeHome home = newHome();
        QByteArray noise(64 * 1024, Qt::Uninitialized);
        // A fixed seed of 39 makes the same 64 KiB of noise on every run.
        QRandomGenerator random(39);
        for (char &byte : noise)
            byte = char(random.bounded(256));
        QVERIFY(home.libraryFile(native, noise));
        QVERIFY(home.game(native));
        QTest::newRow("binary library file") << home.path() << home.log(native);
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.game("games/SL"));
        // Blanks past what is read, then a library: not read.
        const QByteArray text = QByteArray(SteamLibraryFile::maxBytes + 1, ' ')
                + libraryText({home.path("games/SL")});
        QVERIFY(home.libraryFile(native, text));
        QTest::newRow("huge library file") << home.path() << QString();
    }
    {
        const FakeHome home = newHome();
        // Cut inside the second library's path, where what was read of it
        // names a folder that holds the game.
        QVERIFY(home.game("games/Lib"));
        QVERIFY(home.folder("games/A"));
        QByteArray text = libraryText({home.path("games/A"), home.path("games/Library")});
        // The text is cut right after "/games/Lib", which leaves an unclosed string naming a
        // folder that does hold the game, so taking that string would give a wrong result.
        text.truncate(text.indexOf("/games/Library") + int(strlen("/games/Lib")));
        QVERIFY(home.libraryFile(native, text));
        QTest::newRow("cut short inside a path") << home.path() << QString();
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.game("games/A"));
        QByteArray text = libraryText({home.path("games/A"), home.path("games/B")});
        // Cut at the second block's key: the first library is whole and is found.
        text.truncate(text.indexOf("\"1\""));
        QVERIFY(home.libraryFile(native, text));
        QTest::newRow("cut short after a whole library") << home.path() << home.log("games/A");
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.game("games/A"));
        QByteArray text = libraryText({home.path("games/A")});
        // Cut before "apps": the path line is whole, but its block never closes, so nothing is
        // taken.
        text.truncate(text.indexOf("\"apps\""));
        QVERIFY(home.libraryFile(native, text));
        QTest::newRow("cut short inside the library's block") << home.path() << QString();
    }
    // Each call writes one block "0" with the given lines, with LIB replaced by the escaped
    // library path, and expects nothing to be found.
    const auto malformed = [this](const char *tag, const QByteArray &block) {
        const FakeHome home = newHome();
        QVERIFY(home.game("games/SL"));
        QByteArray text = "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n" + block + "\t}\n}\n";
        text.replace("LIB", escaped(home.path("games/SL")));
        QVERIFY(home.libraryFile(native, text));
        QTest::newRow(tag) << home.path() << QString();
    };
    malformed("a pair without its value", "\t\t\"path\"\t\"LIB\"\n\t\t\"label\"\n");
    // The second path is "/", and neither path is taken.
    malformed("a path given twice", "\t\t\"path\"\t\"LIB\"\n\t\t\"path\"\t\"/\"\n");
    malformed("a path that is a block", "\t\t\"path\"\n\t\t{\n\t\t\t\"LIB\"\t\"x\"\n\t\t}\n");
    malformed("an unquoted word", "\t\tpath\t\"LIB\"\n");
    malformed("a quote cut short", "\t\t\"path\"\t\"LIB\n");
    {
        const FakeHome home = newHome();
        QVERIFY(home.game("games/SL"));
        QByteArray text = "\"libraryfolders\"\n{\n";
        // 100000 blocks are opened and never closed before the real library text begins.
        for (int depth = 0; depth < 100000; ++depth)
            text += "\"a\" { ";
        text += libraryText({home.path("games/SL")});
        QVERIFY(home.libraryFile(native, text));
        QTest::newRow("blocks nested without end") << home.path() << QString();
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.folder("games"));
        // games/SL is a regular file, not a folder.
        QVERIFY(LumoTest::writeFile(home.path("games/SL"), "a file"));
        QVERIFY(home.libraryFile(native, libraryText({home.path("games/SL")})));
        QTest::newRow("a path that is a file") << home.path() << QString();
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.game("games/SL"));
        // The path is relative; it is not resolved against the home, although home/games/SL holds
        // the game.
        QVERIFY(home.libraryFile(native, libraryText({"games/SL"})));
        QTest::newRow("a relative path") << home.path() << QString();
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.folder("games"));
        // A link that points at itself.
        QVERIFY(home.link("games/SL", home.path("games/SL")));
        QVERIFY(home.libraryFile(native, libraryText({home.path("games/SL")})));
        QTest::newRow("a library that is a loop of links") << home.path() << QString();
    }
    {
        const FakeHome home = newHome();
        QVERIFY(home.folder(native + "/steamapps"));
        // Under POSIX, opening a FIFO for reading waits for a writer and none comes, so this row
        // also checks that the look-up gets past the file and still searches the installation.
        QVERIFY(::mkfifo(QFile::encodeName(home.path(native + "/steamapps/libraryfolders.vdf")),
                         0600)
                == 0);
        QVERIFY(home.game(native));
        QTest::newRow("a pipe for a library file") << home.path() << home.log(native);
    }
    // Spaces, non-ASCII letters, quotes and backslashes must come back whole through escaped and
    // the parser.
    for (const char *name : {"Steam Library", "Spielbibliothek Ü ÿ 游戏", "a \"quoted\" name",
                             "back\\slash \\\" both"}) {
        const FakeHome home = newHome();
        const QString library = QStringLiteral("games/") + QString::fromUtf8(name);
        QVERIFY(home.game(library));
        QVERIFY(home.libraryFile(native, libraryText({home.path(library)})));
        QTest::addRow("a path with %s", name) << home.path() << home.log(library);
    }
}

void TestSteamGameLog::find()
{
    QFETCH(QString, home);
    QFETCH(QString, expected);
    // Compared exactly, so the path found must be canonical.
    QCOMPARE(SteamGameLog::find(home), expected);
}

// An installation reached by several names, and a library listed under
// several, is looked at once.
void TestSteamGameLog::eachLibraryOnce()
{
    const FakeHome home = newHome();
    QVERIFY(home.folder(native));
    QVERIFY(home.link(".steam/steam", home.path(native)));
    QVERIFY(home.link(".steam/root", home.path(".steam/steam")));
    QVERIFY(home.folder("games/SL"));
    QVERIFY(home.link("games/again", home.path("games/SL")));
    // games/SL is listed by its own name, through a link, and with a trailing slash, and the
    // installation lists itself as well.
    QVERIFY(home.libraryFile(native,
                             libraryText({home.path(native), home.path("games/SL"),
                                          home.path("games/again"), home.path("games/SL/")})));
    const QString installation = QFileInfo(home.path(native)).canonicalFilePath();
    const QString library = QFileInfo(home.path("games/SL")).canonicalFilePath();
    // Canonical paths in the order first met: the installation before the library.
    QCOMPARE(SteamGameLog::libraries(home.path()), QStringList({installation, library}));
}

void TestSteamGameLog::libraryPaths_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("paths");

    // Plain paths need no escapes, so escaped leaves them as they are.
    QTest::newRow("as Steam writes it") << libraryText({"/a", "/home/u/Steam Library"})
                                        << QStringList({"/a", "/home/u/Steam Library"});
    QTest::newRow("escapes") << QByteArray(R"("libraryfolders" { "0" { "path" "/a\\b\"c\d" } })")
                             << QStringList({"/a\\b\"c\\d"});
    // Key names match in any case, and // comments run to the end of the line.
    QTest::newRow("keys in any case, comments")
            << QByteArray("// Steam\n\"LibraryFolders\" { \"0\" { // one\n \"Path\" \"/a\" } }")
            << QStringList({"/a"});
    // The leading byte order mark is skipped and the path is read as UTF-8.
    QTest::newRow("UTF-8 with its mark") << QByteArray("\xEF\xBB\xBF\"libraryfolders\" { \"0\" { "
                                                       "\"path\" \"/\xC3\xBC\" } }")
                                         << QStringList({QStringLiteral("/\u00fc")});
    // Neither a path directly under the root nor one in a block nested below a library's block
    // counts.
    QTest::newRow("a path elsewhere than in a library")
            << QByteArray(R"("libraryfolders" { "path" "/a" "0" { "x" { "path" "/b" } } })")
            << QStringList();
    // A root key other than libraryfolders gives no libraries.
    QTest::newRow("another file") << QByteArray(R"("config" { "0" { "path" "/a" } })")
                                  << QStringList();
    QByteArray withNul = R"("libraryfolders" { "0" { "path" "/a)";
    withNul += '\0';
    withNul += R"(b" } })";
    // A path holding a NUL byte is dropped.
    QTest::newRow("a letter no file name holds") << withNul << QStringList();
    // An extra closing brace and a stray word follow two whole libraries, and both libraries are
    // kept.
    QTest::newRow("whole libraries before a fault are kept")
            << QByteArray(R"("libraryfolders" { "0" { "path" "/a" } "1" { "path" "/b" } } } "x")")
            << QStringList({"/a", "/b"});
    QTest::newRow("an empty path")
            << QByteArray(R"("libraryfolders" { "0" { "path" "" } })") << QStringList();
}

void TestSteamGameLog::libraryPaths()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, paths);
    QCOMPARE(SteamLibraryFile::libraryPaths(text), paths);
}

void TestSteamGameLog::makeTreeInOwnHome()
{
    // On the real home the constructor's mkpath finds the folder already there.
    const FakeHome home(QDir::homePath());
    // Only games/SL gets a game, with a log a minute old; the installation has none.
    QVERIFY(home.libraryFile(native, libraryText({home.path(native), home.path("games/SL")})));
    QVERIFY(home.link(".steam/steam", home.path(native)));
    QVERIFY(home.game("games/SL", 60));
}

// A first start shows and stores the game's log in the prefix, and the
// settings dialog's Default gives the same path.
void TestSteamGameLog::windowStartsOnTheGamesLog()
{
    makeTreeInOwnHome();
    if (QTest::currentTestFailed())
        return;
    // Resolved the same way the look-up resolves it, so it can match what the window stores.
    const QString expected = FakeHome(QDir::homePath()).log("games/SL");
    QVERIFY(QFileInfo(expected).isFile());

    // Constructing the window is enough for it to look up and store the path; it is never shown.
    Lumo::LUMOWindow window(QString(), nullptr);
    QCOMPARE(windowPathLabel(window), expected);
    QCOMPARE(QSettings().value("eelogpath").toString(), expected);
    // The log exists, so no warning is left on the status bar.
    QCOMPARE(window.statusBar()->currentMessage(), QString());

    Lumo::SettingsDialog *dialog = LumoTest::dialogOf(window);
    QVERIFY(dialog);
    // Another path is set first, so the Default button's effect can be seen.
    dialog->setLogFilePath("/elsewhere/EE.log");
    LumoTest::click(*dialog, "btnDefaultPath");
    QCOMPARE(LumoTest::pathLabel(*dialog), expected);
}

void TestSteamGameLog::storedPathLeftAlone()
{
    makeTreeInOwnHome();
    if (QTest::currentTestFailed())
        return;
    const QString stored = QStringLiteral("/games/Warframe/EE.log");
    // A stored path is kept, even though it names no file and the tree holds a game log.
    QSettings().setValue("eelogpath", stored);

    Lumo::LUMOWindow window(QString(), nullptr);
    QCOMPARE(windowPathLabel(window), stored);
    QCOMPARE(QSettings().value("eelogpath").toString(), stored);
    QCOMPARE(LumoTest::pathLabel(*LumoTest::dialogOf(window)), stored);
}

LUMO_TEST_MAIN_WIDGETS(TestSteamGameLog)
#include "tst_steamgamelog.moc"
