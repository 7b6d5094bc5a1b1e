#pragma once

#include <QString>

namespace Lumo {

// Where the lobby link finds its broker: the host of its TLS endpoint, the
// port and the authority that signs the broker's certificate (the system's
// certificates when caFile is empty).
struct BrokerEndpoint final
{
    QString host;
    int port = 8883;
    QString caFile;

    // The deployment's configured broker.
    static BrokerEndpoint configured();
};

} // namespace Lumo
