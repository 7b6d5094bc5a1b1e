#include "testenv.h"

#include "programentry.h"
#include "urlschemeregistration.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using Lumo::ProgramEntry;
using Lumo::StartupMessage;
using Lumo::UrlSchemeRegistration;

namespace {

// A bound for waits that only a fault can exceed.
constexpr int bound = 30000;

// Well-formed parts of a link's code: joined by ':' after the scheme, they are exactly what
// handleArguments returns.
const QString lobbyId = QStringLiteral("qv4k9w_3f2a1b0c9d8e7f6a5b4c3d2e");
const QString secondPart = QStringLiteral("0123456789abcdef0123");

// Gives an empty array when the file cannot be opened, so a missing file never matches expected
// content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates or truncates the file with non-empty content, and returns false if either step fails, so
// callers can QVERIFY it.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("old program file\n") > 0;
}

// The value of one key of a desktop entry, undoing the value escapes.
QString desktopValue(const QByteArray &entry, const QByteArray &key)
{
    // The first line that starts with "key=" wins. Including '=' in the match keeps "Name" from
    // matching "NameX=" or "Name[de]=". A missing key gives an empty string.
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith(key + '=')) {
            QString value = QString::fromUtf8(line.mid(key.size() + 1));
            // Only a doubled backslash is undone. For a path containing a\b, the file holds four
            // backslashes, this leaves two, and splitExec then leaves one.
            return value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        }
    }
    return QString();
}

// Splits an Exec value the way a desktop launcher does: double quotes group,
// a backslash inside quotes takes the next character literally, %% is %.
QStringList splitExec(const QString &exec, const QString &link)
{
    QStringList args;
    QString current;
    bool quoted = false;
    // Marks that an argument has begun, even if empty. A pair of quotes sets it, so "" yields one
    // empty argument, while a run of blanks yields none.
    bool inArg = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            // Inside quotes, a backslash takes the next character as it is, so \" stays in the
            // argument. A lone backslash at the very end falls through and is kept.
            if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                current += '%';
                ++i;
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = true;
            inArg = true;
        } else if (c == ' ') {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == 'u') {
            current += link;
            inArg = true;
            ++i;
        } else {
            current += c;
            inArg = true;
        }
    }
    // The last argument has no blank after it, so it is added here.
    if (inArg)
        args << current;
    return args;
}

} // namespace

class TestProgramEntry : public QObject
{
    Q_OBJECT

private slots:
    void linkArguments_data();
    void linkArguments();
    void updateCommandLine_data();
    void updateCommandLine();
    void updateDeletesOnlyBackupsInProgramFolder();
    void updateRetriesOnceAfterFiveSeconds();
    void updateKeepsUndecodableBackup_data();
    void updateKeepsUndecodableBackup();
    void updateEscapesVersionText();
    void registrationWritesEntryAndAssociation();
    void registrationQuotesProgramPath_data();
    void registrationQuotesProgramPath();
    void registrationKeepsOtherAssociations();

private:
    // Every message handleArguments reports lands here; entry() clears it, so each check sees only
    // its own entry's messages.
    QList<StartupMessage> shown;
    // Every entry gets the same site address, which updateCommandLine expects to find in the
    // success text, and an optional program folder that update deletions are limited to.
    ProgramEntry entry(const QString &programFolder = QString())
    {
        shown.clear();
        return ProgramEntry(
                "https://lumo.test", [this](const StartupMessage &m) { shown << m; },
                programFolder);
    }
};

