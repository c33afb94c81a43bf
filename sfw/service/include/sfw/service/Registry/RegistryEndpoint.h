#ifndef SFW_SERVICE_REGISTRY_REGISTRYENDPOINT_H
#define SFW_SERVICE_REGISTRY_REGISTRYENDPOINT_H

// Where the service registry is reached and how long one exchange with it
// may take. The default is the control unit's registry at [::1]:80.

#include <Poco/Timespan.h>
#include <Poco/Types.h>

#include <string>

namespace Wexa {
namespace Service {

struct RegistryEndpoint {
    RegistryEndpoint();
    RegistryEndpoint(std::string host, Poco::UInt16 port);

    std::string host;
    Poco::UInt16 port;
    // For connecting, and for each send and receive: a registry that stops
    // answering fails the exchange instead of holding the caller.
    Poco::Timespan timeout;
};

}  // namespace Service
}  // namespace Wexa

#endif
