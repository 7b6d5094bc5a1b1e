/*
 * Builds the broker endpoint from the configuration singleton's host, port and authority file.
 */
#include "brokerendpoint.h"
#include "configuration.h"

namespace Lumo {

BrokerEndpoint BrokerEndpoint::configured()
{
    const Configuration &config = Configuration::instance();
    return BrokerEndpoint {config.brokerHost, config.brokerPort, config.brokerCaFile};
}

} // namespace Lumo