// Rows give the arguments after the program path, the code expected back, and whether exactly one
// "Invalid URI" critical message is expected.
void TestProgramEntry::linkArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("invalidBox");

    const QString code = lobbyId + ':' + secondPart;
    QTest::newRow("no argument") << QStringList() << QString() << false;
    QTest::newRow("run") << QStringList {"lumo://run"} << QString() << false;
    // A link starting with "run" gives neither a code nor a message, even with a colon after it;
    // so does a link with nothing after the scheme.
    QTest::newRow("run with more") << QStringList {"lumo://running/x:zz"} << QString() << false;
    QTest::newRow("bare") << QStringList {"lumo://"} << QString() << false;
    QTest::newRow("bare slash") << QStringList {"lumo:///"} << QString() << false;
    QTest::newRow("code") << QStringList {"lumo://" + code} << code << false;
    // A '/' right before the colon, or after the code, is dropped, so both still give the plain
    // code.
    QTest::newRow("slash before colon")
            << QStringList {"lumo://" + lobbyId + "/:" + secondPart} << code << false;
    QTest::newRow("slash after code") << QStringList {"lumo://" + code + "/"} << code << false;
    // With the scheme right but the code malformed (an upper-case second part, no colon, a blank,
    // or a non-ASCII id), the result is empty and one critical message is shown.
    QTest::newRow("upper-case second part")
            << QStringList {"lumo://" + lobbyId + ":A123"} << QString() << true;
    QTest::newRow("no colon") << QStringList {"lumo://" + lobbyId} << QString() << true;
    QTest::newRow("blank in id") << QStringList {"lumo://ab cd:12"} << QString() << true;
    // Only ASCII letters, digits and underscores make a lobby user id.
    QTest::newRow("non-ASCII id") << QStringList {QString::fromUtf8("lumo://id\u00e9:12")}
                                  << QString() << true;
    QTest::newRow("two arguments") << QStringList {"lumo://" + code, "x"} << QString() << false;
    QTest::newRow("other scheme") << QStringList {"LUMO://" + code} << QString() << false;
    QTest::newRow("not a link") << QStringList {"--help"} << QString() << false;
}

void TestProgramEntry::linkArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, code);
    QFETCH(bool, invalidBox);

    ProgramEntry e = entry();
    // handleArguments gets the whole argv, so the program path comes first and the link second.
    QCOMPARE(e.handleArguments(QStringList {"/opt/lumo/lumo"} + args), code);
    QCOMPARE(shown.size(), invalidBox ? 1 : 0);
    if (invalidBox) {
        QCOMPARE(shown[0].kind, StartupMessage::Critical);
        QCOMPARE(shown[0].title, QString("Invalid URI"));
        QCOMPARE(shown[0].text, QString("Provided URI format is invalid"));
    }
}

void TestProgramEntry::updateCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("box");
    QTest::addColumn<bool>("deleted");

    // The command word is matched case-sensitively, so "Update" is ignored. An update without a
    // path after the version does nothing either. A trailing link does not stop the backup from
    // being deleted or the message from being shown.
    QTest::newRow("one backup") << QStringList {"update", "4242", "2.1.0", "@lumo~"} << true
                                << true;
    QTest::newRow("no path") << QStringList {"update", "4242", "2.1.0"} << false << false;
    QTest::newRow("other case") << QStringList {"Update", "4242", "2.1.0", "@lumo~"} << false
                                << false;
    QTest::newRow("update with a link")
            << QStringList {"update", "4242", "2.1.0", "@lumo~", "lumo://a:b"} << true << true;
}

void TestProgramEntry::updateCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, box);
    QFETCH(bool, deleted);

    QTemporaryDir folder;
    const QString backup = folder.filePath("lumo~");
    QVERIFY(touch(backup));
    // Turns "@lumo~" into the full path of the backup just written.
    args.replaceInStrings("@", folder.path() + '/');

    ProgramEntry e = entry(folder.path());
    // An update command line never yields a lobby code, even with a link at its end.
    QCOMPARE(e.handleArguments(QStringList {folder.filePath("lumo")} + args), QString());
    QCOMPARE(shown.size(), box ? 1 : 0);
    if (box) {
        QCOMPARE(shown[0].kind, StartupMessage::Information);
        QCOMPARE(shown[0].title, QString("Updated Successfully"));
        QCOMPARE(shown[0].format, Qt::RichText);
        QCOMPARE(shown[0].text,
                 QString("Successfully updated LUMO to version 2.1.0. To learn about the latest "
                         "features visit <a href='https://lumo.test'>https://lumo.test</a>"));
    }
    QCOMPARE(!QFile::exists(backup), deleted);
}

