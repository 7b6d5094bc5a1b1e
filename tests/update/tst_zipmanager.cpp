/*
 * Tests ZipManager::extractAll and the zipOpenFile and zipOpenDescriptor openers, with archives
 * written by the test helpers into a folder of their own. extractAll is expected to put every file
 * entry straight into the destination folder without its folder part, to make no folders for
 * folder entries, and to return false with critical messages when an archive or an entry cannot be
 * read. Unsafe names are cut to their last part or refused. The sandbox holds only "out", so
 * anything written outside the destination shows up in everythingUnder, and init makes new sandbox
 * and archive folders for every test.
 */
#include "filetree.h"
#include "messagelog.h"
#include "testenv.h"
#include "zipfiles.h"

#include "zipmanager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>

using namespace Lumo;
using LumoTest::contentOf;
using LumoTest::everythingUnder;
using LumoTest::ZipEntry;

namespace {

// Bytes that differ from one position to the next and cover all 256 values, so a misplaced or lost
// byte shows: i = 0 gives 7, i = 1 gives 38.
QByteArray binaryBytes(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 31 + 7) % 256));
    return bytes;
}

} // namespace

class TestZipManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyFileLandsFlat();
    void unsafeNames_data();
    void unsafeNames();
    void brokenArchives_data();
    void brokenArchives();
    void headerThatLiesAboutTheSize_data();
    void headerThatLiesAboutTheSize();
    void emptyArchiveExtractsNothing();
    void openerFollowsTheModeString_data();
    void openerFollowsTheModeString();
    void openerFailureIsLogged();

private:
    // A sandbox holding the destination folder "out" and nothing else, so
    // that anything written beside it shows.
    std::unique_ptr<QTemporaryDir> sandbox;
    // Kept apart from the sandbox, so the archives themselves never appear in its listing.
    std::unique_ptr<QTemporaryDir> archives;
    QString out;
};

void TestZipManager::init()
{
    sandbox = std::make_unique<QTemporaryDir>();
    archives = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox->isValid() && archives->isValid());
    out = sandbox->filePath("out");
    // out must exist before extraction; the sandbox listing then starts with "out/".
    QVERIFY(QDir().mkdir(out));
}

void TestZipManager::everyFileLandsFlat()
{
    const QByteArray binary = binaryBytes(200000);
    // A path beyond ASCII: the reader gets it as UTF-8.
    const QString zip = archives->filePath("päckage ü.zip");
    // Holds folder entries, which make no folders, and two files named "same" in different
    // folders, of which the later one is kept.
    QVERIFY(LumoTest::writeZip(zip,
                               {{"top.txt", "top\n"},
                                {"sub/", {}, true},
                                {"sub/program.bin", binary},
                                {"sub/deeper/", {}, true},
                                {"sub/deeper/lumo.ini", "website = https://x.example/\n"},
                                {"empty/", {}, true},
                                {"first/same", "earlier"},
                                {"second/same", "later"},
                                {".hidden", "dot"},
                                {"zero", ""}}));

    QVERIFY(ZipManager().extractAll(zip, out));
    // The sorted listing shows every file landing directly in out.
    QCOMPARE(everythingUnder(sandbox->path()),
             QStringList({"out/", "out/.hidden", "out/lumo.ini", "out/program.bin", "out/same",
                          "out/top.txt", "out/zero"}));
    QCOMPARE(contentOf(out + "/program.bin"), binary);
    QCOMPARE(contentOf(out + "/top.txt"), QByteArray("top\n"));
    QCOMPARE(contentOf(out + "/lumo.ini"), QByteArray("website = https://x.example/\n"));
    // The later "second/same" overwrote the earlier "first/same".
    QCOMPARE(contentOf(out + "/same"), QByteArray("later"));
    QCOMPARE(contentOf(out + "/zero"), QByteArray());
}

void TestZipManager::unsafeNames_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("lands"); // empty: the entry is refused

    // A name is cut to what follows its last slash or backslash; when that is empty, "." or "..",
    // the entry is refused.
    QTest::newRow("parent folder first") << "../escape"
                                         << "escape";
    QTest::newRow("climbs through a folder") << "a/../../escape"
                                             << "escape";
    QTest::newRow("absolute path") << "/tmp/escape"
                                   << "escape";
    QTest::newRow("backslash folders") << "..\\..\\escape"
                                       << "escape";
    QTest::newRow("parent folder itself") << ".."
                                          << "";
    QTest::newRow("ends in parent folder") << "a/.."
                                           << "";
    QTest::newRow("ends in backslash parent") << "a\\.."
                                              << "";
    QTest::newRow("current folder") << "."
                                    << "";
    QTest::newRow("ends in current folder") << "a/."
                                            << "";
    QTest::newRow("ends in a backslash") << "a\\"
                                         << "";
}

