/*
 * Keeps one bound, non-blocking IPv6 socket per interface index and pushes ready-made datagrams
 * through all of them to the group. Interface events fill and empty the map through the _byIP
 * methods, while init() supplies the external address bytes and must succeed before
 * sendMulticast() accepts anything. A send walks the map, has adjustIPs() patch the packages if
 * there are several interfaces, and hands each package to transmit(). Link-local interfaces get
 * both service lists, the others only the external one. The mutex is not recursive, so the helpers
 * called during a send run with it held and must not lock it again.
 */
#include "Multicast/MulticastSender.h"

#include "LogicLayer/SDCommunicationHub.h"

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv6.h"
#include "DataLayer/SdLog.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <cstring>

namespace Wexa {
namespace ServiceDiscovery {
namespace Multicast {

using sfw_discovery::quoted;

namespace {

// Compares the raw address bytes and treats scope 0 as "not stated". So fe80::1 with scope 2
// equals fe80::1 with scope 0, but not fe80::1 with scope 3, which is another link.
bool sameHost(const Poco::Net::IPAddress& a, const Poco::Net::IPAddress& b)
{
    if (a.family() != b.family() || a.length() != b.length() || std::memcmp(a.addr(), b.addr(), a.length()) != 0) {
        return false;
    }
    return a.scope() == b.scope() || a.scope() == 0 || b.scope() == 0;
}

}  // namespace

// The group text is parsed here, so a malformed address throws out of the constructor. No socket
// exists until an interface is added.
MulticastSender::MulticastSender(SDCommunicationHub& parent, const std::string& discoveryAddress, uint16_t port)
    : m_parent(parent), m_group(Poco::Net::IPAddress(discoveryAddress), port), m_initialised(false)
{
}

MulticastSender::~MulticastSender()
{
    Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
    for (auto& entry : m_interfaces) {
        if (!entry.second.socketPtr.isNull()) {
            entry.second.socketPtr->close();
        }
    }
    m_interfaces.clear();
}

// An empty byte stream leaves the sender uninitialised and sendMulticast() keeps refusing. The
// lock is needed because a send reads both fields under it.
bool MulticastSender::init(const Poco::Net::IPAddress& externalIP)
{
    Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
    m_ipToReplace = SOME_IP_SD_Option_IPv6::toByteStream(externalIP);
    m_initialised = !m_ipToReplace.empty();
    return m_initialised;
}

void MulticastSender::onInterfaceAdded(OEMInterface::AddServiceDiscoveryInterfacePayload& payload)
{
    // Name and IP are handed on as std::string, so null pointers have to be stopped here.
    if (payload.eventData == nullptr || payload.eventData->pInterfaceName == nullptr
        || payload.eventData->pInterfaceIP == nullptr) {
        SD_ERROR("ServiceDiscovery failed to add Interface for sending: interface name or IP missing.");
        return;
    }
    addInterface_byIP(payload.eventData->pInterfaceName, payload.eventData->pInterfaceIP);
}

void MulticastSender::onInterfaceRemoved(OEMInterface::RemoveServiceDiscoveryInterfacePayload& payload)
{
    if (payload.eventData == nullptr || payload.eventData->pInterfaceName == nullptr
        || payload.eventData->pInterfaceIP == nullptr) {
        SD_ERROR("Failed to remove Interface for sending: interface name or IP missing.");
        return;
    }
    removeInterface_byIP(payload.eventData->pInterfaceName, payload.eventData->pInterfaceIP);
}

void MulticastSender::addInterface_byIP(const std::string& name, const std::string& address)
{
    try {
        const Poco::Net::IPAddress ip(address);
        // An IPv4, "::" or "::1" address ends here with a warning. Text that is no address at all
        // throws in the line above and is logged by the catch below.
        if (ip.family() != Poco::Net::IPAddress::IPv6 || ip.isWildcard() || ip.isLoopback()) {
            SD_WARNING("ServiceDiscovery skipped adding Interface " << quoted(name) << " with IP " << quoted(address)
                                                                    << " for sending: not an appropriate IP.");
            return;
        }
        Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
        // Throws if the system has no interface of this name; the catch below then logs it and the
        // map stays as it was.
        const Poco::Net::NetworkInterface interface = Poco::Net::NetworkInterface::forName(name, true);
        if (!SDCommunicationHub::containsIP(interface.addressList(), ip, name)) {
            return;
        }
        if (!interface.supportsMulticast()) {
            SD_WARNING("ServiceDiscovery failed to add Interface " << quoted(name) << " with IP " << quoted(address)
                                                                   << " for sending: does not support Multicast.");
            return;
        }
        // One entry per interface: the first accepted address wins. If index 2 was added with a
        // link-local address, a later global address on the same link is refused until the first
        // is removed.
        const auto known = m_interfaces.find(interface.index());
        if (known != m_interfaces.end()) {
            SD_WARNING("ServiceDiscovery failed to add Interface " << quoted(name) << " with IP " << quoted(address)
                                                                   << " for sending: already added "
                                                                   << quoted(known->second.interface.name()) << ".");
            return;
        }
        SD_NOTICE("ServiceDiscovery adding Interface " << quoted(interface.name()) << " with IP " << quoted(address)
                                                       << " for sending.");
        // A link-local address is bound with the interface as its scope;
        // without it the kernel cannot tell which link is meant.
        const Poco::Net::IPAddress bindAddress = ip.isLinkLocal()
            ? Poco::Net::IPAddress(ip.addr(), ip.length(), interface.index())
            : ip;
        Poco::SharedPtr<Poco::Net::MulticastSocket> socket =
            new Poco::Net::MulticastSocket(Poco::Net::SocketAddress::IPv6);
        // Port 0 lets the kernel pick a free port. Together with the address it identifies this
        // socket, which is what isOwnOutgoingAddress() compares against.
        socket->bind(Poco::Net::SocketAddress(bindAddress, 0), false);
        // Selects the link on which group datagrams leave; the bound address alone does not settle
        // that for multicast.
        socket->setInterface(interface);
        socket->setTimeToLive(255);
        socket->setLoopback(false);
        // A send that the kernel cannot take now fails at once.
        socket->setBlocking(false);
        // Stored last, when every socket option has been set: if a step above throws, no
        // half-configured entry remains and the shared pointer releases the socket. The link-local
        // property becomes isInternal, which decides whether the internal services are sent here.
        m_interfaces.emplace(interface.index(),
            InterfaceData_t{socket, SOME_IP_SD_Option_IPv6::toByteStream(ip), ip.isLinkLocal(), interface});
    } catch (const Poco::Exception& e) {
        SD_ERROR("ServiceDiscovery failed to add Interface " << quoted(name) << " with IP " << quoted(address)
                                                             << " for sending: " << e.message() << ".");
    }
}

void MulticastSender::removeInterface_byIP(const std::string& name, const std::string& address)
{
    try {
        const Poco::Net::IPAddress ip(address);
        Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
        // The wildcard address means "remove everything", whatever name was given.
        if (ip.isWildcard()) {
            SD_NOTICE("ServiceDiscovery all Interfaces for sending.");
            for (auto& entry : m_interfaces) {
                SD_NOTICE("ServiceDiscovery removing Interface " << quoted(entry.second.interface.name())
                                                                 << " for sending.");
                Poco::SharedPtr<Poco::Net::MulticastSocket> socket = entry.second.socketPtr;
                socket->close();
            }
            m_interfaces.clear();
            return;
        }
        // A link re-created under the same name has a new index: the gone
        // one's entry may come first. It is dropped and the walk goes on to
        // the link that now carries the name.
        bool dropped = false;
        for (auto it = m_interfaces.begin(); it != m_interfaces.end();) {
            const InterfaceData_t& data = it->second;
            // Matches on the stored name and address, not on a fresh system lookup, because the
            // interface may already be gone when its removal is reported.
            if (data.interface.name() != name || data.ipAsByteStream != SOME_IP_SD_Option_IPv6::toByteStream(ip)) {
                ++it;
                continue;
            }
            bool present = true;
            try {
                // Used only for its exception, which tells that no interface has this index any
                // more. Example: a link had index 3 and was re-created as 7. Index 3 comes first
                // in the map, is found gone and dropped, and the walk continues; 7 is present, so
                // dropping it ends the call.
                Poco::Net::NetworkInterface::forIndex(it->first);
            } catch (const Poco::Net::InterfaceNotFoundException&) {
                present = false;
            }
            SD_NOTICE("ServiceDiscovery removing Interface " << quoted(data.interface.name()) << " for given IP "
                                                             << quoted(address) << " for sending.");
            // The copy gives non-const access, since Poco's SharedPtr passes the constness of
            // `data` on to the socket. `data` refers into the map entry and must not be used after
            // the erase below.
            Poco::SharedPtr<Poco::Net::MulticastSocket> socket = data.socketPtr;
            socket->close();
            it = m_interfaces.erase(it);
            if (present) {
                return;
            }
            dropped = true;
        }
        // Only entries of vanished links matched, which still counts as a successful removal. The
        // error below is for the case that nothing matched.
        if (dropped) {
            return;
        }
        SD_ERROR("Failed to remove Interface " << quoted(name) << " with IP " << quoted(address)
                                               << " for sending: not connected(?)");
    } catch (const Poco::Exception& e) {
        SD_ERROR("ServiceDiscovery failed to remove Interface " << quoted(name) << " with IP " << quoted(address)
                                                                << " for sending: " << e.displayText() << ".");
    }
}

// Returns true only if every package left completely on every interface it was meant for; a
// failure on one interface does not keep the others from being served. Packages hold plain
// pointers, so with several interfaces the caller's own bytes are rewritten and end up carrying
// the address of the last interface served.
bool MulticastSender::sendMulticast(const MulticastData& externalServices, const MulticastData& internalServices)
{
    Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
    if (!m_initialised) {
        SD_ERROR("MulticastSender failed to send package, external IP address was not initialised!");
        return false;
    }
    if (m_interfaces.empty()) {
        SD_ERROR("MulticastSender failed to send package, no service discovery interfaces configured!");
        return false;
    }
    try {
        // With a single interface the packages go out exactly as they were built, without any
        // address replacement.
        if (m_interfaces.size() == 1) {
            const InterfaceData_t& only = m_interfaces.begin()->second;
            bool result = true;
            if (only.isInternal) {
                result = sendServices(only, internalServices);
            }
            // The call stands before `&& result` so that a failed internal send does not skip the
            // external one.
            return sendServices(only, externalServices) && result;
        }
        // Starts with the external address as the one to look for and one empty offset list per
        // package, which makes the first adjustIPs() call search.
        SendData external{externalServices, m_ipToReplace, "", AdjustmentData(externalServices.size())};
        SendData internal{internalServices, m_ipToReplace, "", AdjustmentData(internalServices.size())};
        bool result = true;
        for (const auto& entry : m_interfaces) {
            const InterfaceData_t& interface = entry.second;
            if (interface.isInternal) {
                internal.ipReplacement = interface.ipAsByteStream;
                result = sendServices(interface, internal) && result;
                // Each list remembers the address last written into it. With interfaces 2
                // (link-local), 3 (global) and 5 (link-local), the external list goes through 2,
                // 3, 5 but the internal one only through 2, 5, so they cannot share this value.
                internal.ipToReplaceNext = interface.ipAsByteStream;
            }
            external.ipReplacement = interface.ipAsByteStream;
            result = sendServices(interface, external) && result;
            external.ipToReplaceNext = interface.ipAsByteStream;
        }
        return result;
    } catch (const Poco::Exception& e) {
        SD_ERROR("sendMulticast caught exception: " << e.displayText());
        return false;
    }
}

bool MulticastSender::sendServices(const InterfaceData_t& interface, const MulticastData& packages)
{
    bool result = true;
    for (const MulticastPackage& package : packages) {
        result = transmit(interface, package) && result;
    }
    return result;
}

bool MulticastSender::sendServices(const InterfaceData_t& interface, SendData& data)
{
    // The loop indexes both vectors with the same i, so their sizes must agree.
    if (data.offsets.size() != data.packages.size()) {
        SD_ERROR("sendServices: package & offsets count mismatch!");
        return false;
    }
    bool result = true;
    for (size_t i = 0; i < data.packages.size(); ++i) {
        const bool adjusted = adjustIPs(data.packages[i], data.ipToReplaceNext, data.ipReplacement, data.offsets[i]);
        // transmit() comes first in the expression, so neither an earlier failure nor a failed
        // adjustment holds a package back; they only turn the result false.
        result = transmit(interface, data.packages[i]) && adjusted && result;
    }
    return result;
}

bool MulticastSender::adjustIPs(
    MulticastPackage& package, const std::string& from, const std::string& to, AdjustmentOffsets& offsets)
{
    // Replacement happens in place, so both addresses need the same length; otherwise the bytes
    // behind them would have to move.
    if (from.size() != to.size()) {
        SD_ERROR("adjustIPs: IP sizes do not match!");
        return false;
    }
    const size_t length = to.size();
    // An empty pattern would match everywhere without advancing, and the search below would never
    // end.
    if (length == 0) {
        return true;
    }
    char* bytes = package.first;
    const uint64_t size = package.second;
    if (offsets.empty()) {
        // Example: a 40-byte package with a 16-byte address at 20. The match is overwritten, 20 is
        // recorded and the search resumes at 36, where 36 + 16 exceeds 40 and it stops. Later
        // calls write straight to 20. A package without a match keeps an empty list and is
        // searched again next time.
        for (uint64_t at = 0; at + length <= size;) {
            if (std::memcmp(bytes + at, from.data(), length) == 0) {
                std::memcpy(bytes + at, to.data(), length);
                offsets.push_back(at);
                at += length;
            } else {
                ++at;
            }
        }
        return true;
    }
    for (uint64_t offset : offsets) {
        // Offsets were recorded in ascending order, so once one does not fit, the ones after it do
        // not fit either.
        if (offset + length > size) {
            SD_ERROR("adjustIPs: found offset that lies beyond package boundary! (offset:"
                << offset << "), (package-size:" << size << "), (new IP size:" << length << ")");
            break;
        }
        std::memcpy(bytes + offset, to.data(), length);
    }
    return true;
}

bool MulticastSender::transmit(const InterfaceData_t& interface, const MulticastPackage& package)
{
    if (interface.socketPtr.isNull()) {
        SD_WARNING("MulticastSender failed to send package: SocketPtr was Null!");
        return false;
    }
    int sent = -1;
    try {
        // The interface is const here and Poco's SharedPtr would give only a const socket; the
        // copy allows sendTo().
        Poco::SharedPtr<Poco::Net::MulticastSocket> socket = interface.socketPtr;
        sent = socket->sendTo(package.first, static_cast<int>(package.second), m_group, 0);
    } catch (const Poco::IOException& e) {
        // A full send buffer or a link that went away costs this datagram
        // on this interface only.
        SD_WARNING("MulticastSender failed to send package: " << e.displayText());
        sent = -1;
    }
    // The sign is tested first because -1 converted to uint64_t becomes a huge number. For a
    // package of 1212 bytes only a result of exactly 1212 counts as sent.
    if (sent >= 0 && uint64_t(sent) == package.second) {
        return true;
    }
    SD_WARNING("MulticastSender failed to send complete package: " << sent << "/" << package.second
                                                                   << " Byte(s) sent.");
    return false;
}

// Asks each socket for its real local address, as the port was chosen by the kernel at bind time.
// Takes the mutex, so it waits for a running send and must not be called with the mutex held.
bool MulticastSender::isOwnOutgoingAddress(const Poco::Net::SocketAddress& address) const
{
    Poco::FastMutex::ScopedLock lock(m_interfacesMutex);
    for (const auto& entry : m_interfaces) {
        if (entry.second.socketPtr.isNull()) {
            continue;
        }
        Poco::SharedPtr<Poco::Net::MulticastSocket> socket = entry.second.socketPtr;
        const Poco::Net::SocketAddress local = socket->address();
        if (local.port() == address.port() && sameHost(local.host(), address.host())) {
            return true;
        }
    }
    return false;
}

}  // namespace Multicast
}  // namespace ServiceDiscovery
}  // namespace Wexa
