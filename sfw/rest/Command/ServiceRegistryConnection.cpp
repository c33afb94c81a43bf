#include "sfw/rest/ServiceRegistryConnection.h"

#include "RestLog.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

namespace Wexa {

const std::string ServiceRegistryConnection::ADDRESS = "::1";
const Poco::UInt16 ServiceRegistryConnection::PORT = 80;
const Poco::Timespan ServiceRegistryConnection::CONNECT_TIMEOUT = Poco::Timespan(5, 0);

Poco::SharedPtr<Poco::Net::StreamSocket> ServiceRegistryConnection::connect() const
{
    return connectTo(Poco::Net::SocketAddress(ADDRESS, PORT));
}

Poco::SharedPtr<Poco::Net::StreamSocket> ServiceRegistryConnection::connectTo(const Poco::Net::SocketAddress& address)
{
    SFW_REST_LOG(Poco::Message::PRIO_DEBUG, "Connecting to ServiceRegistry: " + address.toString());
    try {
        Poco::SharedPtr<Poco::Net::StreamSocket> socket = new Poco::Net::StreamSocket(address.family());
        socket->connect(address, CONNECT_TIMEOUT);
        return socket;
    } catch (const Poco::Net::NetException& e) {
        SFW_REST_LOG(Poco::Message::PRIO_WARNING, std::string("caught exception in ") + "connect" + ": " + e.what());
    } catch (const Poco::Exception& e) {
        SFW_REST_LOG(Poco::Message::PRIO_ERROR, std::string("caught exception in ") + "connect" + ": " + e.what());
    }
    return {};
}

}  // namespace Wexa