void TestZipManager::unsafeNames()
{
    QFETCH(QString, entry);
    QFETCH(QString, lands);

    const QString zip = archives->filePath("unsafe.zip");
    // A harmless file first: a refused entry stops the extraction after it.
    QVERIFY(LumoTest::writeZip(zip, {{"before", "b"}, {entry, "payload"}}));
    LumoTest::MessageLog log;
    const bool extracted = ZipManager().extractAll(zip, out);

    QStringList expected = {"out/", "out/before"};
    if (!lands.isEmpty())
        expected.append("out/" + lands);
    expected.sort();
    QCOMPARE(everythingUnder(sandbox->path()), expected);
    // extractAll returns true only when the entry landed.
    QCOMPARE(extracted, !lands.isEmpty());
    if (lands.isEmpty()) {
        const QStringList critical = log.texts(QtCriticalMsg);
        // A refused entry gives exactly two critical messages, the first naming the failed
        // extraction step.
        QVERIFY2(critical.size() == 2
                         && critical.first() == "mz_zip_reader_extract_file_to_file() failed!",
                 qPrintable(critical.join('\n')));
    } else {
        QCOMPARE(contentOf(out + "/" + lands), QByteArray("payload"));
    }
}

void TestZipManager::brokenArchives_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("firstCritical");

    // Every kind but the damaged entry fails when the archive is opened.
    QTest::newRow("cut in half") << "cut"
                                 << "mz_zip_reader_init_file() failed!";
    QTest::newRow("not a zip") << "text"
                               << "mz_zip_reader_init_file() failed!";
    QTest::newRow("empty file") << "empty"
                                << "mz_zip_reader_init_file() failed!";
    QTest::newRow("no such file") << "missing"
                                  << "mz_zip_reader_init_file() failed!";
    QTest::newRow("entry data damaged") << "damaged"
                                        << "mz_zip_reader_extract_file_to_file() failed!";
}

void TestZipManager::brokenArchives()
{
    QFETCH(QString, kind);
    QFETCH(QString, firstCritical);

    const QString zip = archives->filePath("broken.zip");
    const QByteArray payload = binaryBytes(50000);
    // Stored without compression, so the payload's bytes appear as they are in the file and the
    // damaged case can find them.
    QVERIFY(LumoTest::writeZip(zip, {{"program.bin", payload}}, LumoTest::Packing::Stored));
    QFile file(zip);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    if (kind == "cut") {
        bytes.truncate(bytes.size() / 2);
    } else if (kind == "text") {
        bytes = "This is not an archive.\n";
    } else if (kind == "empty") {
        bytes.clear();
    } else if (kind == "damaged") {
        // A 64-byte run from the middle of the payload locates stored data; one byte of it is then
        // changed.
        const qsizetype at = bytes.indexOf(payload.mid(20000, 64));
        QVERIFY(at > 0);
        bytes[at] = char(bytes.at(at) ^ 0x5a);
    }
    // The file is emptied and written again with the changed bytes; for the missing kind it is
    // removed afterwards.
    QVERIFY(file.resize(0));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    if (kind == "missing")
        QVERIFY(file.remove());

    LumoTest::MessageLog log;
    QVERIFY(!ZipManager().extractAll(zip, out));
    // The step that failed, then libzip's own account of it.
    const QStringList critical = log.texts(QtCriticalMsg);
    QVERIFY2(critical.contains(firstCritical), qPrintable(critical.join('\n')));
    const qsizetype at = critical.indexOf(firstCritical);
    // The message right after the failed step must not be blank.
    QVERIFY2(at + 1 < critical.size() && !critical.at(at + 1).trimmed().isEmpty(),
             qPrintable(critical.join('\n')));
    // Whatever came out of a damaged entry is left where it was written.
    for (const QString &path : everythingUnder(sandbox->path()))
        QVERIFY2(path == "out/" || path == "out/program.bin", qPrintable(path));
}

void TestZipManager::headerThatLiesAboutTheSize_data()
{
    QTest::addColumn<int>("stated");
    QTest::newRow("states less than the entry holds") << 10;
    QTest::newRow("states nothing") << 0;
    QTest::newRow("states more than the entry holds") << 4000;
}

