#include "configuration.h"
#include "testenv.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Lumo;

class TestConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void environmentBeforeFile_data();
    void environmentBeforeFile();
    void missingFileGivesDefaults();

private:
    QTemporaryDir folder;
};

void TestConfiguration::environmentBeforeFile_data()
{
    QTest::addColumn<QByteArray>("brokerHostVar");
    QTest::addColumn<QByteArray>("portVar");
    QTest::addColumn<QString>("brokerHost");
    QTest::addColumn<int>("brokerPort");

    QTest::newRow("file only") << QByteArray() << QByteArray() << "file.example" << 1884;
    QTest::newRow("environment wins")
            << QByteArray("env.example") << QByteArray("9999") << "env.example" << 9999;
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
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("broker_host = file.example\nbroker_port = 1884\nwebsite = https://file.example/\n");
    file.close();

    qputenv("LUMO_BROKER_HOST", brokerHostVar);
    qputenv("LUMO_BROKER_PORT", portVar);
    const Configuration config = Configuration::read(ini);
    qunsetenv("LUMO_BROKER_HOST");
    qunsetenv("LUMO_BROKER_PORT");

    QCOMPARE(config.brokerHost, brokerHost);
    QCOMPARE(config.brokerPort, brokerPort);
    QCOMPARE(config.website, QString("https://file.example/"));
    QVERIFY(config.brokerKey.isEmpty());
}

void TestConfiguration::missingFileGivesDefaults()
{
    qputenv("LUMO_UPDATE_HOST", "updates.example:8443");
    const Configuration config = Configuration::read(folder.filePath("absent.ini"));
    qunsetenv("LUMO_UPDATE_HOST");
    QCOMPARE(config.updateHost, QString("updates.example:8443"));
    QVERIFY(config.brokerHost.isEmpty());
    QCOMPARE(config.brokerPort, 8883);
    QVERIFY(!QFile::exists(folder.filePath("absent.ini")));
}

LUMO_TEST_MAIN_CORE(TestConfiguration)
#include "tst_configuration.moc"
