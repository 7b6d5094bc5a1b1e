#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace LumoTest {

// A throw-away certificate authority and a server certificate signed by it
// for 127.0.0.1, localhost and broker.lumo.test (a name that only the tests'
// own resolver knows), made by openssl in a temporary folder that
// lives as long as the object. Tests trust this CA explicitly; nothing ever
// switches certificate verification off. A second authority (otherCa*) signs
// nothing the server presents, for tests of an untrusted server.
class TestCertificates final
{
public:
    // Runs openssl; false (with the reason in error) when it fails.
    bool create(QString *error = nullptr)
    {
        if (!dir.isValid())
            return fail(error, QStringLiteral("cannot create a temporary folder"));
        const QString d = dir.path();
        caFile = d + "/ca.crt";
        caKeyFile = d + "/ca.key";
        certFile = d + "/server.crt";
        keyFile = d + "/server.key";
        otherCaFile = d + "/other-ca.crt";
        wrongNameCertFile = d + "/wrongname.crt";
        const QString csr = d + "/server.csr";
        const QString wrongCsr = d + "/wrongname.csr";
        const QString ext = d + "/server.ext";
        const QString wrongExt = d + "/wrongname.ext";

        QFile extFile(ext);
        if (!extFile.open(QIODevice::WriteOnly)
            || extFile.write("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:broker.lumo.test\n"
                             "basicConstraints=CA:FALSE\n"
                             "extendedKeyUsage=serverAuth\n")
                    < 0)
            return fail(error, QStringLiteral("cannot write ") + ext);
        extFile.close();
        QFile wrongExtFile(wrongExt);
        if (!wrongExtFile.open(QIODevice::WriteOnly)
            || wrongExtFile.write("subjectAltName=DNS:elsewhere.invalid\n"
                                  "basicConstraints=CA:FALSE\n"
                                  "extendedKeyUsage=serverAuth\n")
                    < 0)
            return fail(error, QStringLiteral("cannot write ") + wrongExt);
        wrongExtFile.close();

        const QString ec = QStringLiteral("ec");
        const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
        const QList<QStringList> steps = {
                {"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-days", "2", "-subj",
                 "/CN=LUMO Test CA", "-keyout", caKeyFile, "-out", caFile},
                {"req", "-new", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-subj",
                 "/CN=localhost", "-keyout", keyFile, "-out", csr},
                {"x509", "-req", "-in", csr, "-CA", caFile, "-CAkey", caKeyFile, "-CAcreateserial",
                 "-days", "2", "-extfile", ext, "-out", certFile},
                {"req", "-new", "-key", keyFile, "-subj", "/CN=elsewhere.invalid", "-out",
                 wrongCsr},
                {"x509", "-req", "-in", wrongCsr, "-CA", caFile, "-CAkey", caKeyFile,
                 "-CAcreateserial", "-days", "2", "-extfile", wrongExt, "-out", wrongNameCertFile},
                {"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-days", "2", "-subj",
                 "/CN=LUMO Other CA", "-keyout", d + "/other-ca.key", "-out", otherCaFile},
        };
        for (const QStringList &args : steps) {
            QProcess openssl;
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            openssl.start(QStringLiteral("openssl"), args);
            if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
                || openssl.exitCode() != 0)
                return fail(error,
                            QStringLiteral("openssl ") + args.first() + ": "
                                    + QString::fromLocal8Bit(openssl.readAll()));
        }
        // A broker that drops to another user must still read its files.
        for (const QString &file : {caFile, certFile, keyFile, wrongNameCertFile})
            QFile::setPermissions(file,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                          | QFile::ReadOther);
        QFile::setPermissions(d,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther);
        return true;
    }

    QString folder() const { return dir.path(); }

    QString caFile;
    QString caKeyFile;
    QString certFile; // for 127.0.0.1, localhost and broker.lumo.test
    QString keyFile;
    QString wrongNameCertFile; // same key, names only elsewhere.invalid
    QString otherCaFile; // an authority that signed nothing here

private:
    static bool fail(QString *error, const QString &why)
    {
        if (error)
            *error = why;
        return false;
    }

    QTemporaryDir dir;
};

} // namespace LumoTest
