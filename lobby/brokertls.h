#pragma once

#include <QString>

typedef struct ssl_ctx_st SSL_CTX;

namespace Lumo {

// The TLS side of a broker connection. The connection is made to a numeric
// address that was looked up beforehand, so the broker's own name has to
// reach the handshake separately: it is the name sent for the server (SNI)
// and the name its certificate must carry. A broker configured by a numeric
// address is not named in the handshake (only host names may be) and its
// certificate has to carry that address. Verification is never off: the
// certificate has to chain up to the authority and name the broker.
class BrokerTls final
{
public:
    BrokerTls() = delete;

    // A new client context for one connection to serverName (a host name or
    // a numeric address), trusting caFile, or the system's certificates when
    // caFile is empty. Null when the trust cannot be loaded. The caller owns
    // the context. answered, when given, is set as soon as anything of the
    // server's arrives over TLS, which tells that the connection came up; it
    // has to outlive the context's connections.
    static SSL_CTX *makeContext(const QString &serverName, const QString &caFile,
                                bool *answered = nullptr);
};

} // namespace Lumo
