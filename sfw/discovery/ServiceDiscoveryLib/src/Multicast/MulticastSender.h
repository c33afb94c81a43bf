#ifndef SFW_DISCOVERY_MULTICAST_MULTICASTSENDER_H
#define SFW_DISCOVERY_MULTICAST_MULTICASTSENDER_H

// Sends the node's discovery datagrams to the group, once on every interface
// the host announced, each through a socket bound to that interface's
// address (a link-local one with its scope). With more than one interface
// every place that carries the node's external address is overwritten with
// the sending interface's address first, so each link learns the address
// under which the node is reachable there. Sockets do not block: a datagram
// the kernel cannot take now is reported as not sent, never waited for.
//
// Lock discipline: `m_interfacesMutex` is held for a whole send, add or
// remove, so no socket is closed under a send.

#include "OEMDispatcherPayloads.h"

#include <Poco/Mutex.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/MulticastSocket.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

class SDCommunicationHub;

namespace Multicast {

class MulticastSender {
public:
    using MulticastPackage = std::pair<char*, uint64_t>;
    using MulticastData = std::vector<MulticastPackage>;
    using AdjustmentOffsets = std::vector<uint64_t>;
    using AdjustmentData = std::vector<AdjustmentOffsets>;

    struct InterfaceData_t {
        Poco::SharedPtr<Poco::Net::MulticastSocket> socketPtr;
        std::string ipAsByteStream;
        bool isInternal;
        Poco::Net::NetworkInterface interface;
    };
    // By interface index: ascending, unique.
    using InterfaceContainer = std::map<unsigned, InterfaceData_t>;

    MulticastSender(SDCommunicationHub& parent, const std::string& discoveryAddress, uint16_t port);
    virtual ~MulticastSender();
    MulticastSender(const MulticastSender&) = delete;
    MulticastSender& operator=(const MulticastSender&) = delete;

    bool init(const Poco::Net::IPAddress& externalIP);
    static size_t getMTU() { return 1212; }

    bool sendMulticast(const MulticastData& externalServices, const MulticastData& internalServices);
    bool isOwnOutgoingAddress(const Poco::Net::SocketAddress& address) const;

    void onInterfaceAdded(OEMInterface::AddServiceDiscoveryInterfacePayload& payload);
    void onInterfaceRemoved(OEMInterface::RemoveServiceDiscoveryInterfacePayload& payload);

    // Overwrites every occurrence of `from` with `to` (first interface:
    // searched, offsets recorded; later ones: replayed at the offsets).
    static bool adjustIPs(MulticastPackage& package, const std::string& from, const std::string& to,
        AdjustmentOffsets& offsets);

protected:
    void addInterface_byIP(const std::string& name, const std::string& address);
    void removeInterface_byIP(const std::string& name, const std::string& address);

private:
    struct SendData {
        MulticastData packages;
        std::string ipToReplaceNext;
        std::string ipReplacement;
        AdjustmentData offsets;
    };

    bool sendServices(const InterfaceData_t& interface, const MulticastData& packages);
    bool sendServices(const InterfaceData_t& interface, SendData& data);
    bool transmit(const InterfaceData_t& interface, const MulticastPackage& package);

    SDCommunicationHub& m_parent;
    Poco::Net::SocketAddress m_group;
    InterfaceContainer m_interfaces;
    mutable Poco::FastMutex m_interfacesMutex;
    bool m_initialised;
    std::string m_ipToReplace;
};

}  // namespace Multicast
}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