void TestZipManager::headerThatLiesAboutTheSize()
{
    QFETCH(int, stated);
    const QString zip = archives->filePath("lying.zip");
    const QByteArray payload = binaryBytes(1000);
    QVERIFY(LumoTest::writeZip(zip, {{"program.bin", payload}}, LumoTest::Packing::Stored));
    // The entry holds 1000 bytes while its header states a different size.
    QVERIFY(LumoTest::patchStatedSize(zip, "program.bin", quint32(stated)));

    LumoTest::MessageLog log;
    QVERIFY(!ZipManager().extractAll(zip, out));
    QVERIFY(log.texts(QtCriticalMsg).contains("mz_zip_reader_extract_file_to_file() failed!"));
    // Never more written than the header states.
    QVERIFY(QFileInfo(out + "/program.bin").size() <= stated);
}

void TestZipManager::emptyArchiveExtractsNothing()
{
    // An archive of no entries: just the end-of-directory record.
    const QString zip = archives->filePath("empty.zip");
    QFile file(zip);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    file.close();
    // An archive without entries still counts as extracted and creates nothing.
    QVERIFY(ZipManager().extractAll(zip, out));
    QCOMPARE(everythingUnder(sandbox->path()), QStringList {"out/"});
}

void TestZipManager::openerFollowsTheModeString_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<QByteArray>("readBack"); // through the stream, from its start
    QTest::addColumn<QByteArray>("onDisk");

    // r+b writes over the start of the file and keeps the rest: "N" over "old" gives "Nld".
    QTest::newRow("rb reads") << "rb" << true << QByteArray() << QByteArray("old")
                              << QByteArray("old");
    QTest::newRow("wb empties and writes")
            << "wb" << true << QByteArray("new") << QByteArray() << QByteArray("new");
    QTest::newRow("wb creates") << "wb" << false << QByteArray("new") << QByteArray()
                                << QByteArray("new");
    QTest::newRow("w+b writes and reads")
            << "w+b" << true << QByteArray("both") << QByteArray("both") << QByteArray("both");
    QTest::newRow("ab appends") << "ab" << true << QByteArray("+1") << QByteArray()
                                << QByteArray("old+1");
    QTest::newRow("r+b keeps and overwrites")
            << "r+b" << true << QByteArray("N") << QByteArray("Nld") << QByteArray("Nld");
}

void TestZipManager::openerFollowsTheModeString()
{
    QFETCH(QString, mode);
    QFETCH(bool, existing);
    QFETCH(QByteArray, write);
    QFETCH(QByteArray, readBack);
    QFETCH(QByteArray, onDisk);

    // A name beyond ASCII, passed to the opener as UTF-8.
    const QString path = archives->filePath("öpened.bin");
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // The mode string comes from the row as Latin-1 bytes.
    FILE *stream = zipOpenFile(path.toUtf8().constData(), mode.toLatin1().constData());
    QVERIFY(stream);
    // The descriptor is a duplicate of the QFile's, and the restarted
    // program must not inherit it.
    QVERIFY(::fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC);
    if (!write.isEmpty())
        QCOMPARE(std::fwrite(write.constData(), 1, size_t(write.size()), stream),
                 size_t(write.size()));
    if (!readBack.isEmpty()) {
        // A C stream needs a flush or a seek between writing and reading; rewind then reads from
        // the start.
        std::fflush(stream);
        std::rewind(stream);
        QByteArray got(64, '\0');
        // Reads at most 64 bytes and keeps only as many as fread returned.
        got.resize(qsizetype(std::fread(got.data(), 1, size_t(got.size()), stream)));
        QCOMPARE(got, readBack);
    }
    // Closing must succeed before the file's content on disk is compared.
    QCOMPARE(std::fclose(stream), 0);
    QCOMPARE(contentOf(path), onDisk);
}

void TestZipManager::openerFailureIsLogged()
{
    LumoTest::MessageLog log;
    const QString missing = archives->filePath("missing.zip");
    QVERIFY(!zipOpenFile(missing.toUtf8().constData(), "rb"));
    QVERIFY(!QFile::exists(missing)); // reading never creates
    // r+b on a missing file fails too and creates nothing.
    QVERIFY(!zipOpenFile(missing.toUtf8().constData(), "r+b"));
    QVERIFY(!QFile::exists(missing));
    // The descriptor opener gives -1 for a missing file.
    QCOMPARE(zipOpenDescriptor(missing.toUtf8().constData(), "rb"), -1);
    const QStringList critical = log.texts(QtCriticalMsg);
    // One critical message for each of the three failed opens.
    QCOMPARE(critical.size(), 3);
    // The error number and its system text.
    QVERIFY2(
            critical.first().contains(QString::number(ENOENT) + ' ' + LumoTest::systemText(ENOENT)),
            qPrintable(critical.first()));
}

LUMO_TEST_MAIN_CORE(TestZipManager)
#include "tst_zipmanager.moc"
