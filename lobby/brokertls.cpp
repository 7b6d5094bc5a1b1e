#include "brokertls.h"

#include <QFile>
#include <QHostAddress>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace Lumo {

namespace {

void freeName(void *, void *name, CRYPTO_EX_DATA *, int, long, void *)
{
    OPENSSL_free(name);
}

// Where a context keeps the broker's name for its connections.
int nameIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeName);
    return index;
}

// The library names the numeric address it connected to as the server, but
// only a host name may stand there: the broker's name goes into the
// handshake at its start, before the first message is built, and a broker
// configured by its address is named not at all.
void nameServerAtStart(const SSL *ssl, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    const auto *name =
            static_cast<const char *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), nameIndex()));
    SSL_set_tlsext_host_name(const_cast<SSL *>(ssl), name);
}

void noteAnswer(int written, int, int, const void *, size_t, SSL *, void *answered)
{
    if (!written)
        *static_cast<bool *>(answered) = true;
}

bool loadTrust(SSL_CTX *context, const QString &caFile)
{
    if (caFile.isEmpty())
        return SSL_CTX_set_default_verify_paths(context) == 1;
    return SSL_CTX_load_verify_locations(context, QFile::encodeName(caFile).constData(), nullptr)
            == 1;
}

bool requireName(SSL_CTX *context, const QString &serverName)
{
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(context);
    const QByteArray name = serverName.toUtf8();
    SSL_CTX_set_info_callback(context, nameServerAtStart);
    if (!QHostAddress(serverName).isNull())
        return X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size())) != 1)
        return false;
    char *kept = OPENSSL_strdup(name.constData());
    if (!kept || SSL_CTX_set_ex_data(context, nameIndex(), kept) != 1) {
        OPENSSL_free(kept);
        return false;
    }
    return true;
}

} // namespace

SSL_CTX *BrokerTls::makeContext(const QString &serverName, const QString &caFile, bool *answered)
{
    // A name with U+0000 would be cut short on its way into OpenSSL and so
    // check a shorter name than the one asked for.
    if (serverName.isEmpty() || serverName.contains(QChar(0)))
        return nullptr;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (!loadTrust(context, caFile) || !requireName(context, serverName)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    if (answered) {
        SSL_CTX_set_msg_callback(context, noteAnswer);
        SSL_CTX_set_msg_callback_arg(context, answered);
    }
    return context;
}

} // namespace Lumo
