#include "sfw/service/Registry/RegistryEndpoint.h"

#include "sfw/rest/ServiceRegistryConnection.h"

namespace Wexa {
namespace Service {

namespace {

const Poco::Timespan registryExchangeTimeout(5, 0);

}  // namespace

RegistryEndpoint::RegistryEndpoint()
    : host(ServiceRegistryConnection::ADDRESS), port(ServiceRegistryConnection::PORT), timeout(registryExchangeTimeout)
{
}

RegistryEndpoint::RegistryEndpoint(std::string host_, Poco::UInt16 port_)
    : host(std::move(host_)), port(port_), timeout(registryExchangeTimeout)
{
}

}  // namespace Service
}  // namespace Wexa
