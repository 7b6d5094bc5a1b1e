/*
 * Tests Configuration::read, which takes its values from an ini-like file and lets LUMO_
 * environment variables override some of them. init clears those variables before every case, so
 * each case sees only what it sets. Each case writes its file into the temporary folder, sets any
 * variables, reads, and unsets them at once. The cases cover which source wins, how a bad port
 * falls back, defaults for a missing file, and that values are taken whole with only line-level
 * syntax removed.
 */
#include "configuration.h"
#include "filetree.h"
#include "testenv.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Lumo;

class TestConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void environmentBeforeFile_data();
    void environmentBeforeFile();
    void missingFileGivesDefaults();
    void valuesReadWhole_data();
    void valuesReadWhole();

private:
    QTemporaryDir folder;
};

// The machine's own settings of these are no part of any case.
void TestConfiguration::init()
{
    // These are every variable the cases touch or could be affected by.
    for (const char *variable :
         {"LUMO_BROKER_HOST", "LUMO_BROKER_PORT", "LUMO_BROKER_KEY", "LUMO_BROKER_CAFILE",
          "LUMO_UPDATE_HOST", "LUMO_WEBSITE", "LUMO_DISCORD_APP_ID", "LUMO_CONTACT"})
        qunsetenv(variable);
}

void TestConfiguration::environmentBeforeFile_data()
{
    QTest::addColumn<QByteArray>("brokerHostVar");
    QTest::addColumn<QByteArray>("portVar");
    QTest::addColumn<QString>("brokerHost");
    QTest::addColumn<int>("brokerPort");

    // An empty variable counts as unset here, so the file's host and port are used.
    QTest::newRow("file only") << QByteArray() << QByteArray() << "file.example" << 1884;
    QTest::newRow("environment wins")
            << QByteArray("env.example") << QByteArray("9999") << "env.example" << 9999;
    // A port out of the 0–65535 range, or one that is not a number, falls back to 8883 rather than
    // to the file's 1884.
    QTest::newRow("port out of range keeps 8883")
            << QByteArray() << QByteArray("70000") << "file.example" << 8883;
    QTest::newRow("port not a number keeps 8883")
            << QByteArray() << QByteArray("eighty") << "file.example" << 8883;
}

void TestConfiguration::environmentBeforeFile()
{
    QFETCH(QByteArray, brokerHostVar);
    QFETCH(QByteArray, portVar);
    QFETCH(QString, brokerHost);
    QFETCH(int, brokerPort);

    const QString ini = folder.filePath("lumo.ini");
    QVERIFY(LumoTest::writeFile(
            ini,
            "broker_host = file.example\nbroker_port = 1884\nwebsite = https://file.example/\n"));

    // Set just before the read and unset right after, so no later row or test inherits them.
    qputenv("LUMO_BROKER_HOST", brokerHostVar);
    qputenv("LUMO_BROKER_PORT", portVar);
    const Configuration config = Configuration::read(ini);
    qunsetenv("LUMO_BROKER_HOST");
    qunsetenv("LUMO_BROKER_PORT");

    QCOMPARE(config.brokerHost, brokerHost);
    QCOMPARE(config.brokerPort, brokerPort);
    QCOMPARE(config.website, QString("https://file.example/"));
    // No file line and no variable for the key leave it empty.
    QVERIFY(config.brokerKey.isEmpty());
}

void TestConfiguration::missingFileGivesDefaults()
{
    // The update host can come from the environment with no file at all.
    qputenv("LUMO_UPDATE_HOST", "updates.example:8443");
    const Configuration config = Configuration::read(folder.filePath("absent.ini"));
    qunsetenv("LUMO_UPDATE_HOST");
    QCOMPARE(config.updateHost, QString("updates.example:8443"));
    QVERIFY(config.brokerHost.isEmpty());
    QCOMPARE(config.brokerPort, 8883);
    // Reading a missing file does not create it.
    QVERIFY(!QFile::exists(folder.filePath("absent.ini")));
}

void TestConfiguration::valuesReadWhole_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("brokerKey");
    QTest::addColumn<QString>("website");

    // Commas stay inside the value; nothing splits it into a list.
    QTest::newRow("commas") << QByteArray(
            "contact=Problems or ideas? Write to us, or open an issue\n"
            "broker_key = lumo:se,cr,et\n"
            "website = https://lumo.example/a,b\n")
                            << "Problems or ideas? Write to us, or open an issue"
                            << "lumo:se,cr,et"
                            << "https://lumo.example/a,b";
    // Semicolons, equals signs after the first and hashes inside a value are kept; only lines that
    // start with ; or # are comments.
    QTest::newRow("semicolons, equals signs and hashes inside")
            << QByteArray("contact = Mail us; we answer # soon\nbroker_key=lumo:a=b;c#d\n")
            << "Mail us; we answer # soon"
            << "lumo:a=b;c#d"
            << "";
    // A value wrapped in double quotes at both ends loses the quotes.
    QTest::newRow("quoted as before, commas inside") << QByteArray(
            "contact = \"Write to us, or open an issue\"\nwebsite=\"https://x.example/\"\n")
                                                     << "Write to us, or open an issue"
                                                     << ""
                                                     << "https://x.example/";
    // An unmatched quote stays in the value, and the line end still ends it, so the next line is
    // its own key.
    QTest::newRow("one quote is part of the value")
            << QByteArray("contact = \"Hello\nbroker_key = lumo:pass\"\n") << "\"Hello"
            << "lumo:pass\""
            << "";
    // The UTF-8 byte order mark is skipped, CR LF ends lines, and spaces around the key and value
    // are trimmed.
    QTest::newRow("CR LF, a byte order mark, comments, blanks")
            << QByteArray("\xEF\xBB\xBF; the deployment's values\r\n# another comment\r\n\r\n"
                          "  contact   =   Write, then wait  \r\nbroker_key=lumo:x,y\r\n")
            << "Write, then wait"
            << "lumo:x,y"
            << "";
    // Keys before any section and in General, matched in any case, are read; other sections are
    // skipped; a later line overrides an earlier one.
    QTest::newRow("General section, other sections ignored, the last value wins")
            << QByteArray("contact = first\n[General]\ncontact = second, really\n"
                          "[other]\nbroker_key = lumo:not,ours\nwebsite = https://no.example/\n"
                          "[general]\nwebsite = https://yes.example/\n")
            << "second, really"
            << ""
            << "https://yes.example/";
    // The file is decoded as UTF-8.
    QTest::newRow("letters outside ASCII")
            << QByteArray("contact = Schreib uns, \xC3\xBC\xC3\xA9 \xE6\xBC\xA2\n")
            << "Schreib uns, üé 漢"
            << ""
            << "";
    // A line with an empty key or with no equals sign sets nothing.
    QTest::newRow("no key, no equals sign") << QByteArray("= lumo:x\ncontact\n") << ""
                                            << ""
                                            << "";
}

// A value is read whole as it stands, whatever it holds: a broker secret
// with a comma has to reach the broker, and the About line its whole text.
void TestConfiguration::valuesReadWhole()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, contact);
    QFETCH(QString, brokerKey);
    QFETCH(QString, website);

    const QString ini = folder.filePath("whole.ini");
    QVERIFY(LumoTest::writeFile(ini, file));
    const Configuration config = Configuration::read(ini);
    QCOMPARE(config.contact, contact);
    QCOMPARE(config.brokerKey, brokerKey);
    QCOMPARE(config.website, website);
}

LUMO_TEST_MAIN_CORE(TestConfiguration)
#include "tst_configuration.moc"
