#ifndef SFW_REST_SERVICEREGISTRYCONNECTION_H
#define SFW_REST_SERVICEREGISTRYCONNECTION_H

// Where the local service registry serves: [::1]:80. `connect` opens a TCP
// connection to it within a bounded time, or gives null.

#include <Poco/SharedPtr.h>
#include <Poco/Timespan.h>
#include <Poco/Types.h>

#include <string>

namespace Poco {
namespace Net {
class SocketAddress;
class StreamSocket;
}  // namespace Net
}  // namespace Poco

namespace Wexa {

class ServiceRegistryConnection {
public:
    static const std::string ADDRESS;
    static const Poco::UInt16 PORT;
    // A registry that does not accept within this time counts as absent.
    static const Poco::Timespan CONNECT_TIMEOUT;

    ServiceRegistryConnection() = default;
    virtual ~ServiceRegistryConnection() = default;

    Poco::SharedPtr<Poco::Net::StreamSocket> connect() const;

protected:
    static Poco::SharedPtr<Poco::Net::StreamSocket> connectTo(const Poco::Net::SocketAddress& address);
};

}  // namespace Wexa

#endif