// Two backups must go. The program file, a '~' file in another folder, one in a subfolder and a
// folder named with '~' must stay, as must every spelling added below that leaves the folder or is
// not plain.
void TestProgramEntry::updateDeletesOnlyBackupsInProgramFolder()
{
    QTemporaryDir program;
    QTemporaryDir elsewhere;
    QVERIFY(QDir(program.path()).mkdir("sub"));
    QVERIFY(QDir(program.path()).mkdir("folder~"));
    const QString backupA = program.filePath("lumo~");
    const QString backupB = program.filePath("libdata.so~");
    const QStringList keep = {program.filePath("lumo"), elsewhere.filePath("notes~"),
                              program.filePath("sub/inner~"), program.filePath("folder~")};
    for (const QString &path : {backupA, backupB, keep[0], keep[1], keep[2]})
        QVERIFY(touch(path));

    // A path that climbs out of the program folder through ".." must not
    // count as inside it.
    const QString climbing =
            program.filePath("sub/../../") + QFileInfo(elsewhere.path()).fileName() + "/notes~";
    // Nor one that leaves it through a link: the system follows "link" to
    // the other folder before it takes "..", so "link/../notes~" names the
    // other folder's "notes~", whatever the path looks like on paper.
    QVERIFY(QDir(elsewhere.path()).mkdir("inner"));
    QVERIFY(QFile::link(elsewhere.filePath("inner"), program.filePath("link")));
    QVERIFY(touch(elsewhere.filePath("inner/notes~")));
    const QStringList throughLink = {program.filePath("link") + "/../notes~",
                                     program.filePath("link") + "/notes~"};
    // Other spellings of a path in the folder are no backup the install
    // names: it gives each in its plain form.
    QVERIFY(touch(program.filePath("dotted~")));
    // Each of these names the existing dotted~, yet each must be refused and the file kept.
    const QStringList unclean = {program.path() + "/./dotted~", program.path() + "//dotted~",
                                 program.filePath("sub") + "/../dotted~"};

    ProgramEntry e = entry(program.path());
    const QStringList refused = keep + QStringList {climbing} + throughLink + unclean;
    // Each refused path logs one warning, so one ignoreMessage per path is set; a warning too
    // many, or one too few, fails the test.
    for (int i = 0; i < refused.size(); ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Update: not deleting"));
    // backupA comes first and backupB last, with every refused path between them, so a refusal
    // must not end the loop before later backups.
    e.handleArguments(QStringList {program.filePath("lumo"), "update", "1", "2.1.0", backupA} + keep
                      + QStringList {climbing} + throughLink + unclean + QStringList {backupB});
    QVERIFY(QFileInfo::exists(elsewhere.filePath("notes~")));
    QVERIFY(QFileInfo::exists(elsewhere.filePath("inner/notes~")));
    QVERIFY(QFileInfo::exists(program.filePath("dotted~")));

    QVERIFY(!QFile::exists(backupA));
    QVERIFY(!QFile::exists(backupB));
    for (const QString &path : keep)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    // One message only: the success message, shown even though paths were refused.
    QCOMPARE(shown.size(), 1);
}

void TestProgramEntry::updateRetriesOnceAfterFiveSeconds()
{
    QTemporaryDir program;
    const QString late = program.filePath("late~");
    ProgramEntry e = entry(program.path());
    // The first deletion fails because the file is not there yet; it appears
    // afterwards and the retry must take it, not before about five seconds.
    // The clock starts before the retry's timer, so it can only show more.
    QElapsedTimer clock;
    // Started before handleArguments, so the measured time can only be longer than the retry's
    // delay.
    clock.start();
    e.handleArguments({program.filePath("lumo"), "update", "1", "2.1.0", late});
    QVERIFY(touch(late));
    // The QTRY wait spins the event loop, which is what lets the retry's timer fire at all.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(late), bound);
    // A coarse timer may fire up to 5% early.
    QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));

    // Only one retry: a file put back afterwards stays. Timers of a thread
    // fire in the order of their deadlines, so once this one has fired, any
    // further retry five seconds after the first, or ten after the start,
    // would have come before it.
    QVERIFY(touch(late));
    bool sentinel = false;
    // A precise timer does not fire early, so the wait cannot end before a second retry, five
    // seconds after the first, would have come.
    QTimer::singleShot(6000, Qt::PreciseTimer, this, [&sentinel] { sentinel = true; });
    QTRY_VERIFY_WITH_TIMEOUT(sentinel, bound);
    QVERIFY(QFile::exists(late));
}

