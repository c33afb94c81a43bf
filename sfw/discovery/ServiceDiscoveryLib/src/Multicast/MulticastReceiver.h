#ifndef SFW_DISCOVERY_MULTICAST_MULTICASTRECEIVER_H
#define SFW_DISCOVERY_MULTICAST_MULTICASTRECEIVER_H

// The one IPv6 UDP socket on which the node hears other nodes' discovery
// datagrams: bound to the discovery group and port, the group joined on
// every interface the host announces. A thread of its own reads each
// datagram (polling with a bound, so a stop is seen within 200 ms), drops
// what the node sent itself and raises `MulticastMessageReceived`.
//
// Lock discipline: `m_interfacesMutex` guards the joined interfaces and the
// socket's life; no callback runs while it is held.

#include "OEMDispatcherPayloads.h"

#include <Poco/BasicEvent.h>
#include <Poco/Buffer.h>
#include <Poco/Mutex.h>
#include <Poco/Net/MulticastSocket.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace Wexa {
namespace ServiceDiscovery {

class SDCommunicationHub;

namespace Multicast {

class MulticastReceiver {
public:
    using MulticastDataType = char;

    // One received datagram; owns its malloc'ed bytes.
    struct MulticastData {
        MulticastData(MulticastDataType* data, uint32_t length, const Poco::Net::SocketAddress& from);
        ~MulticastData();
        MulticastData(const MulticastData&) = delete;
        MulticastData& operator=(const MulticastData&) = delete;
        Poco::Buffer<MulticastDataType> buffer;
        Poco::Net::SocketAddress origin;

    private:
        MulticastDataType* m_raw;
    };
    using MulticastDataPtr = Poco::SharedPtr<MulticastData>;

    Poco::BasicEvent<MulticastDataPtr, Poco::FastMutex> MulticastMessageReceived;

    // A malformed group text throws the address parser's exception.
    MulticastReceiver(SDCommunicationHub& parent, const std::string& discoveryAddress, uint16_t port);
    virtual ~MulticastReceiver();
    MulticastReceiver(const MulticastReceiver&) = delete;
    MulticastReceiver& operator=(const MulticastReceiver&) = delete;

    // Binds the group and port and starts the reading thread; the group is
    // joined on every interface announced so far.
    bool start();
    // Ends and joins the reading thread, leaves every group, closes the socket.
    bool stop();

    void onInterfaceAdded(OEMInterface::AddServiceDiscoveryInterfacePayload& payload);
    void onInterfaceRemoved(OEMInterface::RemoveServiceDiscoveryInterfacePayload& payload);

protected:
    void joinGroupOnInterface_byIP(const std::string& name, const std::string& address);
    void leaveGroupOnInterface_byIP(const std::string& name, const std::string& address);

private:
    void run();
    void readOne();
    bool unsafe_join(const Poco::Net::NetworkInterface& interface);

    SDCommunicationHub& m_parent;
    mutable Poco::FastMutex m_interfacesMutex;
    // Joined interfaces by index, with the address the host announced.
    std::map<unsigned, std::pair<Poco::Net::NetworkInterface, std::string>> m_joinedInterfaces;
    // Announced but not joinable yet (the socket was closed).
    std::map<std::string, std::string> m_announced;
    std::unique_ptr<Poco::Net::MulticastSocket> m_socket;
    std::thread m_socketReactorThread;
    std::atomic<bool> m_reading;
    Poco::Net::SocketAddress m_discoveryAddress;
};

}  // namespace Multicast
}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
