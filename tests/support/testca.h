#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace LumoTest {

// A throw-away certificate authority and a server certificate signed by it
// for 127.0.0.1, localhost and broker.lumo.test (a name that only the tests'
// own resolver knows), made with libcrypto in a temporary folder that lives
// as long as the object: P-256 keys and two-day certificates, as the
// openssl command makes them with its defaults. Tests trust this CA
// explicitly; nothing ever switches certificate verification off. A second
// authority (otherCa*) signs nothing the server presents, for tests of an
// untrusted server.
class TestCertificates final
{
public:
    // A test program that runs itself again names its own folder in this
    // variable of the run's environment: the run takes those files as they
    // are instead of making the same kind anew.
    static constexpr char sharedFolder[] = "LUMO_TEST_CERTIFICATES";

    // False (with the reason in error) when the files cannot be made.
    bool create(QString *error = nullptr)
    {
        const QString shared = qEnvironmentVariable(sharedFolder);
        if (!shared.isEmpty()) {
            name(shared);
            for (const QString &file :
                 {caFile, caKeyFile, certFile, keyFile, otherCaFile, wrongNameCertFile})
                if (!QFile::exists(file))
                    return fail(error, QStringLiteral("no ") + file);
            made = shared;
            return true;
        }
        if (!dir.isValid())
            return fail(error, QStringLiteral("cannot create a temporary folder"));
        const QString d = dir.path();
        name(d);
        made = d;

        const Key caKey = newKey();
        const Key serverKey = newKey();
        const Key otherKey = newKey();
        const Certificate ca = authority(caKey.get(), "LUMO Test CA");
        const Certificate other = authority(otherKey.get(), "LUMO Other CA");
        const Certificate server = signedBy(ca.get(), caKey.get(), serverKey.get(), "localhost",
                                            "IP:127.0.0.1,DNS:localhost,DNS:broker.lumo.test");
        const Certificate wrongName = signedBy(ca.get(), caKey.get(), serverKey.get(),
                                               "elsewhere.invalid", "DNS:elsewhere.invalid");
        if (!caKey || !serverKey || !otherKey || !ca || !other || !server || !wrongName)
            return fail(error, QStringLiteral("libcrypto: ") + lastError());
        const struct
        {
            const QString &file;
            QByteArray pem;
        } files[] = {{caFile, pem(ca.get())},
                     {caKeyFile, pem(caKey.get())},
                     {certFile, pem(server.get())},
                     {keyFile, pem(serverKey.get())},
                     {wrongNameCertFile, pem(wrongName.get())},
                     {otherCaFile, pem(other.get())},
                     {d + QStringLiteral("/other-ca.key"), pem(otherKey.get())}};
        for (const auto &f : files) {
            QFile out(f.file);
            if (f.pem.isEmpty() || !out.open(QIODevice::WriteOnly)
                || out.write(f.pem) != f.pem.size())
                return fail(error, QStringLiteral("cannot write ") + f.file);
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

    QString folder() const { return made; }

    QString caFile;
    QString caKeyFile;
    QString certFile; // for 127.0.0.1, localhost and broker.lumo.test
    QString keyFile;
    QString wrongNameCertFile; // same key, names only elsewhere.invalid
    QString otherCaFile; // an authority that signed nothing here

private:
    struct FreeKey
    {
        void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    };
    struct FreeCertificate
    {
        void operator()(X509 *certificate) const { X509_free(certificate); }
    };
    using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
    using Certificate = std::unique_ptr<X509, FreeCertificate>;

    static bool fail(QString *error, const QString &why)
    {
        if (error)
            *error = why;
        return false;
    }

    static QString lastError()
    {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return QString::fromLatin1(text);
    }

    static Key newKey() { return Key(EVP_EC_gen("P-256")); }

    // A version 3 certificate for key, named commonName, valid from now for
    // two days, with a random serial number; issuer signs it with issuerKey
    // (itself and key when null), after extensions given as the openssl
    // command's configuration gives them.
    static Certificate make(EVP_PKEY *key, const char *commonName, X509 *issuer,
                            EVP_PKEY *issuerKey,
                            std::initializer_list<std::pair<int, const char *>> extensions)
    {
        Certificate certificate(X509_new());
        BIGNUM *serial = BN_new();
        bool made = certificate && serial && X509_set_version(certificate.get(), 2)
                && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)
                && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()))
                && X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0)
                && X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2L * 24 * 3600)
                && X509_set_pubkey(certificate.get(), key)
                && X509_NAME_add_entry_by_txt(
                            X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                            reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0)
                && X509_set_issuer_name(certificate.get(),
                                        X509_get_subject_name(issuer ? issuer : certificate.get()));
        BN_free(serial);
        X509V3_CTX context;
        X509V3_set_ctx(&context, issuer ? issuer : certificate.get(), certificate.get(), nullptr,
                       nullptr, 0);
        for (const auto &[nid, value] : extensions) {
            if (!made)
                break;
            X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            made = extension && X509_add_ext(certificate.get(), extension, -1);
            X509_EXTENSION_free(extension);
        }
        if (!made || !X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()))
            return nullptr;
        return certificate;
    }

    static Certificate authority(EVP_PKEY *key, const char *commonName)
    {
        if (!key)
            return nullptr;
        return make(key, commonName, nullptr, nullptr,
                    {{NID_subject_key_identifier, "hash"},
                     {NID_authority_key_identifier, "keyid:always"},
                     {NID_basic_constraints, "critical,CA:TRUE"}});
    }

    static Certificate signedBy(X509 *ca, EVP_PKEY *caKey, EVP_PKEY *key, const char *commonName,
                                const char *names)
    {
        if (!ca || !caKey || !key)
            return nullptr;
        return make(key, commonName, ca, caKey,
                    {{NID_subject_alt_name, names},
                     {NID_basic_constraints, "CA:FALSE"},
                     {NID_ext_key_usage, "serverAuth"},
                     {NID_subject_key_identifier, "hash"},
                     {NID_authority_key_identifier, "keyid,issuer"}});
    }

    template<typename Write>
    static QByteArray pemOf(Write write)
    {
        BIO *memory = BIO_new(BIO_s_mem());
        QByteArray text;
        char *data = nullptr;
        if (memory && write(memory)) {
            const long size = BIO_get_mem_data(memory, &data);
            text = QByteArray(data, int(size));
        }
        BIO_free(memory);
        return text;
    }
    static QByteArray pem(X509 *certificate)
    {
        return pemOf([certificate](BIO *out) { return PEM_write_bio_X509(out, certificate); });
    }
    static QByteArray pem(EVP_PKEY *key)
    {
        return pemOf([key](BIO *out) {
            return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        });
    }

    void name(const QString &d)
    {
        caFile = d + "/ca.crt";
        caKeyFile = d + "/ca.key";
        certFile = d + "/server.crt";
        keyFile = d + "/server.key";
        otherCaFile = d + "/other-ca.crt";
        wrongNameCertFile = d + "/wrongname.crt";
    }

    QTemporaryDir dir;
    QString made;
};

} // namespace LumoTest