// Stands for a name whose bytes are no valid UTF-8: arguments() hands it on
// with U+FFFD in place of the bad bytes, which names another file.
void TestProgramEntry::updateKeepsUndecodableBackup_data()
{
    // For each row, deleted also says whether the name's bytes survive decoding to text and
    // encoding back, as checked below.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("invalid byte") << QByteArray("\xff~") << false;
    QTest::newRow("sequence cut short") << QByteArray("lumo\xc3~") << false;
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf~") << false;
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80~") << false;
    QTest::newRow("valid multi-byte name") << QByteArray("lumo-\xc3\xa9~") << true;
    // U+FFFD written as valid bytes round-trips, so such a name is deleted like any other.
    QTest::newRow("valid replacement character") << QByteArray("\xef\xbf\xbd~") << true;
}

void TestProgramEntry::updateKeepsUndecodableBackup()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, deleted);
    QTemporaryDir program;
    const QByteArray folder = QFile::encodeName(program.path()) + '/';
    const QByteArray raw = folder + name;
    // What the name turns into as text, and back into bytes.
    const QString text = QString::fromLocal8Bit(raw);
    const QByteArray decoded = QFile::encodeName(text);
    QCOMPARE(decoded == raw, deleted);
    // QTemporaryDir cannot remove a name that is no text; these go by bytes.
    struct Files
    {
        QByteArrayList names;
        ~Files()
        {
            for (const QByteArray &name : names)
                ::unlink(name.constData());
        }
    } files {{raw, decoded}};
    for (const QByteArray &file : files.names) {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    // The bytes as the system passed them; args holds their decoding, as text arguments would
    // arrive.
    const QByteArrayList rawArgs = {folder + "lumo", "update", "1", "2.1.0", raw};
    QStringList args;
    for (const QByteArray &arg : rawArgs)
        args << QString::fromLocal8Bit(arg);
    if (!deleted) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Update: not deleting .* the name is not valid "
                                                "text$"));
    }
    ProgramEntry e = entry(program.path());
    // The raw bytes go in beside the text, so handleArguments can tell which names did not survive
    // decoding.
    e.handleArguments(args, rawArgs);

    // An undecodable name keeps both files: neither the raw file nor its decoded twin is deleted.
    QCOMPARE(::access(raw.constData(), F_OK) != 0, deleted);
    QCOMPARE(::access(decoded.constData(), F_OK) != 0, deleted);
    // The success message is still shown when a backup is kept.
    QCOMPARE(shown.size(), 1);
}

void TestProgramEntry::updateEscapesVersionText()
{
    QTemporaryDir program;
    ProgramEntry e = entry(program.path());
    // The version goes into rich text, so it must come out escaped; the backup named here does not
    // exist.
    e.handleArguments(
            {program.filePath("lumo"), "update", "1", "<img src=x>&2", program.filePath("gone~")});
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown[0].text.startsWith(
            "Successfully updated LUMO to version &lt;img src=x&gt;&amp;2."));
    QVERIFY(!shown[0].text.contains("<img"));
}

