/*
 * Receives discovery datagrams on an IPv6 multicast socket and passes them to the listeners of
 * MulticastMessageReceived from a reading thread. Interface events fill m_announced, what the host
 * has reported, and m_joinedInterfaces, the memberships held, keyed by interface index.
 * m_interfacesMutex guards both maps and the opening and closing of the socket. The reading thread
 * uses the socket without that mutex, so start must open it before the thread exists and stop must
 * join the thread before closing it.
 */
#include "Multicast/MulticastReceiver.h"

#include "LogicLayer/SDCommunicationHub.h"

#include "DataLayer/SdLog.h"

#include "sfw/util/DebugUtils.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <cstdlib>
#include <mutex>

namespace Wexa {
namespace ServiceDiscovery {
namespace Multicast {

using sfw_discovery::quoted;

namespace {

// How long the reading thread waits for a datagram before it looks at its
// stop flag again.
const Poco::Timespan pollTimeout(0, 200000);

// Only a specific IPv6 address passes; IPv4, the wildcard and the loopback address are turned away
// before an interface is looked up.
bool unsuitable(const Poco::Net::IPAddress& address)
{
    return address.family() != Poco::Net::IPAddress::IPv6 || address.isWildcard() || address.isLoopback();
}

}  // namespace

// Takes ownership of data, which must come from malloc because the destructor releases it with
// free.
MulticastReceiver::MulticastData::MulticastData(
    MulticastDataType* data, uint32_t length, const Poco::Net::SocketAddress& from)
    : buffer(data, length), origin(from), m_raw(data)
{
}

MulticastReceiver::MulticastData::~MulticastData()
{
    std::free(m_raw);
}

// Opens no socket yet, but a discovery address that cannot be parsed makes the constructor throw.
MulticastReceiver::MulticastReceiver(SDCommunicationHub& parent, const std::string& discoveryAddress, uint16_t port)
    : m_parent(parent), m_reading(false), m_discoveryAddress(Poco::Net::IPAddress(discoveryAddress), port)
{
}

MulticastReceiver::~MulticastReceiver()
{
    stop();
}

// Returns true at once when already reading. The socket is built in a local, so a failed bind
// returns false with m_socket unchanged, and a later call can try again.
bool MulticastReceiver::start()
{
    Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
    if (m_reading) {
        return true;
    }
    try {
        auto socket = std::make_unique<Poco::Net::MulticastSocket>(Poco::Net::SocketAddress::IPv6);
        socket->bind(m_discoveryAddress, false);
        socket->setLoopback(false);
        m_socket = std::move(socket);
    } catch (const Poco::Exception& e) {
        SD_ERROR("MultiCast binding failed: " << e.message());
        return false;
    }
    // Interfaces the host announced while the socket was closed.
    for (const auto& announced : m_announced) {
        // Each interface has its own try block, so one that is missing or refuses the join does
        // not keep the rest from joining. It stays in m_announced for the next start.
        try {
            const Poco::Net::NetworkInterface interface = Poco::Net::NetworkInterface::forName(announced.first, true);
            if (unsafe_join(interface)) {
                m_joinedInterfaces.emplace(interface.index(), std::make_pair(interface, announced.second));
            }
        } catch (const Poco::Exception& e) {
            SD_ERROR("ServiceDiscovery failed to join IPv6 Multicast Group on Interface "
                << quoted(announced.first) << " with IP " << quoted(announced.second) << ": " << e.message() << ".");
        }
    }
    // Set before the thread is created, since run leaves its loop as soon as it sees the flag
    // false.
    m_reading = true;
    m_socketReactorThread = std::thread([this] { run(); });
    return true;
}

// The order matters: clear the flag, join the thread, leave the groups while the socket is still
// open, then close it. m_announced is kept, so a later start joins the same interfaces again.
bool MulticastReceiver::stop()
{
    m_reading = false;
    // Ends within one poll (200 ms) and the datagram in hand, which only
    // queues for the request handler (a bounded queue that drops).
    if (m_socketReactorThread.joinable()) {
        m_socketReactorThread.join();
    }
    // The wildcard address means all joined interfaces, whatever the name. The call locks
    // m_interfacesMutex itself, so it has to come before the lock below.
    leaveGroupOnInterface_byIP("", "::");
    Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
    return true;
}

void MulticastReceiver::onInterfaceAdded(OEMInterface::AddServiceDiscoveryInterfacePayload& payload)
{
    // Checked before use, because building a std::string from a null pointer is undefined.
    if (payload.eventData == nullptr || payload.eventData->pInterfaceName == nullptr
        || payload.eventData->pInterfaceIP == nullptr) {
        SD_ERROR("ServiceDiscovery failed to join IPv6 Multicast Group: interface name or IP missing.");
        return;
    }
    joinGroupOnInterface_byIP(payload.eventData->pInterfaceName, payload.eventData->pInterfaceIP);
}

// Forgets the announcement first, so a later start does not rejoin, then gives up the membership.
// The inner block ends the lock before leaveGroupOnInterface_byIP takes the same mutex.
void MulticastReceiver::onInterfaceRemoved(OEMInterface::RemoveServiceDiscoveryInterfacePayload& payload)
{
    if (payload.eventData == nullptr || payload.eventData->pInterfaceName == nullptr
        || payload.eventData->pInterfaceIP == nullptr) {
        SD_ERROR("Failed to leave IPv6 Multicast Group: interface name or IP missing.");
        return;
    }
    const std::string name = payload.eventData->pInterfaceName;
    const std::string address = payload.eventData->pInterfaceIP;
    {
        Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
        auto announced = m_announced.find(name);
        // One address is remembered per name. Removing a different address of that interface
        // leaves the entry in place; the wildcard matches whichever is stored.
        if (announced != m_announced.end() && (address == "::" || announced->second == address)) {
            m_announced.erase(announced);
        }
        if (address == "::") {
            m_announced.clear();
        }
    }
    leaveGroupOnInterface_byIP(name, address);
}

// Expects m_interfacesMutex to be held. False only means that no socket is open yet; a join that
// fails throws, and the callers log it.
bool MulticastReceiver::unsafe_join(const Poco::Net::NetworkInterface& interface)
{
    if (!m_socket) {
        return false;
    }
    SD_NOTICE("ServiceDiscovery joining IPv6 Multicast Group for Interface " << quoted(interface.name()) << ".");
    m_socket->joinGroup(m_discoveryAddress.host(), interface);
    return true;
}

void MulticastReceiver::joinGroupOnInterface_byIP(const std::string& name, const std::string& address)
{
    try {
        const Poco::Net::IPAddress ip(address);
        if (unsuitable(ip)) {
            SD_WARNING("ServiceDiscovery skipped joining Multicast Group on Interface "
                << quoted(name) << " with IP " << quoted(address) << ": not an appropriate IP.");
            return;
        }
        Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
        const Poco::Net::NetworkInterface interface = Poco::Net::NetworkInterface::forName(name, true);
        // The named interface must carry the given address at this moment; if not, the request
        // ends without a log line here.
        if (!SDCommunicationHub::containsIP(interface.addressList(), ip, name)) {
            return;
        }
        if (!interface.supportsMulticast()) {
            SD_WARNING("ServiceDiscovery failed to join IPv6 Multicast Group on Interface "
                << quoted(name) << " with IP " << quoted(address) << ": does not support Multicast.");
            return;
        }
        // Membership is held once per interface. A second address on an index already joined ends
        // here, before m_announced is changed.
        const auto joined = m_joinedInterfaces.find(interface.index());
        if (joined != m_joinedInterfaces.end()) {
            SD_WARNING("ServiceDiscovery failed to join IPv6 Multicast Group on Interface "
                << quoted(name) << " with IP " << quoted(address) << ", already joined on "
                << quoted(joined->second.first.name()) << ".");
            return;
        }
        // Recorded before the join, so an interface reported while the socket is closed, or one
        // whose join throws, is tried again by the next start.
        m_announced[name] = address;
        if (unsafe_join(interface)) {
            m_joinedInterfaces.emplace(interface.index(), std::make_pair(interface, address));
        }
    } catch (const Poco::Exception& e) {
        SD_ERROR("ServiceDiscovery failed to join IPv6 Multicast Group on Interface "
            << quoted(name) << " with IP " << quoted(address) << ": " << e.message() << ".");
    }
}

// Leaves the group on the interface matching both name and address, or on all of them for the
// wildcard. A malformed address throws while being parsed and ends in the outer handler with
// nothing changed.
void MulticastReceiver::leaveGroupOnInterface_byIP(const std::string& name, const std::string& address)
{
    try {
        const Poco::Net::IPAddress ip(address);
        Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
        // Catches its own errors, so a failed leave neither stops the walk over the other
        // interfaces nor keeps the entry from being erased.
        auto leave = [this](const Poco::Net::NetworkInterface& interface) {
            if (m_socket) {
                try {
                    m_socket->leaveGroup(m_discoveryAddress.host(), interface);
                } catch (const Poco::Exception& e) {
                    SD_ERROR("Failed to leave IPv6 Multicast Group on Interface " << quoted(interface.name()) << ": "
                                                                                 << e.message());
                }
            }
        };
        if (ip.isWildcard()) {
            SD_NOTICE("ServiceDiscovery leaving IPv6 Multicast Group for all joined Interfaces.");
            for (const auto& joined : m_joinedInterfaces) {
                const Poco::Net::NetworkInterface& interface = joined.second.first;
                SD_NOTICE("ServiceDiscovery leaving IPv6 Multicast Group for Interface "
                    << quoted(interface.displayName()) << " " << quoted(interface.adapterName()) << ".");
                leave(interface);
            }
            m_joinedInterfaces.clear();
            return;
        }
        // A link re-created under the same name has a new index: the gone
        // one's entry may come first. It is forgotten and the walk goes on
        // to the link that now carries the name.
        bool forgotten = false;
        for (auto it = m_joinedInterfaces.begin(); it != m_joinedInterfaces.end();) {
            const Poco::Net::NetworkInterface& interface = it->second.first;
            if (interface.name() != name) {
                ++it;
                continue;
            }
            // An interface that has gone from the system took its membership
            // with it: there is nothing to leave, only the entry to forget.
            bool present = true;
            // Stays empty when the interface has gone, so the match below then rests on the
            // address remembered at the join.
            Poco::Net::NetworkInterface::AddressList current;
            try {
                current = Poco::Net::NetworkInterface::forIndex(interface.index()).addressList();
            } catch (const Poco::Net::InterfaceNotFoundException&) {
                present = false;
            }
            // Either match is enough: the address is on the interface now, or it is the one the
            // group was joined with. The second covers an address already taken off the interface
            // when its removal is reported.
            if (!SDCommunicationHub::containsIP(current, ip, name) && it->second.second != address) {
                ++it;
                continue;
            }
            SD_NOTICE("ServiceDiscovery leaving IPv6 Multicast Group for Interface "
                << quoted(interface.displayName()) << " " << quoted(interface.adapterName()) << " for given IP "
                << quoted(address) << ".");
            // With a gone index 4 and a live index 7 under one name and address, 4 is only erased
            // and the walk goes on; 7 is left, erased and ends it. The leave comes before the
            // erase because interface refers into the entry.
            if (present) {
                leave(interface);
                m_joinedInterfaces.erase(it);
                return;
            }
            it = m_joinedInterfaces.erase(it);
            forgotten = true;
        }
        // Forgetting a gone interface counts as success, so the error below is kept for requests
        // that matched nothing.
        if (forgotten) {
            return;
        }
        SD_ERROR("Failed to leave IPv6 Multicast Group on Interface " << quoted(name) << " with IP " << quoted(address)
                                                                     << ": not joined(?)");
    } catch (const Poco::Exception& e) {
        SD_ERROR("Failed to leave IPv6 Multicast Group on Interface " << quoted(name) << " with IP " << quoted(address)
                                                                     << ": " << e.message());
    }
}

// The try block sits inside the loop, so a socket or listener error is logged and reading goes on
// until stop clears m_reading.
void MulticastReceiver::run()
{
    static std::once_flag named;
    std::call_once(named, [] { DebugUtils::setThreadName("SdSockReact", "MulticastReceiver::onSocketReadable"); });
    while (m_reading) {
        try {
            if (m_socket->poll(pollTimeout, Poco::Net::Socket::SELECT_READ)) {
                readOne();
            }
        } catch (const std::exception& e) {
            SD_ERROR("MulticastReceiver encountered Socket-Error " << quoted(e.what()));
        }
    }
}

void MulticastReceiver::readOne()
{
    SD_TRACE("MulticastReceiver onSocketReadable");
    // A datagram of any size up to the UDP maximum is taken off the socket
    // whole; an empty one is read too, so it cannot keep the socket readable.
    const int available = m_socket->available();
    // The buffer fits the waiting datagram; with nothing reported it is still one byte, so that
    // receiveFrom has room to take an empty datagram off the socket.
    const size_t capacity = available > 0 ? size_t(available) : 1;
    auto* data = static_cast<MulticastDataType*>(std::malloc(capacity));
    if (data == nullptr) {
        throw Poco::OutOfMemoryException("Failed to allocate SocketFrame buffer");
    }
    Poco::Net::SocketAddress from;
    int received = 0;
    try {
        received = m_socket->receiveFrom(data, static_cast<int>(capacity), from, 0);
    } catch (...) {
        // Until MulticastData takes the buffer over, each way out of this method has to free it by
        // hand.
        std::free(data);
        throw;
    }
    if (available <= 0) {
        SD_DEBUG("Multicast connection closed (available = 0).");
    }
    // Drops empty datagrams and those whose sender address the hub recognises as its own.
    if (received <= 0 || m_parent.isOwnOutgoingAddress(from)) {
        std::free(data);
        return;
    }
    // From here the buffer belongs to MulticastData and must not be freed in this method. Its
    // length is the number of bytes received, which may be less than the capacity.
    MulticastDataPtr message = new MulticastData(data, static_cast<uint32_t>(received), from);
    MulticastMessageReceived.notify(this, message);
}

}  // namespace Multicast
}  // namespace ServiceDiscovery
}  // namespace Wexa
