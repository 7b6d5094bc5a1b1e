#pragma once

#include "testca.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QPasswordDigestor>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace LumoTest {

// A real mosquitto broker for a test: TLS with the test authority's server
// certificate, a user with a password made at run time, anonymous access
// off, on 127.0.0.1 and a free port. It can be stopped and started again on
// the same port, and started with the certificate of the wrong name. Its log
// is kept so that tests can wait for, and count, what the broker saw. Every
// broker has its own folder, so many test programs may run at once. The
// certificates have to outlive the broker.
class TestBroker final
{
public:
    // A password of the test's own, or one made here of letters and digits.
    // It goes through the broker's "user:password" file and a LUMO key, so
    // it holds no colon and no line break.
    explicit TestBroker(const TestCertificates &certificates, const QString &password = QString())
        : certs(certificates)
        , secret(password)
    {
        static const char alphabet[] =
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        if (!secret.isEmpty())
            return;
        for (int i = 0; i < 32; ++i)
            secret += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
    }
    ~TestBroker() { stop(); }

    TestBroker(const TestBroker &) = delete;
    TestBroker &operator=(const TestBroker &) = delete;

    enum Certificate { RightName, WrongName };

    // Starts the broker and waits until it accepts connections. The first
    // start picks a free port (port 0) or takes the one given; later starts
    // keep it.
    bool start(QString *error = nullptr, Certificate certificate = RightName,
               quint16 wantedPort = 0)
    {
        if (process.state() != QProcess::NotRunning)
            return fail(error, QStringLiteral("the broker is running already"));
        if (!folder.isValid())
            return fail(error, QStringLiteral("cannot create a temporary folder"));
        if (!QFile::exists(passwordFile()) && !writePasswordFile(error))
            return false;
        if (port_ == 0)
            port_ = wantedPort;
        const bool choosePort = port_ == 0;
        // A port found free may be taken by another test program before
        // mosquitto binds it: then try another one.
        for (int tries = 0; tries < (choosePort ? 5 : 1); ++tries) {
            if (choosePort)
                port_ = freePort();
            if (port_ == 0)
                return fail(error, QStringLiteral("no free port"));
            if (!writeConfig(certificate, error))
                return false;
            if (launch(error))
                return true;
            if (choosePort)
                port_ = 0;
        }
        return false;
    }

    // Ends the broker (its clients see the connection drop) and waits for it.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(30000);
        }
        readLog();
    }

    bool isRunning() const { return process.state() == QProcess::Running; }
    quint16 port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString user() const { return QStringLiteral("lumo-test"); }
    QString password() const { return secret; }
    QString key() const { return user() + QLatin1Char(':') + secret; }
    QString caFile() const { return certs.caFile; }

    // Everything the broker logged so far, over all its runs.
    QString log()
    {
        readLog();
        return logText;
    }
    int count(const QString &needle) { return int(log().count(needle)); }
    // Connections the broker accepted on its socket, before any login. A
    // client that refuses the broker's certificate may answer before the
    // broker's first TLS step returns; the broker then logs the failure in
    // place of the connection.
    int connections()
    {
        return count(QStringLiteral("New connection from"))
                + count(QStringLiteral("Client connection from"));
    }
    bool waitForConnections(int times)
    {
        return QTest::qWaitFor([&] { return connections() >= times; }, 30000);
    }

    // Waits until the log holds needle at least times times.
    bool waitForLog(const QString &needle, int times = 1, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return count(needle) >= times; }, timeoutMs);
    }

private:
    static bool fail(QString *error, const QString &why)
    {
        if (error)
            *error = why;
        return false;
    }

    static quint16 freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }

    QString passwordFile() const { return folder.filePath(QStringLiteral("passwd")); }
    QString configFile() const { return folder.filePath(QStringLiteral("mosquitto.conf")); }

    bool writePasswordFile(QString *error)
    {
        // As mosquitto_passwd hashes it: PBKDF2 with SHA-512 over 101 rounds
        // and a salt of 12 random bytes, "user:$7$101$salt$hash" in base64.
        QByteArray salt(12, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()),
                                              salt.size() / 4);
        const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha512,
                                                                   secret.toUtf8(), salt, 101, 64);
        const QByteArray line =
                user().toUtf8() + ":$7$101$" + salt.toBase64() + '$' + hash.toBase64() + '\n';
        QFile file(passwordFile());
        if (hash.size() != 64 || !file.open(QIODevice::WriteOnly)
            || file.write(line) != line.size())
            return fail(error, QStringLiteral("cannot write the password file"));
        return true;
    }

    bool writeConfig(Certificate certificate, QString *error)
    {
        QString config;
        config += QStringLiteral("listener %1 127.0.0.1\n").arg(port_);
        config += QStringLiteral("allow_anonymous false\n");
        // As a strict hosted broker does: a client has to name itself.
        config += QStringLiteral("allow_zero_length_clientid false\n");
        config += QStringLiteral("password_file %1\n").arg(passwordFile());
        config += QStringLiteral("cafile %1\n").arg(certs.caFile);
        config += QStringLiteral("certfile %1\n")
                          .arg(certificate == RightName ? certs.certFile : certs.wrongNameCertFile);
        config += QStringLiteral("keyfile %1\n").arg(certs.keyFile);
        config += QStringLiteral("persistence false\n");
        // A reply of several writes goes out at once instead of waiting for
        // the client's delayed acknowledgement of the first (some 40 ms on
        // loopback), which every connection and message of a test would
        // wait for otherwise.
        config += QStringLiteral("set_tcp_nodelay true\n");
        config += QStringLiteral("log_dest stderr\nlog_type all\nlog_timestamp false\n");
        config += QStringLiteral("connection_messages true\n");
        // As root the broker would switch to the user mosquitto before it
        // reads the key and the password file.
        if (geteuid() == 0)
            config += QStringLiteral("user root\n");
        QFile file(configFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(config.toUtf8()) < 0)
            return fail(error, QStringLiteral("cannot write ") + configFile());
        return true;
    }

    bool launch(QString *error)
    {
        const int runningBefore = count(QStringLiteral(" running"));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), configFile()});
        if (!process.waitForStarted(30000))
            return fail(error, QStringLiteral("cannot start mosquitto: ") + process.errorString());
        // The broker logs "mosquitto version ... running" once its listener
        // is open; a broker that cannot bind ends instead.
        const bool up = QTest::qWaitFor(
                [&] {
                    return count(QStringLiteral(" running")) > runningBefore
                            || process.state() == QProcess::NotRunning;
                },
                30000);
        if (up && process.state() == QProcess::Running)
            return true;
        stop();
        return fail(error, QStringLiteral("mosquitto did not start:\n") + logText);
    }

    void readLog()
    {
        if (process.isOpen())
            logText += QString::fromLocal8Bit(process.readAll());
    }

    const TestCertificates &certs;
    QTemporaryDir folder;
    QProcess process;
    QString secret;
    QString logText;
    quint16 port_ = 0;
};

} // namespace LumoTest