void TestProgramEntry::registrationWritesEntryAndAssociation()
{
    QTemporaryDir data;
    QTemporaryDir config;
    // Registered twice from two program paths into the same folders; all checks below read what
    // the second run left.
    UrlSchemeRegistration first("/opt/lumo/lumo", data.path(), config.path());
    QVERIFY(first.registerScheme());
    // Every start rewrites it for the program that runs now.
    UrlSchemeRegistration second("/srv/new/lumo", data.path(), config.path());
    QVERIFY(second.registerScheme());

    QCOMPARE(second.desktopEntryPath(), data.path() + "/applications/lumo.desktop");
    const QByteArray desktop = readAll(second.desktopEntryPath());
    QVERIFY(desktop.startsWith("[Desktop Entry]\n"));
    QCOMPARE(desktopValue(desktop, "Name"), QString("URL:LUMO Protocol"));
    // The program path is quoted and followed by %u, where the launcher puts the link.
    QCOMPARE(desktopValue(desktop, "Exec"), QString("\"/srv/new/lumo\" %u"));
    QCOMPARE(desktopValue(desktop, "MimeType"), QString("x-scheme-handler/lumo;"));
    QCOMPARE(desktopValue(desktop, "Type"), QString("Application"));
    const QString icon = desktopValue(desktop, "Icon");
    // Icon must name a file that loads as an image of non-zero width.
    QVERIFY(QImage(icon).width() > 0);

    const QByteArray mimeapps = readAll(config.path() + "/mimeapps.list");
    // With no mimeapps.list before, the file holds only the default section with the scheme's
    // entry.
    QCOMPARE(mimeapps, QByteArray("[Default Applications]\nx-scheme-handler/lumo=lumo.desktop\n"));
}

void TestProgramEntry::registrationQuotesProgramPath_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("blanks") << "/home/u/My Games/LUMO Tool/lumo";
    QTest::newRow("quote and dollar") << "/opt/a\"b/$HOME/lumo";
    // A literal "%u" and a backslash in the path must come back unchanged instead of being
    // replaced by the link or lost.
    QTest::newRow("backslash and percent") << "/opt/a\\b/100%u/lumo";
}

void TestProgramEntry::registrationQuotesProgramPath()
{
    QFETCH(QString, program);
    QTemporaryDir data;
    QTemporaryDir config;
    UrlSchemeRegistration registration(program, data.path(), config.path());
    QVERIFY(registration.registerScheme());

    const QString link = "lumo://" + lobbyId + ':' + secondPart;
    const QString exec = desktopValue(readAll(registration.desktopEntryPath()), "Exec");
    // Exactly two arguments: the unchanged program path and the link.
    QCOMPARE(splitExec(exec, link), (QStringList {program, link}));
}

void TestProgramEntry::registrationKeepsOtherAssociations()
{
    QTemporaryDir data;
    QTemporaryDir config;
    const QString path = config.path() + "/mimeapps.list";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An existing file with sections before and after the default one, and an old handler for
        // the scheme.
        file.write("[Added Associations]\ntext/plain=gedit.desktop;\n\n"
                   "[Default Applications]\nx-scheme-handler/lumo=old.desktop\n"
                   "text/html=firefox.desktop\n\n[Removed Associations]\nimage/png=x.desktop;\n");
    }
    UrlSchemeRegistration registration("/opt/lumo/lumo", data.path(), config.path());
    QVERIFY(registration.registerScheme());
    // Registering twice must neither duplicate the scheme's line nor disturb the rest of the file.
    QVERIFY(registration.registerScheme());

    // Only the scheme's value changes; the other sections, keys, order and blank lines stay byte
    // for byte.
    QCOMPARE(
            readAll(path),
            QByteArray(
                    "[Added Associations]\ntext/plain=gedit.desktop;\n\n"
                    "[Default Applications]\nx-scheme-handler/lumo=lumo.desktop\n"
                    "text/html=firefox.desktop\n\n[Removed Associations]\nimage/png=x.desktop;\n"));
}

LUMO_TEST_MAIN_GUI(TestProgramEntry)
#include "tst_programentry.moc"
